// Faults during an export, run in-process: the output folder missing,
// read-only or full, a write cut short, and a conversion program that
// fails. The export reports each one and the previous EAF and parameter
// files stay exactly as they were.
#include <gtest/gtest.h>

#include "ZEPExportFixture.h"
#include "ZEPFaultSupport.h"

namespace {

namespace fs = std::filesystem;
using zeptest::ReadFile;

// An assembly whose EAF file is far larger than the conversion's input
// files: 300 instances of one part.
zephost::ModelBuilder WideAssembly() {
  zephost::ModelBuilder b;
  b.DefaultUnits();
  for (int i = 0; i < 300; ++i) b.Product("Wide").Instance("P." + std::to_string(i), "P");
  b.Product("P").Part();
  return b;
}

// Past the conversion's input files, short of the EAF file.
constexpr rlim_t kFileSizeLimit = 30000;

class ExportFaultTest : public zeptest::ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    Open(WideAssembly());
    ASSERT_TRUE(ExportInto(m_Out));
    ASSERT_GT(fs::file_size(m_Out + "/a.eaf"), 2 * kFileSizeLimit);
    // The conversion's other outputs are written by a program of its own, which lifts the limit.
    for (const char* input : {"DWCInputFile.xml", "DWCInputFile_Session.json"})
      ASSERT_LT(fs::file_size(m_Out + "/" + input), kFileSizeLimit / 2) << input;
    m_OldEaf = ReadFile(m_Out + "/a.eaf");
    m_OldParameters = ReadFile(m_Out + "/a.par_kld");
    ASSERT_FALSE(m_OldEaf.empty());
    ASSERT_FALSE(m_OldParameters.empty());
    m_Converter = std::getenv("ZEPKIO_BATCH_STARTER");
  }
  bool ExportInto(const std::string& folder) {
    KRNIPrdObject_var root = Root();
    return ZEPKioExportToCAE::ExportToDisk(root, "", folder.c_str(), "a.eaf", "a.par_kld") == 1;
  }
  // The files of the first export, unchanged, and nothing else of the export's.
  void ExpectPreviousFiles(const std::string& folder) {
    EXPECT_EQ(ReadFile(folder + "/a.eaf"), m_OldEaf);
    EXPECT_EQ(ReadFile(folder + "/a.par_kld"), m_OldParameters);
  }
  // Identifies the conversion's last global report: a new one shows that
  // the conversion ran and the export itself met the fault.
  ino_t ReportInode() {
    struct stat info {};
    return ::stat((m_Out + "/DownwardCompatibility_GlobalReport.xml").c_str(), &info) == 0 ? info.st_ino : 0;
  }
  static bool HasTemporaryFiles(const std::string& folder) {
    for (const std::string& name : zeptest::Listing(folder))
      if (name.find(".tmp") != std::string::npos) return true;
    return false;
  }

  std::string m_OldEaf, m_OldParameters, m_Converter;
};

TEST_F(ExportFaultTest, MissingOutputFolderFailsAndIsNotMade) {
  const std::string missing = m_Dir / "missing";
  EXPECT_FALSE(ExportInto(missing));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ExportFaultTest, ReadOnlyOutputFolderFailsAndKeepsThePreviousFiles) {
  if (!zeptest::NobodyCanRun(m_Converter)) GTEST_SKIP() << "the unprivileged user cannot run " << m_Converter;
  // The conversion writes into the root folder; only the output folder is read-only.
  const std::string readOnly = m_Dir / "read-only";
  fs::create_directory(readOnly);
  ASSERT_TRUE(ExportInto(readOnly));
  m_OldEaf = ReadFile(readOnly + "/a.eaf");
  m_OldParameters = ReadFile(readOnly + "/a.par_kld");
  zeptest::OpenFolder(m_Dir.Path(), false);
  zeptest::OpenFolder(m_Dir / "settings", false);
  zeptest::OpenFolder(m_Out, true);
  for (const auto& entry : fs::directory_iterator(m_Out)) ::chmod(entry.path().c_str(), 0666);
  zeptest::OpenFolder(readOnly, false);
  ino_t report = ReportInode();
  EXPECT_EQ(zeptest::InChild([&] { return zeptest::BecomeNobody() && !ExportInto(readOnly); }), 0);
  EXPECT_NE(ReportInode(), report);
  ExpectPreviousFiles(readOnly);
  EXPECT_EQ(zeptest::Listing(readOnly), (std::vector<std::string>{"a.eaf", "a.par_kld"}));
}

TEST_F(ExportFaultTest, FullOutputFolderFailsAndKeepsThePreviousFiles) {
  zeptest::TempDir scripts;
  const std::string converter = zeptest::UnlimitedConverter(scripts, m_Converter);
  ino_t report = ReportInode();
  int status = zeptest::InChild([&] {
    ::setenv("ZEPKIO_BATCH_STARTER", converter.c_str(), 1);
    return zeptest::LimitFileSize(kFileSizeLimit, true) && !ExportInto(m_Out);
  });
  EXPECT_EQ(status, 0);
  EXPECT_NE(ReportInode(), report);
  ExpectPreviousFiles(m_Out);
  EXPECT_FALSE(HasTemporaryFiles(m_Out));
}

TEST_F(ExportFaultTest, WriteCutShortByTheEndOfTheProcessKeepsThePreviousFiles) {
  zeptest::TempDir scripts;
  const std::string converter = zeptest::UnlimitedConverter(scripts, m_Converter);
  int status = zeptest::InChild([&] {
    ::setenv("ZEPKIO_BATCH_STARTER", converter.c_str(), 1);
    return zeptest::LimitFileSize(kFileSizeLimit, false) && !ExportInto(m_Out);
  });
  EXPECT_EQ(status, 128 + SIGXFSZ);  // ended in the middle of writing the EAF file
  ExpectPreviousFiles(m_Out);
}

TEST_F(ExportFaultTest, FailingConversionProgramStopsTheExport) {
  // A missing program: ExportTest.ConversionFailuresStopTheRun.
  zeptest::TempDir scripts;
  const std::pair<const char*, const char*> programs[] = {
      {"exits-non-zero", "exit 3"},
      {"killed", "kill -KILL $$"},
      {"crashes", "kill -SEGV $$"},
  };
  for (const auto& [name, body] : programs) {
    zeptest::ScopedEnv starter("ZEPKIO_BATCH_STARTER", zeptest::WriteScript(scripts, name, body));
    KRNUnicodeString none;
    Info().SetReportDir(none);
    EXPECT_FALSE(ExportInto(m_Out)) << name;
    EXPECT_TRUE(Info().GetReportDir().IsEmpty()) << name;
    ExpectPreviousFiles(m_Out);
  }
}

TEST_F(ExportFaultTest, SessionTextThatXmlCannotCarryFailsTheExport) {
  // Built in-process, past the model loader: the export fails (the
  // conversion program loads the session's snapshot and refuses it) and
  // writes no file that XML readers would refuse.
  zephost::ModelBuilder b = WideAssembly();
  b.Product("Wide").Alias("Wide\x07");
  Open(b);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ExportInto(m_Out));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("holds U+0007"), std::string::npos) << said;
  ExpectPreviousFiles(m_Out);
  EXPECT_FALSE(HasTemporaryFiles(m_Out));
}

}  // namespace
