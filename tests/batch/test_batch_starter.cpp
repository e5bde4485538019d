// The conversion program, run as a process on a batch the batch object wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <pugixml.hpp>

#include "BatchTestSupport.h"
#include "batch/ZEPConvertedDocument.h"

namespace {

using namespace batchtest;
namespace fs = std::filesystem;
using zephost::batch::ConvertedDocument;
using zephost::batch::DocumentKind;

// Runs the conversion program as a child process and judges it by its exit code, its stderr and
// the files it leaves. WriteInput has the batch object write the input file and snapshot,
// RunStarter converts them, and Document and ReadMapping parse the results. The input has to be
// written before a run, with the current session set, because the program learns the selection and
// the parameters from that file. Inputs and results share one work folder, so the listings of that
// folder contain both.
class BatchStarterTest : public ::testing::Test {
 public:  // the bad-input cases prepare the fixture from outside
  void SetUp() override {
    // A report folder with a blank in its name: the path travels as one quoted argument.
    m_Work = m_Dir.Path() / "work dir";
    fs::create_directory(m_Work);
    m_Input = (m_Work / "DWCInputFile.xml").string();
    m_Session = MakeSession(SmallAssembly());
    zephost::SetCurrentSession(m_Session);
  }
  void TearDown() override { zephost::SetCurrentSession(nullptr); }

  // Replaces the input file and the snapshot of an earlier call. A failed ASSERT leaves only this
  // helper, not the test that called it, so the caller goes on after the failure is recorded.
  void WriteInput(const Parameters& applicative, const Parameters& report,
                  const std::vector<std::string>& selected = {"prd:Bracket_Assy"}) {
    ASSERT_EQ(MakeBatch(*m_Session, selected, applicative, report)->FillXmlFile("", m_Input), S_OK);
  }
  std::string Path(const std::string& name) const { return (m_Work / name).string(); }
  // The name serves twice: to find the file in the work folder and as the label the parser puts
  // into its error messages.
  ConvertedDocument Document(const std::string& name) const {
    return zephost::batch::ParseConvertedDocumentText(zeptest::ReadFile(Path(name)), name);
  }
  // Entry by entry, as the export reads the mapping report.
  std::vector<std::pair<KRNIAdpPLMIdentificator_var, std::vector<std::string>>> ReadMapping() const {
    // Entries are asked for by number, from 1, until a call fails. A report that cannot be read
    // therefore gives an empty list just as an empty one does, which is why callers check the
    // number of entries.
    std::vector<std::pair<KRNIAdpPLMIdentificator_var, std::vector<std::string>>> entries;
    const KRNUnicodeString report(Path("DownwardCompatibility_GlobalReport_Mapping.xml"));
    for (int32_t entry = 1;; ++entry) {
      KRNIAdpPLMIdentificator* identifier = nullptr;
      KRNListValKRNUnicodeString paths;
      if (FAILED(KRNPLMBatchXMLToolBox::ReadQueryPathMappingFile(report, entry, identifier, paths))) {
        EXPECT_EQ(identifier, nullptr);
        break;
      }
      std::vector<std::string> files;
      for (const KRNUnicodeString& path : paths) files.push_back(path.Str());
      // Adopt takes over the reference the call handed out; a plain handle made from the pointer
      // would add a second one that nobody releases.
      entries.emplace_back(KRNIAdpPLMIdentificator_var::Adopt(identifier), files);
    }
    return entries;
  }

