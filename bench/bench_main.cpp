// zepkio-bench: the export's benchmarks (docs/performance.md). The models
// come from `zepkio-export generate` (scripts/bench.sh writes them):
//
//   zepkio-bench --scratch DIR --sizes 1000,2000,4000,8000 [--repetitions R]
//                [--latency-repetitions L] [--update-parts N] [--example FILE]
//                [benchmark flags]
//
// reads DIR/model_<parts>.json for each size, writes below DIR, prints
// Google Benchmark's table, then the summary with the ratios and targets.
// Exit status: 0 every measured target met, 1 a target missed or a
// benchmark failed, 2 bad usage.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "ZEPBenchSupport.h"

namespace zepbench {
void RegisterExportBenchmarks();
void RegisterRoundTripBenchmark();
void RegisterStepBenchmark();
void RegisterLargeUpdateBenchmark();
void RegisterSummaryBenchmark();
void ReleaseLoadedSize();
}  // namespace zepbench

namespace {

namespace fs = std::filesystem;

// Gives back the exit status for bad usage, so that main can end with `return Usage(...)`.
int Usage(const std::string& message) {
  std::cerr << "zepkio-bench: " << message << "\n"
            << "usage: zepkio-bench --scratch DIR --sizes N[,N...] [--repetitions R] [--latency-repetitions L]\n"
            << "                    [--update-parts N] [--example FILE] [benchmark flags]\n";
  return 2;
}

// Takes the whole text or nothing: from_chars skips no spaces and no plus sign, "12x" stops before
// the end, and a number too large for int comes back as an error. "0" is refused only after it has
// been stored in value, so callers must not use value when this gives false.
bool ParsePositive(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end && value > 0;
}

// Notes a failed benchmark, so that the exit status says so.
class FailureWatch : public benchmark::ConsoleReporter {
 public:
  // The flag is only ever set here, so one failed run marks the whole session; the runs then go on
  // to the console reporter, which prints the table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.error_occurred) failed = true;
    ConsoleReporter::ReportRuns(runs);
  }
  bool failed = false;
};

// The folder of the running program, or the path set at build time when the /proc link cannot be
// read.
fs::path ExecutableDir() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path(ZEPKIO_BIN_DIR) : self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the loop below: Google Benchmark takes the flags it knows out of argv, and
  // the loop refuses whatever it does not know itself.
  benchmark::Initialize(&argc, argv);
  zepbench::Config& config = zepbench::GetConfig();
  config.binDir = ExecutableDir();
  config.exampleModel = fs::path(ZEPKIO_SOURCE_DIR) / "examples" / "Bracket_Assy.json";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option here takes a value, so a last argument standing alone is an error whatever its
    // name.
    if (i + 1 >= argc) return Usage("unknown argument or missing value: " + arg);
    std::string value = argv[++i];
    if (arg == "--scratch") {
      config.scratch = fs::absolute(value);
    } else if (arg == "--example") {
      config.exampleModel = fs::absolute(value);
    } else if (arg == "--repetitions") {
      if (!ParsePositive(value, config.repetitions)) return Usage("--repetitions takes a whole number above 0");
    } else if (arg == "--latency-repetitions") {
      if (!ParsePositive(value, config.latencyRepetitions))
        return Usage("--latency-repetitions takes a whole number above 0");
    } else if (arg == "--update-parts") {
      if (!ParsePositive(value, config.updateParts)) return Usage("--update-parts takes a whole number above 0");
    } else if (arg == "--sizes") {
      size_t start = 0;
      // For "1000,2000" start goes 0, 5, 10 and the loop ends past size 9. The <= lets "1000,"
      // reach an empty last piece, which ParsePositive refuses, as it does an empty list.
      while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        int parts = 0;
        if (!ParsePositive(value.substr(start, end - start), parts)) return Usage("--sizes takes part counts: 1000,2000");
        config.sizes.push_back(parts);
        start = end + 1;
      }
    } else {
      return Usage("unknown argument: " + arg);
    }
  }
  if (config.scratch.empty()) return Usage("--scratch DIR is needed");
  std::sort(config.sizes.begin(), config.sizes.end());
  // The update model has to exist too, but stays out of config.sizes so that no per-size benchmark
  // runs on it.
  std::vector<int> models = config.sizes;
  if (config.updateParts > 0) models.push_back(config.updateParts);
  for (int parts : models)
    if (!fs::exists(zepbench::ModelPath(parts)))
      return Usage("no model " + zepbench::ModelPath(parts).string() + " (zepkio-export generate --parts " +
                   std::to_string(parts) + " --out ...)");
  // The bench's own settings, never the user's.
  fs::create_directories(config.scratch / "settings");
  setenv("ZEPKIO_SETTINGS_DIR", (config.scratch / "settings").c_str(), 1);
  setenv("ZEPKIO_HOSTNAME", "localhost", 1);
  setenv("ZEPKIO_BATCH_STARTER", (config.binDir / "KRNBatchStarter").c_str(), 1);

  // Registration reads the sizes and repetitions from the configuration, so it has to follow the
  // parsing and the sort.
  zepbench::RegisterExportBenchmarks();
  zepbench::RegisterSummaryBenchmark();
  zepbench::RegisterRoundTripBenchmark();
  zepbench::RegisterStepBenchmark();
  zepbench::RegisterLargeUpdateBenchmark();
  FailureWatch reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The loaded size sits in a function-local static; left there, its destructor would call into
  // the host during static destruction.
  zepbench::ReleaseLoadedSize();
  benchmark::Shutdown();
  // Kept apart from the test below so that the summary is printed even after a benchmark failed.
  bool met = zepbench::PrintSummary();
  return met && !reporter.failed ? 0 : 1;
}
