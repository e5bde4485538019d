// Knowledgeware of the session: parameter values as the host renders and
// reads them, relative names, literals of the editor's root, relations,
// the update of parts and products; the geometry the parameters shape:
// cells within scopes, bodies and their results, paths; model files.
#include <gtest/gtest.h>

#include <cmath>

#include "KRNAssemblyUpdate.h"
#include "KRNGeometry.h"
#include "KRNKnowledge.h"
#include "ZEPKioExportUtils.h"
#include "ZEPTestModels.h"

namespace {

using zephost::ModelBuilder;
using zephost::Session;

// The parameters of a part, by name.
KRNICkeParm_var Parameter(const Session& session, const std::string& product, const std::string& name) {
  // Looks the parameter up by its name alone, wherever it sits in the part's tree. The first match
  // suffices because a model with two parameters of one name in a part is refused on loading.
  KRNIPrdObject_var prd(session.FindProduct(product));
  KRNIDescendants_var descendants(ZEPKioExportUtils::GetPart(prd));
  KRNListValKRNBaseUnknown_var all;
  // A product without a part leaves the handle null; the list then stays empty and the caller gets
  // a null handle instead of a crash.
  if (descendants) descendants->GetAllChildren("KRNICkeParm", all);
  for (const KRNBaseUnknown_var& item : all) {
    // The conversion asks the item for its parameter view, and a null answer is skipped before
    // Name() is called.
    KRNICkeParm_var parameter(item);
    if (parameter && parameter->Name() == name.c_str()) return parameter;
  }
  // A null handle means not found. Tests that dereference the result at once rely on the name
  // being in the model.
  return KRNICkeParm_var();
}

// Goes from the product's name to the part behind it; the tests use the result as the object to
// update and as the top of the feature tree.
KRNISpecObject_var PartOf(const Session& session, const std::string& product) {
  KRNIPrdObject_var prd(session.FindProduct(product));
  return ZEPKioExportUtils::GetPart(prd);
}

// The feature of that display name in a part's tree.
KRNBaseUnknown_var Feature(const Session& session, const std::string& product, const std::string& name) {
  // Unlike the lookup of parameters, this one needs a product that has a part, since the handle is
  // used without a test.
  KRNIDescendants_var descendants(PartOf(session, product));
  KRNListValKRNBaseUnknown_var all;
  descendants->GetAllChildren("KRNISpecObject", all);
  for (const KRNBaseUnknown_var& item : all)
    if (KRNISpecObject_var(item)->GetDisplayName() == name.c_str()) return item;
  // Null when no feature has that name; a view taken from it is then null too, so a misspelt name
  // can look like a feature that lacks the view.
  return KRNBaseUnknown_var();
}

// Joins the tags with single spaces in list order, so one string comparison checks content, order
// and count together. An empty list gives an empty string.
std::string Tags(const KRNListValKRNBaseUnknown_var& cells) {
  std::string text;
  for (const KRNBaseUnknown_var& item : cells) {
    KRNCell_var cell(item);
    if (!text.empty()) text += ' ';
    // An item that is no cell becomes a question mark, which shows up in the failure message where
    // a null dereference would end the run.
    text += cell ? std::to_string(cell->GetPersistentTag()) : "?";
  }
  return text;
}

// The counterpart of Tags for parameters: names in list order, with a question mark for an item
// that has no parameter view.
std::string Names(const KRNListValKRNBaseUnknown_var& parameters) {
  std::string text;
  for (const KRNBaseUnknown_var& item : parameters) {
    if (!text.empty()) text += ' ';
    KRNICkeParm_var parameter(item);
    text += parameter ? parameter->Name().Str() : "?";
  }
  return text;
}

// Drives Valuate through a table of texts. A text that cannot be read for the type gives
// E_INVALIDARG, a readable value outside the bounds gives E_FAIL, and after either the old value
// is still shown.
TEST(Knowledge, ValuesReadFromTextsInTheCurrentOrAnotherUnit) {
  ModelBuilder b;
  // Lengths are shown in millimetres and angles in degrees, so 2.5cm and a bare 25 both end as 25.
  b.DefaultUnits().Angle("Degree", "deg");
  ModelBuilder::FeatureBuilder pad = b.Product("P").Feature("Pad.1", "Pad");
  // Starting at 10 with bounds 2 to 50, 60mm and 1mm are refused, and so is -0.5e1mm, which reads
  // as -5.
  pad.Parameter("L", "LENGTH", 10).Min(2).Max(50);
  pad.Parameter("A", "ANGLE", 30);
  // There is an upper bound and no lower one, which is why -2 is accepted while 11 fails.
  pad.Parameter("I", "Integer", 3).Max(10);
  pad.Parameter("R", "Real", 2.5);
  pad.Parameter("B", "Boolean");
  pad.Parameter("S", "String").Text("x");
  std::shared_ptr<Session> session = b.Build();
  struct Case {
    const char* parameter;
    const char* text;
    // Tells the two refusals apart: 11 for the integer is readable but above 10, so E_FAIL;
    // 99999999999 does not fit 32 bits, so E_INVALIDARG.
    HRESULT status;
    const char* shown;  // afterwards
  } cases[] = {
      {"L", "25mm", S_OK, "25"},       {"L", "2.5cm", S_OK, "25"},     {"L", "25", S_OK, "25"},
      {"L", "0.04m", S_OK, "40"},      {"L", "1in", S_OK, "25.4"},     {"L", "-0.5e1mm", E_FAIL, "10"},
      {"L", "60mm", E_FAIL, "10"},     {"L", "1mm", E_FAIL, "10"},     {"L", "garbage", E_INVALIDARG, "10"},
      {"L", "25 mm", E_INVALIDARG, "10"}, {"L", "25deg", E_INVALIDARG, "10"}, {"L", "", E_INVALIDARG, "10"},
      {"L", "25mmmm", E_INVALIDARG, "10"}, {"L", "infmm", E_INVALIDARG, "10"}, {"L", "1e400", E_INVALIDARG, "10"},
      {"A", "45deg", S_OK, "45"},     {"A", "45", S_OK, "45"},      {"A", "2mm", E_INVALIDARG, "30"},
      {"I", "7", S_OK, "7"},             {"I", "-2", S_OK, "-2"},         {"I", "11", E_FAIL, "3"},
      {"I", "2.5", E_INVALIDARG, "3"},   {"I", "3mm", E_INVALIDARG, "3"}, {"I", "99999999999", E_INVALIDARG, "3"},
      {"R", "0.125", S_OK, "0.125"},     {"R", "2.5mm", E_INVALIDARG, "2.5"},
      {"B", "true", S_OK, "true"},       {"B", "yes", E_INVALIDARG, "false"},
      {"S", "any text", S_OK, "any text"},
  };
  for (const Case& c : cases) {
    // A new session per row starts from the built values again. With a shared one, a refused text
    // would show what the row before had set, not 10, 30 or 3.
    std::shared_ptr<Session> fresh = b.Build();
    KRNICkeParm_var parameter = Parameter(*fresh, "P", c.parameter);
    // Stops the test on a misspelt name, since the next lines dereference the handle.
    ASSERT_TRUE(parameter) << c.parameter;
    EXPECT_EQ(parameter->Valuate(c.text), c.status) << c.parameter << " " << c.text;
    EXPECT_EQ(parameter->Show(), c.shown) << c.parameter << " " << c.text;
  }
  // Angles convert too.
  KRNICkeParm_var angle = Parameter(*session, "P", "A");
  // The unit in the text differs from the current one, so the value is converted: 0.5 times 180 /
  // pi is about 28.648 degrees.
  ASSERT_EQ(angle->Valuate("0.5rad"), S_OK);
  // Compared as a number with a tolerance, because the last digits depend on rounding; the shown
  // text must still carry enough digits to agree within 1e-12.
  EXPECT_NEAR(std::stod(angle->Show().Str()), 28.64788975654116, 1e-12);
}

// Checks type name, shown text and unit for six parameters, then how a length behaves when the
// session has no current unit.
TEST(Knowledge, TypesUnitsAndShownValues) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  struct Case {
    const char* name;
    const char* type;
    const char* shown;
    // A null entry also sets the expectation that the type has no magnitude view, as for Integer,
    // Real, Boolean and String.
    const char* unit;  // null: no magnitude
  } cases[] = {
      {"KLD_Thickness", "LENGTH", "10", "mm"}, {"KLD_Angle", "ANGLE", "30", "deg"},
      {"KLD_HoleCount", "Integer", "4", nullptr}, {"KLD_Ratio", "Real", "2.5", nullptr},
      {"KLD_Through", "Boolean", "false", nullptr}, {"PLT_Note", "String", "deburr", nullptr},
  };
  for (const Case& c : cases) {
    KRNICkeParm_var parameter = Parameter(*session, "Plate", c.name);
    ASSERT_TRUE(parameter) << c.name;
    KRNICkeType_var type = parameter->Type();
    ASSERT_TRUE(type) << c.name;
    EXPECT_EQ(type->Name(), c.type);
    EXPECT_EQ(parameter->Show(), c.shown);
    // The same type object is asked for its magnitude view; the handle is null when the type has
    // no unit.
    KRNICkeMagnitude_var magnitude(type);
    // Compares both directions, so a missing magnitude on a length and an unexpected one on an
    // integer both fail.
    EXPECT_EQ(static_cast<bool>(magnitude), c.unit != nullptr) << c.name;
    if (magnitude) {
      EXPECT_EQ(magnitude->CurrentUnit()->Symbol(), c.unit);
    }
  }

