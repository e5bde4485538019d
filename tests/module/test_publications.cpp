// Publications and colours read from the converted documents: "Publication"
// elements of a part, "AssemblyPublication" elements placed under the part
// instances of the assemblies, and their colour attributes. The converted
// documents are written by hand here, so each case shows one fault.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "KRNDocuments.h"
#include "ZEPCapturedWarnings.h"
#include "ZEPKioEafWriter.h"
#include "ZEPKioExportContext.h"
#include "ZEPModuleFixture.h"
#include "batch/ZEPConvertedDocument.h"
#include "doc/ZEPDocuments.h"

namespace {

using zephost::ModelBuilder;
using zephost::batch::ConvertedColour;
using zephost::batch::ConvertedDocument;
using zephost::batch::ConvertedPathStep;
using zephost::batch::ConvertedPublication;
using zephost::batch::DocumentKind;

// The dimension decides which cells are written: 2 for faces, 1 for edges, 0 for vertices. The
// cell numbers come out as the Pid attributes of the child elements.
ConvertedPublication Published(std::string name, int dimension, std::vector<int32_t> cells) {
  ConvertedPublication publication;
  publication.name = std::move(name);
  publication.dimension = dimension;
  publication.cells = std::move(cells);
  return publication;
}

// The path of an assembly publication below the root: instances, then the part.
std::vector<ConvertedPathStep> Path(const std::vector<std::string>& aliases) {
  std::vector<ConvertedPathStep> steps;
  for (const std::string& alias : aliases) steps.push_back(ConvertedPathStep{alias, {}});
  return steps;
}

// Joins the attribute's values with single spaces in document order. A null parent has no children
// and gives an empty text, so callers may pass an element that was not written.
std::string Names(pugi::xml_node parent, const char* childName, const char* attribute) {
  std::string names;
  for (pugi::xml_node child : parent.children(childName))
    names += (names.empty() ? "" : " ") + std::string(child.attribute(attribute).value());
  return names;
}

// Keeps the order in which the attributes were written, so comparing the result checks their order
// as well as their presence.
std::string AttributeNames(pugi::xml_node node) {
  std::string names;
  for (pugi::xml_attribute a : node.attributes()) names += (names.empty() ? "" : " ") + std::string(a.name());
  return names;
}

std::string ChildNames(pugi::xml_node node) {
  std::string names;
  for (pugi::xml_node child : node.children()) names += (names.empty() ? "" : " ") + std::string(child.name());
  return names;
}

// Runs a writer against files made by hand. The test builds a session and maps its products,
// Convert puts a converted file where the map points, WritePart or WriteStructure runs the writer
// on a fresh context, and ReadBack parses the result into m_Xml for the checks.
class PublicationTest : public zeptest::ModuleTest {
 protected:
  // The base class goes first because it prepares the session settings. All three kinds are
  // switched on here, so a test only names the ones it turns off.
  void SetUp() override {
    ModuleTest::SetUp();
    Info().SetFacePublicationExport(true);
    Info().SetEdgePublicationExport(true);
    Info().SetVertexPublicationExport(true);
  }
  // Documents opened by a writer stay loaded, so they are closed here before the base class clears
  // up, and none is carried into the next test.
  void TearDown() override {
    zephost::CloseAllDocuments();
    ModuleTest::TearDown();
  }

  // The converted file MapEveryProduct gives the product.
  void Convert(const std::string& id, std::vector<ConvertedPublication> publications, bool part = true,
               std::vector<std::string> rootWithhold = {}) {
    // The kind settles both identifier and file name: part P gives "rep:P" in P.KRNPart, product A
    // gives "prd:A" in A.KRNProduct. Both must agree with what MapEveryProduct put in the report,
    // or the writer will not find the file.
    ConvertedDocument document;
    document.kind = part ? DocumentKind::Part : DocumentKind::Product;
    document.release = "TALVOV5R32";
    document.identifier = (part ? "rep:" : "prd:") + id;
    document.name = id;
    document.alias = id;
    document.publications = std::move(publications);
    document.withhold = std::move(rootWithhold);
    zeptest::WriteFile(m_Dir / (id + (part ? ".KRNPart" : ".KRNProduct")), WriteConvertedDocumentText(document));
  }

