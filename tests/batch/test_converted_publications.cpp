// Publications in converted documents: their text form, what a reader
// refuses, and what the host answers once it has opened the file.
#include <gtest/gtest.h>

#include <memory>

#include "BatchTestSupport.h"
#include "KRNDocuments.h"
#include "KRNPublications.h"
#include "ZEPTestSupport.h"
#include "batch/ZEPBatchInput.h"
#include "batch/ZEPConvertedDocument.h"
#include "doc/ZEPDocuments.h"

namespace {

using zephost::batch::ConvertedColour;
using zephost::batch::ConvertedDocument;
using zephost::batch::ConvertedPathStep;
using zephost::batch::ConvertedPublication;
using zephost::batch::DocumentKind;
using zephost::batch::InputError;
using zephost::batch::ParseConvertedDocumentText;
using zephost::batch::WriteConvertedDocumentText;

// Follows publications through three stages: the text form written and parsed back, the objects
// the host answers with once it has opened such a file, and the documents the conversion program
// makes from a session. Assembly() builds the sample for the first two: one publication with
// nearly everything set, one that withholds views, and one with almost nothing. Tests copy it and
// change what they need. They address its publications by position, so their order and values are
// part of the expectations below.
ConvertedDocument Assembly() {
  ConvertedDocument document;
  document.kind = DocumentKind::Product;
  document.release = "TALVOV5R32";
  document.identifier = "prd:A";
  document.name = "A";
  document.alias = "A (root)";
  ConvertedPublication face;
  face.name = "Face & <more>";
  face.dimension = 2;
  // The two ends of the 32-bit range are included. The smallest value is written as a subtraction
  // because 2147483648 does not fit an int literal.
  face.cells = {7, -2147483647 - 1, 2147483647};
  face.feature = "Pad.1";
  face.colour = ConvertedColour{255, 128, 0};
  // An opacity of 0 is a value and must stay distinct from one that was never set, as in the other
  // two publications.
  face.opacity = 0;
  // The second step has an alias but withholds the alias view, so a reader of the opened document
  // must not see "P1".
  face.path = {ConvertedPathStep{"S1", {}}, ConvertedPathStep{"P1", {"KRNIAlias"}}, ConvertedPathStep{"P", {}}};
  ConvertedPublication edge;
  edge.name = "Edge";
  edge.dimension = 1;
  edge.featureHidden = true;
  edge.feature = "Hole.1";
  edge.withhold = {"KRNIConnector", "KRNFace"};
  ConvertedPublication odd;
  // An empty name is legal and has to survive writing, parsing and opening.
  odd.name = "";
  odd.dimension = 3;
  document.publications = {face, edge, odd};
  // Applies to the root object itself: with this entry the opened root shows no ports at all.
  document.withhold = {"KRNIPLMPorts"};
  return document;
}

TEST(ConvertedPublications, WrittenDocumentsReadBackTheSame) {
  const ConvertedDocument written = Assembly();
  const std::string text = WriteConvertedDocumentText(written);
  ConvertedDocument read = ParseConvertedDocumentText(text, "a.KRNProduct");
  EXPECT_EQ(read.publications, written.publications);
  EXPECT_EQ(read.withhold, written.withhold);
  // Comparing the whole text also covers fields not compared above, such as the alias and the
  // release.
  EXPECT_EQ(WriteConvertedDocumentText(read), text);

  // A part's publications are written too, and none means no element.
  ConvertedDocument part = written;
  part.kind = DocumentKind::Part;
  EXPECT_EQ(ParseConvertedDocumentText(WriteConvertedDocumentText(part), "p").publications, written.publications);
  part.publications.clear();
  EXPECT_EQ(WriteConvertedDocumentText(part).find("Publications"), std::string::npos);
}

TEST(ConvertedPublications, BadValuesAreRefusedWithTheirPlace) {
  struct Case {
    const char* publication;
    const char* message;
  } cases[] = {
      {R"(<Publication name="a" dimension="two"/>)", "dimension: \"two\" is not an integer"},
      {R"(<Publication name="a" cells="1 x"/>)", "cells: \"x\" is not a cell tag"},
      {R"(<Publication name="a" cells="2147483648"/>)", "cells: \"2147483648\" is not a cell tag"},
      {R"(<Publication name="a" featureHidden="yes"/>)", "featureHidden: \"yes\" is neither true nor false"},
      {R"(<Publication name="a" colour="1 2"/>)", "colour: \"1 2\" is not three components"},
      {R"(<Publication name="a" colour="1 2 256"/>)", "colour: \"256\" is not a number from 0 to 255"},
      {R"(<Publication name="a" opacity="-1"/>)", "opacity: \"-1\" is not a number from 0 to 255"},
      {R"(<Publication name="a" withhold="KRNIConnector IUnknown"/>)",
       "withhold: \"IUnknown\" is no view of a converted object"},
      {R"(<Publication name="a"><Path><Step alias="S1" withhold="Nothing"/></Path></Publication>)",
       "Path step 1: withhold: \"Nothing\""},
  };
  // The document around the fragment is the same each time, so a refusal can be put down to the
  // fragment. 2147483648 is one above the largest cell tag, and 256 one above the largest colour
  // component.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.publication);
    const std::string text = std::string(R"(<ConvertedDocument format="1" kind="Part" release="TALVOV5R32">)") +
                             R"(<Product identifier="rep:P" name="P"><Publications>)" + c.publication +
                             "</Publications></Product></ConvertedDocument>";
    try {
      ParseConvertedDocumentText(text, "p.KRNPart");
      // Without this, a value that is wrongly accepted would throw nothing and the case would
      // pass.
      ADD_FAILURE() << "accepted";
    } catch (const InputError& error) {
      // The message must lead from the file label through the publication's number to the
      // attribute. It is searched for, not compared whole, so more text may follow.
      EXPECT_NE(std::string(error.what()).find(std::string("p.KRNPart: Publication 1: ") + c.message), std::string::npos)
          << error.what();
    }
  }
}