  // Without a current unit a magnitude shows the bare number and reads no symbol.
  ModelBuilder b;
  // DefaultUnits is not called on this builder, and that is what leaves the length without a
  // current unit.
  b.Product("P").PartParameter("L", "LENGTH", 20);
  std::shared_ptr<Session> bare = b.Build();
  KRNICkeParm_var length = Parameter(*bare, "P", "L");
  EXPECT_EQ(length->Show(), "20");
  EXPECT_FALSE(KRNICkeMagnitude_var(length->Type())->CurrentUnit());
  // Without a current unit even millimetres are refused as unreadable, while the bare number in
  // the next step is taken as it is.
  EXPECT_EQ(length->Valuate("3mm"), E_INVALIDARG);
  EXPECT_EQ(length->Valuate("3"), S_OK);
  EXPECT_EQ(length->Show(), "3");
}

// Shows that parameters can be listed from any level of the tree and that they answer as tree
// members with a name, a type and a father.
TEST(Knowledge, ParametersAreMembersOfTheTreeBelowTheirFeature) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  KRNListValKRNBaseUnknown_var all;
  // Asked of the part, the list runs through the features below it and gathers their parameters in
  // tree order.
  KRNIDescendants_var(PartOf(*session, "Plate"))->GetAllChildren("KRNICkeParm", all);
  EXPECT_EQ(Names(all),
            "KLD_Thickness KLD_Width KLD_PocketDepth KLD_Angle KLD_HoleCount KLD_Ratio KLD_Through Depth_KLD_Offset "
            "PLT_Note");
  KRNISpecObject_var depth(Parameter(*session, "Plate", "KLD_PocketDepth"));
  EXPECT_EQ(depth->GetDisplayName(), "KLD_PocketDepth");
  EXPECT_EQ(depth->GetType(), "Parameter");
  // The father is the feature that carries the parameter, here the pocket, and not the part.
  EXPECT_EQ(depth->GetFather()->GetDisplayName(), "Pocket.1");
  // Below a feature, not below the part only.
  KRNListValKRNBaseUnknown_var belowPad;
  // The same call on a feature narrows the list to what lies below it, so the pocket's and the
  // part's own parameters drop out.
  KRNIDescendants_var(Feature(*session, "Plate", "Pad.1"))->GetAllChildren("KRNICkeParm", belowPad);
  EXPECT_EQ(Names(belowPad), "KLD_Thickness KLD_Width");
  // The part feature's own ones come first.
  KRNListValKRNBaseUnknown_var leaf;
  KRNIDescendants_var(PartOf(*session, "Leaf"))->GetAllChildren("KRNICkeParm", leaf);
  EXPECT_EQ(Names(leaf), "KLD_Grade KLD_LeafThickness KLD_HoleDiameter");
  // These lists count from 1, so leaf[1] is KLD_Grade, whose father is the part itself because no
  // feature carries it.
  EXPECT_EQ(KRNISpecObject_var(leaf[1])->GetFather(), PartOf(*session, "Leaf"));
  // A parameter that withholds the view is not listed.
  ModelBuilder b = zeptest::DemoBuilder();
  // Changes the model data before Build. This array counts from 0, so parameters[0] is the
  // KLD_Grade that the list above had at position 1.
  b.Product("Leaf").Data().part->parameters[0].withhold.push_back("KRNICkeParm");
  std::shared_ptr<Session> withheld = b.Build();
  KRNListValKRNBaseUnknown_var rest;
  KRNIDescendants_var(PartOf(*withheld, "Leaf"))->GetAllChildren("KRNICkeParm", rest);
  EXPECT_EQ(Names(rest), "KLD_LeafThickness KLD_HoleDiameter");
}

