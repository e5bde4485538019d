// Host services answered from the current session: editor and its path,
// resolution space, display attributes, units; and the value types.
#include <gtest/gtest.h>

#include "KRNKnowledge.h"
#include "ZEPTestModels.h"

namespace {

using zephost::ModelBuilder;

using zeptest::View;

TEST(Editor, PathHoldsRootProductThenRootOccurrence) {
  // Clears whatever session an earlier test may have left, since the current session is shared by
  // the whole process.
  zephost::SetCurrentSession(nullptr);
  EXPECT_EQ(KRNFrmEditor::GetCurrentEditor(), nullptr);
  EXPECT_FALSE(zephost::GetCurrentSession());

  zeptest::CurrentSession session(zeptest::DemoBuilder().Build());
  EXPECT_EQ(zephost::GetCurrentSession(), session.Get());
  KRNFrmEditor* editor = KRNFrmEditor::GetCurrentEditor();
  ASSERT_NE(editor, nullptr);
  KRNPathElement path = editor->GetUIActiveObject();
  ASSERT_EQ(path.GetSize(), 2);
  KRNBaseUnknown* root = session->GetRoot();
  KRNBaseUnknown* occurrence = session->GetRootOccurrence();

  path.InitToTopElement();
  EXPECT_EQ(path.NextChildElement(), root);
  EXPECT_EQ(path.NextChildElement(), occurrence);
  EXPECT_EQ(path.NextChildElement(), nullptr);
  // Asking again past the end must keep giving null rather than start over.
  EXPECT_EQ(path.NextChildElement(), nullptr);
  path.InitToLeafElement();
  EXPECT_EQ(path.NextFatherElement(), occurrence);
  EXPECT_EQ(path.NextFatherElement(), root);
  EXPECT_EQ(path.NextFatherElement(), nullptr);
  // The lookup goes by interface, not by position: the product and the occurrence are each found
  // through an interface they offer, and one that neither offers gives null.
  EXPECT_EQ(path.FindElement(KRNIPLMProducts::ClassId()), root);
  EXPECT_EQ(path.FindElement(KRNIPLMNavOccurrence::ClassId()), occurrence);
  EXPECT_EQ(path.FindElement(KRNIParmDictionary::ClassId()), nullptr);
  EXPECT_EQ(zephost::GetRootProduct(*session).Get(), View<KRNIPrdObject>(root).Get());
}

// A withheld view leaves the element in the path, so the size is still 2 while the lookup gives
// null. A path of full length therefore does not promise that its occurrence can be found.
TEST(Editor, RootOccurrenceCanWithholdItsView) {
  ModelBuilder b = zeptest::DemoBuilder();
  b.Occurrence("").Withhold("KRNIPLMNavOccurrence");
  zeptest::CurrentSession session(b.Build());
  KRNPathElement path = KRNFrmEditor::GetCurrentEditor()->GetUIActiveObject();
  EXPECT_EQ(path.GetSize(), 2);
  EXPECT_EQ(path.FindElement(KRNIPLMNavOccurrence::ClassId()), nullptr);
}

TEST(ResolutionSpace, OnlyWhileASessionIsOpen) {
  zephost::SetCurrentSession(nullptr);
  // A pointer that is not null, and is never followed, shows that the failing call itself sets the
  // output to null.
  KRNIPLMSpace* space = reinterpret_cast<KRNIPLMSpace*>(1);
  EXPECT_TRUE(FAILED(KRNPLMSpaceServices::GetResolutionSpace(0, KRNPLMSpaceServices::Krn3DSpace, space)));
  EXPECT_EQ(space, nullptr);
  zeptest::CurrentSession session(zeptest::DemoBuilder().Build());
  ASSERT_EQ(KRNPLMSpaceServices::GetResolutionSpace(0, KRNPLMSpaceServices::Krn3DSpace, space), S_OK);
  ASSERT_NE(space, nullptr);
  // The space comes with a reference that the caller must give back.
  space->Release();
}

TEST(DisplayAttributes, InModelOrderWithValues) {
  ModelBuilder b = zeptest::DemoBuilder();
  // The list is neither sorted nor merged by case: "revision" comes before "PLM_ExternalID", and
  // "Revision" stays a separate attribute with its own value.
  b.Product("Plate").Attributes({{"revision", "C"}, {"PLM_ExternalID", "Plate"}, {"Revision", "x"}});
  b.Product("Pin").Attributes({});
  std::shared_ptr<zephost::Session> session = b.Build();
  struct Case {
    const char* product;
    std::vector<std::pair<std::string, std::string>> attributes;
  } cases[] = {
      {"Bracket_Assy", {{"PLM_ExternalID", "Bracket_Assy"}, {"revision", "A"}}},
      {"Plate", {{"revision", "C"}, {"PLM_ExternalID", "Plate"}, {"Revision", "x"}}},
      {"Leaf", {{"PLM_ExternalID", "Leaf"}}},
      {"Pin", {}},
  };
  for (const Case& c : cases) {
    KRNICkeObject_var object = View<KRNICkeObject>(session->FindProduct(c.product));
    ASSERT_TRUE(object) << c.product;
    KRNListValKRNAttributeInfos listed;
    // A product without attributes, such as Pin, is a success with an empty list, not a failure.
    ASSERT_EQ(KRNCkePLMNavPublicServices::ListFilteredAttributesFromMaskAndObject(object, 5, listed), S_OK);
    std::vector<std::pair<std::string, std::string>> got;
    for (const KRNAttributeInfos& info : listed) {
      KRNUnicodeString value;
      // Each listed name is passed back to the reading service, so the two services must agree on
      // names and their case.
      EXPECT_EQ(KRNCkeObjectAttrReadServices::GetValueAsString(object, info.Name(), value), S_OK);
      got.emplace_back(info.Name().Str(), value.Str());
    }
    EXPECT_EQ(got, c.attributes) << c.product;
  }
  KRNICkeObject_var root = View<KRNICkeObject>(session->GetRoot());
  KRNUnicodeString value;
  // An unknown name fails, which keeps it apart from an attribute whose value is empty.
  EXPECT_TRUE(FAILED(KRNCkeObjectAttrReadServices::GetValueAsString(root, "missing", value)));
}

// Has the right interface but belongs to no session, so the services cannot judge an object by its
// type alone.
class Stranger : public KRNICkeObject {};

TEST(DisplayAttributes, RefusedForObjectsOfNoSession) {
  KRNICkeObject_var stranger = KRNICkeObject_var::Adopt(new Stranger());
  KRNListValKRNAttributeInfos listed;
  EXPECT_TRUE(FAILED(KRNCkePLMNavPublicServices::ListFilteredAttributesFromMaskAndObject(stranger, 5, listed)));
  EXPECT_TRUE(FAILED(KRNCkePLMNavPublicServices::ListFilteredAttributesFromMaskAndObject(nullptr, 5, listed)));
  KRNUnicodeString value;
  EXPECT_TRUE(FAILED(KRNCkeObjectAttrReadServices::GetValueAsString(stranger, "PLM_ExternalID", value)));
  EXPECT_TRUE(listed.IsEmpty());

  // An object whose session has gone is no session object any more.
  std::shared_ptr<zephost::Session> session = zeptest::DemoBuilder().Build();
  // The view is taken while the session still exists and kept beyond it, so the service has to
  // notice that the owner is gone instead of reaching into it.
  KRNICkeObject_var orphan = View<KRNICkeObject>(session->GetRoot());
  session.reset();
  EXPECT_TRUE(FAILED(KRNCkePLMNavPublicServices::ListFilteredAttributesFromMaskAndObject(orphan, 5, listed)));
}

// Name and symbol of the unit of each magnitude; "-" for no magnitude.
std::vector<std::string> Units(const KRNIParmDictionary_var& dictionary) {
  // A magnitude that is found must also have a unit, since the unit is used here without a check.
  // One that is not found gives a row such as "MASS -".
  std::vector<std::string> rows;
  for (const char* name : {"LENGTH", "DENSITY", "PRESSURE", "TEMPRTRE", "ANGLE", "MASS"}) {
    KRNICkeMagnitude_var magnitude = dictionary->FindMagnitude(name);
    if (!magnitude) {
      rows.push_back(std::string(name) + " -");
      continue;
    }
    EXPECT_EQ(magnitude->Name(), name);
    KRNICkeUnit_var unit = magnitude->CurrentUnit();
    rows.push_back(std::string(name) + " " + unit->Name().Str() + " [" + unit->Symbol().Str() + "]");
  }
  return rows;
}

TEST(Dictionary, UnitsOfTheCurrentSession) {
  zephost::SetCurrentSession(nullptr);
  // Units belong to the session, so without one there is no dictionary at all.
  EXPECT_FALSE(KRNCkeGlobalFunctions::GetParmDictionary());
  {
    zeptest::CurrentSession session(zeptest::DemoBuilder().Build());
    KRNIParmDictionary_var dictionary = KRNCkeGlobalFunctions::GetParmDictionary();
    ASSERT_TRUE(dictionary);
    KRNICkeMagnitude_var length(dictionary->GetLengthType());
    ASSERT_TRUE(length);
    EXPECT_EQ(length->Name(), "LENGTH");
    EXPECT_EQ(length->CurrentUnit()->Name(), "Millimeter");
    EXPECT_EQ(length->CurrentUnit()->Symbol(), "mm");
    EXPECT_EQ(Units(dictionary), (std::vector<std::string>{"LENGTH Millimeter [mm]",
                                                          "DENSITY Kilogram per cubic meter [kg_m3]",
                                                          "PRESSURE Pascal [Pa]", "TEMPRTRE Kelvin [Kdeg]",
                                                          "ANGLE Degree [deg]", "MASS -"}));
  }
  {
    ModelBuilder b;
    b.Product("P").Part();
    b.Angle("Degree", "deg").Density("Gram per cubic centimetre", "");
    zeptest::CurrentSession session(b.Build());
    KRNIParmDictionary_var dictionary = KRNCkeGlobalFunctions::GetParmDictionary();
    KRNICkeMagnitude_var length(dictionary->GetLengthType());
    ASSERT_TRUE(length);  // the type is there, without a unit
    EXPECT_FALSE(length->CurrentUnit());
    // The lookup by name finds only magnitudes that have a unit, so it gives null for the length
    // although GetLengthType still returns its type. Code that needs the length unit must check
    // for null on both ways.
    EXPECT_FALSE(dictionary->FindMagnitude("LENGTH"));
    EXPECT_FALSE(dictionary->FindMagnitude("PRESSURE"));
    // A unit may have an empty symbol and still counts as given.
    EXPECT_EQ(dictionary->FindMagnitude("DENSITY")->CurrentUnit()->Symbol(), "");
    EXPECT_EQ(dictionary->FindMagnitude("ANGLE")->CurrentUnit()->Name(), "Degree");
  }
}

// Each forbidden or control character, 0x7F included, becomes one underscore, so "line\nfeed\x01"
// gives "line_feed_". A name made only of dots becomes a single underscore, while dots beside
// other characters stay. Bytes from 0x80 up are kept, so UTF-8 text survives and must not be
// mistaken for control characters where char is signed.
TEST(ValidateFileName, RewritesInPlace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Bracket_Assy", "Bracket_Assy"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there\x7F", "tab_here_"},
      {"line\nfeed\x01", "line_feed_"},
      {".", "_"},
      {"...", "_"},
      {".hidden", ".hidden"},
      {"a.b.", "a.b."},
      {"", ""},
      {"with space", "with space"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    KRNUnicodeString text(c.in);
    EXPECT_EQ(PLMBatchInfraServices::ValidateFileName(text, 0), S_OK);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(Transformation, CoefficientsAndComposition) {
  // The twelve numbers are the images of the X, Y and Z axes, three each, followed by the
  // translation. Here X goes to (0, 1, 0), Y to (-1, 0, 0), Z stays, and the origin moves to (10,
  // 0, 0).
  double turn[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 0, 0};  // X -> Y, then moved along X
  KRNMathTransformation t(turn);
  double out[12] = {};
  t.GetCoefficients(out, 12);
  EXPECT_TRUE(std::equal(out, out + 12, turn));
  EXPECT_FALSE(t.IsIdentity());
  EXPECT_TRUE(KRNMathTransformation().IsIdentity());

  double shift[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
  // The right factor is applied first: the shift (1, 2, 3) is turned into (-2, 1, 3), and adding
  // (10, 0, 0) gives (8, 1, 3). The other order would give (11, 2, 3).
  KRNMathTransformation composed = t * KRNMathTransformation(shift);
  composed.GetCoefficients(out, 12);
  const double expected[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 10 - 2, 1, 3};
  EXPECT_TRUE(std::equal(out, out + 12, expected));
  EXPECT_TRUE((zephost::Inverse(t) * t).IsIdentity());

  KRNMathTransformation partial;
  double three[3] = {7, 8, 9};
  // Setting three numbers replaces only the first axis; the rest keeps the identity it started
  // with, so out[4] is still 1.
  partial.SetCoefficients(three, 3);
  partial.GetCoefficients(out, 12);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(out[4], 1);
}

TEST(VisProperties, ColourAndOpacityOnlyWhenGiven) {
  KRNVisPropertiesValues values;
  unsigned int r = 9, g = 9, b = 9, a = 9;
  // The getters return nonzero until a value has been set, so callers must check the result before
  // using the outputs.
  EXPECT_NE(values.GetColor(r, g, b), 0);
  EXPECT_NE(values.GetOpacity(a), 0);
  values.SetColor(10, 20, 300);
  values.SetOpacity(128);
  EXPECT_EQ(values.GetColor(r, g, b), 0);
  // 300 is limited to 255; cut to a byte it would have become 44.
  EXPECT_EQ(b, 255u);
  EXPECT_EQ(values.GetOpacity(a), 0);
  EXPECT_EQ(a, 128u);
  // Starts at a value that is never set, so the 1 can only come from the getter.
  int show = -1;
  values.SetShowAttr(1);
  values.GetShowAttr(show);
  EXPECT_EQ(show, 1);
}

}  // namespace
