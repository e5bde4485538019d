// Mapping reports: any text is refused with an InputError or read; what is
// read writes back to a report that reads the same, and the host's cached
// reading of a report file gives exactly those entries.
#include "KRNPLMBatch.h"
#include "ZEPFuzzSupport.h"
#include "batch/ZEPBatchInput.h"
#include "batch/ZEPBatchReports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace batch = zephost::batch;
  const std::string text = zepfuzz::Text(data, size);
  std::vector<batch::MappingEntry> entries;
  std::string run;
  bool read = false;
  try {
    entries = batch::ParseMappingReportText(text, "fuzz.xml", &run);
    read = true;
  } catch (const batch::InputError&) {
  }
  if (read) {
    std::string runAgain;
    std::vector<batch::MappingEntry> again =
        batch::ParseMappingReportText(batch::WriteMappingReportText(entries, run), "again.xml", &runAgain);
    ZEPFUZZ_CHECK(runAgain == run);
    ZEPFUZZ_CHECK(again.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      ZEPFUZZ_CHECK(again[i].identifier == entries[i].identifier);
      ZEPFUZZ_CHECK(again[i].files == entries[i].files);
    }
  }

  // Through the host's reading, as the module asks for entry after entry.
  // A new name each time: the cache knows a file by its stamp.
  static unsigned counter = 0;
  const std::string path = zepfuzz::WorkPath("map" + std::to_string(counter++ % 2) + ".xml");
  ::unlink(path.c_str());
  zepfuzz::WriteBytes(path, text);
  KRNUnicodeString report(path);
  size_t entry = 1;
  for (;; ++entry) {
    KRNIAdpPLMIdentificator* identifier = nullptr;
    KRNListValKRNUnicodeString paths;
    HRESULT hr = KRNPLMBatchXMLToolBox::ReadQueryPathMappingFile(report, static_cast<int32_t>(entry), identifier, paths);
    if (FAILED(hr)) {
      ZEPFUZZ_CHECK(identifier == nullptr);
      break;
    }
    // An entry whose identifier the host cannot take ends the walk early.
    ZEPFUZZ_CHECK(identifier != nullptr);
    identifier->Release();
    ZEPFUZZ_CHECK(read && entry <= entries.size());
    ZEPFUZZ_CHECK(static_cast<size_t>(paths.Size()) == entries[entry - 1].files.size());
  }
  return 0;
}
