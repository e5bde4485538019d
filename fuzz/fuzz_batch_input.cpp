// Batch input files: any text is refused with an InputError or read; what
// is read writes back to a file that reads the same.
#include "ZEPFuzzSupport.h"
#include "batch/ZEPBatchInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace batch = zephost::batch;
  batch::BatchInput input;
  try {
    input = batch::ParseBatchInputText(zepfuzz::Text(data, size), "fuzz.xml");
  } catch (const batch::InputError&) {
    return 0;
  }
  batch::BatchInput again = batch::ParseBatchInputText(batch::WriteBatchInputText(input), "again.xml");
  ZEPFUZZ_CHECK(again.name == input.name);
  ZEPFUZZ_CHECK(again.run == input.run);
  ZEPFUZZ_CHECK(again.sessionFile == input.sessionFile);
  ZEPFUZZ_CHECK(again.selected == input.selected);
  ZEPFUZZ_CHECK(again.applicative == input.applicative);
  ZEPFUZZ_CHECK(again.report == input.report);
  return 0;
}
