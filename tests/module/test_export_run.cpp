// The export run: its results and failures, the EAF frame and units, the
// conversion it starts and the deletion of the previous conversion's files.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "ZEPExportFixture.h"
#include "ZEPFaultSupport.h"
#include "ZEPKioExportContext.h"
#include "ZEPKioExportUtils.h"

namespace {

using zephost::ModelBuilder;
using zeptest::ExportTest;

// Runs whole exports on small models and checks the outcome through the files on disk, the stored
// report stem and the bytes sent to a loopback peer. A test builds a model, such as product A with
// one instance of part P, opens it, takes its root product and hands that to ZEPKioExportToCAE,
// through a driver object or the static ExportToDisk. Settings live in the shared object behind
// Info(), so they must be in place before the run that reads them. PreviousFilesTest adds
// comparisons between successive runs into one folder.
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
  // The conversion writes into the root folder held by Info(), not into the output folder
  // argument. That is why its mapping report is in m_Out although the argument was empty.
  EXPECT_TRUE(std::filesystem::exists(m_Out + "/DownwardCompatibility_GlobalReport_Mapping.xml"));
  EXPECT_FALSE(std::filesystem::exists(m_Out + "/a.eaf"));
}

TEST_F(ExportTest, FailedEafWriteLeavesTheParameterFileUnwritten) {
  Open(SmallAssembly());
  KRNIPrdObject_var root = Root();
  ZEPKioExportToCAE driver;
  std::string missing = m_Out + "/no/such/folder";
  EXPECT_FALSE(driver.ExportToCAE(root, "", missing.c_str(), "a.eaf", "a.par_kld", true, false));
  // Both files were meant for this folder. Since the export does not create it, neither of them
  // can have been written.
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The parameter file alone still goes into a folder that exists.
  EXPECT_TRUE(driver.ExportToCAE(root, "", m_Out.c_str(), "", "a.par_kld", true, false));
  EXPECT_TRUE(std::filesystem::exists(m_Out + "/a.par_kld"));
  // An empty EAF name skips that file and does not count as a failure.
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
    // The peer gets the import command for the same path the context holds, followed by the END
    // marker.
    EXPECT_EQ(cae.ReceiveOne().value_or(""),
              ZEPKioExportToCAE::BuildImportCommand((m_Out + "/a.eaf").c_str()).Str() + "END");
  }
  // Either flag alone holds the command back, and the run still gives true. The second flag is the
  // one that keeps the previous files, so asking for that also means nothing is sent.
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
  // The port is read before the peer closes, so the next run aims at a port that was just in use
  // and now has no listener.
  cae.Close();
  Info().SetPort(closedPort);
  // An EAF file from the runs above would satisfy the last check by itself, so it is removed
  // first. Finding it again shows that a failed send does not undo the written files.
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
  // The cast lets values other than the live-link one through, a negative one included. Each of
  // these runs must still succeed, only without a connection.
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
  // The stored value is a path without an extension. The mapping report, for example, is this text
  // followed by _Mapping.xml.
  EXPECT_EQ(Info().GetReportDir(), m_Out + "/DownwardCompatibility_GlobalReport");
  // With both file names empty the run still gives 1, and the caller's stem is the one that stays
  // stored.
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
  // The runs below are compared byte for byte, so the time is held at one value for all of them.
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
    // The three outputs have different names and must still be equal in every byte, so neither
    // kind of file may contain its own name. A part or sub-assembly left out by the second run
    // would show up here as well.
    std::string expected = zeptest::ReadFile(m_Out + "/fresh" + extension);
    EXPECT_EQ(zeptest::ReadFile(m_Out + "/first" + extension), expected);
    EXPECT_EQ(zeptest::ReadFile(m_Out + "/second" + extension), expected);
  }
}

TEST_F(ExportTest, UnitsFollowTheHostsCurrentUnits) {
  // Millimeter passes through unchanged. The composite feet-and-inch names become Feet with ft
  // whatever their symbol is, and so does a length whose symbol is empty or a single space:
  // "Anything" with " " gives Feet and ft.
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
    // The order counts as well as the set: Length has to come first, since it is read above as the
    // first child.
    EXPECT_EQ(Values(units.select_nodes("Unit"), "Type"), "Length Density Pressure Temperature");
    // The fallback for a blank symbol belongs to length. Density keeps its empty one.
    EXPECT_STREQ(units.find_child_by_attribute("Type", "Density").attribute("Symbol").value(), "");
  }
  // This model sets no default units. Only the unit it names gets an element, and nothing is
  // filled in for the others.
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

  // A lone part has no Parts section, so Materials comes right after Units and before Part. Units
  // is written even though this model sets none.
  ModelBuilder part;
  part.Product("P").Part();
  Open(part);
  ASSERT_TRUE(Export());
  children.clear();
  for (pugi::xml_node child : EafRoot().children()) children += std::string(child.name()) + " ";
  EXPECT_EQ(children, "Units Materials Part ");

  // The model stays open and only the setting changes, so the missing section can come from
  // nothing else.
  Info().SetMaterialExport(false);
  ASSERT_TRUE(Export());
  EXPECT_FALSE(EafRoot().child("Materials"));
}

