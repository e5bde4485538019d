// The export run: its results and failures, the EAF frame and units, the
// conversion it starts and the deletion of the previous conversion's files.
#include <gtest/gtest.h>

#include "ZEPExportFixture.h"
#include "ZEPKioExportContext.h"

namespace {

using zephost::ModelBuilder;
using zeptest::ExportTest;

ModelBuilder SmallAssembly() {
  ModelBuilder b;
  b.DefaultUnits();
  b.Product("A").Instance("P1", "P");
  b.Product("P").Part();
  return b;
}

TEST_F(ExportTest, EmptyProductConvertsAndWritesNothing) {
  Open(SmallAssembly());
  KRNIPrdObject_var none;
  ZEPKioExportToCAE driver;
  EXPECT_FALSE(driver.ExportToCAE(none, "", m_Out.c_str(), "a.eaf", "a.par_kld", false, false));
  EXPECT_EQ(ZEPKioExportToCAE::ExportToDisk(none, "", m_Out.c_str(), "a.eaf", "a.par_kld"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(m_Out));
}

TEST_F(ExportTest, EmptyOutputFolderFailsAfterTheConversion) {
  Open(SmallAssembly());
  KRNIPrdObject_var root = Root();
  ZEPKioExportToCAE driver;
  EXPECT_FALSE(driver.ExportToCAE(root, "", "", "a.eaf", "a.par_kld", true, false));
  EXPECT_TRUE(std::filesystem::exists(m_Out + "/DownwardCompatibility_GlobalReport_Mapping.xml"));
  EXPECT_FALSE(std::filesystem::exists(m_Out + "/a.eaf"));
}

TEST_F(ExportTest, FailedEafWriteLeavesTheParameterFileUnwritten) {
  Open(SmallAssembly());
  KRNIPrdObject_var root = Root();
  ZEPKioExportToCAE driver;
  std::string missing = m_Out + "/no/such/folder";
  EXPECT_FALSE(driver.ExportToCAE(root, "", missing.c_str(), "a.eaf", "a.par_kld", true, false));
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The parameter file alone still goes into a folder that exists.
  EXPECT_TRUE(driver.ExportToCAE(root, "", m_Out.c_str(), "", "a.par_kld", true, false));
  EXPECT_TRUE(std::filesystem::exists(m_Out + "/a.par_kld"));
  EXPECT_FALSE(std::filesystem::exists(m_Out + "/a.eaf"));
}

TEST_F(ExportTest, LiveLinkSendsTheImportCommandUnlessSuppressed) {
  Open(SmallAssembly());
  zeptest::ScopedEnv host("ZEPKIO_HOSTNAME", std::string("localhost"));
  zeptest::LoopbackPeer cae;
  Info().SetPort(cae.Port());
  Info().SetExportType(ZEPKioExportLiveLink);
  KRNIPrdObject_var root = Root();
  {
    ZEPKioExportToCAE driver;
    EXPECT_TRUE(driver.ExportToCAE(root, "", m_Out.c_str(), "a.eaf", "a.par_kld", false, false));
    EXPECT_EQ(driver.GetExportContext()->m_EafPath, m_Out + "/a.eaf");
    EXPECT_EQ(driver.GetExportContext()->m_ParamPath, m_Out + "/a.par_kld");
    EXPECT_EQ(cae.ReceiveOne().value_or(""),
              ZEPKioExportToCAE::BuildImportCommand((m_Out + "/a.eaf").c_str()).Str() + "END");
  }
  for (auto flags : {std::pair{true, false}, std::pair{false, true}}) {
    ZEPKioExportToCAE driver;
    EXPECT_TRUE(driver.ExportToCAE(root, "", m_Out.c_str(), "a.eaf", "a.par_kld", flags.first, flags.second));
    EXPECT_FALSE(cae.HasPending(100));
  }
  // Without file names the command is still sent, with an empty path.
  {
    ZEPKioExportToCAE driver;
    EXPECT_TRUE(driver.ExportToCAE(root, "", m_Out.c_str(), "", "", false, false));
    EXPECT_EQ(cae.ReceiveOne().value_or(""), ZEPKioExportToCAE::BuildImportCommand("").Str() + "END");
  }
  // Nobody listening: the files are written and the run gives false.
  int closedPort = cae.Port();
  cae.Close();
  Info().SetPort(closedPort);
  std::filesystem::remove(m_Out + "/a.eaf");
  ZEPKioExportToCAE driver;
  EXPECT_FALSE(driver.ExportToCAE(root, "", m_Out.c_str(), "a.eaf", "a.par_kld", false, false));
  EXPECT_TRUE(std::filesystem::exists(m_Out + "/a.eaf"));
}

TEST_F(ExportTest, OtherMethodsNeverConnect) {
  Open(SmallAssembly());
  zeptest::ScopedEnv host("ZEPKIO_HOSTNAME", std::string("localhost"));
  zeptest::LoopbackPeer cae;
  Info().SetPort(cae.Port());
  KRNIPrdObject_var root = Root();
  for (int method : {0, 2, -1}) {
    Info().SetExportType(static_cast<ZEPKioExportType>(method));
    ZEPKioExportToCAE driver;
    EXPECT_TRUE(driver.ExportToCAE(root, "", m_Out.c_str(), "a.eaf", "a.par_kld", false, false));
    EXPECT_FALSE(cae.HasPending(100)) << method;
  }
}

TEST_F(ExportTest, GivenReportStemReplacesTheConversionsStem) {
  Open(SmallAssembly());
  KRNIPrdObject_var root = Root();
  EXPECT_EQ(ZEPKioExportToCAE::ExportToDisk(root, "", m_Out.c_str(), "a.eaf", ""), 1);
  EXPECT_EQ(Info().GetReportDir(), m_Out + "/DownwardCompatibility_GlobalReport");
  EXPECT_EQ(ZEPKioExportToCAE::ExportToDisk(root, (m_Out + "/elsewhere").c_str(), m_Out.c_str(), "", ""), 1);
  EXPECT_EQ(Info().GetReportDir(), m_Out + "/elsewhere");
}

TEST_F(ExportTest, EachRunOnOneDriverWritesWhatAFreshDriverWrites) {
  // A sub-assembly and a part met twice: what an earlier run's registry
  // would have marked as written already.
  ModelBuilder b;
  b.Product("A").Instance("P1", "P");
  b.Product("A").Instance("S1", "S");
  b.Product("S").Instance("P2", "P");
  b.Product("S").Instance("Q1", "Q");
  b.Product("P").Part();
  b.Product("Q").Part();
  Open(b);
  zeptest::ScopedEnv time("ZEPKIO_FIXED_TIME", std::string("1700000000"));
  KRNIPrdObject_var root = Root();
  ZEPKioExportToCAE driver;
  ASSERT_TRUE(driver.ExportToCAE(root, "", m_Out.c_str(), "first.eaf", "first.par_kld", true, false));
  ASSERT_TRUE(driver.ExportToCAE(root, "", m_Out.c_str(), "second.eaf", "second.par_kld", true, false));
  EXPECT_EQ(driver.GetExportContext()->m_EafPath, m_Out + "/second.eaf");
  ZEPKioExportToCAE fresh;
  ASSERT_TRUE(fresh.ExportToCAE(root, "", m_Out.c_str(), "fresh.eaf", "fresh.par_kld", true, false));
  for (const char* extension : {".eaf", ".par_kld"}) {
    SCOPED_TRACE(extension);
    std::string expected = zeptest::ReadFile(m_Out + "/fresh" + extension);
    EXPECT_EQ(zeptest::ReadFile(m_Out + "/first" + extension), expected);
    EXPECT_EQ(zeptest::ReadFile(m_Out + "/second" + extension), expected);
  }
}

TEST_F(ExportTest, UnitsFollowTheHostsCurrentUnits) {
  struct Case {
    const char* lengthName;
    const char* lengthSymbol;
    const char* expectedName;
    const char* expectedSymbol;
  } cases[] = {
      {"Millimeter", "mm", "Millimeter", "mm"},
      {"Feet,Inch,Fraction/16", "ft-in", "Feet", "ft"},
      {"Feet,Inch,Fraction/64", "x", "Feet", "ft"},
      {"Feet,Inch,Decimal", "x", "Feet", "ft"},
      {"Anything", "", "Feet", "ft"},
      {"Anything", " ", "Feet", "ft"},
  };
  for (const Case& c : cases) {
    ModelBuilder b = SmallAssembly();
    b.Length(c.lengthName, c.lengthSymbol);
    b.Density("Gram per cubic centimeter", "");
    Open(b);
    ASSERT_TRUE(Export());
    pugi::xml_node units = EafRoot().child("Units");
    pugi::xml_node length = units.first_child();
    EXPECT_EQ(AttributeNames(length), "Type Name Symbol");
    EXPECT_STREQ(length.attribute("Type").value(), "Length");
    EXPECT_STREQ(length.attribute("Name").value(), c.expectedName) << c.lengthName;
    EXPECT_STREQ(length.attribute("Symbol").value(), c.expectedSymbol) << c.lengthName;
    EXPECT_EQ(Values(units.select_nodes("Unit"), "Type"), "Length Density Pressure Temperature");
    EXPECT_STREQ(units.find_child_by_attribute("Type", "Density").attribute("Symbol").value(), "");
  }
  ModelBuilder sparse;
  sparse.Product("A").Instance("P1", "P");
  sparse.Product("P").Part();
  sparse.Pressure("Pascal", "Pa");
  Open(sparse);
  ASSERT_TRUE(Export());
  EXPECT_EQ(Values(Select("//Units/Unit"), "Type"), "Pressure");
}

TEST_F(ExportTest, MaterialsSectionFollowsPartsOrUnits) {
  Info().SetMaterialExport(true);
  Open(SmallAssembly());
  ASSERT_TRUE(Export());
  std::string children;
  for (pugi::xml_node child : EafRoot().children()) children += std::string(child.name()) + " ";
  EXPECT_EQ(children, "Units Assemblies Parts Materials OccTree ");

  ModelBuilder part;
  part.Product("P").Part();
  Open(part);
  ASSERT_TRUE(Export());
  children.clear();
  for (pugi::xml_node child : EafRoot().children()) children += std::string(child.name()) + " ";
  EXPECT_EQ(children, "Units Materials Part ");

  Info().SetMaterialExport(false);
  ASSERT_TRUE(Export());
  EXPECT_FALSE(EafRoot().child("Materials"));
}

TEST_F(ExportTest, ConversionInputCarriesTheOptions) {
  Open(SmallAssembly());
  std::string spaced = m_Dir / "root with spaces";
  std::filesystem::create_directories(spaced);
  KRNUnicodeString root(spaced);
  Info().SetRootDir(root);
  Info().SetCAEVersion(5);
  KRNIPrdObject_var product = Root();
  ASSERT_EQ(ZEPKioExportToCAE::ExportToDisk(product, "", m_Out.c_str(), "a.eaf", ""), 1);
  std::string input = zeptest::ReadFile(spaced + "/DWCInputFile.xml");
  EXPECT_NE(input.find("TALVOV5R25"), std::string::npos);
  EXPECT_NE(input.find("prd:A"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(spaced + "/P.KRNPart"));
  EXPECT_EQ(Info().GetReportDir(), spaced + "/DownwardCompatibility_GlobalReport");
}

TEST_F(ExportTest, ConversionFailuresStopTheRun) {
  Open(SmallAssembly());
  KRNIPrdObject_var root = Root();
  {
    zeptest::ScopedEnv starter("ZEPKIO_BATCH_STARTER", m_Dir / "no-such-program");
    EXPECT_EQ(ZEPKioExportToCAE::ExportToDisk(root, "", m_Out.c_str(), "a.eaf", "a.par_kld"), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(m_Out + "/a.eaf"));
  EXPECT_TRUE(Info().GetReportDir().IsEmpty());
  std::filesystem::remove(m_Out + "/DWCInputFile.xml");

  ModelBuilder b = SmallAssembly();
  b.Product("A").Withhold("KRNIPLMComponent");
  Open(b);
  KRNIPrdObject_var noIdentifier = Root();
  EXPECT_EQ(ZEPKioExportToCAE::ExportToDisk(noIdentifier, "", m_Out.c_str(), "a.eaf", "a.par_kld"), 0);
  EXPECT_FALSE(std::filesystem::exists(m_Out + "/DWCInputFile.xml"));
}

class PreviousFilesTest : public ExportTest {
 protected:
  // Runs one conversion so that its mapping report lists the converted files.
  void ConvertOnce() {
    Open(SmallAssembly());
    KRNIPrdObject_var root = Root();
    ASSERT_EQ(ZEPKioExportToCAE::ExportToDisk(root, "", m_Out.c_str(), "", ""), 1);
    ASSERT_TRUE(std::filesystem::exists(m_Out + "/P.KRNPart"));
  }
  bool Run(bool keepPreviousFiles, const KRNIPrdObject_var& product) {
    ZEPKioExportToCAE driver;
    return driver.ExportToCAE(product, "", m_Out.c_str(), "", "", true, keepPreviousFiles);
  }
};

TEST_F(PreviousFilesTest, AreDeletedBeforeConvertingAgainUnlessKept) {
  ConvertOnce();
  std::filesystem::remove(m_Out + "/DWCInputFile.xml");
  // With a product that cannot be converted, only the deletion is seen.
  ModelBuilder b = SmallAssembly();
  b.Product("A").Withhold("KRNIPLMComponent");
  Open(b);
  KRNIPrdObject_var noIdentifier = Root();
  EXPECT_FALSE(Run(true, noIdentifier));
  EXPECT_TRUE(std::filesystem::exists(m_Out + "/P.KRNPart"));
  EXPECT_FALSE(Run(false, noIdentifier));
  EXPECT_FALSE(std::filesystem::exists(m_Out + "/P.KRNPart"));
  EXPECT_FALSE(std::filesystem::exists(m_Out + "/A.KRNProduct"));
  EXPECT_TRUE(std::filesystem::exists(m_Out + "/DownwardCompatibility_GlobalReport_Mapping.xml"));
}

TEST_F(PreviousFilesTest, OnlyFilesInsideTheRootFolderAreDeleted) {
  zeptest::TempDir elsewhere;
  std::string victim = elsewhere / "precious.txt";
  zeptest::WriteFile(victim, "keep me");
  std::filesystem::create_directories(m_Out + "/sub");
  zeptest::WriteFile(m_Out + "/sub/old.KRNPart", "old");
  zeptest::WriteFile(m_Out + "/DownwardCompatibility_GlobalReport_Mapping.xml",
                     zephost::batch::WriteMappingReportText({{"rep:X", {victim}},
                                                             {"rep:Y", {m_Out + "/../" + "escape.txt"}},
                                                             {"rep:Z", {m_Out + "/sub/old.KRNPart"}},
                                                             {"rep:W", {m_Out + "/sub"}}}));
  zeptest::WriteFile(m_Dir / "escape.txt", "keep me too");
  Open(SmallAssembly());
  KRNIPrdObject_var root = Root();
  EXPECT_TRUE(Run(false, root));
  EXPECT_EQ(zeptest::ReadFile(victim), "keep me");
  EXPECT_EQ(zeptest::ReadFile(m_Dir / "escape.txt"), "keep me too");
  EXPECT_FALSE(std::filesystem::exists(m_Out + "/sub/old.KRNPart"));
  EXPECT_TRUE(std::filesystem::is_directory(m_Out + "/sub"));
}

}  // namespace
