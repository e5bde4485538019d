// What an export tells its user: one line per phase with its time on
// stderr, a live progress line while stderr is a terminal, the warnings of
// the export grouped by rule, and at the end a summary of what was written
// and what was left out (as text on stderr, or as one JSON object on
// stdout). While it lives it is the host's warning and progress sink.
#pragma once
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "KRNUnicodeString.h"

namespace zepkio {

class ExportReport {
 public:
  // quiet: only errors on stderr; json: the summary as JSON on stdout.
  ExportReport(bool quiet, bool json);
  ~ExportReport();
  ExportReport(const ExportReport&) = delete;
  ExportReport& operator=(const ExportReport&) = delete;

  // A line of the front end's own ("zepkio-export: TEXT"); none when quiet.
  void Note(const std::string& text);
  // Starts a phase of the front end's own (e.g. "load"); ends the last one.
  void StartPhase(const char* phase);
  // Ends the phase under way, printing its line.
  void EndPhase();

  // The number of steps a phase of the module will take, when the module
  // cannot say it itself: its live line then shows the share done.
  void ExpectTotal(const std::string& phase, long long total) { m_Totals[phase] = total; }

  // The files an export writes; the summary reads them back.
  void SetFiles(const std::string& eafPath, const std::string& paramPath, const std::string& globalReport);
  // Prints the summary of the export that has just written the files. With
  // JSON output it goes to stdout; `status` is the front end's exit status.
  void Summarise(int status);
  // Summaries also when the module says an export is done (the re-exports
  // of serve), as text on stderr unless quiet.
  void SummariseEachExport(bool each) { m_SummariseEachExport = each; }

  // The system's reason of the last failed file write the host reported, or empty.
  const std::string& WriteFailure() const { return m_WriteFailure; }

 private:
  struct Rule {
    long long count = 0;
    std::vector<std::string> examples;
  };
  static void OnWarning(const char* rule, const KRNUnicodeString& text, void* data);
  static void OnProgress(const char* phase, long long done, long long total, void* data);
  void Warning(const std::string& rule, const std::string& text);
  void Progress(const std::string& key, long long done, long long total);
  void ClearLiveLine();
  void Line(const std::string& text);
  void ResetCounts();

  bool m_Quiet;
  bool m_Json;
  bool m_Terminal = false;
  bool m_LiveLineShown = false;
  bool m_SummariseEachExport = false;
  std::string m_Phase;
  long long m_PhaseDone = 0;
  std::chrono::steady_clock::time_point m_PhaseStart;
  std::chrono::steady_clock::time_point m_LastDraw;
  std::vector<std::pair<std::string, double>> m_Phases;  // in order, as they ended
  std::map<std::string, Rule> m_Rules;
  std::map<std::string, long long> m_Totals;
  std::string m_WriteFailure;
  std::string m_EafPath, m_ParamPath, m_GlobalReport;
};

}  // namespace zepkio