class OpenedPublications : public ::testing::Test {
 protected:
  // Opened documents are held by the host process and not by the test, so they are closed here
  // even when an ASSERT ended the test early. A test may already have closed them itself.
  void TearDown() override { zephost::CloseAllDocuments(); }
  // The root product of the opened file.
  KRNBaseUnknown_var Open(const ConvertedDocument& content) {
    const std::string path = m_Dir / "doc.KRNProduct";
    zeptest::WriteFile(path, WriteConvertedDocumentText(content));
    KRNDocument* document = nullptr;
    // A null result means the file could not be opened; callers check for it before using the
    // root.
    if (FAILED(KRNDocumentServices::Open(path.c_str(), document, 0))) return nullptr;
    KRNIDocRoots_var roots(document);
    // The caller owns the returned list. The root, at index 1 as host lists count from 1, is
    // copied into the returned handle before the list is deleted.
    std::unique_ptr<KRNListValKRNBaseUnknown_var> list(roots->GiveDocRoots());
    return (*list)[1];
  }
  static std::vector<KRNBaseUnknown_var> Ports(const KRNBaseUnknown_var& root) {
    std::vector<KRNBaseUnknown_var> ports;
    KRNIPLMPortIterator_var iterator = KRNIPLMPorts_var(root)->GetPortIterator();
    KRNBaseUnknown* port = nullptr;
    while (SUCCEEDED(iterator->Next(port))) ports.push_back(KRNBaseUnknown_var::Adopt(port));
    // The failing Next that ends the loop must reset the pointer; a stale one would still point at
    // the last port, whose reference was already adopted.
    EXPECT_EQ(port, nullptr);
    return ports;
  }
  // Leads from the port to the published object, through its connector view, to the geometry. It
  // cannot be used for a publication that withholds KRNIConnector, such as the second of the
  // sample.
  static KRNBaseUnknown_var Geometry(const KRNBaseUnknown_var& port) {
    return KRNIConnector_var(KRNIPLMPort_var(port)->GetPublishedObject())->GetPointedElement();
  }
  zeptest::TempDir m_Dir;
};

