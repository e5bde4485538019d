// E, W and C of each model size, and the peak memory of a whole export:
//   E  the module writing the EAF and parameter files in-process, on a
//      loaded session whose conversion has already run (converted
//      documents and the mapping report read afresh, as after a conversion);
//   W  the floor: pugixml writing the same two documents, read back from
//      the exported files, with the same indentation;
//   C  the conversion program on the same session, as a process;
//   M  a whole export (front end and converter) as a child process: peak
//      resident memory against the size of the files it writes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <pugixml.hpp>

#include "KRNSystem.h"
#include "ZEPBenchSupport.h"
#include "ZEPHostSession.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportToCAE.h"
#include "ZEPKioExportUtils.h"
#include "doc/ZEPDocuments.h"

namespace zepbench {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double Seconds(const struct timeval& time) { return static_cast<double>(time.tv_sec) + 1e-6 * static_cast<double>(time.tv_usec); }

// The session of one size, loaded and converted once for all its benchmarks.
class LoadedSize {
 public:
  static LoadedSize* Get(int parts, std::string& error);

  int parts = 0;
  fs::path folder;  // <scratch>/size_<parts>
  fs::path root;    // the root directory: conversion and export files
  KRNIPrdObject_var product;
  KRNUnicodeString reportStem;
  KRNUnicodeString eafName, paramName;
  fs::path eafPath, paramPath;
  // The exported documents as pugixml holds them, for W.
  std::unique_ptr<pugi::xml_document> eafDocument, paramDocument;

  ~LoadedSize() {
    product = KRNIPrdObject_var();
    zephost::CloseAllDocuments();
    zephost::SetCurrentSession(nullptr);
  }

 private:
  bool Load(std::string& error);
};

std::unique_ptr<LoadedSize>& Current() {
  static std::unique_ptr<LoadedSize> current;
  return current;
}

LoadedSize* LoadedSize::Get(int parts, std::string& error) {
  std::unique_ptr<LoadedSize>& current = Current();
  if (current && current->parts == parts) return current.get();
  current.reset();
  auto loaded = std::make_unique<LoadedSize>();
  loaded->parts = parts;
  if (!loaded->Load(error)) return nullptr;
  current = std::move(loaded);
  return current.get();
}

bool LoadedSize::Load(std::string& error) {
  fs::path model = ModelPath(parts);
  folder = GetConfig().scratch / ("size_" + std::to_string(parts));
  root = folder / "root";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root, ignored);
  try {
    zephost::SetCurrentSession(zephost::LoadModelFile(model.string()));
  } catch (const std::exception& e) {
    error = std::string("cannot load the model: ") + e.what();
    return false;
  }
  if (FAILED(ZEPKioExportUtils::GetRootProduct(product)) || !product) {
    error = "the model has no root product";
    return false;
  }
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  info.SetExportType(ZEPKioExportToDiskOnly);
  info.SetMaterialExport(true);
  info.SetFacePublicationExport(true);
  info.SetEdgePublicationExport(true);
  info.SetVertexPublicationExport(true);
  KRNUnicodeString rootDir(root.string());
  info.SetRootDir(rootDir);

  KRNUnicodeString name = ZEPKioExportUtils::GetProductName(product);
  eafName = name + ".eaf";
  paramName = name + ".par_kld";
  eafPath = root / eafName.Str();
  paramPath = root / paramName.Str();
  {
    // The full export once: the conversion runs and its files stay.
    ZEPKioExportToCAE driver;
    if (!driver.ExportToCAE(product, KRNUnicodeString(), rootDir, eafName, paramName, true, false)) {
      error = "the first export failed";
      return false;
    }
  }
  reportStem = info.GetReportDir();

  SizeFigures& figures = GetFigures().bySize[parts];
  figures.convertedFiles = CountConvertedFiles(root);
  figures.eafBytes = FileSize(eafPath);
  figures.paramBytes = FileSize(paramPath);
  // Every instance, of a part or of an assembly, is one "Instance" element.
  figures.instances = 0;
  std::ifstream eaf(eafPath, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(eaf)), std::istreambuf_iterator<char>());
  for (size_t at = text.find("<Instance "); at != std::string::npos; at = text.find("<Instance ", at + 1))
    ++figures.instances;
  return true;
}