  zeptest::TempDir m_Dir;
  fs::path m_Work;
  std::string m_Input;
  std::shared_ptr<zephost::Session> m_Session;
};

// The identifier key of the part representation of a product, reached
// through the product interfaces as the export reaches it.
uint32_t PartKey(const zephost::Session& session, const std::string& productId) {
  // Goes from the product to its first representation instance, from there to the referenced
  // representation, and then to that object's identifier. Nothing is checked on the way, so call
  // it only for a product that exists and has a part representation; Sketch, for example, has
  // none.
  KRNBaseUnknown_var product =
      KRNBaseUnknown_var::Adopt(zephost::FindObjectByIdentifier(session, KRNUnicodeString("prd:" + productId)));
  KRNIPLMRepInstances_var representations(product);
  KRNIPLMRepInstanceIterator_var iterator;
  representations->GetRepInstances(iterator);
  KRNBaseUnknown* instance = nullptr;
  iterator->Next(&instance);
  // Takes over the reference Next handed out, so it is released when the function returns. The
  // same is done below for the reference object.
  KRNBaseUnknown_var held = KRNBaseUnknown_var::Adopt(instance);
  void* reference = nullptr;
  KRNIPrdObject_var(instance)->GetPrdReference(KRNBaseUnknown::ClassId(), &reference);
  KRNBaseUnknown_var referenceHeld = KRNBaseUnknown_var::Adopt(static_cast<KRNBaseUnknown*>(reference));
  KRNIAdpPLMIdentificator* identifier = nullptr;
  KRNIPLMComponent_var(referenceHeld)->GetAdpID(identifier);
  // The key is copied out before Release, since the identifier may be gone after it.
  uint32_t key = identifier->GetKey();
  identifier->Release();
  return key;
}

TEST_F(BatchStarterTest, ConvertsEachDistinctPartAndAssemblyOnce) {
  WriteInput(DefaultApplicative(), DefaultReport(m_Work.string()));
  // No shell is involved here, so the quotes added by Quoted reach the program as part of the
  // argument, and the program has to strip them itself.
  StarterRun run = RunStarter({"-input", Quoted(m_Input), "-allow_visu"});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.status, 0);

  // Same-name products get distinct files in walk order; the file-name rules
  // apply; Sketch (no part representation) produces nothing.
  EXPECT_EQ(FileNames(m_Work),
            (std::vector<std::string>{"Bolt.KRNPart", "Bolt_2.KRNPart", "Bracket_Assy.KRNProduct", "DWCInputFile.xml",
                                      "DWCInputFile_Session.json", "DownwardCompatibility_GlobalReport.xml",
                                      "DownwardCompatibility_GlobalReport_Mapping.xml", "Hinge_Assy.KRNProduct",
                                      "Pin_6.KRNPart", "Plate.KRNPart"}));

  ConvertedDocument root = Document("Bracket_Assy.KRNProduct");
  EXPECT_EQ(root.kind, DocumentKind::Product);
  EXPECT_EQ(root.identifier, "prd:Bracket_Assy");
  EXPECT_EQ(root.name, "Bracket_Assy");
  EXPECT_EQ(root.release, "TALVOV5R32");
  // Each instance is flattened to id>child>file, so one comparison checks content and order
  // together.
  std::vector<std::string> instances;
  for (const auto& instance : root.instances) instances.push_back(instance.id + ">" + instance.child + ">" + instance.file);
  // A product with a part representation is referred to by that representation, hence "rep:Plate"
  // and not "prd:Plate". Sketch.1 keeps its place in the list although nothing was converted for
  // it, with child and file left empty.
  EXPECT_EQ(instances, (std::vector<std::string>{
                           "Plate.1>rep:Plate>Plate.KRNPart", "Plate.2>rep:Plate>Plate.KRNPart",
                           "Hinge.1>prd:Hinge_Assy>Hinge_Assy.KRNProduct", "Hinge.2>prd:Hinge_Assy>Hinge_Assy.KRNProduct",
                           "Bolt.1>rep:Bolt_M6>Bolt.KRNPart", "Bolt.2>rep:Bolt_M8>Bolt_2.KRNPart", "Sketch.1>>"}));
  ASSERT_EQ(Document("Hinge_Assy.KRNProduct").instances.size(), 2u);
  // Plate.3 sits one level down and points to the same file as Plate.1 and Plate.2 of the root.
  EXPECT_EQ(Document("Hinge_Assy.KRNProduct").instances[1].file, "Plate.KRNPart");

  ConvertedDocument plate = Document("Plate.KRNPart");
  EXPECT_EQ(plate.kind, DocumentKind::Part);
  EXPECT_EQ(plate.identifier, "rep:Plate");
  EXPECT_EQ(plate.name, "Plate");  // the revision is not part of the display name
  EXPECT_TRUE(plate.instances.empty());
  // Bolt_M8 is the second bolt in the walk, so it is the one whose file name gets the suffix.
  EXPECT_EQ(Document("Bolt_2.KRNPart").identifier, "rep:Bolt_M8");