// A relative name starts at the product that owns the parameter, goes down through the features
// and joins the steps with backslashes.
TEST(Knowledge, RelativeNamesArePathsFromTheProductWhateverTheRoot) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  KRNBaseUnknown_var plate(static_cast<KRNIPrdObject*>(session->FindProduct("Plate")));
  KRNBaseUnknown_var root(static_cast<KRNIPrdObject*>(session->GetRoot()));
  KRNICkeParm_var thickness = Parameter(*session, "Plate", "KLD_Thickness");
  // The owning product, the session's root and a null handle must give the same name, so the
  // argument has no influence on it.
  for (const KRNBaseUnknown_var& from : {plate, root, KRNBaseUnknown_var()})
    EXPECT_EQ(thickness->RelativeName(from), "Plate\\PartBody\\Pad.1\\KLD_Thickness");
  // A parameter of the part itself has no feature in its path, and asking from another product
  // does not change where the path starts.
  EXPECT_EQ(Parameter(*session, "Leaf", "KLD_Grade")->RelativeName(plate), "Leaf\\KLD_Grade");

  KRNListValKRNBaseUnknown_var literals;
  KRNIParmLiterals_var(root)->ListLiterals(literals);
  // The count is asserted first because positions 2 and 3 are read below.
  ASSERT_EQ(literals.Size(), 5);
  // A literal that belongs to the product is named by the product and itself, with no part or
  // feature between.
  EXPECT_EQ(KRNICkeParm_var(literals[2])->RelativeName(root), "Bracket_Assy\\KLD_BoltCount");
  // A published part parameter is that parameter.
  EXPECT_EQ(KRNICkeParm_var(literals[3]), thickness);
}

// Covers how the editor finds its root without being given one, and which literals that root then
// publishes.
TEST(Knowledge, TheEditorRootPublishesItsLiteralsInOrder) {
  // The editor context receives no session as an argument, so the session has to be made the
  // current one before the context is used.
  zeptest::CurrentSession session(zeptest::DemoBuilder().Build());
  KRNEditorContext context{KRNIParmPublisher_var()};
  // Setting a null publisher makes the context take the root product of the current session, as
  // the comparison with GetRootProduct shows.
  context.SetRoot(KRNIParmPublisher_var());
  KRNIParmPublisher_var root = context.GetRoot();
  ASSERT_TRUE(root);
  EXPECT_EQ(KRNIPrdObject_var(root), zephost::GetRootProduct(*session));
  KRNListValKRNBaseUnknown_var literals;
  context.GetLiterals(literals);
  // Own literals and published part parameters come in one list in the order of the model:
  // KLD_Thickness belongs to Plate and still stands third.
  EXPECT_EQ(Names(literals), "Bracket_KLD_Gap KLD_BoltCount KLD_Thickness KLD_Locked Assembly_Note");
  EXPECT_EQ(KRNICkeParm_var(literals[1])->Show(), "1.5");
  // A literal that no relation uses gives a null pointer, not an empty list, so callers must test
  // before they read.
  EXPECT_EQ(KRNICkeParm_var(literals[1])->Impacts(1), nullptr);

  // Any product publishes: a sub-assembly its own; a part none.
  KRNListValKRNBaseUnknown_var hinge, pin;
  KRNIParmLiterals_var(session->FindProduct("Hinge_Assy"))->ListLiterals(hinge);
  // Pin does have the view for listing literals; it just has none to list.
  KRNIParmLiterals_var(session->FindProduct("Pin"))->ListLiterals(pin);
  EXPECT_EQ(Names(hinge), "KLD_HingeAngle");
  EXPECT_EQ(pin.Size(), 0);

  // A root that is no publisher: no editor root, no literals.
  ModelBuilder b = zeptest::DemoBuilder();
  b.Product("Bracket_Assy").Withhold("KRNIParmPublisher");
  // This session becomes the current one while the first is still in scope, so the new context
  // meets the root that withholds the publisher view.
  zeptest::CurrentSession withheld(b.Build());
  KRNEditorContext none{KRNIParmPublisher_var()};
  none.SetRoot(KRNIParmPublisher_var());
  EXPECT_FALSE(none.GetRoot());
}

