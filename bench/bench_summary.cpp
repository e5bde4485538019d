// X: the summary an export prints of what it wrote: the front end reading
// the EAF and the parameter file of the whole export (M) back and counting
// them, in-process, as after every export. Runs after M, whose files it
// reads.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "ZEPBenchSupport.h"
#include "ZEPExportReport.h"

namespace zepbench {
namespace {

void BM_Summary(benchmark::State& state, int parts) {
  const fs::path folder = GetConfig().scratch / ("size_" + std::to_string(parts)) / "whole";
  fs::path eaf, parameters;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().extension() == ".eaf") eaf = entry.path();
    if (entry.path().extension() == ".par_kld") parameters = entry.path();
  }
  if (eaf.empty() || parameters.empty()) {
    state.SkipWithError("no whole export to read (run M first)");
    return;
  }
  std::ostringstream captured;
  for (auto _ : state) {
    captured.str("");
    std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
    {
      zepkio::ExportReport report(true, true);
      report.SetFiles(eaf.string(), parameters.string(), "");
      report.Summarise(0);
    }
    std::cout.rdbuf(previous);
  }
  if (captured.str().find("\"parameters\":") == std::string::npos) {
    state.SkipWithError("the summary could not count the files");
    return;
  }
  state.counters["MiB_read"] = static_cast<double>(FileSize(eaf) + FileSize(parameters)) / (1024.0 * 1024.0);
}

}  // namespace

void RegisterSummaryBenchmark() {
  const Config& config = GetConfig();
  for (int parts : config.sizes)
    benchmark::RegisterBenchmark(("X_summary/parts:" + std::to_string(parts)).c_str(), BM_Summary, parts)
        ->Iterations(1)->Repetitions(config.repetitions)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace zepbench
