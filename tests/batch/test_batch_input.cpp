// The batch object: its input file with the session snapshot, and its report name.
#include <gtest/gtest.h>

#include <algorithm>

#include "BatchTestSupport.h"
#include "batch/ZEPBatchInput.h"

namespace {

using namespace batchtest;
namespace fs = std::filesystem;

// Tests the batch object inside the test process, without running the conversion program. A batch
// made by MakeBatch writes its input file and the session snapshot into a temporary folder, and
// the tests read them back with the input parser and the model loader. FillXmlFile takes the
// session from the process-wide current session, so the fixture sets that before a test and clears
// it afterwards. The tests of the report name and of malformed text need neither session nor
// folder, so they use no fixture.
class BatchInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Session = MakeSession(SmallAssembly());
    zephost::SetCurrentSession(m_Session);
  }
  void TearDown() override { zephost::SetCurrentSession(nullptr); }

  std::shared_ptr<zephost::Session> m_Session;
  zeptest::TempDir m_Dir;
};

TEST_F(BatchInputTest, WritesInputFileAndSnapshotBesideIt) {
  auto batch = MakeBatch(*m_Session, {"prd:Bracket_Assy", "prd:Hinge_Assy"}, DefaultApplicative(), DefaultReport(m_Dir.Str()));
  // Setting a parameter again replaces its value in place.
  KRNListValKRNUnicodeString twoValues;
  // The line break and the quotes survive the XML form only if they are escaped, and the empty
  // second value must come back as a value of its own instead of vanishing.
  twoValues.Append("a b\n\"c\"");
  twoValues.Append("");
  batch->SetApplicativeParameters("KRNDWC_ConversionMode", twoValues);

  // The host form of the path: '\' is a separator too.
  const std::string hostPath = m_Dir.Str() + "\\DWCInputFile.xml";
  ASSERT_EQ(batch->FillXmlFile("", hostPath), S_OK);

  // Both names must appear in this folder: had '\' been taken as an ordinary character, one oddly
  // named file would have landed in the parent folder instead.
  EXPECT_EQ(FileNames(m_Dir.Path()), (std::vector<std::string>{"DWCInputFile.xml", "DWCInputFile_Session.json"}));
  zephost::batch::BatchInput input =
      zephost::batch::ParseBatchInputText(zeptest::ReadFile(m_Dir / "DWCInputFile.xml"), "input");
  EXPECT_EQ(input.name, "DownwardCompatibility");
  EXPECT_EQ(input.sessionFile, "DWCInputFile_Session.json");
  EXPECT_EQ(input.selected, (std::vector<std::string>{"prd:Bracket_Assy", "prd:Hinge_Assy"}));
  ASSERT_EQ(input.applicative.size(), 4u);
  // Still four parameters with this one first: setting it again neither added a fifth nor moved it
  // to the end.
  EXPECT_EQ(input.applicative[0].first, "KRNDWC_ConversionMode");
  EXPECT_EQ(input.applicative[0].second, (std::vector<std::string>{"a b\n\"c\"", ""}));
  EXPECT_EQ(input.applicative[1], (std::pair<std::string, std::vector<std::string>>{"KRNDWC_TargetedVersion", {"TALVOV5R32"}}));
  EXPECT_EQ(input.applicative[3].first, "KRNDWC_ProcessingMode");
  EXPECT_EQ(input.report, DefaultReport(m_Dir.Str()));

  // The snapshot is the session the host has open.
  std::shared_ptr<zephost::Session> snapshot = zephost::LoadModelFile(m_Dir / "DWCInputFile_Session.json");
  EXPECT_EQ(snapshot->GetModel(), m_Session->GetModel());
}

TEST_F(BatchInputTest, RewritingReplacesBothFiles) {
  const std::string path = m_Dir / "DWCInputFile.xml";
  ASSERT_EQ(MakeBatch(*m_Session, {"prd:Bracket_Assy"}, DefaultApplicative(), {})->FillXmlFile("", path), S_OK);
  zephost::ModelBuilder single;
  single.Product("Single").Part();
  // The second batch is written while another session is current, so the snapshot checked below
  // must hold "Single" and nothing of the first writing.
  zephost::SetCurrentSession(single.Build());
  ASSERT_EQ(MakeBatch(*zephost::GetCurrentSession(), {"prd:Single"}, DefaultApplicative(), {})->FillXmlFile("", path), S_OK);
  EXPECT_EQ(zephost::batch::ParseBatchInputText(zeptest::ReadFile(path), path).selected,
            std::vector<std::string>{"prd:Single"});
  EXPECT_EQ(zephost::LoadModelFile(m_Dir / "DWCInputFile_Session.json")->GetModel().root, "Single");
  EXPECT_EQ(FileNames(m_Dir.Path()).size(), 2u);  // no temporary file left
}