// Looks from a parameter to the relations that take it as input, and from there to their outputs
// and their activity.
TEST(Knowledge, RelationsThatAParameterImpacts) {
  ModelBuilder b = zeptest::DemoBuilder();
  // Adds a relation beside the one the demo model has. It is created inactive, yet it is listed
  // below, so activity does not filter the list.
  b.Product("Plate").Relation({"KLD_Width", "KLD_Thickness"}, {"KLD_Ratio", "KLD_HoleCount"}, 0.1, false);
  // Applies to the relation just added, which is why the second one below has no activable view.
  b.Product("Plate").RelationWithhold("KRNIKweActivable");
  std::shared_ptr<Session> session = b.Build();
  KRNICkeParm_var thickness = Parameter(*session, "Plate", "KLD_Thickness");
  // The returned list belongs to the caller, hence the unique_ptr; the pointer can also be null.
  std::unique_ptr<KRNListValKRNBaseUnknown_var> relations(thickness->Impacts(1));
  ASSERT_TRUE(relations);
  // Thickness feeds both the demo's relation and the added one, in that order.
  ASSERT_EQ(relations->Size(), 2);
  KRNICkeRelation_var first((*relations)[1]);
  EXPECT_EQ(Names(*first->Out()), "KLD_PocketDepth");
  EXPECT_EQ(KRNIKweActivable_var(first)->IsActivated(), 1);
  KRNICkeRelation_var second((*relations)[2]);
  EXPECT_EQ(Names(*second->Out()), "KLD_Ratio KLD_HoleCount");
  EXPECT_FALSE(KRNIKweActivable_var(second));
  // Width is an input of the added relation alone, so one entry is expected.
  std::unique_ptr<KRNListValKRNBaseUnknown_var> width(Parameter(*session, "Plate", "KLD_Width")->Impacts(0));
  ASSERT_TRUE(width);
  EXPECT_EQ(width->Size(), 1);
  EXPECT_EQ(Parameter(*session, "Plate", "KLD_Angle")->Impacts(1), nullptr);
}

// Follows a part from a changed value through its update, then goes through the ways an update can
// fail and what state each leaves.
TEST(Knowledge, PartUpdateComputesRelationsAndChecksBounds) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  KRNISpecObject_var part = PartOf(*session, "Plate");
  KRNICkeParm_var thickness = Parameter(*session, "Plate", "KLD_Thickness");
  EXPECT_TRUE(part->IsUpToDate(KRNBaseUnknown_var()));
  // Writing the value it already has does not count as a change, so the part stays up to date.
  ASSERT_EQ(thickness->Valuate("10mm"), S_OK);  // the same value
  EXPECT_TRUE(part->IsUpToDate(KRNBaseUnknown_var()));
  ASSERT_EQ(thickness->Valuate("3cm"), S_OK);
  EXPECT_FALSE(part->IsUpToDate(KRNBaseUnknown_var()));
  // A change marks the part that owns the parameter; other parts keep their state.
  EXPECT_TRUE(PartOf(*session, "Pin")->IsUpToDate(KRNBaseUnknown_var()));
  EXPECT_EQ(Parameter(*session, "Plate", "KLD_PocketDepth")->Show(), "5");  // computed on update only
  // Zero means the update succeeded. The relation halves the thickness, so 30 gives the pocket
  // depth of 15 checked below.
  EXPECT_EQ(part->Update(KRNBaseUnknown_var()), 0);
  EXPECT_TRUE(part->IsUpToDate(KRNBaseUnknown_var()));
  EXPECT_EQ(Parameter(*session, "Plate", "KLD_PocketDepth")->Show(), "15");
  // The value is the session's: a saved model holds it.
  EXPECT_NE(zephost::SaveModelText(*session).find(R"({"name": "KLD_Thickness", "type": "LENGTH", "value": 30,)"),
            std::string::npos);

  // Failures: the model's update fault, or a relation driving a value out
  // of its bounds.
  struct Case {
    // An empty string stands for no fault; the outcome then depends on the relation alone.
    const char* fault;
    double scale;
    bool active;
    int result;  // -1: raises
  } cases[] = {{"", 2, true, -1}, {"", 2, false, 0}, {"fails", 0.5, true, 1}, {"raises", 0.5, true, -1}};
  // With In at 30, a scale of 2 gives 60, above the maximum of 50, and raises; switched off, the
  // same relation is not computed and the update returns 0. The two fault rows use 0.5, giving 15,
  // so the fault alone decides their result.
  for (const Case& c : cases) {
    ModelBuilder b;
    b.DefaultUnits();
    b.Product("P").Feature("Pad.1", "Pad").Parameter("In", "LENGTH", 1);
    b.Product("P").Feature("Pocket.1", "Pocket").Parameter("Out", "LENGTH", 1).Max(50);
    b.Product("P").Relation({"In"}, {"Out"}, c.scale, c.active);
    if (*c.fault) b.Product("P").PartUpdate(c.fault);
    std::shared_ptr<Session> s = b.Build();
    KRNISpecObject_var p = PartOf(*s, "P");
    ASSERT_EQ(Parameter(*s, "P", "In")->Valuate("30"), S_OK);
    // A raising update returns no value to compare, so -1 in the table selects the check for the
    // exception instead.
    if (c.result < 0) {
      EXPECT_THROW(p->Update(KRNBaseUnknown_var()), KRNError) << c.fault << " " << c.scale;
    } else {
      EXPECT_EQ(p->Update(KRNBaseUnknown_var()), c.result) << c.fault;
    }
    // A part is up to date only after a result of 0; after a failure or an exception it still
    // counts as changed.
    EXPECT_EQ(p->IsUpToDate(KRNBaseUnknown_var()), c.result == 0) << c.fault << " " << c.scale;
  }
  // A value the output's type cannot hold is never written.
  ModelBuilder b;
  b.Product("P").PartParameter("In", "Real", 1);
  b.Product("P").PartParameter("Count", "Integer", 1);
  b.Product("P").Relation({"In"}, {"Count"});
  std::shared_ptr<Session> s = b.Build();
  // The Real input has no bounds and accepts 1e12, far beyond 32 bits, so the refusal has to come
  // from the update when it reaches the Integer output.
  ASSERT_EQ(Parameter(*s, "P", "In")->Valuate("1e12"), S_OK);
  EXPECT_THROW(PartOf(*s, "P")->Update(KRNBaseUnknown_var()), KRNError);
  EXPECT_EQ(Parameter(*s, "P", "Count")->Show(), "1");
  // Loading demands a whole number of 32 bits for an Integer, so a session that had stored the
  // oversized result could not be read back.
  EXPECT_NO_THROW(zephost::LoadModelText(zephost::SaveModelText(*s), "saved"));
}