  // One mapping entry per converted object, its key that of the session
  // object, its path the report directory joined with the file name.
  auto mapping = ReadMapping();
  std::vector<std::string> texts;
  for (const auto& [identifier, files] : mapping) {
    texts.push_back(identifier->GetIdentifierText().Str());
    ASSERT_EQ(files.size(), 1u);
  }
  // The order is that of a depth-first walk in which an object is entered where it is first met:
  // the root, Plate, Hinge_Assy and within it Pin (its Plate is already listed), then the two
  // bolts.
  EXPECT_EQ(texts, (std::vector<std::string>{"prd:Bracket_Assy", "rep:Plate", "prd:Hinge_Assy", "rep:Pin", "rep:Bolt_M6",
                                             "rep:Bolt_M8"}));
  // The identifiers in the mapping were rebuilt from the report text, yet must carry the same keys
  // as those of the open session; otherwise a reader could not match converted files to session
  // objects.
  EXPECT_EQ(mapping[0].first->GetKey(), SessionIdentifier(*m_Session, "prd:Bracket_Assy")->GetKey());
  EXPECT_EQ(mapping[1].first->GetKey(), PartKey(*m_Session, "Plate"));
  EXPECT_EQ(mapping[5].first->GetKey(), PartKey(*m_Session, "Bolt_M8"));
  EXPECT_EQ(mapping[1].second[0], m_Work.string() + "/Plate.KRNPart");

  // The global report lists every product met, the skipped one with its reason.
  pugi::xml_document report;
  ASSERT_TRUE(report.load_file(Path("DownwardCompatibility_GlobalReport.xml").c_str()));
  EXPECT_STREQ(report.child("GlobalReport").attribute("status").value(), "Success");
  std::vector<std::string> objects;
  for (const pugi::xml_node& object : report.child("GlobalReport").children("Object"))
    objects.push_back(std::string(object.attribute("status").value()) + ":" + object.attribute("file").value());
  // One more than the mapping has: the six converted objects and Sketch, which is met last and has
  // no file.
  ASSERT_EQ(objects.size(), 7u);
  EXPECT_EQ(objects[0], "Converted:" + Path("Bracket_Assy.KRNProduct"));
  EXPECT_EQ(objects[6], "Skipped:");
}

TEST_F(BatchStarterTest, MappingReportAnswersTheInputFileWrittenLast) {
  // The same batch object serves both rounds, because it is the one that must tell its latest
  // writing of the input file from the one before.
  auto batch = MakeBatch(*m_Session, {"prd:Bracket_Assy"}, DefaultApplicative(), DefaultReport(m_Work.string()));
  for (int round = 0; round < 2; ++round) {
    // Each writing of the input file names a new run: until the program has
    // converted it, the report there (none, or the previous one) is not its.
    ASSERT_EQ(batch->FillXmlFile("", m_Input), S_OK);
    // In round 0 there is no report yet. In round 1 the report of round 0 is there, with the right
    // name and the same selection, and must still be refused.
    EXPECT_EQ(batch->CheckMappingReport(), E_FAIL) << round;
    // Nothing accepted, nothing handed on.
    KRNListValKRNPLMMappingEntry entries;
    // Starts at 1 so that the 0 expected below shows the failing call resetting it.
    uint64_t version = 1;
    EXPECT_EQ(batch->GetCheckedMappingEntries(entries, version), E_FAIL);
    EXPECT_EQ(entries.Size(), 0);
    EXPECT_EQ(version, 0u);
    StarterRun run = RunStarter({"-input", Quoted(m_Input)});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(batch->CheckMappingReport(), S_OK) << round;
    // The accepted report as the check read it: the entries a reading of
    // the file gives, and the version of the file as it stands.
    ASSERT_EQ(batch->GetCheckedMappingEntries(entries, version), S_OK);
    const KRNUnicodeString report = Path("DownwardCompatibility_GlobalReport_Mapping.xml").c_str();
    EXPECT_EQ(version, KRNPLMBatchXMLToolBox::GetPathMappingFileVersion(report));
    auto mapping = ReadMapping();
    ASSERT_EQ(entries.Size(), static_cast<int>(mapping.size()));
    // The host lists count from 1 and the vectors from 0, hence i - 1 on the mapping side.
    for (int i = 1; i <= entries.Size(); ++i) {
      EXPECT_EQ(entries[i].identifier->GetKey(), mapping[i - 1].first->GetKey());
      ASSERT_EQ(entries[i].paths.Size(), 1);
      EXPECT_EQ(entries[i].paths[1].Str(), mapping[i - 1].second[0]);
    }
  }
}

