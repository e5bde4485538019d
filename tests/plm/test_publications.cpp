// Publications and colours of the session: what model files may say about
// them, and what the part feature, the bodies' results and their cells
// answer.
#include <gtest/gtest.h>

#include "KRNPublications.h"
#include "ZEPTestModels.h"

namespace {

using zephost::ModelBuilder;

// A valid model: assembly A holds S.1 of S, which holds P.1 of part P; cases
// add to A, to P's part object or to P's feature Pad.1.
std::string Model(const std::string& assemblyExtra, const std::string& partExtra, const std::string& padExtra = "") {
  // The extra texts go in after a field that is already there, so each must begin with a comma.
  // The products stand in the order A, S, P, which is why the error table speaks of products[0]
  // for the assembly and products[2] for the part.
  return R"({"format": 1, "root": "A", "products": [{"id": "A", "instances": [{"id": "S.1", "of": "S"}])" +
         assemblyExtra + R"(}, {"id": "S", "instances": [{"id": "P.1", "of": "P"}]}, )" +
         R"({"id": "P", "part": {"features": [{"id": "Body", "type": "Body", "results": [{}], "children": [)" +
         R"({"id": "Pad.1", "type": "Pad", "geometry": {"faces": [1, 2]})" + padExtra + "}]}]" + partExtra + "}}]}";
}
std::string PartPublications(const std::string& items) { return R"(, "publications": [)" + items + "]"; }
// Gives the same text as PartPublications; the name only tells the reader at which level a case
// puts the publications.
std::string AssemblyPublications(const std::string& items) { return R"(, "publications": [)" + items + "]"; }

struct Case {
  // Also becomes the end of the generated test's name, so it may hold only letters, digits and
  // underscores and must be unique within the table.
  const char* name;
  std::string text;
  // The path to the faulty field inside the model, with array positions counted from 0.
  const char* place;
  const char* fault;
};
// GoogleTest finds this overload by argument type and prints the case's name instead of the bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Adds nothing of its own; it only ties the parameter type to the suite.
class PublicationErrors : public testing::TestWithParam<Case> {};

TEST_P(PublicationErrors, NameFilePlaceAndFault) {
  const Case& c = GetParam();
  // Compares the whole message, so a changed path or wording fails as surely as a model that
  // loads.
  EXPECT_EQ(zeptest::Refusal([&] { zephost::LoadModelText(c.text, "m.json"); }),
            std::string("m.json: ") + c.place + ": " + c.fault);
}

// Each case breaks one rule of the otherwise valid model. Some sit right at a limit: 2147483648 is
// one more than the largest signed 32-bit integer, and 256 and -1 lie just outside 0 to 255. A
// duplicate name is reported at the second publication, and a missing required field is reported
// at the place where it should stand.
INSTANTIATE_TEST_SUITE_P(
    Model, PublicationErrors,
    testing::Values(
        Case{"NoName", Model("", PartPublications(R"({"faces": [1]})")), "products[2].part.publications[0].name",
             "missing required field"},
        Case{"EmptyName", Model("", PartPublications(R"({"name": "", "faces": [1]})")),
             "products[2].part.publications[0].name", "empty publication name"},
        Case{"NoCells", Model("", PartPublications(R"({"name": "F"})")), "products[2].part.publications[0]",
             "missing the published cells (one of faces, edges, vertices)"},
        Case{"TwoDimensions", Model("", PartPublications(R"({"name": "F", "faces": [1], "vertices": [2]})")),
             "products[2].part.publications[0].vertices",
             "a publication names cells of one dimension; faces are given already"},
        Case{"TagTooLarge", Model("", PartPublications(R"({"name": "F", "edges": [2147483648]})")),
             "products[2].part.publications[0].edges[0]", "must be an integer of 32 bits"},
        Case{"ShortColour", Model("", PartPublications(R"({"name": "F", "faces": [1], "colour": [1, 2]})")),
             "products[2].part.publications[0].colour",
             "expected an array of three integers from 0 to 255 (red, green, blue)"},
        Case{"ColourComponent", Model("", R"(, "colour": [0, 256, 0])"), "products[2].part.colour[1]",
             "must be an integer from 0 to 255"},
        Case{"Opacity", Model("", PartPublications(R"({"name": "F", "faces": [1], "opacity": -1})")),
             "products[2].part.publications[0].opacity", "must be an integer from 0 to 255"},
        Case{"UnknownField", Model("", PartPublications(R"({"name": "F", "faces": [1], "color": [1, 2, 3]})")),
             "products[2].part.publications[0].color",
             "unknown field (known fields here: name, faces, edges, vertices, feature, colour, opacity, path)"},
        Case{"DuplicateName", Model("", PartPublications(R"({"name": "F", "faces": [1]}, {"name": "F", "edges": []})")),
             "products[2].part.publications[1].name", "duplicate publication name \"F\" in product \"P\""},
        Case{"UnknownFeature", Model("", PartPublications(R"({"name": "F", "faces": [1], "feature": "Pad.2"})")),
             "products[2].part.publications[0].feature", "no feature \"Pad.2\" in part \"P\""},
        Case{"PathOnAPart", Model("", PartPublications(R"({"name": "F", "faces": [1], "path": "P.1"})")),
             "products[2].part.publications[0].path",
             "a part's publication names geometry of the part itself and has no path"},
        Case{"HiddenNotBoolean", Model("", "", R"(, "hidden": 1)"), "products[2].part.features[0].children[0].hidden",
             "expected a boolean, found a number"},
        Case{"MainBodyUnknown", Model("", R"(, "mainBody": "Pad.1")"), "products[2].part.mainBody",
             "no feature \"Pad.1\" of type \"Body\" in part \"P\""},
        Case{"AssemblyWithoutPath", Model(AssemblyPublications(R"({"name": "F", "faces": [1]})"), ""),
             "products[0].publications[0].path",
             "missing: an assembly's publication names the instances down to a part"},
        Case{"PathStepUnknown", Model(AssemblyPublications(R"({"name": "F", "faces": [1], "path": "S.1/Q.1"})"), ""),
             "products[0].publications[0].path", "\"Q.1\" is no instance on the path from product \"A\""},
        Case{"PathEndsAtAssembly", Model(AssemblyPublications(R"({"name": "F", "faces": [1], "path": "S.1"})"), ""),
             "products[0].publications[0].path", "the path ends at product \"S\", which is no part"},
        Case{"AssemblyFeatureUnknown",
             Model(AssemblyPublications(R"({"name": "F", "faces": [1], "path": "S.1/P.1", "feature": "Body.2"})"), ""),
             "products[0].publications[0].feature", "no feature \"Body.2\" in part \"P\""},
        Case{"OwnPublicationsOfAPart",
             R"({"format": 1, "root": "P", "products": [{"id": "P", "part": {}, "publications": [{"name": "F", "faces": []}]}]})",
             "products[0].publications",
             "only an assembly has publications of its own; a part's go in its \"part\" object"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PublicationModel, BaseOfTheErrorTableLoads) {
  // Were the base model itself refused, the cases above could fail for a reason other than the one
  // they name.
  EXPECT_NO_THROW(zephost::LoadModelText(Model("", ""), "m.json"));
  // Uses the optional fields together in valid form. Both A and P publish a name "F", which is
  // allowed because names must be unique only within one product, and an empty cell list is
  // accepted as well.
  EXPECT_NO_THROW(zephost::LoadModelText(
      Model(AssemblyPublications(R"({"name": "F", "vertices": [], "path": "S.1/P.1", "feature": "Pad.1"})"),
            PartPublications(R"({"name": "F", "faces": [1], "feature": "Body"})") + R"(, "mainBody": "Body")",
            R"(, "hidden": true)"),
      "m.json"));
}

// The builder takes values that the file form has no way to write, such as dimension 3, so Build
// has to check them itself. Its messages start with "builder" where a loaded model's start with
// the file name.
TEST(PublicationModel, BuilderValuesOutsideTheFileFormAreRefused) {
  struct BuilderCase {
    void (*change)(ModelBuilder&);
    const char* message;
  } cases[] = {
      {[](ModelBuilder& b) { b.Product("P").Publication("F", 3, {1}); },
       "builder: products[2].part.publications[0]: dimension 3 is none of 2 (faces), 1 (edges), 0 (vertices)"},
      {[](ModelBuilder& b) { b.Product("P").Publication("F", 2, {1}).Colour(0, 0, -1); },
       "builder: products[2].part.publications[0].colour[2]: must be an integer from 0 to 255"},
      {[](ModelBuilder& b) { b.Product("P").Opacity(300); }, "builder: products[2].part.opacity: must be an integer from 0 to 255"},
      {[](ModelBuilder& b) { b.Product("A").AssemblyPublication("", "S.1/P.1", 2, {}); },
       "builder: products[0].publications[0].name: empty publication name"},
  };
  for (const BuilderCase& c : cases) {
    ModelBuilder b;
    // Products are named in the order A, S, P, which gives the same positions in the messages as
    // the text model above.
    b.Product("A").Instance("S.1", "S");
    b.Product("S").Instance("P.1", "P");
    b.Product("P").Part();
    c.change(b);
    EXPECT_EQ(zeptest::Refusal([&] { b.Build(); }), c.message);
  }
}

// ------------------------------------------------------------ session objects

KRNISpecObject_var PartFeatureOf(const zephost::Session& session, const std::string& productId) {
  // Reaches the data by identifier and not through the product, then goes on by data, init view
  // and container to the part feature.
  KRNIPsiRepRefDataAccess_var access(KRNBaseUnknown_var::Adopt(
      zephost::FindObjectByIdentifier(session, KRNUnicodeString("rep:" + productId))));
  KRNBaseUnknown* data = nullptr;
  // An identifier that finds nothing, a withheld data access or a reference without data gives
  // null. The links after this are not checked, so the part must not withhold its init or
  // container view.
  if (!access || FAILED(access->GetData(data))) return nullptr;
  KRNInit_var init(KRNBaseUnknown_var::Adopt(data));
  KRNIPrtContainer_var container(KRNBaseUnknown_var::Adopt(init->GetRootContainer("KRNIPrtContainer")));
  return container->GetPart();
}

// The part's colour as the export reads it: the first face of the first
// result of the main body, decoded within that result.
KRNIBRepAccess_var FirstFaceAccess(const KRNISpecObject_var& partFeature, KRNCell_var* face = nullptr) {
  // The part feature must answer the part request view. A part without a body gives null, which
  // the next line passes on.
  KRNIBodyRequest_var body(KRNIPartRequest_var(partFeature)->GetMainBody(""));
  if (!body) return nullptr;
  KRNListValKRNBaseUnknown_var results;
  body->GetResults("", results);
  // Lists count from 1. The main body needs at least one result, and that result at least one
  // face, because both are read at 1.
  KRNIGeometricalElement_var result(results[1]);
  KRNListValKRNBaseUnknown_var faces;
  result->GetTopBody()->GetAllCells(faces, KRNFaceCell);
  if (face != nullptr) *face = KRNCell_var(faces[1]);
  // Decoding takes the cell together with the result it came from; a result that does not hold the
  // cell gives null.
  return KRNBRepDecode(faces[1], result);
}

std::string ColourText(const KRNIBRepAccess_var& access) {
  KRNIVisProperties_var visual(access);
  if (!visual) return "no visual properties";
  KRNVisPropertiesValues values;
  // Success is expected even where the part has no colour at all; what is unset shows only in the
  // values.
  EXPECT_EQ(visual->GetPropertiesAtt(values, KRNVisColour, nullptr), S_OK);
  // 500 lies outside the range 0 to 255, so a number that is still 500 after the two reads shows
  // that the value was not set.
  unsigned int red = 500, green = 500, blue = 500, opacity = 500;
  values.GetColor(red, green, blue);
  values.GetOpacity(opacity);
  return std::to_string(red) + " " + std::to_string(green) + " " + std::to_string(blue) + " " + std::to_string(opacity);
}

TEST(PublicationSession, FacesOfTheMainBodyShowThePartColour) {
  std::shared_ptr<zephost::Session> session = zeptest::DemoBuilder().Build();
  KRNCell_var face;
  KRNIBRepAccess_var plate = FirstFaceAccess(PartFeatureOf(*session, "Plate"), &face);
  ASSERT_TRUE(plate);
  EXPECT_EQ(face->GetPersistentTag(), 101);
  EXPECT_EQ(plate->GetDimension(), KRNFaceCell);
  EXPECT_FALSE(plate->GetFeature());
  KRNListValKRNBaseUnknown_var cells;
  plate->GetCells(cells, KRNFaceCell);
  // The access stands for a single cell, so it gives back just the face it was decoded from.
  ASSERT_EQ(cells.Size(), 1);
  EXPECT_EQ(KRNFace_var(cells[1])->GetPersistentTag(), 101);
  EXPECT_EQ(ColourText(plate), "171 205 239 200");
  // Pin has a colour but no opacity, so the last number keeps its 500; Leaf below has neither and
  // keeps all four.
  EXPECT_EQ(ColourText(FirstFaceAccess(PartFeatureOf(*session, "Pin"))), "255 128 0 500");
  EXPECT_EQ(ColourText(FirstFaceAccess(PartFeatureOf(*session, "Leaf"))), "500 500 500 500");
}

TEST(PublicationSession, MainBodyIsTheNamedOrTheFirstBody) {
  ModelBuilder b;
  // Asking for the same id again goes on with the same product, so A ends up with three instances.
  b.Product("A").Instance("P.1", "P");
  b.Product("A").Instance("Q.1", "Q");
  b.Product("A").Instance("R.1", "R");
  // Comes before the bodies to show that the choice goes by type and not by position: P's main
  // body is First, not this sketch.
  b.Product("P").Feature("Sketch", "Sketch");
  b.Product("P").Feature("First", "Body").ResultWithCells({1});
  b.Product("P").Feature("Second", "Body").ResultWithCells({2});
  b.Product("Q").Feature("First", "Body").ResultWithCells({1});
  b.Product("Q").Feature("Second", "Body").ResultWithCells({2});
  // The name overrides the order, so Second is chosen although First is the first body.
  b.Product("Q").MainBody("Second");
  // A pad on its own is no body, so R has no main body.
  b.Product("R").Feature("Pad.1", "Pad");
  std::shared_ptr<zephost::Session> session = b.Build();
  auto mainBody = [&](const char* part) {
    KRNISpecObject_var body(KRNIPartRequest_var(PartFeatureOf(*session, part))->GetMainBody(""));
    return body ? body->GetDisplayName().Str() : std::string("none");
  };
  EXPECT_EQ(mainBody("P"), "First");
  EXPECT_EQ(mainBody("Q"), "Second");
  EXPECT_EQ(mainBody("R"), "none");
  KRNCell_var face;
  FirstFaceAccess(PartFeatureOf(*session, "Q"), &face);
  // Only Second has a face with tag 2, so the face was read from the named body too.
  EXPECT_EQ(face->GetPersistentTag(), 2);

  // The view can be withheld, and the session's end leaves no main body.
  b.Product("P").PartWithhold("KRNIPartRequest");
  std::shared_ptr<zephost::Session> withheld = b.Build();
  EXPECT_FALSE(KRNIPartRequest_var(PartFeatureOf(*withheld, "P")));
  KRNIPartRequest_var request(PartFeatureOf(*session, "P"));
  session.reset();
  // The handle outlives the session, but its call answers null instead of reaching into what is
  // gone.
  EXPECT_FALSE(request->GetMainBody(""));
}

TEST(PublicationSession, CellsAnswerTheViewOfTheirDimensionAndDecodeOnlyWithinTheirElement) {
  ModelBuilder b;
  ModelBuilder::FeatureBuilder bodyFeature = b.Product("P").Colour(1, 2, 3).Feature("Body", "Body");
  // Two results: the first has cells of its own, one of each dimension, and withholds its visual
  // properties; the second is given none and takes its faces from the pad below the body.
  bodyFeature.ResultWithCells({7}, {8}, {9}).ResultWithhold("KRNIVisProperties").Result();
  bodyFeature.Child("Pad.1", "Pad").Geometry({7, 10});
  std::shared_ptr<zephost::Session> session = b.Build();
  KRNIBodyRequest_var body(KRNIPartRequest_var(PartFeatureOf(*session, "P"))->GetMainBody(""));
  KRNListValKRNBaseUnknown_var viewed, unnamed, unknown;
  body->GetResults("MfDefault3DView", viewed);
  body->GetResults("", unnamed);
  body->GetResults("MfOtherView", unknown);
  ASSERT_EQ(unnamed.Size(), 2);
  // The empty name and this view name give the same two results, while an unknown view name gives
  // none.
  EXPECT_EQ(viewed.Size(), 2);
  EXPECT_EQ(unknown.Size(), 0);

  KRNIGeometricalElement_var own(unnamed[1]), merged(unnamed[2]);
  KRNListValKRNBaseUnknown_var cells;
  // -1 asks for cells of every dimension. They come as face 7, edge 8 and vertex 9, and each
  // answers the view of its own dimension only.
  own->GetTopBody()->GetAllCells(cells, -1);
  ASSERT_EQ(cells.Size(), 3);
  EXPECT_TRUE(KRNFace_var(cells[1]));
  EXPECT_FALSE(KRNEdge_var(cells[1]));
  EXPECT_TRUE(KRNEdge_var(cells[2]));
  EXPECT_FALSE(KRNVertex_var(cells[2]));
  EXPECT_TRUE(KRNVertex_var(cells[3]));
  EXPECT_FALSE(KRNFace_var(cells[3]));

  // Within its own result; a result without visual properties gives an
  // access without them; another result's topology does not hold the cell.
  KRNIBRepAccess_var edge = KRNBRepDecode(cells[2], own);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->GetDimension(), KRNEdgeCell);
  EXPECT_EQ(ColourText(edge), "no visual properties");
  // The edge belongs to the first result only, so the second cannot decode it.
  EXPECT_FALSE(KRNBRepDecode(cells[2], merged));
  EXPECT_FALSE(KRNBRepDecode(cells[1], nullptr));
  EXPECT_FALSE(KRNBRepDecode(KRNBaseUnknown_var(own), own));  // no cell
  KRNListValKRNBaseUnknown_var mergedFaces;
  merged->GetTopBody()->GetAllCells(mergedFaces, KRNFaceCell);
  // Faces 7 and 10 of the pad. The second result keeps its visual properties, so decoding its face
  // shows the part's colour 1 2 3, with 500 for the opacity that was not set.
  ASSERT_EQ(mergedFaces.Size(), 2);
  EXPECT_EQ(ColourText(KRNBRepDecode(mergedFaces[2], merged)), "1 2 3 500");
}

}  // namespace
