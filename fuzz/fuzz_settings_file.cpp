// Settings files: any content is refused as a whole or decodes; decoded
// values encode to a file that decodes to the same values. The file path
// (read, corrupt copy kept) is driven too.
#include "ZEPFuzzSupport.h"
#include "settings/KRNSettingFile.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace settings = zephost::settings;
  const std::string text = zepfuzz::Text(data, size);
  bool decoded = false;
  settings::Values values;
  try {
    values = settings::DecodeSettings(text);
    decoded = true;
  } catch (const std::runtime_error&) {
  }
  if (decoded) ZEPFUZZ_CHECK(settings::DecodeSettings(settings::EncodeSettings(values)) == values);

  const std::string path = zepfuzz::WorkPath("Fuzz.json");
  zepfuzz::WriteBytes(path, text);
  settings::LoadResult loaded = settings::LoadSettingFile(path);
  ZEPFUZZ_CHECK(loaded.state == (decoded ? settings::LoadResult::State::Loaded : settings::LoadResult::State::Corrupt));
  ZEPFUZZ_CHECK(!decoded || loaded.values == values);
  ZEPFUZZ_CHECK(decoded || (loaded.values.empty() && !loaded.problem.empty()));
  return 0;
}