TEST_F(BatchStarterTest, EmptyReportDirectoryMeansTheCurrentOne) {
  // Only the subassembly is selected, so the walk starts there and Bracket_Assy must not be
  // converted.
  WriteInput(DefaultApplicative(), DefaultReport(""), {"prd:Hinge_Assy"});
  // The program runs in the test's current directory: move there for the run.
  const fs::path before = fs::current_path();
  fs::current_path(m_Work);
  StarterRun run = RunStarter({"-input", m_Input});  // an unquoted path is taken as it is
  // Moved back before the first check: an ASSERT that ended the test earlier would leave the later
  // tests of this process in the wrong folder.
  fs::current_path(before);
  ASSERT_EQ(run.exitCode, 0) << run.errors;

  auto mapping = ReadMapping();
  // Hinge_Assy, Pin and Plate. ReadMapping looks in the work folder, so finding the report at all
  // shows that it was written to the current directory.
  ASSERT_EQ(mapping.size(), 3u);
  EXPECT_EQ(mapping[0].first->GetIdentifierText(), "prd:Hinge_Assy");
  // With an empty report directory the path is the bare file name, with no separator in front.
  EXPECT_EQ(mapping[0].second, std::vector<std::string>{"Hinge_Assy.KRNProduct"});
  EXPECT_TRUE(fs::exists(m_Work / "Hinge_Assy.KRNProduct"));
  EXPECT_FALSE(fs::exists(m_Work / "Bracket_Assy.KRNProduct"));
}

TEST_F(BatchStarterTest, ExistingDocumentsNeedOverwrite) {
  WriteInput(DefaultApplicative(), DefaultReport(m_Work.string()));
  ASSERT_EQ(RunStarter({"-input", Quoted(m_Input)}).exitCode, 0);
  // The marker text shows later whether the program touched this document.
  zeptest::WriteFile(Path("Plate.KRNPart"), "old");

  Parameters keep = DefaultReport(m_Work.string());
  // Index 2 is PLMBatchFile_OVERWRITEDOCUMENT in DefaultReport, so the order of that list matters
  // here. The setting covers the converted documents; WriteInput still replaces the input file.
  keep[2].second = "NO";
  WriteInput(DefaultApplicative(), keep);
  StarterRun refused = RunStarter({"-input", Quoted(m_Input)});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.errors.find("exists"), std::string::npos) << refused.errors;
  EXPECT_EQ(zeptest::ReadFile(Path("Plate.KRNPart")), "old");

  WriteInput(DefaultApplicative(), DefaultReport(m_Work.string()));
  ASSERT_EQ(RunStarter({"-input", Quoted(m_Input)}).exitCode, 0);
  // The marker text is no converted document and would not parse, so reading the identifier proves
  // that the file was replaced.
  EXPECT_EQ(Document("Plate.KRNPart").identifier, "rep:Plate");
}

