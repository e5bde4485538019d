// Model files: every refused fault names file, place and fault; what is
// written loads back to the same session.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <sstream>

#include "ZEPTestModels.h"
#include "ZEPTestSupport.h"

namespace {

using zephost::ModelBuilder;
using zephost::ModelError;
using zeptest::ReadFile;

// A valid model with one assembly A holding P.1 of part P; cases change it.
std::string Base(const std::string& topExtra = "", const std::string& assemblyExtra = "",
                 const std::string& instanceExtra = "", const std::string& partExtra = "") {
  // Each extra text brings its own comma: topExtra sits between two members and ends with one,
  // assemblyExtra and instanceExtra follow an id or a reference and start with one, and partExtra
  // fills empty braces and needs none. A top extra such as "formt": 1, thus lands between "root"
  // and "products".
  return R"({"format": 1, "root": "A",)" + topExtra + R"( "products": [)" +
         R"({"id": "A")" + assemblyExtra + R"(, "instances": [{"id": "P.1", "of": "P")" + instanceExtra + "}]}," +
         R"({"id": "P", "part": {)" + partExtra + "}}]}";
}

// One refused model text, complete as it is loaded, with the place and part of the fault text that
// its message must hold.
struct LoaderCase {
  const char* name;
  std::string text;
  // A path such as products[0].withhold[1], or line and column when the text is not even readable
  // as JSON.
  std::string place;
  std::string fault;
};

// Lets GoogleTest print the case name instead of the bytes of the struct.
void PrintTo(const LoaderCase& c, std::ostream* out) { *out << c.name; }

class LoaderErrors : public testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderErrors, MessageNamesFilePlaceAndFault) {
  const LoaderCase& c = GetParam();
  std::string message = zeptest::Refusal([&] { zephost::LoadModelText(c.text, "m.json"); });
  // The message must start with file, place and colon in this order, so a path that is too short
  // or too long fails. The fault text may stand anywhere behind it.
  EXPECT_EQ(message.rfind("m.json: " + c.place + ": ", 0), 0u) << message;
  EXPECT_NE(message.find(c.fault), std::string::npos) << message;
}

// Every bracket is closed again, so the depth is the only thing wrong with the syntax. The arrays
// stand where a list of materials belongs, which matters when the depth is allowed.
std::string Deep(int levels) {
  return R"({"format": 1, "root": "A", "products": [{"id": "A"}], "materials": )" + std::string(levels, '[') +
         std::string(levels, ']') + "}";
}

// Part fields: a feature tree nested `levels` deep, one feature a level.
std::string DeepFeatures(int levels) {
  std::string text = R"("features": [)";
  // Every level but the last opens a body and its children array. With levels = 2 this gives F1
  // holding Last; with 1 the loop does not run and Last stands alone.
  for (int level = 1; level < levels; ++level)
    text += R"({"id": "F)" + std::to_string(level) + R"(", "type": "Body", "children": [)";
  text += R"({"id": "Last", "type": "Pad"})";
  // Closes one children array and one feature for each body opened above, so both loops must run
  // equally often.
  for (int level = 1; level < levels; ++level) text += "]}";
  return text + "]";
}
std::string DeepFeaturePlace(int levels) {
  // Path to the innermost feature that DeepFeatures writes for the same number: one step into
  // children for each level after the first, hence 24 steps for 25 levels.
  std::string place = "products[1].part.features[0]";
  for (int level = 1; level < levels; ++level) place += ".children[0]";
  return place;
}

