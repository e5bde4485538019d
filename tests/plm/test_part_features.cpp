// The chain from a part's representation to its part feature, each link
// withholdable; the feature tree below it: fathers, descendants by
// interface name, pads.
#include <gtest/gtest.h>

#include "KRNFeatures.h"
#include "ZEPKioExportUtils.h"
#include "ZEPTestModels.h"
#include "plm/ZEPPartObjects.h"

namespace {

using zephost::ModelBuilder;
using zephost::Session;

using zeptest::View;

// The chain as the module walks it, step by step: how far it got, and the
// part feature at its end.
struct Walk {
  // Stays at the last link that answered, so the link that broke is this value plus one; 0 means
  // that not even the reference was given.
  int reached = 0;  // 1 reference, 2 data, 3 init view, 4 container, 5 part feature
  // Null unless reached is 5.
  KRNISpecObject_var feature;
};

// Returns at the first link that gives nothing, so the result records where the chain broke. The
// product must exist and have a part representation, since neither pointer is checked here.
Walk WalkToPartFeature(const Session& session, const std::string& productId) {
  Walk walk;
  zephost::RepresentationInstance* representation = session.FindProduct(productId)->PartRepresentation();
  KRNBaseUnknown* reference = nullptr;
  if (FAILED(representation->GetPrdReference(KRNBaseUnknown::ClassId(), reinterpret_cast<void**>(&reference))))
    return walk;
  // Pointers handed out by the interface calls are taken over with Adopt; handles returned by
  // value, as from GetPart below, are assigned directly.
  KRNBaseUnknown_var held = KRNBaseUnknown_var::Adopt(reference);
  walk.reached = 1;
  // Building a view handle asks the object for that interface. One that the object withholds
  // leaves the handle null, which the test on the next line turns into an early return.
  KRNIPsiRepRefDataAccess_var access(held);
  if (!access) return walk;
  KRNBaseUnknown* data = nullptr;
  if (FAILED(access->GetData(data))) return walk;
  KRNBaseUnknown_var dataHeld = KRNBaseUnknown_var::Adopt(data);
  walk.reached = 2;
  KRNInit_var init(dataHeld);
  if (!init) return walk;
  walk.reached = 3;
  KRNBaseUnknown_var root = KRNBaseUnknown_var::Adopt(init->GetRootContainer(KRNIPrtContainer::ClassName()));
  KRNIPrtContainer_var container(root);
  if (!container) return walk;
  walk.reached = 4;
  walk.feature = container->GetPart();
  // A part without a part feature and a part feature that withholds its feature view both give
  // null here, so both end at 4.
  if (walk.feature) walk.reached = 5;
  return walk;
}

// Goes through the module's own lookup, so that tests can compare its answer with the handwritten
// walk above.
KRNISpecObject_var ModulePart(const Session& session, const std::string& productId) {
  KRNIPrdObject_var product(session.FindProduct(productId));
  return ZEPKioExportUtils::GetPart(product);
}

// The placeholder lets a missing feature show up as a failed comparison instead of a null
// dereference.
std::string Name(const KRNISpecObject_var& feature) { return feature ? feature->GetDisplayName().Str() : "(null)"; }

// Display names of a descendants query, joined with blanks.
std::string Descendants(const KRNISpecObject_var& feature, const char* interfaceName) {
  KRNListValKRNBaseUnknown_var list;
  View<KRNIDescendants>(feature.Get())->GetAllChildren(interfaceName, list);
  std::string names;
  for (const KRNBaseUnknown_var& item : list) {
    if (!names.empty()) names += ' ';
    // An item that lacks the feature view still adds a word, so it shows in the compared text
    // instead of vanishing from it.
    KRNISpecObject_var feature(item);
    names += feature ? feature->GetDisplayName().Str() : "(no feature view)";
  }
  return names;
}

TEST(PartFeature, ChainAnswersAsTheModuleWalksIt) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  Walk walk = WalkToPartFeature(*session, "Plate");
  ASSERT_EQ(walk.reached, 5);
  EXPECT_EQ(walk.feature->GetDisplayName(), "Plate");
  EXPECT_EQ(walk.feature->GetType(), "PartFeature");
  // The version differs by product: 2 for Plate here, 1 for Pin below.
  EXPECT_EQ(walk.feature->GetVersion(), 2);
  EXPECT_FALSE(walk.feature->GetFather());
  EXPECT_TRUE(View<KRNIDescendants>(walk.feature.Get()));
  EXPECT_FALSE(View<KRNIPad>(walk.feature.Get()));
  EXPECT_EQ(WalkToPartFeature(*session, "Pin").feature->GetVersion(), 1);