TEST_F(ExportTest, ConversionInputCarriesTheOptions) {
  Open(SmallAssembly());
  // The root folder has to reach a separate program, and the spaces show that the path gets there
  // in one piece.
  std::string spaced = m_Dir / "root with spaces";
  std::filesystem::create_directories(spaced);
  KRNUnicodeString root(spaced);
  Info().SetRootDir(root);
  Info().SetCAEVersion(5);
  KRNIPrdObject_var product = Root();
  ASSERT_EQ(ZEPKioExportToCAE::ExportToDisk(product, "", m_Out.c_str(), "a.eaf", ""), 1);
  std::string input = zeptest::ReadFile(spaced + "/DWCInputFile.xml");
  EXPECT_NE(input.find("TALVOV5R25"), std::string::npos);
  // Products are identified by prd: and their name, while parts use rep:, as in rep:P further
  // down.
  EXPECT_NE(input.find("prd:A"), std::string::npos);
  // Converted documents go into the root folder, and the report stem below follows it. Only the
  // files named in the call belong in m_Out.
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
  // A conversion that fails must not leave a report stem that points to a report it never wrote.
  EXPECT_TRUE(Info().GetReportDir().IsEmpty());
  // The conversion's input is written before the program is started, so the failed start can leave
  // it behind. Without this removal the last check could not tell whether the next run wrote one.
  std::filesystem::remove(m_Out + "/DWCInputFile.xml");

  ModelBuilder b = SmallAssembly();
  // Without this interface the root product has no identifier, and the run has to stop before it
  // writes the conversion's input.
  b.Product("A").Withhold("KRNIPLMComponent");
  Open(b);
  KRNIPrdObject_var noIdentifier = Root();
  EXPECT_EQ(ZEPKioExportToCAE::ExportToDisk(noIdentifier, "", m_Out.c_str(), "a.eaf", "a.par_kld"), 0);
  EXPECT_FALSE(std::filesystem::exists(m_Out + "/DWCInputFile.xml"));
}

// Successive runs into one folder. The mapping report that a conversion leaves names the documents
// it made; after the next conversion succeeds, those it did not write again are deleted, unless
// the caller asks to keep them.
class PreviousFilesTest : public ExportTest {
 protected:
  // The fixed true holds back the live-link command, so runs differ only in how they treat files.
  // Each call uses a new driver, which means that what is known of the previous run comes from the
  // disk or from Info().
  bool Run(bool keepPreviousFiles, const KRNIPrdObject_var& product, const std::string& outputDir = "") {
    ZEPKioExportToCAE driver;
    std::string out = outputDir.empty() ? m_Out : outputDir;
    return driver.ExportToCAE(product, "", out.c_str(), "a.eaf", "a.par_kld", true, keepPreviousFiles);
  }
  // Every file of a folder with its content.
  static std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // Keyed by name and limited to regular files directly in the folder, so two snapshots are
    // equal exactly when the same names hold the same bytes.
    std::map<std::string, std::string> files;
    for (const std::string& name : zeptest::Listing(folder))
      if (std::filesystem::is_regular_file(folder + "/" + name)) files[name] = zeptest::ReadFile(folder + "/" + name);
    return files;
  }
  // The external ID decides the name of the converted file, while the part's identifier stays
  // rep:P. Named("Old") therefore gives Old.KRNPart and Named("New") gives New.KRNPart for the
  // same part.
  static ModelBuilder Named(const std::string& partName) {
    ModelBuilder b = SmallAssembly();
    b.Product("P").Attributes({{"PLM_ExternalID", partName}});
    return b;
  }
};