  // Part P alone, its converted file holding these publications.
  void PartWith(std::vector<ConvertedPublication> publications, std::vector<std::string> rootWithhold = {}) {
    ModelBuilder b;
    b.Product("P").Part();
    Open(b);
    MapEveryProduct();
    Convert("P", std::move(publications), true, std::move(rootWithhold));
  }

  // A fresh context (entries hold the products of one session) and document.
  void NewDocument(const char* rootName) {
    // Comes first because the document and its elements are stored in the context. Replacing the
    // pointer destroys the previous context, so entries and elements taken from it must not be
    // used afterwards.
    m_pContext = std::make_unique<ZEPKioExportContext>();
    KRNIXMLDOMDocumentBuilder_var builder;
    // A failed ASSERT leaves this helper and not the test that called it; the caller carries on
    // with the failure recorded.
    ASSERT_TRUE(SUCCEEDED(CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder)));
    ASSERT_TRUE(SUCCEEDED(builder->CreateDocument(m_pContext->m_Document)));
    m_pContext->m_RootElement = m_pContext->m_Document->CreateElement(rootName);
    m_pContext->m_Document->AppendChild(m_pContext->m_RootElement);
  }
  // m_Context's document as pugixml reads it back.
  void ReadBack() {
    // The checks look at the serialised text and not at the writer's own tree. Loading replaces
    // the content of m_Xml, so nodes kept from an earlier reading are no longer valid.
    KRNIXMLDOMDocumentBuilder_var builder;
    CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder);
    KRNUnicodeString text;
    ASSERT_TRUE(SUCCEEDED(builder->WriteToBuffer(m_pContext->m_Document, text, {}, {})));
    ASSERT_TRUE(m_Xml.load_string(text.ConvertToChar()));
  }

  // The "Part" element WritePart gives the product.
  pugi::xml_node WritePart(const std::string& id) {
    NewDocument("PartPackage");
    // In a part package the "Part" element sits directly under the root, so the root itself serves
    // as the parts element.
    m_pContext->m_PartsElement = m_pContext->m_RootElement;
    {
      ZEPKioPartWriter writer(m_pContext.get());
      KRNIPrdObject_var product = Product(id);
      // WritePart works on a registry entry, so the product has to be registered in the new
      // context first.
      writer.WritePart(m_pContext->RegisterProduct(product));
    }
    ReadBack();
    // The node belongs to m_Xml and holds until the next ReadBack. It is null if no "Part" was
    // written.
    return m_Xml.document_element().child("Part");
  }

  // The whole product structure of the session's root.
  void WriteStructure() {
    NewDocument("AssemblyPackage");
    // Both section elements must exist and be stored in the context before the writer starts, as
    // it adds its assemblies and parts to them.
    m_pContext->m_AssembliesElement = m_pContext->m_Document->CreateElement("Assemblies");
    m_pContext->m_PartsElement = m_pContext->m_Document->CreateElement("Parts");
    m_pContext->m_RootElement->AppendChild(m_pContext->m_AssembliesElement);
    m_pContext->m_RootElement->AppendChild(m_pContext->m_PartsElement);
    {
      ZEPKioAssemblyWriter writer(m_pContext.get());
      KRNIPrdObject_var root = Root();
      writer.WriteProductStructure(m_pContext->RegisterProduct(root));
    }
    ReadBack();
  }

  // Gives the first match in document order, or a null node if nothing matches.
  pugi::xml_node Select(const char* query) { return m_Xml.select_node(query).node(); }

  // Stays alive after writing, so a test can run a second writer on the same document.
  std::unique_ptr<ZEPKioExportContext> m_pContext;
  pugi::xml_document m_Xml;
};

// ---------------------------------------------------------- part publications

TEST_F(PublicationTest, FacePublicationListsItsFacesInOrder) {
  // The cells are deliberately not in ascending order: 12 before 7 must come out as "12 7", which
  // sorting would turn round.
  PartWith({Published("Top", 2, {12, 7})});
  pugi::xml_node part = WritePart("P");
  EXPECT_EQ(ChildNames(part), "Publications GeometryFile");
  pugi::xml_node publications = part.child("Publications");
  EXPECT_EQ(AttributeNames(publications), "Count");
  EXPECT_STREQ(publications.attribute("Count").value(), "1");
  pugi::xml_node publication = publications.child("Publication");
  EXPECT_EQ(AttributeNames(publication), "Name Type");
  EXPECT_STREQ(publication.attribute("Name").value(), "Top");
  EXPECT_STREQ(publication.attribute("Type").value(), "Part");
  EXPECT_EQ(ChildNames(publication), "Face Face");
  EXPECT_EQ(Names(publication, "Face", "Pid"), "12 7");
}