// Columns count from 1. The base text is 118 characters long, so the x behind one space is at
// column 120. In Deep(200) the brackets start at column 68 inside the top object, so bracket 64 is
// level 65 and stands at 67 + 64 = 131. Features 25 levels deep reach only JSON level 4 + 2 * 25 =
// 54, so the feature limit refuses them and not the JSON limit. A cycle is reported at the
// instance that closes it, and a duplicate at its second occurrence.
INSTANTIATE_TEST_SUITE_P(
    Faults, LoaderErrors,
    testing::Values(
        LoaderCase{"NotJson", "{\"format\": 1,", "line 1, column 14", "not valid JSON"},
        LoaderCase{"TextAfterDocument", Base() + " x", "line 1, column 120", "text after the end"},
        LoaderCase{"TooDeep", Deep(200), "line 1, column 131", "nested deeper than 64 levels"},
        LoaderCase{"TopLevelArray", "[]", "top level", "expected an object, found an array"},
        LoaderCase{"WrongFormat", R"({"future": {}, "format": 2, "root": "A", "products": []})", "format",
                   "unsupported format 2"},
        LoaderCase{"FormatAsText", R"({"format": "1", "root": "A", "products": []})", "format",
                   "expected an integer, found a string"},
        LoaderCase{"MissingRoot", R"({"format": 1, "products": []})", "root", "missing required field"},
        LoaderCase{"UnknownTopField", Base(R"( "formt": 1,)"), "formt", "unknown field"},
        LoaderCase{"DuplicateKey", Base(R"( "root": "P",)"), "root", "field given twice"},
        LoaderCase{"UnknownRoot", R"({"format": 1, "root": "X", "products": [{"id": "A"}]})", "root",
                   "unknown product \"X\""},
        LoaderCase{"WrongType", Base("", "", R"(, "hidden": "yes")"), "products[0].instances[0].hidden",
                   "expected a boolean, found a string"},
        LoaderCase{"MissingOf", R"({"format": 1, "root": "A", "products": [{"id": "A", "instances": [{"id": "I"}]}]})",
                   "products[0].instances[0].of", "missing required field"},
        LoaderCase{"UnknownOf", R"({"format": 1, "root": "A", "products": [{"id": "A", "instances": [{"id": "I", "of": "X"}]}]})",
                   "products[0].instances[0].of", "unknown product \"X\""},
        LoaderCase{"UnknownInstanceField", Base("", "", R"(, "hiden": true)"), "products[0].instances[0].hiden",
                   "unknown field"},
        LoaderCase{"DuplicateProduct", R"({"format": 1, "root": "A", "products": [{"id": "A"}, {"id": "A"}]})",
                   "products[1].id", "duplicate product id \"A\""},
        LoaderCase{"DuplicateInstance",
                   R"({"format": 1, "root": "A", "products": [{"id": "A", "instances": [{"id": "I", "of": "P"}, {"id": "I", "of": "P"}]}, {"id": "P"}]})",
                   "products[0].instances[1].id", "duplicate instance id \"I\""},
        LoaderCase{"SlashInInstanceId", Base("", "", "").replace(Base().find("P.1"), 3, "P/1"),
                   "products[0].instances[0].id", "cannot hold '/'"},
        LoaderCase{"Cycle",
                   R"({"format": 1, "root": "A", "products": [{"id": "A", "instances": [{"id": "B.1", "of": "B"}]}, {"id": "B", "instances": [{"id": "A.1", "of": "A"}]}]})",
                   "products[1].instances[0].of", "cycle in the product structure: \"A\" -> \"B\" -> \"A\""},
        LoaderCase{"SelfCycle", R"({"format": 1, "root": "A", "products": [{"id": "A", "instances": [{"id": "A.1", "of": "A"}]}]})",
                   "products[0].instances[0].of", "cycle in the product structure: \"A\" -> \"A\""},
        LoaderCase{"ShortPlacement", Base("", "", R"(, "placement": [1,0,0, 0,1,0, 0,0,1, 0,0])"),
                   "products[0].instances[0].placement", "expected an array of twelve numbers"},
        LoaderCase{"PlacementText", Base("", "", R"(, "placement": [1,0,0, "0",1,0, 0,0,1, 0,0,0])"),
                   "products[0].instances[0].placement[3]", "expected a number, found a string"},
        LoaderCase{"PlacementInfinite", Base("", "", R"(, "placement": [1e999,0,0, 0,1,0, 0,0,1, 0,0,0])"),
                   "products[0].instances[0].placement[0]", "not a finite number"},
        LoaderCase{"WithholdUnknownName", Base("", R"(, "withhold": ["KRNIAlais"])"), "products[0].withhold[0]",
                   "unknown host interface \"KRNIAlais\""},
        LoaderCase{"WithholdNotOffered", Base("", R"(, "withhold": ["KRNIAlias", "KRNIVisProperties"])"),
                   "products[0].withhold[1]", "a product reference does not offer KRNIVisProperties"},
        LoaderCase{"WithholdBase", Base("", "", R"(, "withhold": ["KRNBaseUnknown"])"),
                   "products[0].instances[0].withhold[0]", "cannot be withheld"},
        LoaderCase{"WithholdNotText", Base("", R"(, "withhold": [7])"), "products[0].withhold[0]",
                   "expected a string, found a number"},
        LoaderCase{"Materials", Base(R"( "materials": [{"name": "Steel"}],)"), "materials[0].name",
                   "unknown field (known fields here: id, alias, domains, withhold)"},
        LoaderCase{"UnknownPartField", Base("", "", "", R"("color": [1, 2, 3])"), "products[1].part.color",
                   "unknown field"},
        LoaderCase{"NegativeVersion", Base("", "", "", R"("version": -1)"), "products[1].part.version",
                   "must be an integer from 0"},
        LoaderCase{"RealVersion", Base("", "", "", R"("version": 1.5)"), "products[1].part.version",
                   "expected an integer, found a real number"},
        LoaderCase{"FeaturesNotArray", Base("", "", "", R"("features": {})"), "products[1].part.features",
                   "expected an array of features, found an object"},
        LoaderCase{"FeatureTypeNotText", Base("", "", "", R"("features": [{"id": "F", "type": 3}])"),
                   "products[1].part.features[0].type", "expected a string, found a number"},
        LoaderCase{"FeatureWithoutType", Base("", "", "", R"("features": [{"id": "F"}])"),
                   "products[1].part.features[0].type", "missing required field"},
        LoaderCase{"UnknownFeatureField", Base("", "", "", R"("features": [{"id": "F", "type": "Pad", "colour": 1}])"),
                   "products[1].part.features[0].colour", "unknown field (known fields here: id, type, name, withhold, children"},
        LoaderCase{"ChildrenNotArray",
                   Base("", "", "", R"("features": [{"id": "F", "type": "Body", "children": "Pad.1"}])"),
                   "products[1].part.features[0].children", "expected an array of features, found a string"},
        LoaderCase{"DuplicateFeatureId",
                   Base("", "", "", R"("features": [{"id": "F", "type": "Body", "children": [{"id": "G", "type": "Pad"}]}, {"id": "G", "type": "Pad"}])"),
                   "products[1].part.features[1].id", "duplicate feature id \"G\" in part \"P\""},
        LoaderCase{"DuplicateFeatureIdBelow",
                   Base("", "", "", R"("features": [{"id": "F", "type": "Body", "children": [{"id": "F", "type": "Pad"}]}])"),
                   "products[1].part.features[0].children[0].id", "duplicate feature id \"F\""},
        LoaderCase{"EmptyFeatureId", Base("", "", "", R"("features": [{"id": "", "type": "Pad"}])"),
                   "products[1].part.features[0].id", "empty feature id"},
        LoaderCase{"EmptyFeatureType", Base("", "", "", R"("features": [{"id": "F", "type": ""}])"),
                   "products[1].part.features[0].type", "empty feature type"},
        LoaderCase{"FeaturesWithoutPartFeature",
                   Base("", "", "", R"("feature": false, "features": [{"id": "F", "type": "Pad"}])"),
                   "products[1].part.features", "has no feature tree"},
        LoaderCase{"FeatureTooDeep", Base("", "", "", DeepFeatures(25)), DeepFeaturePlace(25),
                   "feature tree nested deeper than 24 levels"},
        LoaderCase{"FeatureWithholdNotOffered",
                   Base("", "", "", R"("features": [{"id": "F", "type": "Body", "children": [{"id": "H", "type": "Pocket", "withhold": ["KRNIPad"]}]}])"),
                   "products[1].part.features[0].children[0].withhold[0]",
                   "a feature of type \"Pocket\" does not offer KRNIPad"},
        LoaderCase{"PartWithholdNotOffered", Base("", "", "", R"("withhold": ["KRNIAlias"])"),
                   "products[1].part.withhold[0]", "offers KRNIAlias"},
        LoaderCase{"PartWithholdWithoutPartFeature", Base("", "", "", R"("feature": false, "withhold": ["KRNISpecObject"])"),
                   "products[1].part.withhold[0]", "it has no part feature"},
        LoaderCase{"PartWithholdUnknownName", Base("", "", "", R"("withhold": ["KRNIPadd"])"),
                   "products[1].part.withhold[0]", "unknown host interface \"KRNIPadd\""},
        LoaderCase{"PartWithoutPartRepresentation",
                   R"({"format": 1, "root": "P", "products": [{"id": "P", "part": {}, "representations": [{"type": "KRNDrawing"}]}]})",
                   "products[0].part", "no \"KRNPart\" representation"},
        LoaderCase{"DuplicateAttribute", Base("", R"(, "attributes": [["n", "1"], ["n", "2"]])"),
                   "products[0].attributes[1]", "duplicate attribute \"n\""},
        LoaderCase{"AttributeNotPair", Base("", R"(, "attributes": [["n"]])"), "products[0].attributes[0]",
                   "expected a [name, value] pair"},
        LoaderCase{"UnitWithoutSymbol", Base(R"( "units": {"length": {"name": "Millimeter"}},)"),
                   "units.length.symbol", "missing required field"},
        LoaderCase{"UnknownUnit", Base(R"( "units": {"mass": {"name": "Kilogram", "symbol": "kg"}},)"), "units.mass",
                   "unknown field"},
        LoaderCase{"UnknownOccurrencePath", Base(R"( "occurrences": {"P.1/Q.1": {"hidden": true}},)"),
                   "occurrences[\"P.1/Q.1\"]", "\"Q.1\" is no instance of product \"P\""},
        LoaderCase{"OccurrencePathTwice", Base(R"( "occurrences": {"P.1": {}, "P.1": {"hidden": true}},)"),
                   "occurrences[\"P.1\"]", "given twice"},
        LoaderCase{"RootOccurrencePlacement",
                   Base(R"( "occurrences": {"": {"placement": [1,0,0, 0,1,0, 0,0,1, 0,0,0]}},)"),
                   "occurrences[\"\"].placement", "the root occurrence has no placement"},
        LoaderCase{"OccurrenceWithholdNotOffered", Base(R"( "occurrences": {"P.1": {"withhold": ["KRNIPrdObject"]}},)"),
                   "occurrences[\"P.1\"].withhold[0]", "an occurrence does not offer KRNIPrdObject"}),
    [](const testing::TestParamInfo<LoaderCase>& info) { return std::string(info.param.name); });