  // The same objects on every walk; the module finds the same part feature
  // and its first pad.
  EXPECT_EQ(WalkToPartFeature(*session, "Plate").feature, walk.feature);
  // Compares handles, not names: the module must arrive at the very object that the walk found.
  EXPECT_EQ(ModulePart(*session, "Plate"), walk.feature);
  KRNISpecObject_var part = ModulePart(*session, "Leaf");
  EXPECT_EQ(Name(ZEPKioExportUtils::GetPad(part)), "Pad.1");

  // The data gives its container only for a name the container answers.
  zephost::RepresentationReference* reference = session->FindProduct("Plate")->PartRepresentation()->Reference();
  KRNInit_var init(reference->GetPartData());
  // A real interface that is not the container's, a misspelt name, an empty one and null: each
  // must give null.
  for (const char* name : {"KRNISpecObject", "KRNIPrtContainr", "", static_cast<const char*>(nullptr)})
    EXPECT_EQ(init->GetRootContainer(name), nullptr) << (name ? name : "null");
  // The base interface name is answered as well, and the object it yields still gives the
  // container view.
  KRNBaseUnknown_var any = KRNBaseUnknown_var::Adopt(init->GetRootContainer("KRNBaseUnknown"));
  EXPECT_TRUE(KRNIPrtContainer_var(any));
}

TEST(PartFeature, ReferencesWithoutThePartGiveNoData) {
  ModelBuilder b;
  // Three references in this order; only the one at position 1 gives the part's data. The loop
  // probes the drawing at 0 and the second KRNPart at 2.
  b.Product("P").Part().Representations({"KRNDrawing", "KRNPart", "KRNPart"});
  std::shared_ptr<Session> session = b.Build();
  for (std::size_t position : {0u, 2u}) {
    zephost::RepresentationReference* reference = session->FindProduct("P")->Representations()[position]->Reference();
    // Starts as a non-null junk value, so the check for null below proves that a failing GetData
    // clears its out parameter.
    KRNBaseUnknown* data = reinterpret_cast<KRNBaseUnknown*>(1);
    EXPECT_EQ(View<KRNIPsiRepRefDataAccess>(reference)->GetData(data), E_FAIL);
    EXPECT_EQ(data, nullptr);
  }
  // The part representation is thus the one at position 1, since the other two would stop the walk
  // at 1.
  EXPECT_EQ(WalkToPartFeature(*session, "P").reached, 5);
}

TEST(PartFeature, EachWithheldLinkBreaksTheChainThere) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture and can work only on the builder
    // they are given.
    void (*change)(ModelBuilder::ProductBuilder);
    int reached;
    // Tells whether GetPad finds a pad. It can be false while reached is 5: the last two cases
    // leave the part feature in place and break only the search below it.
    bool pad;
  } cases[] = {
      {"nothing withheld", [](ModelBuilder::ProductBuilder) {}, 5, true},
      {"reference's data access, from the part",
       [](ModelBuilder::ProductBuilder p) { p.PartWithhold("KRNIPsiRepRefDataAccess"); }, 1, false},
      {"reference's data access, from the representation",
       [](ModelBuilder::ProductBuilder p) { p.RepresentationReferenceWithhold(0, "KRNIPsiRepRefDataAccess"); }, 1,
       false},
      {"data's init view", [](ModelBuilder::ProductBuilder p) { p.PartWithhold("KRNInit"); }, 2, false},
      {"container's view", [](ModelBuilder::ProductBuilder p) { p.PartWithhold("KRNIPrtContainer"); }, 3, false},
      {"part feature's feature view", [](ModelBuilder::ProductBuilder p) { p.PartWithhold("KRNISpecObject"); }, 4, false},
      {"no part feature", [](ModelBuilder::ProductBuilder p) {
         // Relations and publications have to go together with the features. NoFeature then takes
         // the part feature away, so the container still answers but GetPart gives null and the
         // walk ends at 4.
         p.Data().part->features.clear();
         p.Data().part->relations.clear();
         p.Data().part->publications.clear();  // they name features
         p.NoFeature();
       },
       4, false},
      {"part feature's descendants view", [](ModelBuilder::ProductBuilder p) { p.PartWithhold("KRNIDescendants"); },
       5, false},
      {"pad's view", [](ModelBuilder::ProductBuilder p) { p.Data().part->features[0].children[0].withhold = {"KRNIPad"}; },
       5, false},
  };
  for (const Case& c : cases) {
    // A new builder for each case, so that changes do not add up from one case to the next.
    ModelBuilder b = zeptest::DemoBuilder();
    b.Product("Bracket_Assy").Data().literals.clear();  // they name Plate's parameters, which some cases take away
    // The product builder is passed by value but still edits b, so the change is in the model when
    // Build runs.
    c.change(b.Product("Plate"));
    std::shared_ptr<Session> session = b.Build();
    Walk walk = WalkToPartFeature(*session, "Plate");
    EXPECT_EQ(walk.reached, c.reached) << c.name;
    KRNISpecObject_var part = ModulePart(*session, "Plate");
    // Where the chain is broken both sides are null, so this also checks that the module's GetPart
    // answers null for every broken link.
    EXPECT_EQ(part, walk.feature) << c.name;
    // In the broken cases GetPad receives a null part and has to answer null too.
    EXPECT_EQ(bool(ZEPKioExportUtils::GetPad(part)), c.pad) << c.name;
    // Other parts keep their chain.
    EXPECT_EQ(WalkToPartFeature(*session, "Pin").reached, 5) << c.name;
  }
}