// What a conversion leaves the host to read again: the converted documents
// and the mapping report, which the host reloads once they changed.
// The loaded size, or null with the benchmark skipped and the reason given.
LoadedSize* LoadedOrSkip(benchmark::State& state, int parts) {
  std::string error;
  LoadedSize* size = LoadedSize::Get(parts, error);
  if (size == nullptr) state.SkipWithError(error.c_str());
  return size;
}

void ForgetConversionReads(const LoadedSize& size) {
  zephost::CloseAllDocuments();
  // The memory the previous run freed goes back to the system, so that every
  // run touches its memory first as an export in a new process does; else
  // small sizes would run in memory already mapped and large ones would not.
  malloc_trim(0);
  std::string report = KRNNativePath(size.reportStem).Str() + "_Mapping.xml";
  utimensat(AT_FDCWD, report.c_str(), nullptr, 0);
  KRNUnicodeString rootDir(size.root.string());
  ZEPKioExportInfo::GetInstance().SetRootDir(rootDir);
  // Whatever earlier runs left unwritten goes to disk now, so that the
  // run's own syncs wait for its own files only.
  ::sync();
}

void BM_Export(benchmark::State& state, int parts) {
  LoadedSize* size = LoadedOrSkip(state, parts);
  if (size == nullptr) return;
  SizeFigures& figures = GetFigures().bySize[parts];
  KRNUnicodeString outputDir(size->root.string());
  double userSeconds = 0, systemSeconds = 0, faults = 0;
  for (auto _ : state) {
    ForgetConversionReads(*size);
    struct rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    Clock::time_point start = Clock::now();
    HRESULT hr;
    {
      ZEPKioExportToCAE driver;
      hr = driver.ExportFilesOnly(size->product, size->reportStem, outputDir, size->eafName, size->paramName);
    }
    double seconds = Since(start);
    getrusage(RUSAGE_SELF, &after);
    if (FAILED(hr)) {
      state.SkipWithError("the export failed");
      return;
    }
    state.SetIterationTime(seconds);
    figures.exportSeconds.push_back(seconds);
    userSeconds += Seconds(after.ru_utime) - Seconds(before.ru_utime);
    systemSeconds += Seconds(after.ru_stime) - Seconds(before.ru_stime);
    faults += static_cast<double>(after.ru_minflt - before.ru_minflt);
  }
  // Where the time of an export goes: the processor in the program, in the
  // system (file writes and syncs, first touches of new memory).
  double runs = static_cast<double>(state.iterations());
  if (runs > 0) {
    state.counters["user_s"] = userSeconds / runs;
    state.counters["sys_s"] = systemSeconds / runs;
    state.counters["minor_faults"] = faults / runs;
  }
  state.counters["EAF_MiB"] = static_cast<double>(FileSize(size->eafPath)) / (1024.0 * 1024.0);
  state.counters["par_MiB"] = static_cast<double>(FileSize(size->paramPath)) / (1024.0 * 1024.0);
}

// pugixml's own file writer with the buffer the host's writer uses.
class BufferedFile {
 public:
  explicit BufferedFile(const fs::path& path) : m_File(std::fopen(path.c_str(), "wb")) {
    if (m_File != nullptr) std::setvbuf(m_File, nullptr, _IOFBF, 1 << 20);
  }
  ~BufferedFile() { Close(); }
  FILE* Get() { return m_File; }
  bool Close() {
    if (m_File == nullptr) return false;
    bool closed = std::fclose(m_File) == 0;
    m_File = nullptr;
    return closed;
  }

 private:
  FILE* m_File;
};

bool SaveDocument(const pugi::xml_document& document, const fs::path& path) {
  // The declaration the host writes, then the document as it indents it.
  static const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  BufferedFile file(path);
  if (file.Get() == nullptr) return false;
  std::fwrite(kDeclaration, 1, sizeof kDeclaration - 1, file.Get());
  pugi::xml_writer_file writer(file.Get());
  document.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return std::ferror(file.Get()) == 0 && file.Close();
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  std::istreambuf_iterator<char> end;
  return left && right && std::equal(std::istreambuf_iterator<char>(left), end, std::istreambuf_iterator<char>(right), end);
}