TEST_F(OpenedPublications, PortsLeadToTheirGeometry) {
  ConvertedDocument content = Assembly();
  // The sample withholds the ports view of the root, which would leave nothing to walk.
  content.withhold.clear();
  KRNBaseUnknown_var root = Open(content);
  ASSERT_TRUE(root);
  int count = -1;
  ASSERT_EQ(KRNIPLMPorts_var(root)->GetPortCount(count), S_OK);
  EXPECT_EQ(count, 3);
  std::vector<KRNBaseUnknown_var> ports = Ports(root);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(KRNIPLMPort_var(ports[0])->GetName(), "Face & <more>");

  KRNIBRepAccess_var face(Geometry(ports[0]));
  ASSERT_TRUE(face);
  EXPECT_EQ(face->GetDimension(), 2);
  KRNListValKRNBaseUnknown_var cells;
  face->GetCells(cells, 1);
  EXPECT_EQ(cells.Size(), 0);  // none of another dimension
  face->GetCells(cells, 2);
  ASSERT_EQ(cells.Size(), 3);
  EXPECT_EQ(KRNFace_var(cells[1])->GetPersistentTag(), 7);
  EXPECT_EQ(KRNFace_var(cells[2])->GetPersistentTag(), -2147483647 - 1);
  // A cell answers to the class of its dimension alone: those of a two-dimensional publication are
  // faces and not edges.
  EXPECT_FALSE(KRNEdge_var(cells[1]));
  KRNVisPropertiesValues values;
  ASSERT_EQ(KRNIVisProperties_var(face)->GetPropertiesAtt(values, KRNVisColour, nullptr), S_OK);
  // 500 lies outside 0 to 255, so a component that was never filled in shows up in the checks.
  unsigned int red = 500, green = 500, blue = 500, opacity = 500;
  values.GetColor(red, green, blue);
  values.GetOpacity(opacity);
  // Packs the three components into one number with three digits each: 255, 128 and 0 give
  // 255128000.
  EXPECT_EQ(red * 1000000 + green * 1000 + blue, 255128000u);
  EXPECT_EQ(opacity, 0u);
  KRNVisPropertiesValues show;
  KRNIVisProperties_var(face->GetFeature())->GetPropertiesAtt(show, KRNVisShowState, nullptr);
  int shown = -1;
  show.GetShowAttr(shown);
  // 0 is the answer for a feature that is not hidden; the face leaves featureHidden unset.
  EXPECT_EQ(shown, 0);

  // The build path: the root, the steps, the geometry.
  KRNPathElement* extracted = nullptr;
  ASSERT_EQ(KRNIBuildPath_var(face)->ExtractPathElement(nullptr, extracted), S_OK);
  std::unique_ptr<KRNPathElement> path(extracted);
  std::string aliases;
  path->InitToTopElement();
  while (KRNBaseUnknown* element = path->NextChildElement()) {
    KRNIAlias_var alias(element);
    // Each element adds its alias, or "-" if it has no alias view, with "!" in front if it has no
    // product view.
    aliases += (KRNIPrdObject_var(element) ? "" : "!") + (alias ? alias->GetAlias().Str() : std::string("-")) + " ";
  }
  // The root gives "A (root)", the steps give "S1", "-" for the withheld alias and "P", and the
  // geometry, with neither view, gives "!-".
  EXPECT_EQ(aliases, "A (root) S1 - P !- ");

  // Withheld views, a hidden feature, a geometry without colour.
  EXPECT_FALSE(KRNIConnector_var(KRNIPLMPort_var(ports[1])->GetPublishedObject()));
  KRNIPLMPort_var odd(ports[2]);
  KRNIBRepAccess_var solid(Geometry(ports[2]));
  EXPECT_EQ(solid->GetDimension(), 3);
  EXPECT_FALSE(solid->GetFeature());
  KRNVisPropertiesValues none;
  KRNIVisProperties_var(solid)->GetPropertiesAtt(none, KRNVisColour, nullptr);
  // A result other than 0 means that the value is absent, so a geometry without a colour is not
  // reported as black.
  EXPECT_NE(none.GetColor(red, green, blue), 0);
  EXPECT_NE(none.GetOpacity(opacity), 0);

  // The objects outlive the document.
  zephost::CloseAllDocuments();
  EXPECT_EQ(face->GetDimension(), 2);
  EXPECT_EQ(odd->GetName(), "");
}

TEST_F(OpenedPublications, RootWithholdsItsViews) {
  KRNBaseUnknown_var root = Open(Assembly());
  ASSERT_TRUE(root);
  EXPECT_FALSE(KRNIPLMPorts_var(root));
  // Only the ports view is withheld; the other views of the root still answer.
  EXPECT_TRUE(KRNIProduct_var(root));
}