// Updates from the root product down, first through the update component with its actor and then
// by calling the actor directly.
TEST(Knowledge, ProductUpdateUpdatesThePartsBelow) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  KRNIAssemblyUpdateActor_var actor(static_cast<KRNIPrdObject*>(session->GetRoot()));
  ASSERT_TRUE(actor);
  ASSERT_EQ(Parameter(*session, "Plate", "KLD_Thickness")->Valuate("20"), S_OK);
  // A second part is changed as well, to show that one run reaches more than a single part.
  ASSERT_EQ(Parameter(*session, "Pin", "KLD_Length")->Valuate("41"), S_OK);
  KRNIAssemblyUpdate* component = nullptr;
  ASSERT_EQ(KRNAssemblyUpdateFactory::InstantiateUpdateComponent(component), S_OK);
  // The factory hands back a raw pointer; Adopt takes it over, so the handle releases it at the
  // end of the test.
  KRNIAssemblyUpdate_var update = KRNIAssemblyUpdate_var::Adopt(component);
  // The component works on the actor it is given, so this has to come before Run.
  update->SetActor(actor.Get(), true);
  EXPECT_EQ(update->Run(0), 0);
  EXPECT_TRUE(PartOf(*session, "Plate")->IsUpToDate(KRNBaseUnknown_var()));
  EXPECT_TRUE(PartOf(*session, "Pin")->IsUpToDate(KRNBaseUnknown_var()));
  // Thickness 20 halves to 10, which shows that the product's run computed the part's relations
  // too.
  EXPECT_EQ(Parameter(*session, "Plate", "KLD_PocketDepth")->Show(), "10");

  struct Case {
    const char* product;
    const char* part;
    int result;  // -1: raises
  } cases[] = {{"fails", "", 1}, {"raises", "", -1}, {"", "fails", 1}, {"", "raises", -1}};
  // The same fault is set on the product or on one part below it. Both give the same outcome at
  // the root, so a part's failure passes upwards: 1 for a failure, an exception for a raise.
  for (const Case& c : cases) {
    ModelBuilder b = zeptest::DemoBuilder();
    if (*c.product) b.Product("Bracket_Assy").ProductUpdate(c.product);
    if (*c.part) b.Product("Leaf").PartUpdate(c.part);
    std::shared_ptr<Session> s = b.Build();
    // Leaves the part Leaf out of date, so the product's update has work to do in the part where
    // the part faults are set.
    ASSERT_EQ(Parameter(*s, "Leaf", "KLD_Grade")->Valuate("5"), S_OK);
    KRNIAssemblyUpdateActor_var a(static_cast<KRNIPrdObject*>(s->GetRoot()));
    if (c.result < 0) {
      EXPECT_THROW(a->UpdateProduct(), KRNError) << c.product << c.part;
    } else {
      EXPECT_EQ(a->UpdateProduct(), c.result) << c.product << c.part;
    }
  }
  // A literal outside its bounds stops the product's update.
  ModelBuilder b = zeptest::DemoBuilder();
  // Writes straight into the model data, past the bounds check that Valuate makes. The session
  // still builds, and the value is caught at the update.
  b.Product("Bracket_Assy").Data().literals[0].parameter->number = -1;
  std::shared_ptr<Session> s = b.Build();
  EXPECT_THROW(KRNIAssemblyUpdateActor_var(static_cast<KRNIPrdObject*>(s->GetRoot()))->UpdateProduct(), KRNError);
}