// On disk, as the host's writer leaves every file it writes before renaming
// it over the old one.
bool SyncFile(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  return close(fd) == 0 && synced;
}

void BM_Floor(benchmark::State& state, int parts) {
  LoadedSize* size = LoadedOrSkip(state, parts);
  if (size == nullptr) return;
  if (!size->eafDocument) {
    size->eafDocument = std::make_unique<pugi::xml_document>();
    size->paramDocument = std::make_unique<pugi::xml_document>();
    if (!size->eafDocument->load_file(size->eafPath.c_str()) || !size->paramDocument->load_file(size->paramPath.c_str())) {
      state.SkipWithError("cannot read the exported files back");
      return;
    }
  }
  SizeFigures& figures = GetFigures().bySize[parts];
  fs::path eafCopy = size->folder / "floor.eaf";
  fs::path paramCopy = size->folder / "floor.par_kld";
  for (auto _ : state) {
    // New files, as the host's writer makes (it renames a new file over the
    // old one): replacing a file's content costs the file system more.
    std::error_code ignored;
    fs::remove(eafCopy, ignored);
    fs::remove(paramCopy, ignored);
    ::sync();
    // Each file saved, then synced, as the export's writer does; the saves
    // alone are kept apart.
    bool saved = true;
    double saving = 0;
    Clock::time_point start = Clock::now();
    for (const auto& [document, path] : {std::pair{size->eafDocument.get(), &eafCopy},
                                         std::pair{size->paramDocument.get(), &paramCopy}}) {
      Clock::time_point begin = Clock::now();
      saved = saved && SaveDocument(*document, *path);
      saving += Since(begin);
      saved = saved && SyncFile(*path);
    }
    double seconds = Since(start);
    if (!saved) {
      state.SkipWithError("cannot write the floor's files");
      return;
    }
    state.SetIterationTime(seconds);
    figures.floorSeconds.push_back(seconds);
    figures.saveSeconds.push_back(saving);
  }
  figures.floorIdentical = SameBytes(eafCopy, size->eafPath) && SameBytes(paramCopy, size->paramPath);
  state.counters["same_bytes"] = figures.floorIdentical ? 1 : 0;
}

void RemoveConvertedFiles(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> converted;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::string extension = entry.path().extension().string();
    if (extension == ".KRNPart" || extension == ".KRNProduct") converted.push_back(entry.path());
  }
  for (const fs::path& path : converted) fs::remove(path, error);
}

void BM_Convert(benchmark::State& state, int parts) {
  LoadedSize* size = LoadedOrSkip(state, parts);
  if (size == nullptr) return;
  SizeFigures& figures = GetFigures().bySize[parts];
  // As the module starts it: the input file's path in quotes.
  std::vector<std::string> argv = {(GetConfig().binDir / "KRNBatchStarter").string(), "-input",
                                   "\"" + (size->root / "DWCInputFile.xml").string() + "\"", "-allow_visu"};
  Environment environment = ChildEnvironment(size->folder / "settings");
  double userSeconds = 0, systemSeconds = 0;
  for (auto _ : state) {
    // As an export does before it converts: the previous conversion's files go.
    RemoveConvertedFiles(size->root);
    ChildResult result = RunChild(argv, environment, {}, size->folder / "convert.err");
    if (result.status != 0) {
      state.SkipWithError("the conversion program failed (see convert.err)");
      return;
    }
    state.SetIterationTime(result.seconds);
    figures.convertSeconds.push_back(result.seconds);
    figures.converterRssKiB = std::max(figures.converterRssKiB, result.maxRssKiB);
    userSeconds += result.userSeconds;
    systemSeconds += result.systemSeconds;
  }
  double runs = static_cast<double>(state.iterations());
  if (runs > 0) {
    state.counters["user_s"] = userSeconds / runs;
    state.counters["sys_s"] = systemSeconds / runs;
  }
  state.counters["files"] = figures.convertedFiles;
  state.counters["ms_per_file"] =
      figures.convertedFiles > 0 ? 1000 * Median(figures.convertSeconds) / figures.convertedFiles : 0;
  state.counters["RSS_MiB"] = static_cast<double>(figures.converterRssKiB) / 1024.0;
}

