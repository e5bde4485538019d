// The readers of `show`, of the export's summary and of `check`: any bytes,
// read as an EAF file and as a parameter file, are read or refused with a
// message, never a crash, a hang or memory out of proportion to them.
#include <sstream>

#include "ZEPExportCheck.h"
#include "ZEPExportFiles.h"
#include "ZEPFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = zepfuzz::WorkPath("exported.xml");
  ::unlink(path.c_str());
  zepfuzz::WriteBytes(path, zepfuzz::Text(data, size));

  std::ostringstream shown;
  std::string error;
  zepkio::EafCounts eaf;
  if (zepkio::ReadEafFile(path, eaf, &shown, -1, error)) {
    ZEPFUZZ_CHECK(eaf.parts <= eaf.partEntries);
  } else {
    ZEPFUZZ_CHECK(error.rfind(path, 0) == 0);
  }
  zepkio::EafCounts limited;
  std::ostringstream shallow;
  if (zepkio::ReadEafFile(path, limited, &shallow, 0, error)) ZEPFUZZ_CHECK(limited.occurrences == eaf.occurrences);

  zepkio::ParamCounts parameters;
  std::ostringstream table;
  if (zepkio::ReadParamFile(path, parameters, &table, error)) {
    // The summary's count, without the table, is the same.
    zepkio::ParamCounts counted;
    ZEPFUZZ_CHECK(zepkio::ReadParamFile(path, counted, nullptr, error));
    ZEPFUZZ_CHECK(counted.parts == parameters.parts && counted.parameters == parameters.parameters);
  } else {
    ZEPFUZZ_CHECK(error.rfind(path, 0) == 0);
  }

  // check on the same bytes as an EAF file: every problem names a file, and
  // what it reads follows from the text alone (it only ever reads).
  zepkio::CheckResult checked = zepkio::CheckExport(path);
  ZEPFUZZ_CHECK(checked.problemCount >= static_cast<long long>(checked.problems.size()));
  for (const zepkio::CheckProblem& problem : checked.problems) ZEPFUZZ_CHECK(!problem.file.empty());
  if (!zepkio::ReadEafFile(path, eaf, nullptr, -1, error)) ZEPFUZZ_CHECK(checked.problemCount > 0);
  return 0;
}