// GetCells gives the feature's own cells that also lie in the scope. A null scope sets no limit,
// so the first call lists all four.
TEST(Geometry, CellsWithinAScope) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  KRNIMfGeometryAccess_var pad(Feature(*session, "Leaf", "Pad.1"));
  ASSERT_TRUE(pad);
  EXPECT_EQ(Tags(pad->GetCells(KRNIGeometricalElement_var())), "401 402 403 404");
  // The body's solid holds what the hole left.
  KRNIBodyRequest_var body(Feature(*session, "Leaf", "PartBody"));
  ASSERT_TRUE(body);
  KRNListValKRNBaseUnknown_var results;
  EXPECT_EQ(body->GetResults("MfDefault3DView", results), S_OK);
  // The single result is read at position 1, so its presence is asserted first.
  ASSERT_EQ(results.Size(), 1);
  KRNIGeometricalElement_var solid(results[1]);
  // The pad has 401 to 404 and the solid no longer holds 404, so the cells common to both are 401
  // to 403.
  EXPECT_EQ(Tags(pad->GetCells(solid)), "401 402 403");
  // A feature as scope; a scope without topology holds nothing.
  KRNIGeometricalElement_var hole(Feature(*session, "Leaf", "Hole.1"));
  // An empty answer also shows that the scope handle is not null, since a null one would have
  // listed all four cells.
  EXPECT_EQ(Tags(pad->GetCells(hole)), "");
  EXPECT_EQ(Tags(pad->GetCells(KRNIGeometricalElement_var(pad))), "401 402 403 404");

  // A body's result without cells of its own holds those of its features,
  // each once; a topology lists them by dimension.
  KRNListValKRNBaseUnknown_var plateResults;
  KRNIBodyRequest_var(Feature(*session, "Plate", "PartBody"))->GetResults("MfDefault3DView", plateResults);
  KRNTopBody_var top = KRNIGeometricalElement_var(plateResults[1])->GetTopBody();
  KRNListValKRNBaseUnknown_var faces, edges, all;
  top->GetAllCells(faces, KRNFaceCell);
  top->GetAllCells(edges, KRNEdgeCell);
  // A dimension of -1 takes cells of every dimension; the 8 faces and 3 edges make up the 11
  // expected below.
  top->GetAllCells(all, -1);
  EXPECT_EQ(Tags(faces), "101 102 103 104 105 106 107 108");
  EXPECT_EQ(Tags(edges), "201 202 203");
  EXPECT_EQ(all.Size(), 11);
  EXPECT_EQ(KRNCell_var(edges[1])->GetDimension(), KRNEdgeCell);

  // Another view has no results; a feature without geometry offers none of its views.
  KRNListValKRNBaseUnknown_var other;
  // An unknown view is no error: the call succeeds and leaves the list empty, so the status alone
  // does not tell whether there are results.
  EXPECT_EQ(body->GetResults("MfOtherView", other), S_OK);
  EXPECT_EQ(other.Size(), 0);
  KRNBaseUnknown_var plain = Feature(*session, "Leaf", "PartBody");
  EXPECT_FALSE(KRNIMfGeometryAccess_var(plain));
  EXPECT_FALSE(KRNIMechanicalFeature_var(plain));
  // The body view belongs to bodies, and a pad is refused it, just as the pad view is refused to
  // the hole below.
  EXPECT_FALSE(KRNIBodyRequest_var(Feature(*session, "Leaf", "Pad.1")));
  EXPECT_TRUE(KRNIPad_var(Feature(*session, "Leaf", "Pad.1")));
  EXPECT_FALSE(KRNIPad_var(Feature(*session, "Leaf", "Hole.1")));
}

// Covers the solid test of features and results, paths through the tree with their ownership, and
// the kinds a result answers to.
TEST(Geometry, SolidTestsPathsAndKinds) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  // The answer is a number and not a yes or no: 0 for this pad, 1 for the hole and -1 for the
  // Volume result further down.
  EXPECT_EQ(KRNIMf3DBehavior_var(Feature(*session, "Leaf", "Pad.1"))->IsASolid(), 0);
  EXPECT_EQ(KRNIMf3DBehavior_var(Feature(*session, "Leaf", "Hole.1"))->IsASolid(), 1);

  KRNIBuildPath_var build(Feature(*session, "Plate", "Pocket.1"));
  // Turns a path into text from the top element down. Going back to the top first lets the same
  // path be walked again, and a null element ends the walk.
  auto walk = [](KRNPathElement* path) {
    std::string names;
    path->InitToTopElement();
    for (KRNBaseUnknown* element = path->NextChildElement(); element != nullptr; element = path->NextChildElement())
      names += (names.empty() ? "" : " ") + KRNISpecObject_var(element)->GetDisplayName().Str();
    return names;
  };
  KRNPathElement* path = nullptr;
  // With a null start the path begins at the product and ends at the feature itself.
  ASSERT_EQ(build->ExtractPathElement(nullptr, path), S_OK);
  // The caller owns the extracted path. It is taken into a unique_ptr now because the same
  // variable receives the next path.
  std::unique_ptr<KRNPathElement> owned(path);
  EXPECT_EQ(walk(path), "Plate PartBody Pocket.1");
  KRNBaseUnknown_var body = Feature(*session, "Plate", "PartBody");
  // A given start element is the first one on the path, so the product drops out.
  ASSERT_EQ(build->ExtractPathElement(body.Get(), path), S_OK);
  std::unique_ptr<KRNPathElement> fromBody(path);
  EXPECT_EQ(walk(path), "PartBody Pocket.1");
  KRNBaseUnknown_var elsewhere = Feature(*session, "Pin", "PartBody");
  // The start lies in another part and is no ancestor of the pocket, so no path exists. The
  // variable is set to null, which leaves the caller nothing to delete; the earlier paths have
  // their own owners.
  EXPECT_EQ(build->ExtractPathElement(elsewhere.Get(), path), E_FAIL);
  EXPECT_EQ(path, nullptr);

  ModelBuilder b;
  ModelBuilder::FeatureBuilder kinds = b.Product("P").Feature("Body.1", "Body");
  kinds.Result().Result("Volume", -1).Result("Skin", 1).NoResult().ResultWithhold("KRNIMf3DBehavior");
  kinds.Result("Wire").ResultWithhold("KRNIGeometricalElement");
  std::shared_ptr<Session> s = b.Build();
  KRNListValKRNBaseUnknown_var results;
  KRNIBodyRequest_var(Feature(*s, "P", "Body.1"))->GetResults("MfDefault3DView", results);
  // NoResult keeps its place as a null entry, so the list has five positions and the Wire result
  // stands at 5, not 4.
  ASSERT_EQ(results.Size(), 5);
  EXPECT_FALSE(results[4]);
  struct Case {
    int position;
    const char* kind;
    bool is;
  } cases[] = {{1, "Solid", true},  {1, "Body", true},  {1, "KRNBaseUnknown", true}, {1, "Skin", false},
               {2, "Volume", true}, {2, "Solid", true}, {2, "Body", true},           {3, "Solid", false},
               {3, "Skin", true},   {5, "Body", true},  {5, "solid", false}};
  // Position 4 is left out of the table because its entry is null and has no implementation to
  // ask. The kinds nest: a Volume is also a Solid and a Body, while a Skin is no Solid.
  for (const Case& c : cases)
    EXPECT_EQ(results[c.position]->GetImpl()->IsAKindOf(c.kind), c.is) << c.position << " " << c.kind;
  EXPECT_EQ(KRNIMf3DBehavior_var(results[2])->IsASolid(), -1);
  // Withholding removes one view and leaves the others: the Wire result has no geometrical element
  // but still answers the solid test.
  EXPECT_FALSE(KRNIGeometricalElement_var(results[5]));
  EXPECT_TRUE(KRNIMf3DBehavior_var(results[5]));
}