// The options are applied to each publication by its dimension, and those left keep their order:
// without edges, F1 E V F2 becomes F1 V F2.
TEST_F(PublicationTest, OptionsLeaveOutThePublicationsOfTheirDimension) {
  struct Case {
    bool faces, edges, vertices;
    const char* written;
  } cases[] = {
      {true, true, true, "F1 E V F2"}, {true, false, true, "F1 V F2"}, {false, true, false, "E"},
      {true, false, false, "F1 F2"},   {false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    PartWith({Published("F1", 2, {1}), Published("E", 1, {2, 3}), Published("V", 0, {4}), Published("F2", 2, {5})});
    Info().SetFacePublicationExport(c.faces);
    Info().SetEdgePublicationExport(c.edges);
    Info().SetVertexPublicationExport(c.vertices);
    pugi::xml_node part = WritePart("P");
    pugi::xml_node publications = part.child("Publications");
    EXPECT_EQ(Names(publications, "Publication", "Name"), c.written);
    int count = 0;
    for (pugi::xml_node p : publications.children("Publication")) count += p ? 1 : 0;
    // When nothing is left, no "Publications" element is written at all, rather than one with a
    // Count of 0.
    if (count == 0) {
      EXPECT_FALSE(publications);
      EXPECT_EQ(ChildNames(part), "GeometryFile");
    } else {
      EXPECT_EQ(publications.attribute("Count").as_int(), count);
    }
    // If E was left out, the search returns a null node and Names gives the empty text expected
    // here.
    EXPECT_EQ(Names(publications.find_child_by_attribute("Name", "E"), "Edge", "Pid"), c.edges ? "2 3" : "");
    EXPECT_EQ(Names(publications.find_child_by_attribute("Name", "V"), "Vtx", "Pid"), c.vertices ? "4" : "");
  }
}

// The colour is written as six upper-case hexadecimal digits and the opacity as a decimal number:
// 255, 128, 0 becomes #FF8000, since 128 is 80 in hexadecimal, while 200 stays "200".
TEST_F(PublicationTest, PublicationColourTexts) {
  struct Case {
    std::optional<ConvertedColour> colour;
    std::optional<unsigned int> opacity;
    const char* attributes;
    const char* color;
    const char* alpha;
  } cases[] = {
      {ConvertedColour{255, 128, 0}, 200u, "Name Color Alpha Type", "#FF8000", "200"},
      {ConvertedColour{171, 205, 239}, std::nullopt, "Name Color Type", "#ABCDEF", ""},
      {ConvertedColour{0, 0, 0}, 0u, "Name Color Alpha Type", "#000000", "0"},
      {std::nullopt, 128u, "Name Type", "", ""},  // an opacity alone is not written
      {std::nullopt, std::nullopt, "Name Type", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    ConvertedPublication face = Published("Top", 2, {1});
    face.colour = c.colour;
    face.opacity = c.opacity;
    PartWith({face});
    pugi::xml_node publication = WritePart("P").child("Publications").child("Publication");
    EXPECT_EQ(AttributeNames(publication), c.attributes);
    // pugixml returns an empty text for an attribute that does not exist, so "" in the table
    // stands for a missing attribute.
    EXPECT_STREQ(publication.attribute("Color").value(), c.color);
    EXPECT_STREQ(publication.attribute("Alpha").value(), c.alpha);
  }
}

TEST_F(PublicationTest, PortsThatDoNotLeadToShownGeometryAreLeftOut) {
  auto with = [](ConvertedPublication publication, std::vector<std::string> withhold) {
    publication.withhold = std::move(withhold);
    return publication;
  };
  // Hidden and Shown differ in whether their feature is hidden, which alone decides that the first
  // is dropped.
  ConvertedPublication hidden = Published("Hidden", 2, {1});
  hidden.feature = "Pad.1";
  hidden.featureHidden = true;
  ConvertedPublication shown = Published("Shown", 2, {2});
  shown.feature = "Pad.2";
  ConvertedPublication shownWithoutViews = Published("ShownNoViews", 2, {3});
  shownWithoutViews.feature = "Pad.3";
  shownWithoutViews.featureHidden = true;
  shownWithoutViews.withhold = {"KRNIVisProperties"};  // a hidden feature that cannot tell it
  PartWith({
      hidden,
      shown,
      shownWithoutViews,
      with(Published("NoPort", 2, {4}), {"KRNIPLMPort"}),
      with(Published("NoConnector", 2, {5}), {"KRNIConnector"}),
      with(Published("NoBRep", 2, {6}), {"KRNIBRepAccess"}),
      Published("Solid", 3, {7}),                       // cells of no known dimension
      Published("Empty", 3, {}),                        // no cells: kept
      with(Published("Untyped", 2, {8, 9}), {"KRNFace"}),  // cells without their view: no children
  });
  pugi::xml_node publications = WritePart("P").child("Publications");
  // Four of nine ports remain, in their original order, and Count must give those four and not the
  // number of ports.
  EXPECT_EQ(Names(publications, "Publication", "Name"), "Shown ShownNoViews Empty Untyped");
  EXPECT_STREQ(publications.attribute("Count").value(), "4");
  EXPECT_EQ(ChildNames(publications.find_child_by_attribute("Name", "Empty")), "");
  EXPECT_EQ(ChildNames(publications.find_child_by_attribute("Name", "Untyped")), "");
}

TEST_F(PublicationTest, AllPortsRejectedOrNoPortsGiveNoPublications) {
  ConvertedPublication hidden = Published("Hidden", 2, {1});
  hidden.feature = "Pad.1";
  hidden.featureHidden = true;
  // One port fails because its feature is hidden, the other because edges are switched off on the
  // next line. With both gone the part has its geometry file and nothing else.
  PartWith({hidden, Published("Edge", 1, {2})});
  Info().SetEdgePublicationExport(false);
  EXPECT_EQ(ChildNames(WritePart("P")), "GeometryFile");

  // Here the face itself could be written, but the root of the converted file does not offer its
  // ports.
  PartWith({Published("Top", 2, {1})}, {"KRNIPLMPorts"});
  EXPECT_EQ(ChildNames(WritePart("P")), "GeometryFile");

  PartWith({});
  EXPECT_EQ(ChildNames(WritePart("P")), "GeometryFile");
}

TEST_F(PublicationTest, MissingOrBrokenConvertedFileGivesNoPublications) {
  PartWith({Published("Top", 2, {1})});
  // Overwrites the good file with a start tag that is never closed, so parsing must fail. The part
  // is still written with its usual attributes.
  zeptest::WriteFile(m_Dir / "P.KRNPart", "<ConvertedDocument format=\"1\" kind=\"Part\"");
  pugi::xml_node part = WritePart("P");
  EXPECT_EQ(ChildNames(part), "GeometryFile");
  EXPECT_EQ(AttributeNames(part), "Version Name CompId Uid Tool");
}

TEST_F(PublicationTest, RepeatedPartOpensItsFileAgainAndGetsItsOwnPublications) {
  ModelBuilder b;
  b.Product("A").Instance("P1", "P");
  b.Product("A").Instance("P2", "P");
  b.Product("P").Part();
  Open(b);
  MapEveryProduct();
  // A's own converted file holds no publications, so what is found below comes from P.
  Convert("A", {}, false);
  Convert("P", {Published("Top", 2, {3})});
  WriteStructure();
  pugi::xpath_node_set parts = m_Xml.select_nodes("/AssemblyPackage/Parts/Part");
  // Two instances of P give two "Part" elements, and each must carry its own "Publications" child.
  ASSERT_EQ(parts.size(), 2u);
  for (const pugi::xpath_node& part : parts) {
    EXPECT_EQ(ChildNames(part.node()), "Publications GeometryFile");
    EXPECT_EQ(Names(part.node().child("Publications").child("Publication"), "Face", "Pid"), "3");
  }
  // Opened, locked and unlocked each time; the document stays loaded.
  KRNDocument* document = nullptr;
  // Opens the file again to get at the loaded document. A lock count of 0 shows that each locking
  // by the writer was matched by an unlocking.
  ASSERT_TRUE(SUCCEEDED(KRNDocumentServices::Open((m_Dir / "P.KRNPart").c_str(), document, 0)));
  EXPECT_EQ(document->IsLocked(), 0);
}

TEST_F(PublicationTest, PartColourIsThatOfTheFirstFaceOfTheMainBody) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as none of the lambdas captures anything. It is applied
    // before the session is opened.
    void (*change)(ModelBuilder::ProductBuilder);
    const char* attributes;
    const char* color;
    const char* alpha;
  } cases[] = {
      {"colour and opacity", [](ModelBuilder::ProductBuilder p) { p.Colour(255, 128, 0).Opacity(77); },
       "Version Name CompId Uid Tool Color Alpha", "#FF8000", "77"},
      {"colour alone", [](ModelBuilder::ProductBuilder p) { p.Colour(171, 205, 239); },
       "Version Name CompId Uid Tool Color", "#ABCDEF", ""},
      {"opacity alone", [](ModelBuilder::ProductBuilder p) { p.Opacity(10); }, "Version Name CompId Uid Tool", "", ""},
      {"main body without faces",
       [](ModelBuilder::ProductBuilder p) { p.Colour(1, 2, 3).MainBody("Empty"); }, "Version Name CompId Uid Tool", "", ""},
      {"result without visual properties",
       [](ModelBuilder::ProductBuilder p) { p.Colour(1, 2, 3).Data().part->features[0].results[0]->withhold = {"KRNIVisProperties"}; },
       "Version Name CompId Uid Tool", "", ""},
      {"part feature without its request",
       [](ModelBuilder::ProductBuilder p) { p.Colour(1, 2, 3).PartWithhold("KRNIPartRequest"); },
       "Version Name CompId Uid Tool", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder b;
    ModelBuilder::FeatureBuilder body = b.Product("P").Feature("Body", "Body").Result();
    body.Child("Pad.1", "Pad").Geometry({31, 32});
    // A second body with a result but no faces. The case that makes it the main body must give no
    // colour, although Body has faces and a colour was set.
    b.Product("P").Feature("Empty", "Body").Result();
    c.change(b.Product("P"));
    Open(b);
    MapEveryProduct();
    // Convert sets no colour, so the one expected in the attributes is the one put on the model
    // above.
    Convert("P", {});
    pugi::xml_node part = WritePart("P");
    EXPECT_EQ(AttributeNames(part), c.attributes);
    EXPECT_STREQ(part.attribute("Color").value(), c.color);
    EXPECT_STREQ(part.attribute("Alpha").value(), c.alpha);
  }
}

// ------------------------------------------------------ assembly publications

// A holds S1 of S and P2 of P; S holds P1 of P and Q1 of Q.
class AssemblyPublicationTest : public PublicationTest {
 protected:
  // P is used twice, once inside S and once directly under A, so a publication placed on the wrong
  // instance can be told apart. A is not converted here: each test writes A's file with the paths
  // it needs.
  void SetUp() override {
    PublicationTest::SetUp();
    ModelBuilder b;
    b.Product("A").Instance("S1", "S");
    b.Product("A").Instance("P2", "P");
    b.Product("S").Instance("P1", "P");
    b.Product("S").Instance("Q1", "Q");
    b.Product("P").Part();
    b.Product("Q").Part();
    Open(b);
    MapEveryProduct();
    Convert("S", {}, false);
    Convert("P", {});
    Convert("Q", {});
  }
  // The path starts below the assembly that publishes: for A, {"S1", "P1", "P"} means instance S1
  // of A, then instance P1 of S, then the part.
  static ConvertedPublication OnPath(std::string name, int dimension, std::vector<int32_t> cells,
                                     const std::vector<std::string>& path) {
    ConvertedPublication publication = Published(std::move(name), dimension, std::move(cells));
    publication.path = Path(path);
    return publication;
  }
  pugi::xml_node Instance(const char* assembly, const char* uid) {
    // Picks the instance by the assembly that contains it as well as by its Uid, so P1 of S and P2
    // of A are addressed without mixing up levels.
    std::string query = std::string("//Assembly[@Name='") + assembly + "']/InstanceArray/Instance[@Uid='" + uid + "']";
    return Select(query.c_str());
  }
};

TEST_F(AssemblyPublicationTest, PathLeadsThroughSubAssemblyToThePartInstance) {
  // Leaf first the names are P, P1, S1, A: S1 is matched among A's
  // instances, P1 among S's; P and A are never compared.
  ConvertedPublication face = OnPath("Face", 2, {21, 22}, {"S1", "P1", "NotCompared"});
  face.colour = ConvertedColour{255, 128, 0};
  face.opacity = 64;
  Convert("A", {face}, false);
  WriteStructure();

  // The publication belongs to A but is placed in S's description, because that is where the part
  // instance P1 is written.
  pugi::xml_node publications = Instance("S", "P1").child("Publications");
  ASSERT_TRUE(publications);
  EXPECT_EQ(AttributeNames(publications), "Count");
  EXPECT_STREQ(publications.attribute("Count").value(), "1");
  pugi::xml_node publication = publications.child("AssemblyPublication");
  EXPECT_EQ(AttributeNames(publication), "Name Color Alpha Type");
  // The name is the alias of the publishing assembly, a hyphen and the publication's own name.
  EXPECT_STREQ(publication.attribute("Name").value(), "A-Face");
  EXPECT_STREQ(publication.attribute("Color").value(), "#FF8000");
  EXPECT_STREQ(publication.attribute("Alpha").value(), "64");
  EXPECT_STREQ(publication.attribute("Type").value(), "Assembly");
  EXPECT_EQ(ChildNames(publication), "AssemblyFace AssemblyFace");
  EXPECT_EQ(Names(publication, "AssemblyFace", "Pid"), "21 22");
  // Nowhere else: not under the assembly itself, nor as a part publication.
  EXPECT_EQ(m_Xml.select_nodes("//AssemblyPublication").size(), 1u);
  EXPECT_EQ(m_Xml.select_nodes("//Publications").size(), 1u);
  EXPECT_EQ(ChildNames(Select("//Assembly[@Name='A']")), "InstanceArray GeometryFile");
}

TEST_F(AssemblyPublicationTest, PublicationsOnOnePartInstanceShareOnePublications) {
  Convert("A", {OnPath("F", 2, {1}, {"S1", "P1", "P"}), OnPath("E", 1, {2}, {"S1", "P1", "P"}),
                OnPath("V", 0, {3}, {"S1", "Q1", "Q"}), OnPath("Direct", 2, {4}, {"P2", "P"})},
          false);
  WriteStructure();
  pugi::xml_node p1 = Instance("S", "P1");
  EXPECT_EQ(ChildNames(p1), "XForm Publications");
  EXPECT_STREQ(p1.child("Publications").attribute("Count").value(), "2");
  // The second publication on P1 goes into the element made for the first and raises its Count to
  // 2.
  EXPECT_EQ(Names(p1.child("Publications"), "AssemblyPublication", "Name"), "A-F A-E");
  EXPECT_EQ(ChildNames(p1.child("Publications").last_child()), "AssemblyEdge");
  EXPECT_EQ(Names(Instance("S", "Q1").child("Publications"), "AssemblyPublication", "Name"), "A-V");
  EXPECT_EQ(ChildNames(Instance("S", "Q1").child("Publications").first_child()), "AssemblyVtx");
  // Three names: the one instance between root and part is matched.
  EXPECT_EQ(Names(Instance("A", "P2").child("Publications"), "AssemblyPublication", "Name"), "A-Direct");
}

TEST_F(AssemblyPublicationTest, PathsThatDoNotReachAPartInstancePlaceNothing) {
  ConvertedPublication noAlias = OnPath("NoProducts", 2, {5}, {"S1", "P1", "P"});
  // Steps that are not products add no name, so of this path just the root A remains, too few to
  // lead anywhere.
  for (ConvertedPathStep& step : noAlias.path) step.withhold = {"KRNIPrdObject"};  // only the root is a product
  Convert("A",
          {OnPath("Short", 2, {1}, {"P"}),                     // two names
           OnPath("Unknown", 2, {2}, {"S9", "P1", "P"}),       // no such instance of A
           OnPath("Wrong", 2, {3}, {"P1", "P"}),               // P1 is S's, not A's
           OnPath("Stops", 2, {4}, {"S1"}),                    // two names again
           OnPath("TooShort", 2, {6}, {"S1", "P"}),            // S1 is an assembly, then the names run out
           noAlias},
          false);
  WriteStructure();
  EXPECT_EQ(m_Xml.select_nodes("//AssemblyPublication").size(), 0u);
  EXPECT_EQ(m_Xml.select_nodes("//Publications").size(), 0u);
}

TEST_F(AssemblyPublicationTest, SubAssemblyPublicationsArePlacedFromTheirOwnAssembly) {
  // S's own paths name S's instances. A has an instance P2 of its own: the
  // search starting at S never looks at it.
  Convert("S", {OnPath("OwnFace", 2, {1}, {"P1", "P"}), OnPath("NotOfS", 2, {2}, {"P2", "P"})}, false);
  Convert("A", {OnPath("RootFace", 2, {3}, {"S1", "Q1", "Q"})}, false);
  WriteStructure();
  EXPECT_EQ(Names(Instance("S", "P1").child("Publications"), "AssemblyPublication", "Name"), "S-OwnFace");
  EXPECT_EQ(Names(Instance("S", "Q1").child("Publications"), "AssemblyPublication", "Name"), "A-RootFace");
  EXPECT_FALSE(Instance("A", "P2").child("Publications"));
  EXPECT_EQ(m_Xml.select_nodes("//AssemblyPublication").size(), 2u);
}

TEST_F(AssemblyPublicationTest, PublicationThatCannotBeNamedIsLeftOutWithAWarning) {
  ConvertedPublication stepWithoutAlias = OnPath("Hidden", 2, {1}, {"S1", "P1", "P"});
  // Step 1 is P1. It is still a product, so its name is needed and the missing alias matters,
  // unlike a step that is no product and is merely skipped.
  stepWithoutAlias.path[1].withhold = {"KRNIAlias"};
  struct Case {
    const char* name;
    std::vector<ConvertedPublication> publications;
    std::vector<std::string> rootWithhold;
    const char* placed;  // names of the placed publications
    // With the converted root's alias missing, the prefix "A-" cannot be formed, so that warning
    // gives the bare name "Face" and the product separately.
    const char* warning;
  } cases[] = {
      {"product on the path without an alias",
       {OnPath("Before", 2, {2}, {"S1", "P1", "P"}), stepWithoutAlias, OnPath("After", 2, {3}, {"S1", "Q1", "Q"})},
       {},
       "A-Before A-After",
       "publication-without-alias: assembly publication \"A-Hidden\" left out: a product on its path has no alias"},
      {"converted root without an alias",
       {OnPath("Face", 2, {1}, {"S1", "P1", "P"})},
       {"KRNIAlias"},
       "",
       "publication-without-alias: assembly publication \"Face\" of \"A\" left out: its converted product has no "
       "alias"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Convert("A", c.publications, false, c.rootWithhold);
    // Created before the structure is written, so that it catches the warnings given during
    // writing.
    zeptest::CapturedWarnings warnings;
    ASSERT_NO_THROW(WriteStructure());
    std::string placed;
    for (pugi::xpath_node node : m_Xml.select_nodes("//AssemblyPublication"))
      placed += (placed.empty() ? "" : " ") + std::string(node.node().attribute("Name").value());
    EXPECT_EQ(placed, c.placed);
    // Compares the whole list: exactly one warning per case, with none for the publications that
    // were placed.
    EXPECT_EQ(warnings.m_Lines, std::vector<std::string>{c.warning});
    // The rest of the structure is written.
    EXPECT_EQ(m_Xml.select_nodes("//Assembly").size(), 2u);
    KRNDocument* document = nullptr;
    ASSERT_TRUE(SUCCEEDED(KRNDocumentServices::Open((m_Dir / "A.KRNProduct").c_str(), document, 0)));
    // Leaving a publication out must not skip the unlocking of the converted document.
    EXPECT_EQ(document->IsLocked(), 0);
  }
}

TEST_F(AssemblyPublicationTest, LookupsWithoutTheRunIndexGiveTheSameElements) {
  Convert("A", {}, false);
  WriteStructure();
  // A writer of its own has no index and scans the document.
  ZEPKioAssemblyWriter writer(m_pContext.get());
  KRNIDOMNodeList_var instances = m_pContext->m_Document->GetElementsByTagName("Instance");
  int assemblies = 0;
  for (int i = 0; i < instances->GetLength(); ++i) {
    KRNIDOMElement_var instance(instances->Item(i));
    bool isAssembly = instance->GetAttribute("Type") == "Assembly";
    KRNUnicodeString compId = instance->GetAttribute("CompId");
    // FindAssemblyElement replaces the element passed to it when it succeeds, so it works on a
    // copy and the instance stays available.
    KRNIDOMElement_var found = instance;
    EXPECT_EQ(writer.FindAssemblyElement(found, m_pContext->m_Document), isAssembly);
    if (!isAssembly) continue;
    ++assemblies;
    EXPECT_EQ(found->GetTagName(), "Assembly");
    EXPECT_EQ(found->GetAttribute("CompId"), compId);
  }
  // Of the four instances S1, P2, P1 and Q1, S1 is the one that stands for an assembly.
  EXPECT_EQ(assemblies, 1);

  // Attaching to an instance found by a scan counts what is there already.
  KRNIDOMElement_var p1(m_pContext->m_Document->GetElementsByTagName("Instance")->Item(2));
  ASSERT_EQ(p1->GetAttribute("Uid"), "P1");
  for (const char* label : {"one", "two"}) {
    // The call moves its target from the instance to the "Publications" element, so each round has
    // to start from P1 again.
    KRNIDOMElement_var target = p1;
    KRNIDOMElement_var publication = m_pContext->m_Document->CreateElement("AssemblyPublication");
    writer.AttachAssemblyPublication(target, publication, label);
    EXPECT_EQ(target->GetTagName(), "Publications");
  }
  // The document was changed after WriteStructure had read it, so m_Xml must be loaded again
  // before the checks.
  ReadBack();
  EXPECT_STREQ(Instance("S", "P1").child("Publications").attribute("Count").value(), "2");
  EXPECT_EQ(Names(Instance("S", "P1").child("Publications"), "AssemblyPublication", "Name"), "one two");
}

TEST_F(AssemblyPublicationTest, PathNamesAreTheProductAliasesLeafFirst) {
  ConvertedPublication face = OnPath("Face", 2, {1}, {"S1", "Skipped", "P1", "P"});
  // The step stays in the path but is no product, so its alias must be absent from the names.
  face.path[1].withhold = {"KRNIPrdObject"};
  Convert("A", {face}, false);
  KRNDocument* document = nullptr;
  ASSERT_TRUE(SUCCEEDED(KRNDocumentServices::Open((m_Dir / "A.KRNProduct").c_str(), document, 0)));
  KRNIDocRoots_var roots(document);
  // The caller owns the returned list, hence the unique_ptr. The list counts from 1, so index 1 on
  // the next line is the first root.
  std::unique_ptr<KRNListValKRNBaseUnknown_var> list(roots->GiveDocRoots());
  KRNIPLMPorts_var ports((*list)[1]);
  KRNIPLMPortIterator_var iterator = ports->GetPortIterator();
  KRNBaseUnknown* port = nullptr;
  ASSERT_TRUE(SUCCEEDED(iterator->Next(port)));
  // Next hands out a port that the caller must release, which Adopt takes care of.
  KRNIPLMPort_var plmPort = KRNIPLMPort_var(KRNBaseUnknown_var::Adopt(port));
  KRNIConnector_var connector(plmPort->GetPublishedObject());
  // The way from a publication to its path: the port's published object is a connector, and the
  // element it points to is the build path.
  KRNIBuildPath_var path(connector->GetPointedElement());
  ASSERT_TRUE(path);

  // No document was made in this test, so m_pContext is null here. Collecting the path names does
  // not need a context.
  ZEPKioAssemblyWriter writer(m_pContext.get());
  KRNListValKRNUnicodeString names = writer.GetPublicationPathNames(path);
  std::string joined;
  for (const KRNUnicodeString& name : names) joined += name.Str() + " ";
  // The file lists the path from the top down, the result runs from the part upwards, and the root
  // A, which the path does not name, is added at the end.
  EXPECT_EQ(joined, "P P1 S1 A ");

  // The same path gives an empty list once the session is gone, so the names depend on the current
  // editor as well as on the path.
  m_Current.reset();  // no session, no editor
  EXPECT_EQ(writer.GetPublicationPathNames(path).Size(), 0);
}

}  // namespace
