/*
 * Checks an EAF file against the files it names and gathers problems and counts in one
 * CheckResult. ReadEaf streams the EAF file and lists the converted files and the cells that
 * publications name. CheckConverted then strikes off the cells each converted file publishes and
 * hands its geometry to CheckGeometry. What is left on the lists is missing, so ReportMissingCells
 * may run only after all converted files were read. CheckParameterFile compares a second file with
 * the names ReadEaf gathered, and none of these later steps run when ReadEaf fails.
 */
#include "ZEPExportCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "ZEPXmlStream.h"
#include "os/ZEPRegularFile.h"
#include "step/ZEPStepModel.h"

namespace zepkio {
namespace {

namespace fs = std::filesystem;

using Cell = std::pair<int, int32_t>;  // dimension (2 face, 1 edge, 0 vertex), tag

const char* CellWord(int dimension) {
  return dimension == 2 ? "face" : dimension == 1 ? "edge" : dimension == 0 ? "vertex" : "cell";
}

// Gives -1 for an element that is no cell, which ReadEaf passes over without counting it.
int DimensionOf(const std::string& element) {
  if (element == "Face" || element == "AssemblyFace") return 2;
  if (element == "Edge" || element == "AssemblyEdge") return 1;
  if (element == "Vtx" || element == "AssemblyVtx") return 0;
  return -1;
}

// The whole text must be the number: an empty text, '12a' or a value out of Number's range is
// refused.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// A path as the CAE application opens it: '\' separates folders too, and a
// relative one is taken from the folder of the file that names it.
std::string Resolve(const std::string& named, const fs::path& folder) {
  std::string native = named;
  std::replace(native.begin(), native.end(), '\\', '/');
  fs::path path(native);
  if (path.is_relative()) path = folder / path;
  // Normalised as text, without asking the disk, so that 'a/../b.stp' and 'b.stp' become one key
  // in m_FileIndex and m_Geometry.
  return path.lexically_normal().string();
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Where the EAF file names a cell.
struct Reference {
  long line = 0;
  std::string publication;  // "publication 'BoltFaces' of part 'Plate'"
};

// One entry for each resolved path. When several owners name the same file, type, owner and line
// are those of the first, while missing pools the cells of all the parts.
struct ConvertedFile {
  std::string path;
  std::string type;   // as the EAF file names it: KRNPart, KRNProduct
  std::string owner;  // "part 'Plate'"
  long line = 0;
  bool read = false;  // read whole, so that what it lacks can be told
  std::map<Cell, Reference> missing;  // cells the EAF file names, not found in it (yet)
};

// Good for one Run, which moves the result out of the object.
class Checker {
 public:
  explicit Checker(const std::string& eafPath)
      : m_Eaf(eafPath), m_Folder(fs::path(eafPath).parent_path()) {}

  CheckResult Run() {
    if (ReadEaf()) {
      for (ConvertedFile& file : m_Files) CheckConverted(file);
      ReportMissingCells();
      CheckParameterFile();
    }
    return std::move(m_Result);
  }

 private:
  // problemCount goes on counting after the list is full, so whether the export is sound must be
  // judged by the count and not by the list.
  void Problem(const std::string& file, const std::string& text) {
    ++m_Result.problemCount;
    if (m_Result.problems.size() < kKeptProblems) m_Result.problems.push_back(CheckProblem{file, text});
  }

  std::string InEaf(long line) const { return "line " + std::to_string(line) + " of " + m_Eaf; }

  // The file open for reading (the caller closes it), or -1 after saying
  // why it cannot be: missing, no regular file (a FIFO is never waited
  // for), not readable. `what` says what the file is to the export.
  int Open(const std::string& path, const std::string& what) {
    zephost::RegularFile file = zephost::OpenRegularFile(path);
    if (file.fd >= 0) return file.fd;
    if (file.error == ENOENT || file.error == ENOTDIR)
      Problem(path, "missing (" + what + ")");
    else
      Problem(path, file.problem + " (" + what + ")");
    return -1;
  }
  // Tries the file only to report why it cannot be opened; the callers then give the path to
  // XmlStream, so this must come first.
  bool Openable(const std::string& path, const std::string& what) {
    int fd = Open(path, what);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }

  // Counts a named file that lies outside the EAF file's folder: a copy of
  // the folder alone would not carry it.
  void NoteFolder(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error).lexically_normal();
    // The folder is empty when the EAF path is a bare file name, and '.' then stands for it.
    fs::path folder = fs::absolute(m_Folder.empty() ? fs::path(".") : m_Folder, error).lexically_normal();
    std::string inside = folder.string();
    // Without the closing '/', '/a/export2/x.stp' would pass as lying inside '/a/export'.
    if (inside.empty() || inside.back() != '/') inside += '/';
    if (absolute.string().rfind(inside, 0) != 0) ++m_Result.outsideFolder;
  }

  bool ReadEaf();
  void CheckConverted(ConvertedFile& file);
  void CheckGeometry(const std::string& path, const std::string& document);
  void ReportMissingCells();
  void CheckParameterFile();

  std::string m_Eaf;
  fs::path m_Folder;
  CheckResult m_Result;
  std::vector<ConvertedFile> m_Files;  // in the order the EAF file first names them
  // Resolved path to position in m_Files; a position stays valid when the vector grows, a pointer
  // would not.
  std::unordered_map<std::string, size_t> m_FileIndex;
  // Assembly publications by their written name ("<assembly alias>-<name>"),
  // with the cells not found (yet) in a publication of that name of an
  // assembly's converted file.
  std::map<std::string, std::map<Cell, Reference>> m_AssemblyCells;
  // Holds the written name of each publication read, with or without cells. It lets
  // ReportMissingCells tell an unknown publication from one that lacks a cell.
  std::set<std::string> m_AssemblyPublicationsFound;
  // Turns false once an assembly's file could not be read whole. A cell not found may then be in
  // that file, so no assembly cell is reported as missing.
  bool m_AssembliesRead = true;
  // The converted files of each part name ("" for none), and the root
  // assembly's name: what the parameter file may name.
  std::unordered_map<std::string, std::set<std::string>> m_PartFiles;
  // Set from the Assembly element whose Type is 'Top'; stays empty when there is none, and the
  // root check of the parameter file is then skipped.
  std::string m_RootAssembly;
  std::string m_RootAssemblyFile;
  // Geometry paths already taken up, as several converted files may name the same one.
  std::set<std::string> m_Geometry;
};

// Reads the EAF file in one pass. The loop is not told when an element ends, so the open owner and
// publication are remembered by depth, and a later element at that depth or above it shows that
// they have ended. Gives false when the file cannot be opened, is no EAF file or breaks off with a
// fault.
bool Checker::ReadEaf() {
  if (!Openable(m_Eaf, "the EAF file")) return false;
  XmlStream xml(m_Eaf);
  // The Assembly or Part element open in the stream.
  struct Owner {
    int depth = -1;
    bool part = false;
    std::string name;
    std::vector<std::pair<Cell, Reference>> cells;  // a part's, until its GeometryFile
  } owner;
  // The publication open in the stream.
  struct Publication {
    int depth = -1;
    bool assembly = false;
    std::string name;
    Reference reference;
  } publication;
  std::string instance;  // the Uid of the Instance open in the stream
  bool root = true;

  // Runs when an owner ends. A part's cells leave owner.cells when its GeometryFile is read, so
  // those still here have no file to be looked up in.
  auto closeOwner = [&]() {
    if (owner.depth < 0) return;
    // Cells named with no converted file to hold them: one line a publication.
    long reported = -1;
    for (const auto& [cell, reference] : owner.cells) {
      if (reference.line == reported) continue;
      reported = reference.line;
      Problem(m_Eaf, "line " + std::to_string(reference.line) + ": " + reference.publication +
                         " names cells, but the part has no converted file");
    }
    owner = Owner{};
  };

  while (xml.NextElement()) {
    std::string name(xml.Name());
    int level = xml.Depth();
    if (root) {
      root = false;
      if (name != "AssemblyPackage" && name != "PartPackage") {
        Problem(m_Eaf, "not an EAF file: its root element is " + Quoted(name) +
                           ", not AssemblyPackage or PartPackage");
        return false;
      }
      continue;
    }
    // With a publication at depth 5, an element at 6 is its child and the next one at 5 or less
    // ends it. Both endings are settled before the element itself is handled, or it would be
    // credited to the wrong owner.
    if (publication.depth >= 0 && level <= publication.depth) publication.depth = -1;
    if (owner.depth >= 0 && level <= owner.depth) closeOwner();

    if (publication.depth >= 0 && level == publication.depth + 1) {
      int dimension = DimensionOf(name);
      if (dimension < 0) continue;
      // Counted before the tag is checked, so a cell with a bad Pid is in the total too.
      ++m_Result.cells;
      std::string pid = xml.Attribute("Pid");
      int32_t tag = 0;
      if (!ParseNumber(std::string_view(pid), tag)) {
        Problem(m_Eaf, "line " + std::to_string(xml.Line()) + ": " + publication.reference.publication + " names the " +
                           CellWord(dimension) + " " + Quoted(pid) + ", which is no cell tag");
        continue;
      }
      Reference reference{xml.Line(), publication.reference.publication};
      // Assembly cells are filed under the publication's name, because the alias in that name is
      // known only once the converted files are read. emplace keeps the first reference when a
      // cell is named twice.
      if (publication.assembly)
        m_AssemblyCells[publication.name].emplace(Cell{dimension, tag}, reference);
      else if (owner.part)
        owner.cells.emplace_back(Cell{dimension, tag}, reference);
      continue;
    }
    if (name == "Assembly" || name == "Part") {
      owner.depth = level;
      owner.part = name == "Part";
      owner.name = xml.Attribute("Name");
      if (!owner.part && xml.Attribute("Type") == "Top") m_RootAssembly = owner.name;
    } else if (name == "Instance") {
      instance = xml.Attribute("Uid");
    } else if (name == "Publication" || name == "AssemblyPublication") {
      ++m_Result.publications;
      publication.depth = level;
      publication.assembly = name == "AssemblyPublication";
      publication.name = xml.Attribute("Name");
      publication.reference.publication =
          publication.assembly ? "assembly publication " + Quoted(publication.name) + " on instance " + Quoted(instance)
                               : "publication " + Quoted(publication.name) + " of part " + Quoted(owner.name);
    } else if (name == "GeometryFile" && owner.depth >= 0 && level == owner.depth + 1) {
      std::string named = xml.Attribute("Name");
      if (named.empty()) {
        // The conversion skipped the product: told by the export, not a fault of the folder.
        ++m_Result.withoutConvertedFile;
        // The empty entry lets CheckParameterFile accept an empty File for this part.
        if (owner.part) m_PartFiles[owner.name].insert(std::string());
        continue;
      }
      std::string path = Resolve(named, m_Folder);
      // m_Files.size() is the position the new entry is about to take, so the push_back below must
      // follow whenever a path was added.
      auto [found, added] = m_FileIndex.try_emplace(path, m_Files.size());
      if (added) {
        NoteFolder(path);
        std::string owned = (owner.part ? "part " : "assembly ") + Quoted(owner.name);
        m_Files.push_back(ConvertedFile{path, xml.Attribute("Type"), owned, xml.Line(), false, {}});
      }
      ConvertedFile& file = m_Files[found->second];
      if (owner.part) {
        m_PartFiles[owner.name].insert(path);
        // Hands over the cells gathered so far, which relies on a part's publications standing
        // before its GeometryFile. A cell already listed by another part with the same file keeps
        // its first reference.
        for (auto& [cell, reference] : owner.cells) file.missing.emplace(cell, std::move(reference));
        owner.cells.clear();
      } else if (owner.name == m_RootAssembly) {
        m_RootAssemblyFile = path;
      }
    }
  }
  // No further element ends the last owner, so it is closed here.
  closeOwner();
  // The loop ends the same way at a fault as at the end of the file, so the stream has to be asked
  // which it was.
  if (!xml.Failure().empty()) {
    Problem(m_Eaf, xml.Failure());
    return false;
  }
  if (root) {
    Problem(m_Eaf, "not an EAF file: it holds no element");
    return false;
  }
  return true;
}

// Strikes the cells this file publishes from file.missing and m_AssemblyCells. Each way out goes
// through done: a file not read to its end keeps read false, and its absent cells are then not
// reported on top of the problem already told.
void Checker::CheckConverted(ConvertedFile& file) {
  ++m_Result.convertedFiles;
  const std::string named = "the converted file of " + file.owner + ", " + InEaf(file.line);
  bool product = false;
  auto done = [&](bool read) {
    file.read = read;
    if (!read && product) m_AssembliesRead = false;
  };
  // Until the root element is read, the type given in the EAF file decides. An assembly file that
  // cannot even be opened thus still clears m_AssembliesRead.
  product = file.type == "KRNProduct";
  if (!Openable(file.path, named)) return done(false);
  XmlStream xml(file.path);
  // Stays empty for any other type, and the kind is then not compared.
  const std::string expected = file.type == "KRNProduct" ? "Product" : file.type == "KRNPart" ? "Part" : "";
  bool root = true, sawProduct = false;
  std::string alias, geometry;
  bool hasAlias = false;
  auto refuse = [&](long line, const std::string& text) {
    Problem(file.path, "line " + std::to_string(line) + ": " + text + " (" + named + ")");
    done(false);
  };
  while (xml.NextElement()) {
    std::string name(xml.Name());
    int level = xml.Depth();
    if (root) {
      root = false;
      if (name != "ConvertedDocument") return refuse(xml.Line(), "not a converted document: its root element is " + Quoted(name));
      if (std::string format = xml.Attribute("format"); format != "1")
        return refuse(xml.Line(), "converted document format " + Quoted(format) + ", not 1");
      std::string kind = xml.Attribute("kind");
      if (kind != "Part" && kind != "Product") return refuse(xml.Line(), "unknown document kind " + Quoted(kind));
      product = kind == "Product";
      // A wrong kind is a problem but no reason to stop: the cells are still read, by the kind the
      // file itself states.
      if (!expected.empty() && kind != expected)
        Problem(file.path, "a converted " + std::string(product ? "assembly" : "part") + ", but " + InEaf(file.line) +
                               " names it as the " + file.type + " file of " + file.owner);
      continue;
    }
    if (level == 1 && name == "Product" && !sawProduct) {
      sawProduct = true;
      if (xml.Attribute("identifier").empty()) return refuse(xml.Line(), "the product has no identifier");
      hasAlias = xml.HasAttribute("alias");
      alias = xml.Attribute("alias");
      geometry = xml.Attribute("geometry");
    } else if (level == 3 && name == "Publication" && sawProduct) {
      std::string publication = xml.Attribute("name");
      // A publication without a dimension attribute holds faces.
      int dimension = 2;
      std::string dimensionText = xml.Attribute("dimension");
      if (xml.HasAttribute("dimension") && !ParseNumber(std::string_view(dimensionText), dimension))
        return refuse(xml.Line(), "publication " + Quoted(publication) + ": dimension " + Quoted(dimensionText) +
                                      " is not an integer");
      std::map<Cell, Reference>* assembly = nullptr;
      if (product && hasAlias) {
        // Alias 'Frame' and publication 'Bolts' give 'Frame-Bolts', the form in which the EAF file
        // names an assembly publication.
        std::string written = alias + "-" + publication;
        m_AssemblyPublicationsFound.insert(written);
        auto found = m_AssemblyCells.find(written);
        if (found != m_AssemblyCells.end()) assembly = &found->second;
      }
      std::string cells = xml.Attribute("cells");
      // Walks the words between blanks: '12 15 18' gives three tags. After the last word
      // find_first_of finds nothing, and std::min turns that into the end of the text.
      for (size_t at = cells.find_first_not_of(" \t\r\n"); at != std::string::npos;
           at = cells.find_first_not_of(" \t\r\n", at)) {
        size_t end = std::min(cells.find_first_of(" \t\r\n", at), cells.size());
        std::string_view word(cells.data() + at, end - at);
        at = end;
        int32_t tag = 0;
        if (!ParseNumber(word, tag))
          return refuse(xml.Line(), "publication " + Quoted(publication) + ": " + Quoted(std::string(word)) +
                                        " is not a cell tag");
        // For a part a cell counts as found in whichever publication of the file it stands; for an
        // assembly only under the same written name.
        file.missing.erase(Cell{dimension, tag});
        if (assembly != nullptr) assembly->erase(Cell{dimension, tag});
      }
    }
  }
  if (!xml.Failure().empty()) {
    Problem(file.path, xml.Failure() + " (" + named + ")");
    return done(false);
  }
  if (!sawProduct) {
    Problem(file.path, "no Product element (" + named + ")");
    return done(false);
  }
  done(true);
  // The geometry path is relative to the converted file, not to the EAF file, and is followed only
  // when the document was read whole.
  if (!geometry.empty()) CheckGeometry(Resolve(geometry, fs::path(file.path).parent_path()), file.path);
}

// Checks and counts each path once; a problem names the document that led to it first.
void Checker::CheckGeometry(const std::string& path, const std::string& document) {
  if (!m_Geometry.insert(path).second) return;
  ++m_Result.geometryFiles;
  NoteFolder(path);
  const std::string named = "the geometry of " + document;
  int fd = Open(path, named);
  if (fd < 0) return;
  // The head says what the file is, the tail whether it is whole: two
  // reads, whatever the file's size (a path may name anything at all).
  struct stat info {};
  std::string head(4096, '\0'), tail(256, '\0');
  int error = ::fstat(fd, &info) != 0 ? errno : 0;
  // Reads at a given offset, starting again when a signal interrupts the call. A short file
  // shrinks the text to what was read, and after an error nothing more is read and the text ends
  // up empty.
  auto readAt = [&](std::string& text, off_t offset) {
    ssize_t got = -1;
    while (error == 0 && (got = ::pread(fd, text.data(), text.size(), offset)) < 0)
      if (errno != EINTR) error = errno;
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  };
  readAt(head, 0);
  off_t size = info.st_size;
  // The last 256 bytes, or the whole of a smaller file.
  readAt(tail, size > 256 ? size - 256 : 0);
  ::close(fd);
  if (error != 0) return Problem(path, "cannot read the file: " + std::string(std::strerror(error)) + " (" + named + ")");
  if (!zephost::LooksLikeStep(head))
    return Problem(path, "not a STEP file: it does not begin with ISO-10303-21; (" + named + ")");
  // Blanks after the end mark are allowed. A tail of just the 17-character mark and a newline
  // gives last = 16, so the comparison starts at 16 + 1 - 17 = 0.
  size_t last = tail.find_last_not_of(" \t\r\n");
  static const std::string kEnd = "END-ISO-10303-21;";
  if (last == std::string::npos || last + 1 < kEnd.size() || tail.compare(last + 1 - kEnd.size(), kEnd.size(), kEnd) != 0)
    Problem(path, "cut short: the STEP file does not end with END-ISO-10303-21; (" + named + ")");
}

// Collects first and reports afterwards, so that part and assembly cells come out in one order.
void Checker::ReportMissingCells() {
  struct Missing {
    long line;
    std::string text;
  };
  std::vector<Missing> missing;
  for (const ConvertedFile& file : m_Files) {
    // A file that could not be read has been named already.
    if (!file.read) continue;
    for (const auto& [cell, reference] : file.missing)
      missing.push_back({reference.line, reference.publication + " names the " + CellWord(cell.first) + " " +
                                             std::to_string(cell.second) + ", which " + file.path + " does not hold"});
  }
  if (m_AssembliesRead) {
    for (const auto& [written, cells] : m_AssemblyCells) {
      if (cells.empty()) continue;
      if (m_AssemblyPublicationsFound.count(written) == 0) {
        // One problem stands for the whole publication. Its line is that of the first cell in map
        // order, lowest dimension and then lowest tag.
        const Reference& first = cells.begin()->second;
        missing.push_back({first.line, first.publication + ": no assembly's converted file has a publication of that "
                                                           "name (its assembly's alias, '-', its name)"});
        continue;
      }
      for (const auto& [cell, reference] : cells)
        missing.push_back({reference.line, reference.publication + " names the " + CellWord(cell.first) + " " +
                                               std::to_string(cell.second) +
                                               ", which the publishing assembly's converted file does not publish"});
    }
  }
  // Puts the problems in the order of the EAF file, which also decides which ones are kept once
  // the list in m_Result fills up.
  std::stable_sort(missing.begin(), missing.end(), [](const Missing& a, const Missing& b) { return a.line < b.line; });
  for (const Missing& entry : missing) Problem(m_Eaf, "line " + std::to_string(entry.line) + ": " + entry.text);
}

// Looks beside the EAF file: 'model.eaf' leads to 'model.par_kld'. Having no such file is not a
// problem; parameterFile then stays empty, which DescribeCheck reads as 'no parameter file'.
void Checker::CheckParameterFile() {
  std::string path = fs::path(m_Eaf).replace_extension(".par_kld").string();
  zephost::RegularFile file = zephost::OpenRegularFile(path);
  if (file.fd < 0 && (file.error == ENOENT || file.error == ENOTDIR)) return;
  // Set before the next test, so that a file that exists but cannot be opened still counts as
  // present.
  m_Result.parameterFile = path;
  if (file.fd < 0) return Problem(path, file.problem + " (the parameter file beside the EAF file)");
  ::close(file.fd);
  XmlStream xml(path);
  bool root = true;
  const fs::path folder = fs::path(path).parent_path();
  while (xml.NextElement()) {
    std::string name(xml.Name());
    if (root) {
      root = false;
      if (name != "Parts") return Problem(path, "not a parameter file: its root element is " + Quoted(name) + ", not Parts");
      continue;
    }
    if (name != "Part" || xml.Depth() != 1) continue;
    ++m_Result.parameterParts;
    std::string part = xml.Attribute("Name");
    std::string named = xml.Attribute("File");
    std::string line = "line " + std::to_string(xml.Line()) + ": ";
    // An empty File stays empty, to match the empty entry ReadEaf made for a skipped part;
    // resolving it would give the folder instead.
    std::string resolved = named.empty() ? std::string() : Resolve(named, folder);
    // Tested before the parts: an entry with the root assembly's name is compared with that
    // assembly's file alone.
    if (!m_RootAssembly.empty() && part == m_RootAssembly) {
      if (resolved != m_RootAssemblyFile)
        Problem(path, line + "the root assembly " + Quoted(part) + " is given the file " + Quoted(named) +
                          ", not its converted file in the EAF file");
      continue;
    }
    auto found = m_PartFiles.find(part);
    if (found == m_PartFiles.end()) {
      // Several parts of the EAF file may share a name; the file of any of them is accepted below.
      Problem(path, line + "part " + Quoted(part) + " is not in the EAF file " + m_Eaf);
    } else if (found->second.count(resolved) == 0) {
      Problem(path, line + "part " + Quoted(part) + " is given the file " + Quoted(named) +
                        ", not its converted file in the EAF file");
    }
  }
  if (!xml.Failure().empty()) Problem(path, xml.Failure());
}

std::string Plural(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

CheckResult CheckExport(const std::string& eafPath) { return Checker(eafPath).Run(); }

// Gives one line such as '2 problems: 3 converted files, 1 geometry file, 4 publications (9
// cells), no parameter file'.
std::string DescribeCheck(const CheckResult& result) {
  std::string text = result.problemCount == 0 ? std::string("sound") : Plural(result.problemCount, "problem", "problems");
  text += ": " + Plural(result.convertedFiles, "converted file", "converted files") + ", " +
          Plural(result.geometryFiles, "geometry file", "geometry files") + ", " +
          Plural(result.publications, "publication", "publications") + " (" +
          Plural(result.cells, "cell", "cells") + ")";
  // Files outside the folder and products without a converted file are told only when there are
  // some. They are not counted as problems, so the line can still begin with 'sound'.
  if (result.outsideFolder > 0)
    text += ", " + Plural(result.outsideFolder, "file", "files") + " outside the EAF file's folder";
  if (result.withoutConvertedFile > 0)
    text += ", " + Plural(result.withoutConvertedFile, "product", "products") + " without a converted file";
  text += result.parameterFile.empty()
              ? std::string(", no parameter file")
              : ", " + Plural(result.parameterParts, "parameter file entry", "parameter file entries");
  return text;
}

}  // namespace zepkio
