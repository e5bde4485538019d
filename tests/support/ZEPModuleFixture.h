// A fixture for module tests: private settings, a fresh options singleton,
// a session made current, and a mapping report written by hand.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KRNSettingRepository.h"
#include "ZEPKioExportInfo.h"
#include "ZEPTestModels.h"
#include "ZEPTestSupport.h"
#include "batch/ZEPBatchReports.h"

namespace zeptest {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KRNSettingRepository::ResetAll();
    ZEPKioExportInfo::ResetInstance();
  }
  void TearDown() override {
    m_Current.reset();
    ZEPKioExportInfo::ResetInstance();
    KRNSettingRepository::ResetAll();
  }
  ZEPKioExportInfo& Info() { return ZEPKioExportInfo::GetInstance(); }

  void Open(const zephost::ModelBuilder& builder) {
    m_Current.reset();  // the old scope ends the old session first
    m_Current = std::make_unique<CurrentSession>(builder.Build());
  }
  KRNIPrdObject_var Root() { return zephost::GetRootProduct(**m_Current); }
  // The reference product of that id, as the module sees products.
  KRNIPrdObject_var Product(const std::string& id) {
    KRNBaseUnknown* found = zephost::FindObjectByIdentifier(**m_Current, ("prd:" + id).c_str());
    return KRNIPrdObject_var(KRNBaseUnknown_var::Adopt(found));
  }

  // Writes a mapping report "<dir>/<stem>_Mapping.xml" and makes <dir>/<stem>
  // the options' report stem.
  void WriteMapping(const std::vector<zephost::batch::MappingEntry>& entries, const std::string& stem = "map") {
    WriteFile(m_Dir / (stem + "_Mapping.xml"), zephost::batch::WriteMappingReportText(entries));
    KRNUnicodeString reportStem(m_Dir / stem);
    Info().SetReportDir(reportStem);
  }
  // Maps every product of the current session: assemblies by "prd:", parts by "rep:".
  void MapEveryProduct() {
    std::vector<zephost::batch::MappingEntry> entries;
    for (const zephost::ModelProduct& product : (*m_Current)->GetModel().products) {
      bool part = product.instances.empty();
      entries.push_back({(part ? "rep:" : "prd:") + product.id,
                         {m_Dir / (product.id + (part ? ".KRNPart" : ".KRNProduct"))}});
    }
    WriteMapping(entries);
  }

  TempDir m_Dir;
  ScopedEnv m_Settings{"ZEPKIO_SETTINGS_DIR", m_Dir / "settings"};
  std::unique_ptr<CurrentSession> m_Current;
};

}  // namespace zeptest