// Handles may outlive their session. Those to parameters, parts and features must then give empty
// or failing answers without crashing, while body results keep their content.
TEST(Knowledge, ObjectsHeldAfterTheSessionGoesAnswerNothing) {
  // Declared outside the inner block so that the handles survive it; the session's shared pointer
  // is inside and goes at the closing brace.
  KRNICkeParm_var parameter, literal;
  KRNISpecObject_var part;
  KRNIMfGeometryAccess_var feature;
  KRNListValKRNBaseUnknown_var results;
  {
    std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
    parameter = Parameter(*session, "Plate", "KLD_Thickness");
    KRNListValKRNBaseUnknown_var literals;
    KRNIParmLiterals_var(session->FindProduct("Bracket_Assy"))->ListLiterals(literals);
    // A literal of a product is kept beside a part's parameter, so both kinds of owner are checked
    // by the loop below.
    literal = KRNICkeParm_var(literals[1]);
    part = PartOf(*session, "Plate");
    feature = KRNIMfGeometryAccess_var(Feature(*session, "Plate", "Pad.1"));
    KRNIBodyRequest_var(Feature(*session, "Plate", "PartBody"))->GetResults("MfDefault3DView", results);
  }
  for (const KRNICkeParm_var& p : {parameter, literal}) {
    EXPECT_EQ(p->Name(), "");
    EXPECT_EQ(p->Show(), "");
    EXPECT_FALSE(p->Type());
    // The text would be readable, so the distinct status tells that the object has lost its
    // session, not that the input was wrong.
    EXPECT_EQ(p->Valuate("1"), E_UNEXPECTED);
    EXPECT_EQ(p->Impacts(1), nullptr);
  }
  EXPECT_TRUE(part->IsUpToDate(KRNBaseUnknown_var()));
  // The two answers differ on purpose of the check: a part without a session reports that nothing
  // is pending, yet an explicit update fails with 1.
  EXPECT_EQ(part->Update(KRNBaseUnknown_var()), 1);
  EXPECT_EQ(feature->GetCells(KRNIGeometricalElement_var()).Size(), 0);
  // Results are values of their own.
  KRNListValKRNBaseUnknown_var cells;
  KRNIGeometricalElement_var(results[1])->GetTopBody()->GetAllCells(cells, -1);
  // The same 11 cells, 8 faces and 3 edges, as while the session was alive, because the result
  // carries them itself.
  EXPECT_EQ(cells.Size(), 11);
}

// Fills a product with values that are easy to lose in writing or reading, then compares the
// reloaded model and the text written from it.
TEST(KnowledgeModelFile, EveryFieldWritesBackToTheSameModel) {
  ModelBuilder b = zeptest::DemoBuilder();
  ModelBuilder::ProductBuilder extra = b.Product("Extra");
  // Numbers that need care: the sign of zero, a very large magnitude, and a third, which has no
  // exact decimal form and needs enough digits to read back the same.
  extra.PartParameter("KLD_Min", "Real", -0.0).Min(-1e300).Max(1.0 / 3.0).Withhold("KRNISpecObject");
  // The quotes and the newline have to be escaped in the file and restored on loading.
  extra.PartParameter("Text", "String").Text("a \"b\"\n");
  ModelBuilder::FeatureBuilder body = extra.Feature("Body.1", "Body");
  body.ResultWithCells({}, {}, {}, "Skin", -5).ResultWithhold("KRNIMf3DBehavior").NoResult();
  // The two ends of the 32-bit range. The lower one is written as a subtraction because 2147483648
  // does not fit an int before the minus applies.
  body.ResultWithCells({}, {7}, {-2147483647 - 1, 2147483647});
  // Child returns the builder of the new feature, so the geometry, the withheld view and the
  // parameter P go to Pad.1 and not to the body.
  body.Child("Pad.1", "Pad").Geometry({}, {}, {9}, -3).Withhold("KRNIBuildPath").Parameter("P", "Integer", -7);
  extra.Relation({"P"}, {"KLD_Min"}, 1e-300, false).RelationWithhold("KRNIKweActivable").PartUpdate("raises");
  extra.Literal("Own", "Boolean").Boolean(true).Withhold("KRNICkeParm");
  // Publishing one parameter twice is allowed and both entries must survive, whereas two own
  // literals of one name are refused on loading.
  extra.Publish("Extra\\Body.1\\Pad.1\\P").Publish("Extra\\Body.1\\Pad.1\\P").ProductUpdate("fails");
  std::string text = b.Text();
  std::shared_ptr<Session> loaded = zephost::LoadModelText(text, "m.json");
  EXPECT_EQ(loaded->GetModel(), b.GetModel());
  // The text is compared besides the model because -0.0 equals 0.0 as a double; a lost sign would
  // show in the text alone.
  EXPECT_EQ(zephost::SaveModelText(*loaded), text);
}

