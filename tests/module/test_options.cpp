// Export options: defaults, typed keys, "only 1 is true", release table,
// setters that write the repository but never save it.
#include <gtest/gtest.h>

#include "KRNSettingRepository.h"
#include "ZEPKioExportInfo.h"
#include "ZEPModuleFixture.h"

namespace {

// Each test works on two layers: the ZEPKioExportOptions repository, and the ZEPKioExportInfo
// singleton built from it. A test either stores raw keys and calls Reload to see how they are
// read, or calls setters on the live singleton and reads the keys back.
class OptionsTest : public zeptest::ModuleTest {
 protected:
  // Looked up by name on each call, so the fixture holds no reference across a
  // KRNSettingRepository::ResetAll.
  KRNSettingRepository& Repository() { return *KRNSettingRepository::GetRepository("ZEPKioExportOptions"); }
  void StoreInt(const char* key, int value) { Repository().WriteSetting(key, &value, 1, 0); }
  // A fresh singleton, constructed from what the repository holds now.
  ZEPKioExportInfo& Reload() {
    // The reset has to come first. GetInstance hands back the same object on repeated calls, so
    // without it the options read earlier would be tested again.
    ZEPKioExportInfo::ResetInstance();
    return ZEPKioExportInfo::GetInstance();
  }
};

TEST_F(OptionsTest, FreshRepositoryGivesDefaults) {
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  EXPECT_EQ(info.GetExportType(), ZEPKioExportLiveLink);
  EXPECT_EQ(info.GetPort(), 49182);
  EXPECT_TRUE(info.GetRootDir().IsEmpty());
  EXPECT_TRUE(info.GetReportDir().IsEmpty());
  EXPECT_FALSE(info.IsFacePublicationExported());
  EXPECT_FALSE(info.IsEdgePublicationExported());
  EXPECT_FALSE(info.IsVertexPublicationExported());
  EXPECT_FALSE(info.IsMaterialExported());
  EXPECT_FALSE(info.AppendRevisionId());
  EXPECT_TRUE(info.ShowExportLog());
  EXPECT_EQ(info.GetCAEVersionIndex(), 0);
  // The token belongs to index 0, so the two defaults have to change together.
  EXPECT_EQ(info.GetCAEVersion(), "TALVOV5R32");
  EXPECT_EQ(info.GetConversionTimeout(), 3600);
  EXPECT_EQ(&info, &ZEPKioExportInfo::GetInstance());
}

// The values 2 and -1 tell a comparison with 1 from a test for nonzero, which would accept both.
TEST_F(OptionsTest, StoredBooleansAreTrueOnlyForOne) {
  struct Case {
    int stored;
    bool expected;
  } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
  for (const Case& c : cases) {
    // All five keys are overwritten in each round, so the false expected for 0 also shows that the
    // true of the round before is gone.
    for (const char* key : {"FacePublications", "EdgePublications", "VertexPublications", "Materials", "Revision"})
      StoreInt(key, c.stored);
    ZEPKioExportInfo& info = Reload();
    EXPECT_EQ(info.IsFacePublicationExported(), c.expected) << c.stored;
    EXPECT_EQ(info.IsEdgePublicationExported(), c.expected) << c.stored;
    EXPECT_EQ(info.IsVertexPublicationExported(), c.expected) << c.stored;
    EXPECT_EQ(info.IsMaterialExported(), c.expected) << c.stored;
    EXPECT_EQ(info.AppendRevisionId(), c.expected) << c.stored;
  }
}

// The strings would convert cleanly to 4000 and 1, yet the defaults 49182 and false are expected.
// A stored type that differs counts as no value, not as one to convert.
TEST_F(OptionsTest, KeyStoredUnderAnotherTypeIsIgnored) {
  Repository().WriteSetting("Port", KRNUnicodeString("4000"), 0);
  Repository().WriteSetting("Materials", KRNUnicodeString("1"), 0);
  int rootAsInt = 7;
  Repository().WriteSetting("rootDir", &rootAsInt, 1, 0);
  ZEPKioExportInfo& info = Reload();
  EXPECT_EQ(info.GetPort(), 49182);
  EXPECT_FALSE(info.IsMaterialExported());
  EXPECT_TRUE(info.GetRootDir().IsEmpty());
}

TEST_F(OptionsTest, StoredValuesAreRead) {
  StoreInt("Method", 0);
  StoreInt("Port", 50001);
  Repository().WriteSetting("rootDir", KRNUnicodeString("/work/out dir"), 0);
  StoreInt("ConversionTimeout", 5);
  ZEPKioExportInfo& info = Reload();
  EXPECT_EQ(info.GetConversionTimeout(), 5);
  EXPECT_EQ(info.GetExportType(), 0);
  EXPECT_EQ(info.GetPort(), 50001);
  EXPECT_EQ(info.GetRootDir(), "/work/out dir");
}

// Indices 0 and 4 fit "32 minus the index", but 5 gives 25 rather than 27. The token therefore has
// to be looked up, and the cases stand on both sides of that jump.
TEST_F(OptionsTest, ReleaseIndexSelectsToken) {
  struct Case {
    int index;
    const char* token;
  } cases[] = {{0, "TALVOV5R32"}, {4, "TALVOV5R28"}, {5, "TALVOV5R25"}, {9, "TALVOV5R21"}};
  for (const Case& c : cases) {
    StoreInt("SelectedCAEVersion", c.index);
    ZEPKioExportInfo& info = Reload();
    EXPECT_EQ(info.GetCAEVersionIndex(), c.index);
    EXPECT_EQ(info.GetCAEVersion(), c.token) << c.index;
  }
}

TEST_F(OptionsTest, ReleaseIndexOutsideTableKeepsTokenAndIndex) {
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  info.SetCAEVersion(5);
  // 10 follows the highest index that has a token above, -1 lies below the table and 1 << 30 far
  // beyond it. In each case the index is kept as given while the token stays that of index 5.
  for (int bad : {10, -1, 1 << 30}) {
    info.SetCAEVersion(bad);
    EXPECT_EQ(info.GetCAEVersionIndex(), bad);
    EXPECT_EQ(info.GetCAEVersion(), "TALVOV5R25");
  }
  // A newly built object has no earlier token to keep, so index 12 goes with the default token.
  StoreInt("SelectedCAEVersion", 12);
  ZEPKioExportInfo& reloaded = Reload();
  EXPECT_EQ(reloaded.GetCAEVersionIndex(), 12);
  EXPECT_EQ(reloaded.GetCAEVersion(), "TALVOV5R32");
}

TEST_F(OptionsTest, SettersWriteRepositoryButNeverSave) {
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  info.SetPort(50123);
  info.SetMaterialExport(true);
  info.SetExportType(static_cast<ZEPKioExportType>(2));
  info.SetCAEVersion(3);
  // One variable serves all four reads. The expected values 50123, 1, 2 and 3 differ, so a read
  // that left it untouched would fail the next check.
  int stored = 0;
  ASSERT_TRUE(Repository().IsPresent("Port", "int"));
  Repository().ReadSetting("Port", &stored, 1);
  EXPECT_EQ(stored, 50123);
  Repository().ReadSetting("Materials", &stored, 1);
  EXPECT_EQ(stored, 1);
  Repository().ReadSetting("Method", &stored, 1);
  EXPECT_EQ(stored, 2);
  Repository().ReadSetting("SelectedCAEVersion", &stored, 1);
  EXPECT_EQ(stored, 3);
  EXPECT_FALSE(std::filesystem::exists(Repository().GetFilePath().Str()));

  info.Save();
  EXPECT_TRUE(std::filesystem::exists(Repository().GetFilePath().Str()));
  // Without this the reload could be answered from the repository still in memory, and the test
  // would not show that the file holds the values.
  KRNSettingRepository::ResetAll();
  ZEPKioExportInfo& reloaded = Reload();
  EXPECT_EQ(reloaded.GetPort(), 50123);
  EXPECT_TRUE(reloaded.IsMaterialExported());
  // Index 3 was saved, and the token is derived from it again on loading.
  EXPECT_EQ(reloaded.GetCAEVersion(), "TALVOV5R29");
}

TEST_F(OptionsTest, MemoryOnlySettersLeaveRepositoryAlone) {
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  KRNUnicodeString stem("/tmp/report"), eaf("/tmp/a.eaf");
  info.SetReportDir(stem);
  info.SetEafFilePath(eaf);
  info.SetExportLogDisplayOption(false);
  EXPECT_EQ(info.GetReportDir(), "/tmp/report");
  EXPECT_FALSE(info.ShowExportLog());
  // IsPresent asks for a key under one type, so both types are tried to catch a value written as
  // either.
  for (const char* key : {"ReportDir", "EafFilePath", "ShowExportLog"}) {
    EXPECT_FALSE(Repository().IsPresent(key, "int"));
    EXPECT_FALSE(Repository().IsPresent(key, "KRNUnicodeString"));
  }
}

TEST_F(OptionsTest, SetRootDirEmptiesReportStem) {
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  KRNUnicodeString stem("/tmp/report"), root("/tmp/root");
  // The stem has to be set before the root. In the other order an empty stem would prove nothing
  // about SetRootDir.
  info.SetReportDir(stem);
  info.SetRootDir(root);
  EXPECT_EQ(info.GetRootDir(), "/tmp/root");
  EXPECT_TRUE(info.GetReportDir().IsEmpty());
  KRNUnicodeString stored;
  Repository().ReadSetting("rootDir", stored);
  EXPECT_EQ(stored, "/tmp/root");
}

TEST_F(OptionsTest, CopyKeepsEveryField) {
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  // Both values differ from the defaults 49182 and false, so a copy that was merely
  // default-constructed would fail.
  info.SetPort(4242);
  info.SetVertexPublicationExport(true);
  ZEPKioExportInfo copy(info);
  EXPECT_EQ(copy.GetPort(), 4242);
  EXPECT_TRUE(copy.IsVertexPublicationExported());
  EXPECT_EQ(copy.GetCAEVersion(), info.GetCAEVersion());
}

}  // namespace
