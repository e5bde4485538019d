// The application of a parameter file, as the listener does it for an
// update request: the file's bytes are parsed and its marked parameters are
// applied to a small session (the bundled example), whose parts the
// conversion's mapping report names "/fz/<part>.KRNPart".
#include <fstream>
#include <sstream>

#include "ZEPFuzzSupport.h"
#include "ZEPHostSession.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioImportParameter.h"
#include "batch/ZEPBatchReports.h"

struct ZEPKioImportParameterAccess {
  static void Apply(std::string& bytes) { ZEPKioImportParameter::ParseParamBytesAndUpdateParameters(bytes); }
};

namespace {

std::string ExampleModel() {
  std::ifstream in(std::string(ZEPKIO_SOURCE_DIR) + "/examples/Bracket_Assy.json", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  ZEPFUZZ_CHECK(!text.str().empty());
  return text.str();
}

const std::string& Setup() {
  static const std::string model = [] {
    ::setenv("ZEPKIO_SETTINGS_DIR", zepfuzz::WorkPath("settings").c_str(), 1);
    std::string text = ExampleModel();
    // Every product of the example, mapped as a conversion maps it.
    std::shared_ptr<zephost::Session> session = zephost::LoadModelText(text, "example.json");
    std::vector<zephost::batch::MappingEntry> entries = {
        {"prd:Bracket_Assy", {"/fz/Bracket_Assy.KRNProduct"}},
        {"prd:Hinge_Assy", {"/fz/Hinge_Assy.KRNProduct"}},
        {"rep:Plate", {"/fz/Plate.KRNPart"}},
        {"rep:Pin", {"/fz/Pin.KRNPart"}},
        {"rep:Leaf", {"\\fz\\Leaf.KRNPart"}},
    };
    zepfuzz::WriteBytes(zepfuzz::WorkPath("report_Mapping.xml"), zephost::batch::WriteMappingReportText(entries));
    ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
    KRNUnicodeString root(zepfuzz::WorkDir());
    info.SetRootDir(root);
    KRNUnicodeString stem(zepfuzz::WorkPath("report"));
    info.SetReportDir(stem);
    return text;
  }();
  return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& model = Setup();
  zephost::SetCurrentSession(zephost::LoadModelText(model, "example.json"));
  std::string bytes = zepfuzz::Text(data, size);
  ZEPKioImportParameterAccess::Apply(bytes);
  zephost::SetCurrentSession(nullptr);
  return 0;
}