TEST_F(BatchStarterTest, BadInputsFailClearlyAndWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(BatchStarterTest&)> prepare;  // after a valid input was written
    std::vector<std::string> arguments;               // empty: -input "<input>"
    int exitCode;
    const char* message;
  };
  // Makes a step that replaces the first occurrence of a text in the valid input file. The ASSERT
  // keeps a case from passing unnoticed with an unchanged file should the written form ever
  // differ. Both texts are captured by value because the step runs after the arguments are gone.
  auto edit = [](const std::string& what, const std::string& with) {
    return [what, with](BatchStarterTest& t) {
      std::string text = zeptest::ReadFile(t.m_Input);
      size_t at = text.find(what);
      ASSERT_NE(at, std::string::npos) << what;
      text.replace(at, what.size(), with);
      zeptest::WriteFile(t.m_Input, text);
    };
  };
  // Writes the input again through the batch object. WriteInput expects S_OK, so the batch object
  // accepts these parameters and it is the program that has to refuse them.
  auto rewrite = [](Parameters applicative, Parameters report) {
    return [applicative, report](BatchStarterTest& t) { t.WriteInput(applicative, report); };
  };
  const std::string work = m_Work.string();
  Parameters noRelease = DefaultApplicative();
  // Removes KRNDWC_TargetedVersion, the second entry of DefaultApplicative.
  noRelease.erase(noRelease.begin() + 1);
  Parameters unknown = DefaultApplicative();
  unknown.emplace_back("KRNDWC_Bogus", "1");
  Parameters missingFolder = DefaultReport(work + "/missing");
  Parameters fileFolder = DefaultReport(work + "/DWCInputFile.xml");
  Parameters unsafeName = DefaultReport(work);
  // Index 1 is the global report name; the ".." in it would lead out of the report folder.
  unsafeName[1].second = "../escape";

  // Exit code 2 stands for arguments or input the program cannot accept, 1 for a run that fails at
  // the report folder. The message is a fragment that must occur in stderr and names the culprit.
  const Case cases[] = {
      {"no -input", nullptr, {"-allow_visu"}, 2, "-input"},
      {"unknown argument", nullptr, {"-input", Quoted(m_Input), "-fast"}, 2, "-fast"},
      {"missing input file", nullptr, {"-input", Quoted(work + "/none.xml")}, 2, "none.xml"},
      {"input file is a folder", nullptr, {"-input", Quoted(work)}, 2, "work dir"},
      {"malformed input file", [](BatchStarterTest& t) { zeptest::WriteFile(t.m_Input, "<PLMBatch"); }, {}, 2, "well-formed"},
      {"missing snapshot", [](BatchStarterTest& t) { fs::remove(t.Path("DWCInputFile_Session.json")); }, {}, 2,
       "DWCInputFile_Session.json"},
      {"malformed snapshot", [](BatchStarterTest& t) { zeptest::WriteFile(t.Path("DWCInputFile_Session.json"), "{"); }, {},
       2, "DWCInputFile_Session.json"},
      {"unknown selected object", edit("prd:Bracket_Assy", "prd:Nowhere"), {}, 2, "prd:Nowhere"},
      {"conversion mode", edit("value=\"Convert\"", "value=\"Update\""), {}, 2, "KRNDWC_ConversionMode"},
      {"release never made", edit("TALVOV5R32", "TALVOV5R26"), {}, 2, "TALVOV5R26"},
      {"release out of range", edit("TALVOV5R32", "TALVOV5R33"), {}, 2, "TALVOV5R33"},
      {"missing release", rewrite(noRelease, DefaultReport(work)), {}, 2, "missing parameter KRNDWC_TargetedVersion"},
      {"unknown parameter", rewrite(unknown, DefaultReport(work)), {}, 2, "KRNDWC_Bogus"},
      {"unsafe report name", rewrite(DefaultApplicative(), unsafeName), {}, 2, "../escape"},
      {"missing report folder", rewrite(DefaultApplicative(), missingFolder), {}, 1, "missing"},
      {"report folder is a file", rewrite(DefaultApplicative(), fileFolder), {}, 1, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes a valid input file and snapshot for every case, which undoes what the case before
    // edited or removed.
    WriteInput(DefaultApplicative(), DefaultReport(work));
    if (c.prepare) c.prepare(*this);
    // Taken after the preparation, since that may itself remove a file such as the snapshot. Only
    // names are compared, so edited contents do not matter.
    const std::vector<std::string> before = FileNames(m_Work);
    StarterRun run = RunStarter(c.arguments.empty() ? std::vector<std::string>{"-input", Quoted(m_Input)} : c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find("KRNBatchStarter: error: "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_EQ(FileNames(m_Work), before);
  }
}

}  // namespace