// The conversion program writes the session's publications into the
// converted documents: a part's own, and an assembly's with the aliases of
// the products on the path, the owning feature's show state resolved in the
// part the path ends at.
TEST(ConversionOfPublications, DocumentsCarryThePublicationsOfTheSession) {
  zephost::ModelBuilder b;
  b.Product("A").Instance("S.1", "S").Alias("Sub one");
  b.Product("A").Instance("Q.1", "Q").Withhold("KRNIAlias");
  b.Product("S").Instance("P.1", "P");
  // Pad.1 is hidden here, in the part. Both the part's own Face and the assembly's Deep name it as
  // their feature, and both must come out as hidden.
  b.Product("P").Alias("The part").Feature("Body", "Body").Child("Pad.1", "Pad").Hidden();
  b.Product("P").Publication("Face", 2, {11, 12}).Feature("Pad.1").Colour(1, 2, 3).Opacity(4);
  b.Product("P").Publication("Point", 0, {13});
  b.Product("Q").Feature("Body", "Body");
  // The path names instances from A downwards: S.1 in A, then P.1 in S. Pad.1 is looked up in P,
  // where that path ends.
  b.Product("A").AssemblyPublication("Deep", "S.1/P.1", 1, {21}).Feature("Pad.1");
  b.Product("A").AssemblyPublication("Near", "Q.1", 2, {});
  std::shared_ptr<zephost::Session> session = b.Build();
  zephost::SetCurrentSession(session);
  zeptest::TempDir work;
  const std::string input = work / "DWCInputFile.xml";
  ASSERT_EQ(batchtest::MakeBatch(*session, {"prd:A"}, batchtest::DefaultApplicative(), batchtest::DefaultReport(work.Str()))
                ->FillXmlFile("", input),
            S_OK);
  // This test has no fixture to clear the session. The program does not need it either, as it
  // works from the snapshot beside the input file.
  zephost::SetCurrentSession(nullptr);
  batchtest::StarterRun run = batchtest::RunStarter({"-input", batchtest::Quoted(input)});
  ASSERT_EQ(run.exitCode, 0) << run.errors;

  ConvertedDocument part = ParseConvertedDocumentText(zeptest::ReadFile(work / "P.KRNPart"), "P.KRNPart");
  ASSERT_EQ(part.publications.size(), 2u);
  ConvertedPublication face = part.publications[0];
  EXPECT_EQ(face.name, "Face");
  EXPECT_EQ(face.dimension, 2);
  EXPECT_EQ(face.cells, (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(face.feature, "Pad.1");
  EXPECT_TRUE(face.featureHidden);
  EXPECT_EQ(face.colour, (ConvertedColour{1, 2, 3}));
  EXPECT_EQ(face.opacity, 4u);
  EXPECT_TRUE(face.path.empty());
  EXPECT_EQ(part.publications[1].dimension, 0);
  EXPECT_EQ(part.publications[1].feature, "");
  // The publication set no colour, so none may be written, not even a default one.
  EXPECT_FALSE(part.publications[1].colour);
  EXPECT_TRUE(ParseConvertedDocumentText(zeptest::ReadFile(work / "Q.KRNPart"), "Q").publications.empty());
  EXPECT_TRUE(ParseConvertedDocumentText(zeptest::ReadFile(work / "S.KRNProduct"), "S").publications.empty());

  ConvertedDocument root = ParseConvertedDocumentText(zeptest::ReadFile(work / "A.KRNProduct"), "A.KRNProduct");
  ASSERT_EQ(root.publications.size(), 2u);
  const ConvertedPublication& deep = root.publications[0];
  EXPECT_EQ(deep.dimension, 1);
  EXPECT_TRUE(deep.featureHidden);
  // Two instances give three steps: S.1 with its alias "Sub one", P.1 under its instance name as
  // it has no alias, and last the part P itself with its alias.
  EXPECT_EQ(deep.path, (std::vector<ConvertedPathStep>{{"Sub one", {}}, {"P.1", {}}, {"The part", {}}}));
  // An instance without an alias view is a step that withholds it.
  EXPECT_EQ(root.publications[1].path, (std::vector<ConvertedPathStep>{{"", {"KRNIAlias"}}, {"Q", {}}}));
}

}  // namespace
