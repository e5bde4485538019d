// Reads the written ".eaf" and ".par_kld" files back as a stream, for the
// `show` command and the export's summary. Memory stays small whatever the
// file's size: only one record per distinct part, assembly and instance
// number is kept, never the placements, publications or parameters
// themselves.
#pragma once
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zepkio {

struct EafCounts {
  long long assemblies = 0;
  long long parts = 0;        // distinct parts (by component number)
  long long partEntries = 0;  // "Part" elements: one per part instance
  long long instances = 0;
  long long occurrences = 0;
  std::map<std::string, long long> publications;          // by kind: face, edge, vertex, mixed, empty
  std::map<std::string, long long> assemblyPublications;  // the same kinds
  long long materials = 0;
};

struct ParamCounts {
  long long parts = 0;
  long long parameters = 0;
};

// Streams the EAF file and counts what it holds. With `tree`, writes the
// assembly tree there (occurrences with instance names, part names, colours
// and publication counts) down to `depth` levels below the root (negative:
// all), then the materials. False with a message naming the file and line.
bool ReadEafFile(const std::string& path, EafCounts& counts, std::ostream* tree, int depth, std::string& error);
// Streams the parameter file and counts it; with `table`, writes each part's
// parameters there (name, type, value, unit, number of feature ids).
bool ReadParamFile(const std::string& path, ParamCounts& counts, std::ostream* table, std::string& error);

}  // namespace zepkio

namespace zepkio {

// "2 assemblies, 3 parts (4 entries), ..." and "4 parts, 13 parameters".
std::string DescribeCounts(const EafCounts& counts);
std::string DescribeCounts(const ParamCounts& counts);

}  // namespace zepkio

namespace zepkio {

// An object the conversion program skipped, from its global report.
struct SkippedObject {
  std::string name;
  std::string kind;
  std::string reason;
};
// The skipped objects of the global report (status "Skipped"); false with a
// message when the report cannot be read.
bool ReadGlobalReport(const std::string& path, std::vector<SkippedObject>& skipped, std::string& error);

}  // namespace zepkio