TEST_F(PreviousFilesTest, FailedConversionLeavesThePreviousExportAsItWas) {
  zeptest::TempDir scripts;
  struct Case {
    const char* name;
    std::string program;  // empty: the conversion program
    bool withIdentifier;
  };
  // The failures come at three points: before the program starts, through its exit code, and with
  // exit code 0 but no output. The last one shows that the exit code alone does not make a
  // conversion successful.
  const Case cases[] = {
      {"no identifier", "", false},
      {"exits non-zero", zeptest::WriteScript(scripts, "exits", "exit 3"), true},
      {"writes nothing", "/bin/true", true},
  };
  for (const Case& c : cases) {
    Open(SmallAssembly());
    ASSERT_TRUE(Run(false, Root())) << c.name;
    const std::map<std::string, std::string> before = Snapshot(m_Out);
    // Makes sure the snapshot holds a converted part, the kind of file that a deletion done too
    // early would remove.
    ASSERT_EQ(before.count("P.KRNPart"), 1u);
    ModelBuilder b = SmallAssembly();
    if (!c.withIdentifier) b.Product("A").Withhold("KRNIPLMComponent");
    Open(b);
    // The replacement program applies only from here to the end of the pass. The first run of the
    // next case needs the real conversion program again.
    std::optional<zeptest::ScopedEnv> starter;
    if (!c.program.empty()) starter.emplace("ZEPKIO_BATCH_STARTER", c.program);
    EXPECT_FALSE(Run(false, Root())) << c.name;
    std::map<std::string, std::string> after = Snapshot(m_Out);
    after.erase("DWCInputFile.xml");  // the input of the failed conversion
    after.erase("DWCInputFile_Session.json");
    // The input files are left out on both sides, because a failed run may have rewritten them or,
    // without an identifier, not touched them.
    std::map<std::string, std::string> expected = before;
    expected.erase("DWCInputFile.xml");
    expected.erase("DWCInputFile_Session.json");
    EXPECT_EQ(after, expected) << c.name;
  }
}

TEST_F(PreviousFilesTest, SuccessfulConversionDeletesWhatItNoLongerWrites) {
  // The root folder given, or none: then the conversion writes into the
  // current directory, and that is where the previous files are.
  for (bool emptyRoot : {false, true}) {
    zeptest::TempDir root;
    KRNUnicodeString rootDir(emptyRoot ? std::string() : root.Str());
    Info().SetRootDir(rootDir);
    // Goes back to the old directory even when an ASSERT leaves the test early. It is declared
    // after root and so destroyed before it, which takes the process out of the temporary folder
    // before that folder is removed.
    struct WorkingDirectory {
      std::filesystem::path previous = std::filesystem::current_path();
      ~WorkingDirectory() { std::filesystem::current_path(previous); }
    } restore;
    if (emptyRoot) std::filesystem::current_path(root.Path());
    const std::string folder = root.Str();
    Open(Named("Old"));
    ASSERT_TRUE(Run(false, Root())) << emptyRoot;
    ASSERT_TRUE(std::filesystem::exists(folder + "/Old.KRNPart"));
    Open(Named("New"));
    EXPECT_TRUE(Run(true, Root())) << emptyRoot;
    EXPECT_TRUE(std::filesystem::exists(folder + "/Old.KRNPart")) << "kept on request";
    // The test supplies the geometry files itself. In the next run New is the part that drops out,
    // so New.stp must go with New.KRNPart, while Old.stp and A.stp stay beside documents that are
    // written again.
    for (const char* geometry : {"Old.stp", "New.stp", "A.stp"}) zeptest::WriteFile(folder + "/" + geometry, "geometry");

    Open(Named("Old"));
    EXPECT_TRUE(Run(false, Root())) << emptyRoot;
    EXPECT_FALSE(std::filesystem::exists(folder + "/New.KRNPart")) << emptyRoot;
    EXPECT_FALSE(std::filesystem::exists(folder + "/New.stp")) << emptyRoot;
    // Written again, or no converted part's.
    for (const char* name : {"Old.KRNPart", "Old.stp", "A.KRNProduct", "A.stp"})
      EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name << " " << emptyRoot;
  }
}