// Each refusal must name the file, the path to the faulty member with positions counted from 0,
// and the reason.
TEST(KnowledgeModelFile, FaultsNameThePlace) {
  // A part P with a feature F; each case adds to it.
  auto model = [](const std::string& part, const std::string& feature, const std::string& product = "") {
    // The extra texts go into three places: product after the product's id, feature inside F, and
    // part after the feature list. Each therefore starts with its own comma, and an empty one
    // leaves valid JSON.
    return R"({"format": 1, "root": "P", "products": [{"id": "P")" + product + R"(, "part": {"features": [)" +
           R"({"id": "F", "type": "Pad")" + feature + "}]" + part + "}}]}";
  };
  struct Case {
    std::string text;
    // The whole message is compared, so a change of wording or of the path in the loader has to be
    // made here too.
    const char* message;
  } cases[] = {
      {model("", R"(, "parameters": [{"name": "A", "type": "Length", "value": 1}])"),
       "m.json: products[0].part.features[0].parameters[0].type: unknown parameter type \"Length\" (known types: "
       "Boolean, String, Integer, Real, LENGTH, ANGLE, DENSITY, PRESSURE, TEMPRTRE)"},
      {model(R"(, "parameters": [{"name": "A", "type": "Real", "value": 1}])",
             R"(, "parameters": [{"name": "A", "type": "Real", "value": 1}])"),
       "m.json: products[0].part.features[0].parameters[0].name: duplicate parameter name \"A\" in part \"P\""},
      {model("", R"(, "parameters": [{"name": "", "type": "Real", "value": 1}])"),
       "m.json: products[0].part.features[0].parameters[0].name: empty parameter name"},
      {model("", R"(, "parameters": [{"name": "A", "type": "Integer", "value": 1.5}])"),
       "m.json: products[0].part.features[0].parameters[0].value: the value of an Integer parameter must be a whole "
       "number of 32 bits"},
      {model("", R"(, "parameters": [{"name": "A", "type": "Real", "value": 1, "min": 2, "max": 1}])"),
       "m.json: products[0].part.features[0].parameters[0].max: less than min"},
      {model("", R"(, "parameters": [{"name": "A", "type": "String", "value": "x", "min": 2}])"),
       "m.json: products[0].part.features[0].parameters[0].min: only a numeric parameter has bounds"},
      {model("", R"(, "parameters": [{"name": "A", "type": "Boolean", "value": 1}])"),
       "m.json: products[0].part.features[0].parameters[0].value: expected a boolean, found a number"},
      {model("", R"(, "parameters": [{"name": "A", "type": "Real", "value": 1, "withhold": ["KRNIPad"]}])"),
       "m.json: products[0].part.features[0].parameters[0].withhold[0]: a parameter does not offer KRNIPad"},
      {model(R"(, "relations": [{"inputs": ["X"], "outputs": []}])", ""),
       "m.json: products[0].part.relations[0].inputs[0]: no parameter \"X\" in part \"P\""},
      {model(R"(, "relations": [{"inputs": ["A"], "outputs": []}])",
             R"(, "parameters": [{"name": "A", "type": "Real", "value": 1}])"),
       "m.json: products[0].part.relations[0].outputs: a relation needs at least one of its outputs"},
      {model(R"(, "relations": [{"inputs": ["A"], "outputs": ["S"]}])",
             R"(, "parameters": [{"name": "A", "type": "Real", "value": 1}, {"name": "S", "type": "String", "value": ""}])"),
       "m.json: products[0].part.relations[0].outputs[0]: the parameter \"S\" is of type \"String\", which a relation "
       "cannot compute"},
      {model(R"(, "update": "sometimes")", ""), "m.json: products[0].part.update: expected \"fails\" or \"raises\""},
      {model("", R"(, "geometry": {"faces": [2147483648]})"),
       "m.json: products[0].part.features[0].geometry.faces[0]: must be an integer of 32 bits"},
      {model("", R"(, "results": [{}])"),
       "m.json: products[0].part.features[0].results: only a feature of type \"Body\" has results"},
      {model("", R"(, "children": [{"id": "B", "type": "Body", "geometry": {}}])"),
       "m.json: products[0].part.features[0].children[0].geometry: a body gathers results; its features have the "
       "geometry"},
      {model("", R"(, "children": [{"id": "B", "type": "Body", "results": [{"kind": "Solid", "withhold": ["KRNCell"]}]}])"),
       "m.json: products[0].part.features[0].children[0].results[0].withhold[0]: a body result does not offer KRNCell"},
      {model("", "", R"(, "literals": ["P\\F\\X"])"),
       "m.json: products[0].literals[0]: no part parameter \"P\\F\\X\" (a published literal names a parameter by its "
       "relative name)"},
      {model("", R"(, "parameters": [{"name": "X", "type": "Real", "value": 1}])", R"(, "literals": ["P\\X"])"),
       "m.json: products[0].literals[0]: no part parameter \"P\\X\" (a published literal names a parameter by its "
       "relative name)"},
      {model("", "", R"(, "literals": [{"name": "A", "type": "Real", "value": 1}, {"name": "A", "type": "Real", "value": 2}])"),
       "m.json: products[0].literals[1].name: duplicate literal name \"A\" in product \"P\""},
      {model("", "", R"(, "literals": [3])"),
       "m.json: products[0].literals[0]: expected a parameter or a relative name, found a number"},
  };
  // Refusal runs the load and gives back the message it was refused with; the JSON text is added
  // to the output to tell which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(zeptest::Refusal([&] { zephost::LoadModelText(c.text, "m.json"); }), c.message) << c.text;
  // Stands outside the table because the model helper writes a feature F into the part, while this
  // case needs a part that has no part feature at all.
  EXPECT_EQ(zeptest::Refusal([] {
              zephost::LoadModelText(R"({"format": 1, "root": "P", "products": [{"id": "P", "part": {"feature": false, )"
                                     R"("parameters": [{"name": "A", "type": "Real", "value": 1}]}}]})",
                                     "m.json");
            }),
            "m.json: products[0].part.parameters: a part without a part feature (\"feature\": false) has no "
            "parameters");
}

}  // namespace