TEST_F(BatchInputTest, FailsWithoutWritingAnything) {
  struct Case {
    const char* name;
    bool session;
    std::string path;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no session", false, m_Dir / "DWCInputFile.xml", E_UNEXPECTED},
      {"missing folder", true, m_Dir / "missing/DWCInputFile.xml", E_ACCESSDENIED},
      {"a file as folder", true, m_Dir / "file/DWCInputFile.xml", E_ACCESSDENIED},
      {"empty path", true, "", E_INVALIDARG},
      {"a folder as path", true, m_Dir.Str() + "/", E_INVALIDARG},
  };
  // A plain file where one case expects a folder. It is created before the loop, so every case
  // starts and must end with this single name in the folder.
  zeptest::WriteFile(m_Dir / "file", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zephost::SetCurrentSession(c.session ? m_Session : nullptr);
    // MakeBatch gets m_Session directly, so the batch can be set up even in the case without a
    // current session; the failure then comes from FillXmlFile.
    auto batch = MakeBatch(*m_Session, {"prd:Bracket_Assy"}, DefaultApplicative(), DefaultReport(m_Dir.Str()));
    EXPECT_EQ(batch->FillXmlFile("", c.path), c.expected);
    EXPECT_EQ(FileNames(m_Dir.Path()), std::vector<std::string>{"file"});
  }
}

TEST_F(BatchInputTest, NullSelectedIdentifierIsRefused) {
  KRNPLMBatch batch("DownwardCompatibility");
  KRNListValKRNIAdpPLMIdentificator_var selection;
  selection.Append(KRNIAdpPLMIdentificator_var());
  // A null handle is refused when the selection is set, before a file is involved.
  EXPECT_EQ(batch.SetSelectedObjects(selection), E_INVALIDARG);
}

TEST(BatchReportName, JoinsDirectoryAndGlobalReportName) {
  struct Case {
    const char* name;
    Parameters report;
    HRESULT expected;
    const char* stem;
  };
  // One separator joins the two parts: "/w/x" and "R" give "/w/x/R", while "D:\w\" already ends in
  // one and gets no second. An empty directory and an absent one both give the bare name.
  const Case cases[] = {
      {"directory", {{"PLMBATCH_Report_Directory", "/w/x"}, {"PLMBATCH_Report_GlobalReportName", "R"}}, S_OK, "/w/x/R"},
      {"trailing separator", {{"PLMBATCH_Report_Directory", "D:\\w\\"}, {"PLMBATCH_Report_GlobalReportName", "R"}}, S_OK, "D:\\w\\R"},
      {"empty directory", {{"PLMBATCH_Report_Directory", ""}, {"PLMBATCH_Report_GlobalReportName", "R"}}, S_OK, "R"},
      {"no directory", {{"PLMBATCH_Report_GlobalReportName", "R"}}, S_OK, "R"},
      {"no name", {{"PLMBATCH_Report_Directory", "/w"}}, E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KRNPLMBatch batch("DownwardCompatibility");
    for (const auto& [name, value] : c.report) batch.SetReportParameters(name, value);
    // Starts with a text so that the "no name" case shows the result being emptied on failure, not
    // merely left as it was.
    KRNUnicodeString stem("before");
    EXPECT_EQ(batch.GetReportName(stem), c.expected);
    EXPECT_EQ(stem, c.stem);
  }
}

TEST(BatchInputFile, RefusesMalformedText) {
  // The first three are not a batch document at all: nothing, a cut-off tag, another root element.
  // The others have the right root but an unsupported format, no Session, no SelectedObjects, an
  // Object without content, an unknown element, or the same parameter name twice.
  const char* const cases[] = {
      "",
      "<PLMBatch",
      "<Other format=\"1\"/>",
      "<PLMBatch format=\"2\" name=\"b\"><Session file=\"s\"/><SelectedObjects/></PLMBatch>",
      "<PLMBatch format=\"1\" name=\"b\"><SelectedObjects/></PLMBatch>",
      "<PLMBatch format=\"1\" name=\"b\"><Session file=\"s\"/></PLMBatch>",
      "<PLMBatch format=\"1\" name=\"b\"><Session file=\"s\"/><SelectedObjects><Object/></SelectedObjects></PLMBatch>",
      "<PLMBatch format=\"1\" name=\"b\"><Session file=\"s\"/><SelectedObjects/><Extra/></PLMBatch>",
      "<PLMBatch format=\"1\" name=\"b\"><Session file=\"s\"/><SelectedObjects/>"
      "<ReportParameters><Parameter name=\"a\" value=\"1\"/><Parameter name=\"a\" value=\"2\"/></ReportParameters></PLMBatch>",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(zephost::batch::ParseBatchInputText(text, "in.xml"), zephost::batch::InputError);
  }
}

}  // namespace
