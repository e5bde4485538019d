// What the benchmarks share: child processes with their resource use, file
// sizes, the scratch folder, and the figures each benchmark leaves for the
// summary printed after the run.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zepbench {

namespace fs = std::filesystem;

// The run's settings, from the command line.
struct Config {
  fs::path scratch;            // models are read from here, outputs written below it
  fs::path binDir;             // zepkio-export and KRNBatchStarter
  fs::path exampleModel;       // the model of the round trip
  std::vector<int> sizes;      // part counts, the smallest first
  int repetitions = 3;         // of E, W and C per size
  int latencyRepetitions = 300;
  int updateParts = 0;         // the model of the large live update (0: none)
};
Config& GetConfig();

// The generated model of a size: <scratch>/model_<parts>.json.
fs::path ModelPath(int parts);

// A finished child process.
struct ChildResult {
  int status = -1;        // exit status, or 128 + signal
  double seconds = 0;     // wall time from start to exit
  long maxRssKiB = 0;     // ru_maxrss of the child (and of the children it waited for)
  double userSeconds = 0;    // processor time of the child and its children, in the program
  double systemSeconds = 0;  // and in the system
};

// Environment entries ("NAME=value") added to or replacing the bench's own.
using Environment = std::vector<std::string>;

// Runs a program (never through a shell) with stdout and stderr sent to
// files (empty: /dev/null) and waits for it.
ChildResult RunChild(const std::vector<std::string>& argv, const Environment& extra, const fs::path& outFile = {},
                     const fs::path& errFile = {});

// A child that runs while the bench talks to it; stopped with SIGTERM when
// it goes.
class BackgroundChild {
 public:
  BackgroundChild(const std::vector<std::string>& argv, const Environment& extra, const fs::path& errFile);
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;
  ~BackgroundChild();
  // The first stdout line that starts with the prefix, within the time.
  std::optional<std::string> WaitForLine(const std::string& prefix, std::chrono::seconds limit);
  // SIGTERM, then waits; the exit status (128 + signal when killed).
  int Stop();

 private:
  pid_t m_Pid = -1;
  int m_Out = -1;
  std::string m_Buffered;
};

// The environment every child of the bench gets: its own settings folder,
// loopback host name, the conversion program of this build, fixed time.
Environment ChildEnvironment(const fs::path& settings);

// The export options of every run: disk only, every publication kind and
// materials, as --set arguments.
std::vector<std::string> ExportOptionArguments();

long long FileSize(const fs::path& path);
// Number of converted files (.KRNPart, .KRNProduct) in a folder.
int CountConvertedFiles(const fs::path& folder);

// Samples and figures the benchmarks leave for the summary, by size.
struct SizeFigures {
  std::vector<double> exportSeconds;   // E
  std::vector<double> floorSeconds;    // W: the saves and syncs of both files
  std::vector<double> saveSeconds;     // the saves alone, without their syncs
  std::vector<double> convertSeconds;  // C
  bool floorIdentical = false;         // W wrote the bytes the export wrote
  int convertedFiles = 0;
  long long instances = 0;
  long long eafBytes = 0;
  long long paramBytes = 0;
  long converterRssKiB = 0;
  long exportRssKiB = 0;  // whole export in a child, converter included
  double exportProcessSeconds = 0;
};
struct Figures {
  std::map<int, SizeFigures> bySize;
  std::vector<double> workingMs;    // request closed -> "WORKING"
  std::vector<double> roundTripMs;  // request closed -> new EAF path
  // The large live update: answers to a request that marks nothing (the
  // save and the re-export alone) and to one naming every part.
  std::vector<double> reexportSeconds;
  std::vector<double> updateAllSeconds;
};
Figures& GetFigures();

double Median(std::vector<double> values);
double Max(const std::vector<double>& values);

// The summary: a table per size, the ratios against their targets. Gives
// true when every target holds.
bool PrintSummary();

}  // namespace zepbench
