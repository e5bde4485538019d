// Lookups of converted files that the mapping report does not name, outside
// an export run: what the live link's search for a part does for every
// product the conversion skipped. Each miss may cost a look at the report;
// it must not cost a reading of it while the report is unchanged.
//
//   zepkio-bench --scratch DIR --sizes N --benchmark_filter=MappedPathMisses
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KRNPLMBatch.h"
#include "ZEPBenchSupport.h"
#include "ZEPKioExportInfo.h"
#include "batch/ZEPBatchReports.h"
#include "os/ZEPAtomicFile.h"

namespace zepbench {
namespace {

void BM_MappedPathMisses(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const int misses = 1000;
  const fs::path folder = GetConfig().scratch / "mapping";
  fs::create_directories(folder);
  std::vector<zephost::batch::MappingEntry> report;
  report.reserve(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i)
    report.push_back({"rep:Part" + std::to_string(i), {(folder / ("Part" + std::to_string(i) + ".KRNPart")).string()}});
  if (zephost::WriteFileAtomically((folder / "R_Mapping.xml").string(), zephost::batch::WriteMappingReportText(report)) !=
      0) {
    state.SkipWithError("cannot write the mapping report");
    return;
  }
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  KRNUnicodeString stem((folder / "R").string());
  info.SetReportDir(stem);
  info.ForgetMappedFilePaths();
  std::vector<KRNIAdpPLMIdentificator_var> missing;
  for (int i = 0; i < misses; ++i)
    missing.push_back(KRNIAdpPLMIdentificator_var::Adopt(KRNCreatePLMIdentificator("rep:Skipped" + std::to_string(i))));
  KRNIAdpPLMIdentificator_var known = KRNIAdpPLMIdentificator_var::Adopt(KRNCreatePLMIdentificator("rep:Part0"));
  KRNIAdpPLMIdentificator* raw = known.Get();
  if (info.GetMappedFilePath(raw).IsEmpty()) {
    state.SkipWithError("the report was not read");
    return;
  }
  for (auto _ : state) {
    for (KRNIAdpPLMIdentificator_var& identifier : missing) {
      raw = identifier.Get();
      benchmark::DoNotOptimize(info.GetMappedFilePath(raw));
    }
  }
  // The time is that of 1,000 misses.
  state.counters["entries"] = entries;
  info.ForgetMappedFilePaths();
}

BENCHMARK(BM_MappedPathMisses)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
}  // namespace zepbench
