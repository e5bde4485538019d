/*
 * Streams the export's XML files element by element and reduces them to counts, an optional text
 * listing and one-line descriptions. Each reader resets its result, tells XmlStream which
 * elements' attributes to keep, loops over NextElement and asks Failed last, so counts and text
 * produced before an error stay in place. Nesting is told from depths alone: an open publication
 * or part is closed when a later element is no deeper. The tree is printed while the file is read,
 * so an occurrence can show only the parts, assemblies and instances that came before it.
 */
#include "ZEPExportFiles.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "ZEPXmlStream.h"

namespace zepkio {
namespace {

// Reads a plain decimal number; empty text, a sign or any other character gives -1. The limit of
// 2^40 is tested after each digit, so the multiplication by ten cannot overflow. "12" gives 12,
// "-3" gives -1.
long long Number(const std::string& text) {
  long long value = 0;
  bool any = false;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    any = true;
    if (value > (1LL << 40)) return -1;
  }
  return any ? value : -1;
}

// Part and assembly element names map to the same kinds, so both publication maps share their
// keys. An unknown child counts as "other" rather than being dropped.
std::string Kind(std::string_view child) {
  if (child == "Face" || child == "AssemblyFace") return "face";
  if (child == "Edge" || child == "AssemblyEdge") return "edge";
  if (child == "Vtx" || child == "AssemblyVtx") return "vertex";
  return "other";
}

std::string Plural(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Filled from the first entry of a component number; later entries with that number leave it as it
// is.
struct PartRecord {
  std::string name;
  std::string colour;
  std::string alpha;
  long long publications = 0;
};

// A publication open in the stream: its kind comes from its children.
struct OpenPublication {
  int depth = -1;
  bool assembly = false;
  std::string kind;
};

}  // namespace

bool ReadEafFile(const std::string& path, EafCounts& counts, std::ostream* tree, int depth, std::string& error) {
  counts = EafCounts{};
  XmlStream reader(path);
  // The counts need a few attributes of these; the tree more.
  if (tree == nullptr) reader.KeepAttributesOf({"Assembly", "Instance", "Part"});
  else reader.KeepAttributesOf({"Assembly", "Instance", "Part", "Occurrence", "Material"});
  std::unordered_map<long long, PartRecord> parts;        // by component number
  std::unordered_map<long long, std::string> assemblies;  // names by component number
  // By instance number: the component it instantiates, and whether a part.
  // A map, since a file may hold any numbers.
  std::unordered_map<long long, std::pair<long long, bool>> instances;
  std::map<std::string, long long> materialNames;
  // Points into the map above. An unordered_map keeps its elements in place when it grows, so
  // later insertions do not break the pointer.
  PartRecord* currentPart = nullptr;
  bool firstEntry = false;
  int partDepth = -1;
  OpenPublication publication;
  int occurrenceBase = -1;
  long long rootComponent = -1;

  // Books the open publication under its kind, or "empty" when it had no children. Setting the
  // depth back to -1 makes a second call harmless.
  auto closePublication = [&]() {
    if (publication.depth < 0) return;
    std::string kind = publication.kind.empty() ? "empty" : publication.kind;
    ++(publication.assembly ? counts.assemblyPublications : counts.publications)[kind];
    publication.depth = -1;
  };

  while (reader.NextElement()) {
    std::string_view name = reader.Name();
    int level = reader.Depth();
    // Must come before the child test below: of two sibling publications, the second closes the
    // first here and then opens its own record.
    if (publication.depth >= 0 && level <= publication.depth) closePublication();
    if (partDepth >= 0 && level <= partDepth) currentPart = nullptr, partDepth = -1;

    // Only direct children decide the kind: two Face children give "face", a Face and an Edge give
    // "mixed", and "mixed" stays since no child kind equals it.
    if (publication.depth >= 0 && level == publication.depth + 1) {
      std::string kind = Kind(name);
      if (publication.kind.empty()) publication.kind = kind;
      else if (publication.kind != kind) publication.kind = "mixed";
      continue;
    }
    if (name == "Assembly") {
      ++counts.assemblies;
      long long component = Number(reader.Attribute("CompId"));
      assemblies[component] = reader.Attribute("Name");
      if (reader.Attribute("Type") == "Top") rootComponent = component;
    } else if (name == "Instance") {
      ++counts.instances;
      long long instance = Number(reader.Attribute("InstId"));
      long long component = Number(reader.Attribute("CompId"));
      if (instance > 0 && component > 0) instances[instance] = {component, reader.Attribute("Type") == "Part"};
    } else if (name == "Part") {
      ++counts.partEntries;
      long long component = Number(reader.Attribute("CompId"));
      // try_emplace leaves an existing record alone, so a repeated entry keeps the first one's
      // name, colour and alpha.
      auto [entry, added] = parts.try_emplace(component);
      firstEntry = added;
      if (added) {
        entry->second.name = reader.Attribute("Name");
        entry->second.colour = reader.Attribute("Color");
        entry->second.alpha = reader.Attribute("Alpha");
      }
      currentPart = &entry->second;
      partDepth = level;
    } else if (name == "Publication" || name == "AssemblyPublication") {
      publication.depth = level;
      publication.assembly = name == "AssemblyPublication";
      publication.kind.clear();
      // Counted in the first entry only. A part with 2 publications repeated in 3 entries is
      // listed with 2, while the file's total rises by 6.
      if (!publication.assembly && currentPart != nullptr && firstEntry) ++currentPart->publications;
    } else if (name == "Material") {
      ++counts.materials;
      ++materialNames[reader.Attribute("Name")];
    } else if (name == "OccTree") {
      // The tree's direct children are level 0 of the listing, whatever depth the OccTree element
      // itself has.
      occurrenceBase = level + 1;
    } else if (name == "Occurrence") {
      ++counts.occurrences;
      int below = level - occurrenceBase;
      // The occurrence is counted before this test, so `depth` limits the listing and not the
      // counts. With depth 1 the root and one level below it are printed.
      if (tree == nullptr || (depth >= 0 && below > depth)) continue;
      long long instance = Number(reader.Attribute("InstId"));
      std::string line(static_cast<size_t>(std::max(below, 0)) * 2, ' ');
      line += reader.Attribute("Alias");
      auto known = instances.find(instance);
      // An instance number that is not known falls back to the top assembly at level 0, and to -1
      // further down.
      long long component = known != instances.end() ? known->second.first : below == 0 ? rootComponent : -1;
      bool isPart = known != instances.end() && known->second.second;
      if (isPart) {
        auto part = parts.find(component);
        if (part != parts.end()) {
          line += "  part " + part->second.name;
          if (!part->second.colour.empty()) line += "  colour " + part->second.colour;
          if (!part->second.alpha.empty()) line += " alpha " + part->second.alpha;
          if (part->second.publications > 0) line += "  " + Plural(part->second.publications, "publication", "publications");
        } else {
          line += "  part (no entry)";
        }
      } else {
        auto assembly = assemblies.find(component);
        line += "  assembly " + (assembly != assemblies.end() ? assembly->second : std::string("(no entry)"));
      }
      if (reader.Attribute("Visible") == "false") line += "  hidden";
      *tree << line << "\n";
    }
  }
  // A publication that ends the file has no later element to close it.
  closePublication();
  if (reader.Failed(error)) return false;
  counts.parts = static_cast<long long>(parts.size());

  if (tree != nullptr) {
    // A single part's file has no occurrence tree: its part stands alone.
    if (counts.occurrences == 0) {
      for (const auto& [component, part] : parts) {
        *tree << part.name << "  part";
        if (!part.colour.empty()) *tree << "  colour " << part.colour;
        if (!part.alpha.empty()) *tree << " alpha " << part.alpha;
        if (part.publications > 0) *tree << "  " << Plural(part.publications, "publication", "publications");
        *tree << "\n";
      }
    }
    for (const auto& [material, times] : materialNames)
      *tree << "material " << material << (times > 1 ? "  x" + std::to_string(times) : std::string()) << "\n";
  }
  return true;
}

namespace {

struct ParameterRow {
  std::string name, type, value, unit;
  long long featureIds = 0;
};

// Counts the changes from white space to text, so runs of blanks and blanks at the ends add
// nothing: " 12  15 " gives 2.
long long CountWords(const std::string& text) {
  long long words = 0;
  bool inWord = false;
  for (char c : text) {
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

void WriteTable(std::ostream& out, const std::string& heading, const std::vector<ParameterRow>& rows) {
  out << heading << "\n";
  if (rows.empty()) {
    out << "  (no parameters)\n";
    return;
  }
  // The widths start at the lengths of the four headings and only grow, so the padding computed in
  // `cell` is never negative. They count bytes, not characters.
  size_t widths[4] = {4, 4, 5, 4};
  for (const ParameterRow& row : rows) {
    widths[0] = std::max(widths[0], row.name.size());
    widths[1] = std::max(widths[1], row.type.size());
    widths[2] = std::max(widths[2], row.value.size());
    widths[3] = std::max(widths[3], row.unit.size());
  }
  auto cell = [&](const std::string& text, size_t width) { out << text << std::string(width - text.size() + 2, ' '); };
  out << "  ";
  cell("name", widths[0]);
  cell("type", widths[1]);
  cell("value", widths[2]);
  cell("unit", widths[3]);
  out << "feature ids\n";
  for (const ParameterRow& row : rows) {
    out << "  ";
    cell(row.name, widths[0]);
    cell(row.type, widths[1]);
    cell(row.value, widths[2]);
    cell(row.unit, widths[3]);
    out << row.featureIds << "\n";
  }
}

}  // namespace

bool ReadParamFile(const std::string& path, ParamCounts& counts, std::ostream* table, std::string& error) {
  counts = ParamCounts{};
  XmlStream reader(path);
  // The counts need no attributes at all.
  if (table == nullptr) reader.KeepAttributesOf({});
  else reader.KeepAttributesOf({"Part", "Parameter"});
  // One part's rows at a time: the columns fit that part's values.
  std::vector<ParameterRow> rows;
  std::string heading;
  bool open = false;
  // Prints the part under way, if there is one, and makes ready for the next. It runs when a new
  // Part begins and once after the loop for the last part.
  auto flush = [&]() {
    if (open && table != nullptr) WriteTable(*table, heading, rows);
    rows.clear();
    open = false;
  };
  while (reader.NextElement()) {
    std::string_view name = reader.Name();
    if (name == "Part") {
      flush();
      ++counts.parts;
      open = true;
      heading = "part " + reader.Attribute("Name");
      std::string file = reader.Attribute("File");
      if (!file.empty()) heading += "  (" + file + ")";
    } else if (name == "Parameter") {
      ++counts.parameters;
      if (table == nullptr) continue;
      ParameterRow row;
      row.name = reader.Attribute("Name");
      row.type = reader.Attribute("Type");
      row.value = reader.Attribute("Value");
      row.unit = reader.Attribute("Unit");
      row.featureIds = CountWords(reader.Attribute("FeatureID"));
      // Appended before the row is stored, so the name column is made wide enough for the mark.
      if (reader.Attribute("Modified") == "True") row.name += " (modified)";
      rows.push_back(std::move(row));
    }
  }
  flush();
  return !reader.Failed(error);
}

}  // namespace zepkio

namespace zepkio {
namespace {

// The map's order is alphabetical: 2 edges and 3 faces give "5 (2 edge, 3 face)", and an empty map
// gives "0".
std::string ByKind(const std::map<std::string, long long>& kinds) {
  long long total = 0;
  std::string detail;
  for (const auto& [kind, count] : kinds) {
    total += count;
    detail += (detail.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
  }
  return std::to_string(total) + (detail.empty() ? std::string() : " (" + detail + ")");
}

}  // namespace

std::string DescribeCounts(const EafCounts& counts) {
  return Plural(counts.assemblies, "assembly", "assemblies") + ", " + Plural(counts.parts, "part", "parts") + " (" +
         Plural(counts.partEntries, "entry", "entries") + "), " + Plural(counts.instances, "instance", "instances") +
         ", " + Plural(counts.occurrences, "occurrence", "occurrences") + ", publications " +
         ByKind(counts.publications) + ", assembly publications " + ByKind(counts.assemblyPublications) + ", " +
         Plural(counts.materials, "material", "materials");
}

std::string DescribeCounts(const ParamCounts& counts) {
  return Plural(counts.parts, "part", "parts") + ", " + Plural(counts.parameters, "parameter", "parameters");
}

}  // namespace zepkio

namespace zepkio {

// Object elements count at any depth. On failure the objects read so far stay in `skipped`.
bool ReadGlobalReport(const std::string& path, std::vector<SkippedObject>& skipped, std::string& error) {
  skipped.clear();
  XmlStream reader(path);
  reader.KeepAttributesOf({"Object"});
  while (reader.NextElement()) {
    if (reader.Name() != "Object" || reader.Attribute("status") != "Skipped") continue;
    skipped.push_back(SkippedObject{reader.Attribute("name"), reader.Attribute("kind"), reader.Attribute("reason")});
  }
  return !reader.Failed(error);
}

}  // namespace zepkio
