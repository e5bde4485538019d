/*
 * Follows an export through the host's warning and progress callbacks and tells the user about it.
 * The constructor registers the object as both sinks and the destructor takes it out again; in
 * between, a progress call either updates the running phase or ends it and starts the next, and
 * warnings are counted under their rule. Summarise then reads the written files back, so SetFiles
 * has to be called first. Ordinary lines and the live line share stderr, which is why a shown live
 * line is erased before a line is printed.
 */
#include "ZEPExportReport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>

#include "KRNSystem.h"
#include "ZEPExportFiles.h"

namespace zepkio {
namespace {

// Warnings shown one by one per rule; the rest are counted.
constexpr size_t kShownPerRule = 3;
// The live line is redrawn at most this often.
constexpr auto kRedraw = std::chrono::milliseconds(100);

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// Gives 0 for a file that cannot be examined, so the byte total covers the files that are there.
long long FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

boost::json::object Kinds(const std::map<std::string, long long>& kinds) {
  boost::json::object object;
  for (const auto& [kind, count] : kinds) object[kind] = count;
  return object;
}

}  // namespace

// The sinks hold a plain pointer to this object, so it must stay at one address until the
// destructor clears them. The live line needs a terminal on stderr and no quiet mode.
ExportReport::ExportReport(bool quiet, bool json) : m_Quiet(quiet), m_Json(json) {
  m_Terminal = !quiet && ::isatty(STDERR_FILENO) == 1;
  KRNSetWarningSink(&ExportReport::OnWarning, this);
  KRNSetProgressSink(&ExportReport::OnProgress, this);
}

ExportReport::~ExportReport() {
  ClearLiveLine();
  KRNSetWarningSink(nullptr, nullptr);
  KRNSetProgressSink(nullptr, nullptr);
}

void ExportReport::OnWarning(const char* rule, const KRNUnicodeString& text, void* data) {
  static_cast<ExportReport*>(data)->Warning(rule, text.Str());
}

void ExportReport::OnProgress(const char* phase, long long done, long long total, void* data) {
  static_cast<ExportReport*>(data)->Progress(phase, done, total);
}

// Returns to the first column and erases to the end of the line; without a shown live line nothing
// is written.
void ExportReport::ClearLiveLine() {
  if (!m_LiveLineShown) return;
  std::cerr << "\r\033[K" << std::flush;
  m_LiveLineShown = false;
}

void ExportReport::Line(const std::string& text) {
  if (m_Quiet) return;
  ClearLiveLine();
  std::cerr << "zepkio-export: " << text << "\n";
}

void ExportReport::Note(const std::string& text) { Line(text); }

void ExportReport::Warning(const std::string& rule, const std::string& text) {
  if (rule == "file-not-written") {
    // An error, not a drop: the front end's failure message carries it.
    size_t colon = text.rfind(": ");
    // The reason is what follows the last ": ", since a path may hold one too: "a: b: denied"
    // gives "denied". Text without one is kept whole.
    m_WriteFailure = colon == std::string::npos ? text : text.substr(colon + 2);
    return;
  }
  // Every warning that gets here raises the count, but only the first three of a rule are stored
  // and printed; of 5, Summarise reports 2 more.
  Rule& entry = m_Rules[rule];
  ++entry.count;
  if (entry.examples.size() < kShownPerRule) {
    entry.examples.push_back(text);
    Line("warning: " + text);
  }
}

void ExportReport::StartPhase(const char* phase) {
  EndPhase();
  m_Phase = phase;
  m_PhaseDone = 0;
  m_PhaseStart = std::chrono::steady_clock::now();
  // Counting the start as a draw keeps a phase shorter than 100 ms off the live line.
  m_LastDraw = m_PhaseStart;
}

void ExportReport::EndPhase() {
  // Without a running phase this does nothing, so StartPhase and Summarise can call it at any
  // time.
  if (m_Phase.empty()) return;
  double seconds = Seconds(std::chrono::steady_clock::now() - m_PhaseStart);
  m_Phases.emplace_back(m_Phase, seconds);
  std::string line = m_Phase + " " + FormatSeconds(seconds);
  const char* unit = m_Phase == "structure" ? " instances" : m_Phase == "parts" ? " repeated part entries" : "";
  if (m_PhaseDone > 0) line += " (" + std::to_string(m_PhaseDone) + unit + ")";
  Line(line);
  m_Phase.clear();
}

void ExportReport::Progress(const std::string& key, long long done, long long total) {
  // The module says "writing" for each file it writes: the one after the
  // parameter file's building is that file's, the other the EAF file's.
  std::string phase = key;
  if (key == "writing") phase = m_Phase == "parameter file" ? "writing parameter file" : "writing EAF file";
  if (phase != m_Phase) {
    // A new export of serve starts again from the conversion.
    if (phase == "conversion" && m_SummariseEachExport) ResetCounts();
    // "done" ends the last phase and never becomes a phase itself.
    if (phase == "done") {
      EndPhase();
      if (m_SummariseEachExport) Summarise(0);
      return;
    }
    StartPhase(phase.c_str());
  }
  // Kept without a terminal too, since EndPhase prints it.
  m_PhaseDone = done;
  if (!m_Terminal) return;
  auto now = std::chrono::steady_clock::now();
  if (now - m_LastDraw < kRedraw) return;
  m_LastDraw = now;
  std::string text = m_Phase + ": " + std::to_string(done);
  // A total the module leaves out comes from ExpectTotal, raised to `done` so that the share stays
  // within 100%: 50 done of 40 expected shows "50 of 50 (100%)".
  if (total <= 0) {
    auto expected = m_Totals.find(m_Phase);
    if (expected != m_Totals.end()) total = std::max(expected->second, done);
  }
  if (total > 0) text += " of " + std::to_string(total) + " (" + std::to_string(done * 100 / total) + "%)";
  text += "  " + FormatSeconds(Seconds(now - m_PhaseStart));
  std::cerr << "\r\033[K" << text << std::flush;
  m_LiveLineShown = true;
}

// The expected totals and the file paths stay, so they still hold for the next export of the same
// run.
void ExportReport::ResetCounts() {
  m_Phases.clear();
  m_Rules.clear();
  m_WriteFailure.clear();
}

void ExportReport::SetFiles(const std::string& eafPath, const std::string& paramPath,
                            const std::string& globalReport) {
  m_EafPath = eafPath;
  m_ParamPath = paramPath;
  m_GlobalReport = globalReport;
}

void ExportReport::Summarise(int status) {
  EndPhase();
  ClearLiveLine();
  EafCounts eaf;
  ParamCounts parameters;
  std::vector<SkippedObject> skipped;
  std::string error;
  // The same readers as `show`, so that the two always agree; the two
  // files are read at the same time, each on a thread of its own.
  std::string paramError;
  bool paramCounted = false;
  std::thread paramReader;
  try {
    // The thread writes only `parameters`, `paramError` and `paramCounted`; none of them may be
    // read before the join below.
    paramReader = std::thread([&] { paramCounted = ReadParamFile(m_ParamPath, parameters, nullptr, paramError); });
  } catch (const std::system_error&) {
    // No thread could be started: read the file here, before the other one.
    paramCounted = ReadParamFile(m_ParamPath, parameters, nullptr, paramError);
  }
  bool eafCounted = ReadEafFile(m_EafPath, eaf, nullptr, -1, error);
  if (paramReader.joinable()) paramReader.join();
  bool counted = eafCounted && paramCounted;
  // When both files fail, the EAF file's message is the one kept.
  if (eafCounted && !paramCounted) error = paramError;
  std::string reportError;
  if (!m_GlobalReport.empty()) ReadGlobalReport(m_GlobalReport, skipped, reportError);
  long long bytes = FileSize(m_EafPath) + FileSize(m_ParamPath);

  if (m_Json) {
    boost::json::object summary;
    summary["status"] = status;
    summary["eaf"] = m_EafPath;
    summary["parameterFile"] = m_ParamPath;
    boost::json::object phases;
    // Adds to a slot that may already hold a time; a new slot is null and starts from 0. Writing
    // times of 7 and 5 ms give "writing" 12 beside their own two entries.
    auto add = [&phases](const std::string& phase, int64_t milliseconds) {
      boost::json::value& slot = phases[phase];
      slot = (slot.is_int64() ? slot.as_int64() : 0) + milliseconds;
    };
    for (const auto& [phase, seconds] : m_Phases) {
      // Rounds to the nearest millisecond: 0.0126 s becomes 13.
      int64_t milliseconds = static_cast<int64_t>(seconds * 1000 + 0.5);
      // "writing" stays the two files' writing together, as before they
      // had phases of their own.
      if (phase.rfind("writing ", 0) == 0) add("writing", milliseconds);
      add(phase, milliseconds);
    }
    summary["milliseconds"] = std::move(phases);
    // The counts appear only when both files were read, so a reader of the JSON must expect them
    // to be missing.
    if (counted) {
      summary["assemblies"] = eaf.assemblies;
      summary["parts"] = eaf.parts;
      summary["partEntries"] = eaf.partEntries;
      summary["instances"] = eaf.instances;
      summary["occurrences"] = eaf.occurrences;
      summary["publications"] = Kinds(eaf.publications);
      summary["assemblyPublications"] = Kinds(eaf.assemblyPublications);
      summary["materials"] = eaf.materials;
      summary["parameterParts"] = parameters.parts;
      summary["parameters"] = parameters.parameters;
    }
    summary["bytesWritten"] = bytes;
    boost::json::array leftOut;
    for (const auto& [rule, entry] : m_Rules) {
      boost::json::array examples;
      for (const std::string& example : entry.examples) examples.emplace_back(example);
      leftOut.emplace_back(boost::json::object{{"rule", rule}, {"count", entry.count}, {"examples", examples}});
    }
    for (const SkippedObject& object : skipped)
      leftOut.emplace_back(boost::json::object{{"rule", "skipped-by-conversion"},
                                               {"count", 1},
                                               {"object", object.name},
                                               {"kind", object.kind},
                                               {"reason", object.reason}});
    summary["leftOut"] = std::move(leftOut);
    std::cout << boost::json::serialize(summary) << "\n" << std::flush;
    return;
  }
  // Quiet silences the text summary only; the JSON above is printed either way.
  if (m_Quiet) return;
  for (const auto& [rule, entry] : m_Rules)
    if (entry.count > static_cast<long long>(entry.examples.size()))
      Line("warning: " + std::to_string(entry.count - static_cast<long long>(entry.examples.size())) +
           " more of the kind above (" + rule + ")");
  if (counted) {
    Line("wrote " + DescribeCounts(eaf));
    Line("wrote " + DescribeCounts(parameters) + " into the parameter file");
  } else {
    Line("cannot count what was written: " + error);
  }
  Line(std::to_string(bytes) + " bytes written");
  // Each rule appears with its full count, including the warnings already shown, followed by the
  // objects the conversion skipped.
  std::string leftOut;
  for (const auto& [rule, entry] : m_Rules)
    leftOut += (leftOut.empty() ? "" : ", ") + std::to_string(entry.count) + " by " + rule;
  for (const SkippedObject& object : skipped)
    leftOut += (leftOut.empty() ? "" : ", ") + object.kind + " '" + object.name + "' skipped by the conversion (" +
               object.reason + ")";
  Line("left out: " + (leftOut.empty() ? std::string("nothing") : leftOut));
}

}  // namespace zepkio
