// STEP files: any text is refused with a ModelError or gives a model that
// a session is built from (or refused with a ModelError); OCCT's own
// failures never escape as anything else.
#include "ZEPFuzzSupport.h"
#include "ZEPHostSession.h"
#include "plm/ZEPModel.h"
#include "plm/ZEPSession.h"
#include "step/ZEPStepModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = zepfuzz::Text(data, size);
  zephost::Model model;
  try {
    model = zephost::ReadStepModelText(text, "fuzz.stp");
  } catch (const zephost::ModelError&) {
    return 0;
  }
  ZEPFUZZ_CHECK(!model.products.empty());
  const std::string written = zephost::WriteModelText(model);
  ZEPFUZZ_CHECK(zephost::ParseModelText(written, "written.json") == model);
  try {
    zephost::Session::Create(std::move(model), "fuzz.stp");
  } catch (const zephost::ModelError&) {
  }
  return 0;
}