// PartBody [Pad.1, Sketch.1, Pocket.1 [Pad.3]], Body.2 [Pad.2], Pad.4 (withholds its pad view).
ModelBuilder TreeBuilder() {
  ModelBuilder b;
  // The version is set on the product, yet its features answer it: Pad.3 gives 7 in the father
  // chain test.
  ModelBuilder::ProductBuilder p = b.Product("P").Version(7);
  ModelBuilder::FeatureBuilder body = p.Feature("PartBody", "Body");
  // The display name replaces the id in the answers, so this pad is listed as "First pad" and not
  // as "Pad.1".
  body.Child("Pad.1", "Pad").Name("First pad");
  body.Child("Sketch.1", "Sketch");
  body.Child("Pocket.1", "Pocket").Child("Pad.3", "Pad");
  p.Feature("Body.2", "Body").Child("Pad.2", "Pad");
  p.Feature("Pad.4", "Pad").Withhold("KRNIPad");
  return b;
}

TEST(FeatureTree, DescendantsByInterfaceNameInTreeOrder) {
  std::shared_ptr<Session> session = TreeBuilder().Build();
  KRNISpecObject_var part = ModulePart(*session, "P");
  ASSERT_TRUE(part);
  // Depth first: Pad.3 inside Pocket.1 comes before Pad.2 in the next body. Pad.4 is missing
  // because it withholds the pad view, although its type is Pad.
  EXPECT_EQ(Descendants(part, KRNIPad::ClassName()), "First pad Pad.3 Pad.2");
  // The feature asked is not in its own answer: eight names, and the part feature P is none of
  // them.
  EXPECT_EQ(Descendants(part, KRNISpecObject::ClassName()), "PartBody First pad Sketch.1 Pocket.1 Pad.3 Body.2 Pad.2 Pad.4");
  // The base interface matches every feature. The two answers agree here because no feature of
  // this tree withholds its feature view.
  EXPECT_EQ(Descendants(part, "KRNBaseUnknown"), Descendants(part, "KRNISpecObject"));
  EXPECT_EQ(Descendants(part, "KRNIPLMComponent"), "");
  EXPECT_EQ(Descendants(part, "KRNINoSuchView"), "");
  EXPECT_EQ(Descendants(part, nullptr), "");
  // Two pads: the first in tree order is the pad.
  EXPECT_EQ(Name(ZEPKioExportUtils::GetPad(part)), "First pad");

  // Below a feature: its own subtree only.
  KRNListValKRNBaseUnknown_var all;
  View<KRNIDescendants>(part.Get())->GetAllChildren("KRNISpecObject", all);
  ASSERT_EQ(all.Size(), 8);
  // The list counts from 1 in tree order: 1 PartBody, 2 First pad, 3 Sketch.1, 4 Pocket.1, 5
  // Pad.3, 6 Body.2, 7 Pad.2, 8 Pad.4. The indexes in this test and the next rely on that order.
  KRNISpecObject_var body(all[1]);
  KRNISpecObject_var pocket(all[4]);
  KRNISpecObject_var body2(all[6]);
  EXPECT_EQ(Descendants(body, "KRNIPad"), "First pad Pad.3");
  EXPECT_EQ(Descendants(pocket, "KRNISpecObject"), "Pad.3");
  EXPECT_EQ(Descendants(body2, "KRNIPad"), "Pad.2");
  EXPECT_EQ(Descendants(KRNISpecObject_var(all[8]), "KRNBaseUnknown"), "");
  // Only pads answer the pad view, and what a feature withholds it does not.
  EXPECT_TRUE(View<KRNIPad>(all[2].Get()));
  EXPECT_FALSE(View<KRNIPad>(all[4].Get()));
  EXPECT_FALSE(View<KRNIPad>(all[8].Get()));

  // The query appends to what the list holds.
  KRNListValKRNBaseUnknown_var list;
  list.Append(KRNBaseUnknown_var(all[1]));
  // Body.2 holds one pad, so the list grows from one entry to two, with the old entry still first.
  View<KRNIDescendants>(body2.Get())->GetAllChildren("KRNIPad", list);
  ASSERT_EQ(list.Size(), 2);
  EXPECT_EQ(list[1], all[1]);
  EXPECT_EQ(list[2], all[7]);
}