void BM_WholeExportMemory(benchmark::State& state, int parts) {
  const Config& config = GetConfig();
  fs::path folder = config.scratch / ("size_" + std::to_string(parts));
  fs::path out = folder / "whole";
  std::error_code ignored;
  fs::remove_all(out, ignored);
  fs::create_directories(out, ignored);
  std::vector<std::string> argv = {(config.binDir / "zepkio-export").string(), "export", "--model",
                                   ModelPath(parts).string(), "--out", out.string()};
  for (const std::string& option : ExportOptionArguments()) argv.push_back(option);
  SizeFigures& figures = GetFigures().bySize[parts];
  for (auto _ : state) {
    ChildResult result = RunChild(argv, ChildEnvironment(folder / "settings"), folder / "whole.out", folder / "whole.err");
    if (result.status != 0) {
      state.SkipWithError("the export failed (see whole.err)");
      return;
    }
    state.SetIterationTime(result.seconds);
    figures.exportRssKiB = std::max(figures.exportRssKiB, result.maxRssKiB);
    figures.exportProcessSeconds = result.seconds;
  }
  // The files of this export; the names follow the root product.
  long long eaf = 0, param = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(out, ignored)) {
    if (entry.path().extension() == ".eaf") eaf += FileSize(entry.path());
    if (entry.path().extension() == ".par_kld") param += FileSize(entry.path());
  }
  figures.eafBytes = eaf;
  figures.paramBytes = param;
  state.counters["RSS_MiB"] = static_cast<double>(figures.exportRssKiB) / 1024.0;
  state.counters["out_MiB"] = static_cast<double>(eaf + param) / (1024.0 * 1024.0);
}

// `show` streams: its peak memory stays small and flat however large the
// files of the whole export above are.
void BM_ShowMemory(benchmark::State& state, int parts) {
  const Config& config = GetConfig();
  fs::path folder = config.scratch / ("size_" + std::to_string(parts));
  std::error_code ignored;
  long long bytes = 0;
  long long rss = 0;
  for (auto _ : state) {
    double seconds = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder / "whole", ignored)) {
      std::string extension = entry.path().extension().string();
      if (extension != ".eaf" && extension != ".par_kld") continue;
      std::vector<std::string> argv = {(config.binDir / "zepkio-export").string(), "show", entry.path().string()};
      ChildResult result = RunChild(argv, ChildEnvironment(folder / "settings"), folder / "show.out", folder / "show.err");
      if (result.status != 0) {
        state.SkipWithError("show failed (see show.err)");
        return;
      }
      seconds += result.seconds;
      bytes = std::max(bytes, static_cast<long long>(FileSize(entry.path())));
      rss = std::max(rss, static_cast<long long>(result.maxRssKiB));
    }
    state.SetIterationTime(seconds);
  }
  state.counters["RSS_MiB"] = static_cast<double>(rss) / 1024.0;
  state.counters["largest_file_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

void RegisterExportBenchmarks() {
  const Config& config = GetConfig();
  for (int parts : config.sizes) {
    std::string suffix = "/parts:" + std::to_string(parts);
    benchmark::RegisterBenchmark(("E_export" + suffix).c_str(), BM_Export, parts)
        ->Iterations(1)->Repetitions(config.repetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("W_floor" + suffix).c_str(), BM_Floor, parts)
        ->Iterations(1)->Repetitions(config.repetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("C_convert" + suffix).c_str(), BM_Convert, parts)
        ->Iterations(1)->Repetitions(config.repetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  for (int parts : config.sizes) {
    std::string suffix = "/parts:" + std::to_string(parts);
    benchmark::RegisterBenchmark(("M_whole_export" + suffix).c_str(), BM_WholeExportMemory, parts)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("S_show" + suffix).c_str(), BM_ShowMemory, parts)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
}

// Ends the last loaded session before the process does.
void ReleaseLoadedSize() { Current().reset(); }

}  // namespace zepbench
