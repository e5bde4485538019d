// The conversion's reports: the mapping report (which files each converted
// object produced) and the global report (what was converted, and how it
// went). Formats in docs/conversion.md.
#pragma once
#include <string>
#include <vector>

#include "KRNTypes.h"

namespace zephost::batch {

struct MappingEntry {
  std::string identifier;          // identifier text of the converted object
  std::vector<std::string> files;  // produced files, as the report directory join gives them
};

// `run`: the run name of the batch input file the report answers (empty:
// no "run" attribute).
KRN_EXPORT std::string WriteMappingReportText(const std::vector<MappingEntry>& entries, const std::string& run = "");
// Throws InputError ("<origin>: <fault>") for anything but a mapping report.
// `run`, when given, receives the report's run name (empty when it has none).
KRN_EXPORT std::vector<MappingEntry> ParseMappingReportText(const std::string& text, const std::string& origin,
                                                            std::string* run = nullptr);

struct ReportObject {
  std::string identifier;
  std::string kind;    // "Part" or "Product"
  std::string name;    // display name
  std::string file;    // empty when nothing was produced
  std::string status;  // "Converted" or "Skipped"
  std::string reason;  // why it was skipped
};

struct GlobalReport {
  std::string batch;
  std::string release;
  std::string mappingReport;  // path of the mapping report
  std::vector<ReportObject> objects;
};

KRN_EXPORT std::string WriteGlobalReportText(const GlobalReport& report);

}  // namespace zephost::batch
