// Model files: any text is refused with a ModelError or loads; a model that
// parses writes back to text that parses to the same model, and a session
// is built from it or refused with a ModelError.
#include "ZEPFuzzSupport.h"
#include "ZEPHostSession.h"
#include "plm/ZEPModel.h"
#include "plm/ZEPSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = zepfuzz::Text(data, size);
  zephost::Model model;
  try {
    model = zephost::ParseModelText(text, "fuzz.json");
  } catch (const zephost::ModelError&) {
    return 0;
  }
  const std::string written = zephost::WriteModelText(model);
  zephost::Model again = zephost::ParseModelText(written, "written.json");
  ZEPFUZZ_CHECK(again == model);
  try {
    std::shared_ptr<zephost::Session> session = zephost::Session::Create(std::move(model), "fuzz.json");
    ZEPFUZZ_CHECK(zephost::SaveModelText(*session) == written);
  } catch (const zephost::ModelError&) {
  }
  return 0;
}