TEST_F(PreviousFilesTest, OnlyConvertedDocumentsDirectlyInTheFolderAreDeleted) {
  zeptest::TempDir elsewhere;
  const std::string outside = elsewhere / "precious.KRNPart";
  zeptest::WriteFile(outside, "keep me");
  zeptest::WriteFile(m_Dir / "escape.KRNPart", "keep me too");
  std::filesystem::create_directories(m_Out + "/sub");
  // Each of these is listed in the mapping report below and must survive all the same: wrong
  // extension, a subfolder, a symbolic link, or geometry without a converted part of its name.
  const std::vector<std::string> kept = {"notes.txt", "model.json", "sub/old.KRNPart", "link.KRNPart", "lone.stp"};
  for (const std::string& name : kept)
    if (name != "link.KRNPart") zeptest::WriteFile(m_Out + "/" + name, "mine");
  std::filesystem::create_symlink(outside, m_Out + "/link.KRNPart");
  zeptest::WriteFile(m_Out + "/old.KRNPart", "converted");
  zeptest::WriteFile(m_Out + "/old.stp", "converted");
  // Being listed is not enough to be deleted. The first three entries point outside the folder,
  // out of it through "..", and at a directory; only old.KRNPart qualifies, and old.stp goes with
  // it although no entry names it.
  std::vector<zephost::batch::MappingEntry> entries = {
      {"rep:X", {outside}}, {"rep:Y", {m_Out + "/../escape.KRNPart"}}, {"rep:W", {m_Out + "/sub"}},
      {"rep:V", {m_Out + "/old.KRNPart"}}};
  for (const std::string& name : kept) entries.push_back({"rep:" + name, {m_Out + "/" + name}});
  zeptest::WriteFile(m_Out + "/DownwardCompatibility_GlobalReport_Mapping.xml",
                     zephost::batch::WriteMappingReportText(entries));
  Open(SmallAssembly());
  EXPECT_TRUE(Run(false, Root()));
  EXPECT_EQ(zeptest::ReadFile(outside), "keep me");
  EXPECT_EQ(zeptest::ReadFile(m_Dir / "escape.KRNPart"), "keep me too");
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(m_Out + "/" + name)) << name;
  // exists follows the link to its target, so the link itself needs a check of its own.
  EXPECT_TRUE(std::filesystem::is_symlink(m_Out + "/link.KRNPart"));
  EXPECT_FALSE(std::filesystem::exists(m_Out + "/old.KRNPart"));
  EXPECT_FALSE(std::filesystem::exists(m_Out + "/old.stp"));
}

TEST_F(PreviousFilesTest, AConversionReplacesTheMappedPathsOfTheOneBefore) {
  // The same identifier serves both lookups, since only the file name changes between the two
  // models. The second conversion must replace the stored path, not keep the first one.
  KRNIAdpPLMIdentificator* part = KRNCreatePLMIdentificator("rep:P");
  Open(Named("Old"));
  ASSERT_TRUE(Run(false, Root()));
  EXPECT_EQ(Info().GetMappedFilePath(part), m_Out + "/Old.KRNPart");
  Open(Named("New"));
  ASSERT_TRUE(Run(false, Root()));
  EXPECT_EQ(Info().GetMappedFilePath(part), m_Out + "/New.KRNPart");
  part->Release();
}

TEST_F(ExportTest, LongNamesAreShortenedAndEveryFileIsWritten) {
  Open(SmallAssembly());
  KRNIPrdObject_var root = Root();
  // 199 bytes of ASCII and a two-byte character across the 200-byte limit.
  const std::string stem = std::string(199, 'n') + "\xC3\xA9" + std::string(100, 'n');
  // Byte 200 is \xC3, the first half of the character. A cut there would leave broken UTF-8, so
  // the whole character goes and 199 bytes remain. The limit applies to the stem, and the
  // extension is put back after the cut.
  const std::string shortened = std::string(199, 'n');
  ZEPKioExportToCAE driver;
  EXPECT_TRUE(driver.ExportToCAE(root, "", m_Out.c_str(), (stem + ".eaf").c_str(), (stem + ".par_kld").c_str(), true,
                                 false));
  EXPECT_EQ(driver.GetExportContext()->m_EafPath, m_Out + "/" + shortened + ".eaf");
  EXPECT_TRUE(std::filesystem::exists(m_Out + "/" + shortened + ".eaf"));
  EXPECT_TRUE(std::filesystem::exists(m_Out + "/" + shortened + ".par_kld"));
  // A name within the limit comes back unchanged.
  EXPECT_EQ(ZEPKioExportUtils::ShortenFileName("Bracket_Assy.eaf"), "Bracket_Assy.eaf");
}

TEST_F(ExportTest, FileErrorsNameThePathAndTheSystemsReason) {
  Open(SmallAssembly());
  KRNIPrdObject_var root = Root();
  const std::string missing = m_Out + "/missing";
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZEPKioExportToCAE::ExportToDisk(root, "", missing.c_str(), "a.eaf", "a.par_kld"), 0);
  std::string said = testing::internal::GetCapturedStderr();
  // The message must hold the full path of the file, not just the folder, along with the system's
  // text for the error.
  EXPECT_NE(said.find("cannot write " + missing + "/a.eaf: No such file or directory"), std::string::npos) << said;
}

}  // namespace