TEST(FeatureTree, FatherChainLeadsToThePartFeature) {
  ModelBuilder b = TreeBuilder();
  b.Product("P").Data().part->features[1].withhold = {"KRNISpecObject"};  // Body.2
  std::shared_ptr<Session> session = b.Build();
  KRNISpecObject_var part = ModulePart(*session, "P");
  KRNListValKRNBaseUnknown_var all;
  // Asks by the base interface, because Body.2 withholds its feature view here and a query for
  // KRNISpecObject would leave it out and shift the indexes after it.
  View<KRNIDescendants>(part.Get())->GetAllChildren("KRNBaseUnknown", all);
  ASSERT_EQ(all.Size(), 8);

  KRNISpecObject_var pad3(all[5]);
  EXPECT_EQ(pad3->GetDisplayName(), "Pad.3");
  EXPECT_EQ(pad3->GetType(), "Pad");
  EXPECT_EQ(pad3->GetVersion(), 7);
  std::vector<std::string> chain;
  // Climbs until GetFather gives null, which happens at the part feature, the top of the tree.
  for (KRNISpecObject_var up = pad3->GetFather(); up; up = up->GetFather()) chain.push_back(up->GetType().Str() + ":" + Name(up));
  EXPECT_EQ(chain, (std::vector<std::string>{"Pocket:Pocket.1", "Body:PartBody", "PartFeature:P"}));
  EXPECT_EQ(KRNISpecObject_var(all[1])->GetFather(), part);
  EXPECT_EQ(KRNISpecObject_var(all[8])->GetFather(), part);
  // A father that withholds its feature view is no father to be seen.
  EXPECT_FALSE(KRNISpecObject_var(all[6]));
  // Pad.2 itself still answers; only the step up to Body.2 gives null.
  EXPECT_FALSE(KRNISpecObject_var(all[7])->GetFather());

  // The session's side of the same tree.
  zephost::PartContainer* container = session->FindProduct("P")->PartRepresentation()->Reference()->GetPartData()->Container();
  const std::vector<zephost::Owned<zephost::FeatureObject>>& tree = container->Tree();
  // The part feature plus its eight descendants. This vector counts from 0 with the part feature
  // in front, so tree[n] is the object that the list above holds at n.
  ASSERT_EQ(tree.size(), 9u);
  EXPECT_EQ(tree[0]->Kind(), zephost::FeatureKind::PartFeature);
  EXPECT_EQ(tree[0]->SubtreeEnd(), 9u);
  EXPECT_EQ(tree[4]->Kind(), zephost::FeatureKind::Feature);
  EXPECT_EQ(tree[5]->Kind(), zephost::FeatureKind::Pad);
  EXPECT_EQ(tree[5]->Father(), tree[4].Get());
  // SubtreeEnd is the index just past the last descendant: PartBody at 1 covers 2 to 5, so its end
  // is 6. The part feature's end is therefore the size of the tree.
  EXPECT_EQ(tree[1]->SubtreeEnd(), 6u);
}

TEST(FeatureTree, ObjectsHeldAfterTheSessionGoesAnswerNothing) {
  std::shared_ptr<Session> session = TreeBuilder().Build();
  zephost::RepresentationReference* reference = session->FindProduct("P")->PartRepresentation()->Reference();
  // Takes a handle at each link of the chain while the session lives, since none of them could be
  // obtained afterwards.
  KRNIPsiRepRefDataAccess_var access(reference);
  KRNInit_var init(reference->GetPartData());
  KRNIPrtContainer_var container(reference->GetPartData()->Container());
  KRNISpecObject_var part = container->GetPart();
  KRNListValKRNBaseUnknown_var all;
  View<KRNIDescendants>(part.Get())->GetAllChildren("KRNISpecObject", all);
  KRNISpecObject_var pad3(all[5]);
  // Queries append, so the list must be emptied here for the check at the end to show that the
  // late query added nothing.
  all.RemoveAll();
  session.reset();

  KRNBaseUnknown* data = reinterpret_cast<KRNBaseUnknown*>(1);
  // A different code from the E_FAIL that a live reference without the part gives, so callers can
  // tell the two apart.
  EXPECT_EQ(access->GetData(data), E_UNEXPECTED);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(init->GetRootContainer("KRNIPrtContainer"), nullptr);
  EXPECT_FALSE(container->GetPart());
  EXPECT_EQ(pad3->GetDisplayName(), "");
  EXPECT_EQ(pad3->GetType(), "");
  EXPECT_FALSE(pad3->GetFather());
  View<KRNIDescendants>(part.Get())->GetAllChildren("KRNBaseUnknown", all);
  EXPECT_TRUE(all.IsEmpty());
}

}  // namespace