// Texts that would put a character XML cannot carry into the written files.
INSTANTIATE_TEST_SUITE_P(
    XmlCharacters, LoaderErrors,
    testing::Values(
        LoaderCase{"BellInInstanceAlias", Base("", "", R"(, "alias": "P\u0007")"), "products[0].instances[0].alias",
                   "holds U+0007, a character that XML cannot carry"},
        LoaderCase{"BellInInstanceId", Base("", "", "").replace(Base().find("P.1"), 3, R"(P\u0007)"),
                   "products[0].instances[0].id", "holds U+0007"},
        LoaderCase{"EscapeInProductAlias", Base("", R"(, "alias": "A\u001b[0m")"), "products[0].alias", "holds U+001B"},
        LoaderCase{"NonCharacterInAttribute", Base("", R"(, "attributes": [["PLM_ExternalID", "A\uFFFE"]])"),
                   "products[0].attributes[0][1]", "holds U+FFFE"},
        LoaderCase{"RawNonCharacterInUnit", Base(" \"units\": {\"length\": {\"name\": \"Millimeter\", \"symbol\": \"mm\xEF\xBF\xBF\"}},"),
                   "units.length.symbol", "holds U+FFFF"},
        LoaderCase{"BellInPublicationName", Base("", "", "", R"("publications": [{"name": "\u0007", "faces": [1]}])"),
                   "products[1].part.publications[0].name", "holds U+0007"},
        LoaderCase{"BellInParameterName",
                   Base("", "", "", R"("parameters": [{"name": "KLD_\u0007", "type": "LENGTH", "value": 1}])"),
                   "products[1].part.parameters[0].name", "holds U+0007"},
        LoaderCase{"BellInStringLiteral",
                   Base("", R"(, "literals": [{"name": "Note", "type": "String", "value": "a\u0007"}])"),
                   "products[0].literals[0].value", "holds U+0007"},
        LoaderCase{"BellInMaterialAlias", Base(R"( "materials": [{"id": "M", "alias": "Steel\u0007"}],)"),
                   "materials[0].alias", "holds U+0007"},
        LoaderCase{"BellInOccurrencePath", Base(R"( "occurrences": {"P.1\u0007": {"hidden": true}},)"), "occurrences",
                   "the occurrence path of entry 0 holds U+0007"}),
    [](const testing::TestParamInfo<LoaderCase>& info) { return std::string(info.param.name); });

TEST(ModelFile, TabsLineBreaksAndOtherCharactersLoad) {
  // In a raw string the backslashes reach the JSON reader. Tab, line feed and carriage return are
  // the only control characters below U+0020 that XML 1.0 admits. U+FFFD is the last character
  // before the refused U+FFFE, and U+D7FF and U+E000 enclose the surrogate range.
  std::string text = Base("", R"(, "alias": "A\tB\nC\rD \uFFFD \uD7FF \uE000 \uD83D\uDE00 caf\u00e9")");
  std::shared_ptr<zephost::Session> session = zephost::LoadModelText(text, "m.json");
  ASSERT_TRUE(session);
  // The result is UTF-8, and the two surrogate escapes must join into one character: D83D and DE00
  // give U+1F600, written as the four bytes F0 9F 98 80 and not as two sequences of three.
  EXPECT_EQ(*session->GetModel().products[0].alias,
            "A\tB\nC\rD \xEF\xBF\xBD \xED\x9F\xBF \xEE\x80\x80 \xF0\x9F\x98\x80 caf\xC3\xA9");
}

TEST(ModelFile, BaseOfTheErrorTableLoads) {
  // Every error case built on Base relies on this: if the unchanged text were refused, the cases
  // would no longer test their own fault.
  EXPECT_NO_THROW(zephost::LoadModelText(Base(), "m.json"));
  // The deepest tree allowed, one level less than the refused case, so the two together pin the
  // limit to 24.
  EXPECT_NO_THROW(zephost::LoadModelText(Base("", "", "", DeepFeatures(24)), "m.json"));
  // Nesting within the limit is read; the fault is then the content's.
  EXPECT_EQ(zeptest::Refusal([] { zephost::LoadModelText(Deep(60), "m.json"); }),
            "m.json: materials[0]: expected an object, found an array");
}

TEST(ModelFile, FileErrorsNameTheFile) {
  // For a file the path as given takes the place of the name that LoadModelText is handed by its
  // caller.
  std::string message = zeptest::Refusal([] { zephost::LoadModelFile("/nonexistent/dir/m.json"); });
  EXPECT_EQ(message.rfind("/nonexistent/dir/m.json: cannot open the file", 0), 0u) << message;
  // A directory exists and yet is no readable file; it too has to end in a ModelError and not in
  // an empty model or another exception.
  EXPECT_THROW(zephost::LoadModelFile(std::filesystem::temp_directory_path().string()), ModelError);
}

TEST(ModelFile, DemoFileIsTheDemoBuilderAndWritesBackUnchanged) {
  // Kept as raw text for the last comparison, which checks the writer character by character.
  std::string text = ReadFile(zeptest::DemoModelPath());
  std::shared_ptr<zephost::Session> session = zephost::LoadModelFile(zeptest::DemoModelPath());
  // The demo file's parts name their shapes' files besides; the builder's do not.
  zephost::Model model = session->GetModel();
  // The trailing slash belongs to the prefix, so that a neighbouring directory whose name merely
  // begins with "parts" would not match.
  const std::string parts = (std::filesystem::path(zeptest::DemoModelPath()).parent_path() / "parts/").string();
  for (zephost::ModelProduct& product : model.products)
    if (product.part && product.part->geometry) {
      // Loading turns the relative path of the file into one below the directory of the model
      // file, whatever the working directory is.
      EXPECT_EQ(product.part->geometry->rfind(parts, 0), 0u) << *product.part->geometry;
      // Once checked, the path is dropped from this copy so that the models can be compared as a
      // whole. The session keeps its own, which the save below writes out.
      product.part->geometry.reset();
    }
  // Compares every field, so a change to the demo file needs the same change in the demo builder,
  // and the other way round.
  EXPECT_EQ(model, zeptest::DemoBuilder().GetModel());
  // Written back with the geometry files' absolute paths.
  EXPECT_EQ(zephost::SaveModelText(*session), zeptest::ReplaceAll(text, "\"parts/", "\"" + parts));
}

// Every field the format has, with numbers that need all their digits.
ModelBuilder FullBuilder() {
  ModelBuilder b;
  // A name with quotes and a line break needs escaping in JSON. The empty symbol is a value that
  // was given and must not turn into a missing field, which the loader would refuse.
  b.DefaultUnits().Angle("Degree", "deg").Pressure("Mega \"Pascal\"\n", "");
  b.Product("Root").Attribute("revision", "B").Alias("The root").Withhold("KRNIAlias");
  // Sub is named here before it is defined, which works because references are checked when the
  // model is built. The numbers strain the format: 5e-324 is the smallest positive double, 1e300
  // is near the other end, -0.0 has a sign to lose, and 9007199254740993 is 2^53 + 1, which a
  // double already stores as 9007199254740992.
  b.Product("Root").Instance("S.1", "Sub").Placement({0.1, 1e-300, -0.0, 1e300, 123456789.123, -2.5, 1.0 / 3.0,
                                                      9007199254740993.0, 5e-324, 0, 0, 1});
  // A second instance of the same product with other properties; what is set here belongs to the
  // instance and not to Sub.
  b.Product("Root").Instance("S.2", "Sub").Hidden().Alias("second").Withhold("KRNIPLMIdentifierSet");
  // An attribute list that is given but empty, as opposed to one that is not given at all.
  b.Product("Sub").Attributes({}).Instance("P.1", "Part").Withhold("KRNIPLMNavInstance");
  // The drawing comes first on purpose: the index 0 in the next statement then means the drawing
  // and 1 the part, so a mix-up of the two would show. Version 0 is the lowest one allowed.
  b.Product("Part").Version(0).NoFeature().Representations({"KRNDrawing", "KRNPart"});
  b.Product("Part").RepresentationWithhold(0, "KRNIPrdRepInstance").RepresentationReferenceWithhold(1, "KRNIPLMComponent");
  // Product ids may hold characters beyond ASCII, given here as UTF-8 bytes. Each later call must
  // use the same bytes to reach this product.
  b.Product("Caf\xC3\xA9").Part().PartWithhold("KRNInit").PartWithhold("KRNIDescendants");
  // The empty name is set explicitly and has to stay apart from a feature that has no name.
  ModelBuilder::FeatureBuilder body = b.Product("Caf\xC3\xA9").Feature("K\xC3\xB6rper", "Body").Name("");
  // Child returns the new child, so the withheld views belong to Pad.1 and Sketch.1 lands below
  // it.
  body.Child("Pad.1", "Pad").Withhold("KRNIPad").Withhold("KRNIDescendants").Child("Sketch.1", "Sketch");
  // Starts from the body again, which makes Hole.1 a sibling of Pad.1 and not a child of the
  // sketch.
  body.Child("Hole.1", "Hole").Name("Hole \"1\"").Hidden();
  b.Product("Caf\xC3\xA9").Feature("Pad.2", "Pad");
  b.Product("Caf\xC3\xA9").Colour(0, 255, 7).Opacity(0).MainBody("K\xC3\xB6rper");
  // The smallest and largest int as face numbers. The minimum is written as a difference because
  // 2147483648 alone does not fit an int, and its negation would have a wider type. Feature,
  // Colour and Opacity then apply to this publication, not to the product.
  b.Product("Caf\xC3\xA9").Publication("Face \"1\"", 2, {-2147483647 - 1, 2147483647}).Feature("Hole.1").Colour(1, 2, 3).Opacity(255);
  // A publication with an empty list must come back as such.
  b.Product("Caf\xC3\xA9").Publication("Edges", 1, {});
  b.Product("Caf\xC3\xA9").Publication("Vertex", 0, {5});
  b.Product("Root").Instance("C.1", "Caf\xC3\xA9");
  // Published on the assembly but found through its instance C.1; Pad.2 is a feature of the
  // product behind that instance.
  b.Product("Root").AssemblyPublication("Deep", "C.1", 0, {9}).Feature("Pad.2").Opacity(1);
  // The empty path addresses the root occurrence. It takes an alias and withheld views, but the
  // loader refuses a placement for it.
  b.Occurrence("").Alias("top").Withhold("KRNIVisProperties");
  // The path joins instance ids with slashes, which is why an instance id cannot hold one. It
  // addresses the part below S.2 only, not the one below S.1, though both come from the same
  // instance in Sub. Hidden(false) states a value that is also different from saying nothing.
  b.Occurrence("S.2/P.1").Hidden(false).Placement(ModelBuilder::RotationZ(30, 1, 2, 3)).Withhold("KRNIAlias");
  return b;
}

TEST(ModelFile, RoundTripKeepsTheWholeModel) {
  // The loaded session is the one read back from the written text, so the check below looks at a
  // value that has been through the file format.
  std::shared_ptr<zephost::Session> loaded = zeptest::SaveAndLoad(FullBuilder()).loaded;
  // Bits, not only values: -0 stays negative.
  EXPECT_TRUE(std::signbit(loaded->GetModel().products[0].instances[0].placement[2]));
}

TEST(ModelFile, SaveReplacesTheFileAtomically) {
  // The process id keeps test processes that run at the same time out of each other's directories.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zep_plm_save_" + std::to_string(::getpid()));
  // A run that stopped halfway may have left files under a reused process id, and these would
  // upset the count of directory entries below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string path = (dir / "model.json").string();
  {
    // The inner block closes the stream, so the old content is on disk before the save has to
    // replace it.
    std::ofstream old(path);
    old << "old content";
  }
  std::shared_ptr<zephost::Session> session = FullBuilder().Build();
  zephost::SaveModelFile(*session, path);
  // Loading fails on any remainder of the old text, so this shows that the content was replaced
  // and not appended to or partly overwritten.
  EXPECT_EQ(zephost::LoadModelFile(path)->GetModel(), session->GetModel());
  // Exactly one entry: whatever helper file the save may use beside the target must be gone once
  // it has succeeded.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

  // The parent directory does not exist, so the save must throw and name the path it was given.
  // Returning quietly would let a caller believe that the model had been stored.
  try {
    zephost::SaveModelFile(*session, (dir / "missing" / "model.json").string());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing/model.json"), std::string::npos) << e.what();
  }
  // The failed save to another path must leave the earlier file as it was, still loading to the
  // same model.
  EXPECT_EQ(zephost::LoadModelFile(path)->GetModel(), session->GetModel());
  std::filesystem::remove_all(dir);
}

TEST(ModelFile, BuilderRefusesWhatTheLoaderRefuses) {
  ModelBuilder b;
  // Adding the instance is accepted although no such product exists; the product could still
  // follow. Only Build can tell that it never came.
  b.Product("A").Instance("I", "Missing");
  // The name given to Build takes the place of the file name, and the rest is the path and fault
  // text that the loader gives for an unknown product in "of". The whole message is compared here,
  // not just its start.
  EXPECT_EQ(zeptest::Refusal([&] { b.Build("built"); }), "built: products[0].instances[0].of: unknown product \"Missing\"");
}

}  // namespace
