// Session objects: identifiers, product lookups, withheld views,
// representations, navigation, occurrences and placements.
#include <gtest/gtest.h>

#include <set>

#include "ZEPTestModels.h"

namespace {

using zephost::ModelBuilder;
using zephost::Session;
using zephost::ToTransformation;

using zeptest::Children;
using zeptest::View;

// Returns null when the object does not answer KRNIPLMComponent. Otherwise the reference that
// GetAdpID hands out moves into the returned pointer through Adopt, so callers release nothing. A
// failing GetAdpID is recorded but does not stop the test, and the result is then whatever `id`
// holds, null unless the call wrote to it.
KRNIAdpPLMIdentificator_var IdOf(KRNBaseUnknown* object) {
  KRNIPLMComponent_var component = View<KRNIPLMComponent>(object);
  if (!component) return nullptr;
  KRNIAdpPLMIdentificator* id = nullptr;
  EXPECT_EQ(component->GetAdpID(id), S_OK);
  return KRNIAdpPLMIdentificator_var::Adopt(id);
}

// Lists the direct children in the order ListChildren gives them. The list yields plain pointers
// whose references belong to the caller, so each is adopted here. The view is not checked for
// null, so `reference` must answer KRNIPLMNavReference.
std::vector<KRNBaseUnknown_var> Instances(KRNBaseUnknown* reference) {
  KRNListPtr<KRNIPLMNavEntity> list;
  EXPECT_EQ(View<KRNIPLMNavReference>(reference)->ListChildren(list, 1, 1), S_OK);
  std::vector<KRNBaseUnknown_var> out;
  for (KRNIPLMNavEntity* entity : list) out.push_back(KRNBaseUnknown_var::Adopt(entity));
  return out;
}

// The object must answer KRNIAlias, because the view is dereferenced unchecked. Tests that
// withhold this view check View on its own instead of calling this.
std::string Alias(KRNBaseUnknown* object) { return View<KRNIAlias>(object)->GetAlias().Str(); }

// Converts different object classes to one pointer type. Comparisons between unrelated interfaces,
// and the brace list of objects in the representation test, need a common type to compile.
KRNBaseUnknown* Base(KRNBaseUnknown* object) { return object; }

// Copies all 12 coefficients into a vector, so that two transformations can be compared with a
// plain EXPECT_EQ. That comparison is exact: a rounding difference in one number fails it.
std::vector<double> Coefficients(const KRNMathTransformation& t) {
  std::vector<double> c(12);
  t.GetCoefficients(c.data(), 12);
  return c;
}
// Gives a model placement the same form as a transformation, so that a position read from an
// object can be checked directly against the model's numbers.
std::vector<double> Coefficients(const zephost::Placement& p) { return std::vector<double>(p.begin(), p.end()); }

// In these tests 0 means shown and 1 means hidden. The -1 start value is neither, so it reveals a
// GetShowAttr that writes nothing. The occurrence must answer KRNIVisProperties. An empty path
// element is passed rather than null; the tree test expects E_INVALIDARG from a call with a null
// path.
int ShowState(KRNBaseUnknown* occurrence) {
  KRNVisPropertiesValues values;
  KRNPathElement empty;
  EXPECT_EQ(View<KRNIVisProperties>(occurrence)->GetPropertiesAtt(values, 7, &empty), S_OK);
  int show = -1;
  values.GetShowAttr(show);
  return show;
}

// Finds the session object of an identifier text, checked to be `expected`.
void ExpectFound(const Session& session, const std::string& text, KRNBaseUnknown* expected) {
  // The lookup hands out a reference, which Adopt releases on return. The check compares
  // addresses, so an equal but separate object would fail; passing null as `expected` asserts that
  // nothing is found.
  KRNBaseUnknown_var found = KRNBaseUnknown_var::Adopt(zephost::FindObjectByIdentifier(session, text));
  EXPECT_EQ(found.Get(), expected) << text;
}

TEST(Identifiers, EqualKeysForOneIdentityWhateverTheSource) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  zephost::ProductReference* plate = session->FindProduct("Plate");
  KRNIAdpPLMIdentificator_var first = IdOf(plate);
  KRNIAdpPLMIdentificator_var second = IdOf(plate);
  // Both identifiers are still held here. Had the first been released, the second could have
  // reused its address and the comparison would prove nothing.
  EXPECT_NE(first.Get(), second.Get());  // a new identifier object each call
  EXPECT_EQ(first->GetKey(), second->GetKey());
  EXPECT_EQ(first->GetIdentifierText(), "prd:Plate");
  // Made from the text alone, with no session involved, yet it must give the key of the identifier
  // read from the object. The key therefore has to follow from the identity and not from an
  // address or a counter.
  KRNIAdpPLMIdentificator_var created = KRNIAdpPLMIdentificator_var::Adopt(KRNCreatePLMIdentificator("prd:Plate"));
  EXPECT_EQ(created->GetKey(), first->GetKey());

  // The same identity in another session of the same model.
  std::shared_ptr<Session> again = zeptest::DemoBuilder().Build();
  EXPECT_EQ(IdOf(again->FindProduct("Plate"))->GetKey(), first->GetKey());

  // A text that names no object of the model still gets a usable key: different from Plate's and
  // not zero.
  KRNIAdpPLMIdentificator_var unseen = KRNIAdpPLMIdentificator_var::Adopt(KRNCreatePLMIdentificator("prd:Unseen"));
  EXPECT_NE(unseen->GetKey(), first->GetKey());
  EXPECT_NE(unseen->GetKey(), 0u);
}

TEST(Identifiers, TextsAndDistinctKeysOfAllObjects) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  // Keys and texts are collected in sets while `objects` counts every insertion, so two objects
  // sharing a key leave the key set smaller than the count.
  std::set<uint32_t> keys;
  std::set<std::string> texts;
  int objects = 0;
  for (const auto& product : session->Products()) {
    keys.insert(IdOf(product.Get())->GetKey());
    texts.insert(IdOf(product.Get())->GetIdentifierText().Str());
    ++objects;
    // Instances are reached through the product that holds them, not through the occurrence tree,
    // so a sub-assembly's instances are counted once however often it is used.
    for (const auto& instance : product->Instances()) {
      keys.insert(IdOf(instance.Get())->GetKey());
      texts.insert(IdOf(instance.Get())->GetIdentifierText().Str());
      ++objects;
    }
    // Null for a product without a part representation, as for the two assemblies. The identifier
    // is taken from the representation's reference, not from the representation instance.
    if (zephost::RepresentationInstance* rep = product->PartRepresentation()) {
      keys.insert(IdOf(rep->Reference())->GetKey());
      texts.insert(IdOf(rep->Reference())->GetIdentifierText().Str());
      ++objects;
    }
  }
  EXPECT_EQ(static_cast<int>(keys.size()), objects);
  // Five products, five instances and three part representations make 13. The fixed number also
  // keeps the check above from passing on an empty model, where both sides would be 0.
  EXPECT_EQ(objects, 5 + 5 + 3);
  for (const char* text : {"prd:Bracket_Assy", "inst:Bracket_Assy/Plate.2", "inst:Hinge_Assy/Pin.1", "rep:Plate"})
    EXPECT_EQ(texts.count(text), 1u) << text;
}

TEST(Identifiers, FindObjectByIdentifier) {
  ModelBuilder b = zeptest::DemoBuilder();
  // Three representations of which two are "KRNPart" cover both forms of the text. The first
  // "KRNPart", at index 1, is plain "rep:Drawn"; the others carry their position counted from one,
  // so index 0 is "rep1:Drawn" and index 2 is "rep3:Drawn".
  b.Product("Drawn").Representations({"KRNDrawing", "KRNPart", "KRNPart"});
  // Naming a product again extends it instead of replacing it, so Bracket_Assy keeps its demo
  // instances and gains this one.
  b.Product("Bracket_Assy").Instance("Drawn.1", "Drawn");
  std::shared_ptr<Session> session = b.Build();
  zephost::ProductReference* hinge = session->FindProduct("Hinge_Assy");
  zephost::ProductReference* drawn = session->FindProduct("Drawn");
  ExpectFound(*session, "prd:Hinge_Assy", Base(hinge));
  ExpectFound(*session, "inst:Hinge_Assy/Leaf.1", Base(hinge->FindInstance("Leaf.1")));
  ExpectFound(*session, "rep:Plate", Base(session->FindProduct("Plate")->PartRepresentation()->Reference()));
  ExpectFound(*session, "rep:Drawn", Base(drawn->Representations()[1]->Reference()));
  ExpectFound(*session, "rep1:Drawn", Base(drawn->Representations()[0]->Reference()));
  ExpectFound(*session, "rep3:Drawn", Base(drawn->Representations()[2]->Reference()));
  EXPECT_EQ(IdOf(drawn->Representations()[2]->Reference())->GetIdentifierText(), "rep3:Drawn");
  // Each text fails for its own reason. "rep2:Drawn" is the position already named by "rep:Drawn",
  // as "rep1:Plate" is for Plate; "rep4:Drawn" is past the end; Hinge_Assy has no part
  // representation; "inst:Hinge_Assy" names no instance; "repx:Drawn" has no number; "Plate" has
  // no prefix.
  for (const char* missing : {"prd:Nope", "inst:Hinge_Assy/Nope.1", "inst:Hinge_Assy", "rep2:Drawn", "rep4:Drawn",
                              "rep:Hinge_Assy", "rep1:Plate", "repx:Drawn", "", "Plate"})
    ExpectFound(*session, missing, nullptr);
}

TEST(Lookups, ProductAndReferenceOfEachKind) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  zephost::ProductReference* root = session->GetRoot();
  zephost::ProductReference* plate = session->FindProduct("Plate");
  zephost::ProductInstance* plate2 = root->FindInstance("Plate.2");
  zephost::RepresentationInstance* rep = plate->PartRepresentation();
  // Expected answers by kind: a product reference is its own product and its own reference; an
  // instance is its own product but refers to the product it places; a representation instance
  // gives the product that holds it and its own representation reference.
  struct Case {
    KRNBaseUnknown* object;
    KRNBaseUnknown* product;
    KRNBaseUnknown* reference;
  } cases[] = {
      {root, root, root},
      {plate2, plate2, plate},
      {rep, plate, rep->Reference()},
  };
  for (const Case& c : cases) {
    KRNIPrdObject_var object = View<KRNIPrdObject>(c.object);
    void* out = nullptr;
    // The result arrives as an untyped pointer to the interface whose ClassId was passed, so the
    // cast that follows must name exactly that interface. ASSERT stops the test before a failed
    // result could be adopted.
    ASSERT_EQ(object->GetPrdProduct(KRNBaseUnknown::ClassId(), &out), S_OK);
    KRNBaseUnknown_var product = KRNBaseUnknown_var::Adopt(static_cast<KRNBaseUnknown*>(out));
    EXPECT_EQ(product.Get(), c.product);
    // `out` can be reused because `product` already owns the first reference.
    ASSERT_EQ(object->GetPrdReference(KRNBaseUnknown::ClassId(), &out), S_OK);
    KRNBaseUnknown_var reference = KRNBaseUnknown_var::Adopt(static_cast<KRNBaseUnknown*>(out));
    EXPECT_EQ(reference.Get(), c.reference);
  }
  // Viewed as the asked interface.
  void* out = nullptr;
  ASSERT_EQ(View<KRNIPrdObject>(plate2)->GetPrdReference(KRNIPLMComponent::ClassId(), &out), S_OK);
  KRNIPLMComponent_var component = KRNIPLMComponent_var::Adopt(static_cast<KRNIPLMComponent*>(out));
  // Both sides are KRNIPLMComponent pointers. Plate's component view must come back at the same
  // address whichever way it is asked for.
  EXPECT_EQ(component.Get(), View<KRNIPLMComponent>(plate).Get());

  EXPECT_EQ(View<KRNIPLMProducts>(root)->GetChildrenCount(), 3);
  EXPECT_EQ(View<KRNIPLMProducts>(plate)->GetChildrenCount(), 0);
  // An instance counts the children of the product it refers to: Hinge.1 places Hinge_Assy, which
  // holds Pin.1 and Leaf.1.
  EXPECT_EQ(View<KRNIPLMProducts>(root->FindInstance("Hinge.1"))->GetChildrenCount(), 2);
  EXPECT_EQ(View<KRNIPrdRepInstance>(rep)->GetTypeName(), "KRNPart");
  KRNUnicodeString text;
  EXPECT_EQ(View<KRNIPLMIdentifierSet>(plate2)->GetIdentifierText(text), S_OK);
  // This interface gives the bare instance name, unlike the identifier object's text, which would
  // be "inst:Bracket_Assy/Plate.2".
  EXPECT_EQ(text, "Plate.2");
  EXPECT_EQ(Alias(root), "Bracket_Assy");
  EXPECT_EQ(Alias(plate2), "Plate.2");
}

TEST(Lookups, WithheldViewsAreNotAnswered) {
  ModelBuilder b = zeptest::DemoBuilder();
  // Withholding is set per interface and per object. Plate loses two views here but must go on
  // answering KRNIPrdObject, and its instance Plate.1 must still answer KRNIPLMComponent.
  b.Product("Plate").Withhold("KRNIPLMComponent").Withhold("KRNIAlias");
  // Index 0 is Plate.1; the index follows the order in which the demo model adds the instances.
  b.Product("Bracket_Assy").Data().instances[0].withhold = {"KRNIPLMIdentifierSet", "KRNIMovable"};
  b.Product("Pin").PartRepresentationWithhold("KRNIPrdRepInstance");
  b.Product("Leaf").RepresentationReferenceWithhold(0, "KRNIPLMComponent");
  std::shared_ptr<Session> session = b.Build();
  zephost::ProductReference* plate = session->FindProduct("Plate");
  zephost::ProductInstance* plate1 = session->GetRoot()->FindInstance("Plate.1");

  EXPECT_FALSE(View<KRNIPLMComponent>(plate));
  EXPECT_FALSE(View<KRNIAlias>(plate));
  EXPECT_TRUE(View<KRNIPrdObject>(plate));
  EXPECT_FALSE(View<KRNIPLMIdentifierSet>(plate1));
  EXPECT_FALSE(View<KRNIMovable>(plate1));
  EXPECT_TRUE(View<KRNIPLMComponent>(plate1));
  EXPECT_FALSE(View<KRNIPrdRepInstance>(session->FindProduct("Pin")->PartRepresentation()));
  EXPECT_FALSE(View<KRNIPLMComponent>(session->FindProduct("Leaf")->PartRepresentation()->Reference()));

  // Lookups asking for a withheld view fail with no object.
  void* out = reinterpret_cast<void*>(1);
  // It is Plate, the reference being asked for, that withholds KRNIAlias, not Plate.1. The
  // non-null start value of `out` shows that the failing call itself writes the null.
  EXPECT_EQ(View<KRNIPrdObject>(plate1)->GetPrdReference(KRNIAlias::ClassId(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(View<KRNIPrdObject>(plate)->GetPrdProduct(KRNIPLMComponent::ClassId(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  // Here the object asked for is Plate.1 itself, which withholds KRNIMovable, so a view can be
  // refused even when an object answers about itself.
  EXPECT_EQ(View<KRNIPrdObject>(plate1)->GetPrdProduct(KRNIMovable::ClassId(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST(Representations, IteratedInModelOrderThenNegativeStatus) {
  ModelBuilder b;
  b.Product("P").Version(3).Representations({"KRNDrawing", "KRNPart", "KRNPart"});
  b.Product("Bare");
  b.Product("P").Instance("Bare.1", "Bare");
  std::shared_ptr<Session> session = b.Build();
  zephost::ProductReference* p = session->FindProduct("P");
  // Runs the same loop over a product with three representations and over one with none. An empty
  // product still gives an iterator with S_OK; only its first Next fails.
  for (KRNBaseUnknown* object : {Base(p), Base(session->FindProduct("Bare"))}) {
    KRNIPLMRepInstanceIterator_var iterator;
    ASSERT_EQ(View<KRNIPLMRepInstances>(object)->GetRepInstances(iterator), S_OK);
    std::vector<std::string> types;
    KRNBaseUnknown* next = nullptr;
    // Each successful Next hands out a reference, released in the loop. The end is signalled by a
    // failure status rather than by a null with success, so the status drives the loop.
    while (SUCCEEDED(iterator->Next(&next))) {
      types.push_back(View<KRNIPrdRepInstance>(next)->GetTypeName().Str());
      next->Release();
    }
    // For P, `next` held the last, already released object before the final call, so the null must
    // have been written by the failing Next. The following line checks that an exhausted iterator
    // keeps failing.
    EXPECT_EQ(next, nullptr);
    EXPECT_LT(iterator->Next(&next), 0);
    if (object == Base(p)) {
      EXPECT_EQ(types, (std::vector<std::string>{"KRNDrawing", "KRNPart", "KRNPart"}));
    } else {
      EXPECT_TRUE(types.empty());
    }
  }
  // The first "KRNPart" one carries the part.
  zephost::RepresentationInstance* part = p->PartRepresentation();
  EXPECT_EQ(part, p->Representations()[1].Get());
  ASSERT_NE(part->Reference()->Part(), nullptr);
  // The part takes its version from the product, set to 3 above. The second "KRNPart"
  // representation carries no part at all.
  EXPECT_EQ(part->Reference()->Part()->version, 3);
  EXPECT_TRUE(part->Reference()->HasPartFeature());
  EXPECT_EQ(p->Representations()[2]->Reference()->Part(), nullptr);

  // An instance iterates its reference's representations.
  KRNIPLMRepInstanceIterator_var iterator;
  ModelBuilder c;
  c.Product("A").Instance("P.1", "P");
  // Still builds a part representation, as the checks below find one; only HasPartFeature turns
  // false.
  c.Product("P").NoFeature();
  std::shared_ptr<Session> other = c.Build();
  ASSERT_EQ(View<KRNIPLMRepInstances>(other->GetRoot()->FindInstance("P.1"))->GetRepInstances(iterator), S_OK);
  KRNBaseUnknown* next = nullptr;
  ASSERT_EQ(iterator->Next(&next), S_OK);
  KRNBaseUnknown_var held = KRNBaseUnknown_var::Adopt(next);
  EXPECT_EQ(next, Base(other->FindProduct("P")->PartRepresentation()));
  EXPECT_FALSE(other->FindProduct("P")->PartRepresentation()->Reference()->HasPartFeature());
}

TEST(Navigation, ReferenceListsItsInstancesInOrder) {
  ModelBuilder b = zeptest::DemoBuilder();
  b.Product("Bracket_Assy").Data().instances[1].withhold = {"KRNIPLMNavEntity"};
  b.Product("Bracket_Assy").Data().instances[2].withhold = {"KRNIPLMNavInstance"};
  std::shared_ptr<Session> session = b.Build();
  zephost::ProductReference* root = session->GetRoot();
  std::vector<KRNBaseUnknown_var> listed = Instances(root);
  // Plate.2 withholds the entity view: not listed. Hinge.1 withholds the
  // instance view: listed, but no instance.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Get(), Base(root->FindInstance("Plate.1")));
  EXPECT_EQ(listed[1].Get(), Base(root->FindInstance("Hinge.1")));
  EXPECT_TRUE(View<KRNIPLMNavInstance>(listed[0].Get()));
  // The two navigation views are independent: the entity view decides whether a child is listed,
  // the instance view whether the listed child can be used as an instance.
  EXPECT_FALSE(View<KRNIPLMNavInstance>(listed[1].Get()));
  EXPECT_TRUE(Instances(session->FindProduct("Pin")).empty());
}

TEST(Occurrences, TreeMirrorsInstancesWithOverrides) {
  ModelBuilder b = zeptest::DemoBuilder();
  b.Product("Bracket_Assy").Data().instances[0].hidden = true;
  b.Product("Bracket_Assy").Data().instances[1].alias = "Plate (turned)";
  // Overrides are addressed by the path of instance names below the root, joined with "/". The
  // root itself is not part of the path, and an override affects that one occurrence, not the
  // instance.
  b.Occurrence("Plate.1").Hidden(false);
  b.Occurrence("Hinge.1").Hidden().Withhold("KRNIAlias");
  b.Occurrence("Hinge.1/Leaf.1").Withhold("KRNIVisProperties");
  std::shared_ptr<Session> session = b.Build();
  zephost::ProductReference* root = session->GetRoot();
  zephost::Occurrence* top = session->GetRootOccurrence();

  KRNIPLMNavInstance* none = reinterpret_cast<KRNIPLMNavInstance*>(1);
  // The root occurrence comes from no instance. That is a success with a null result, so callers
  // must test the pointer and not just the status.
  EXPECT_TRUE(SUCCEEDED(top->GetRelatedInstance(none)));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(Alias(top), "Bracket_Assy");
  EXPECT_EQ(ShowState(top), 0);

  std::vector<KRNIPLMNavOccurrence_var> children = Children(top);
  ASSERT_EQ(children.size(), 3u);
  const char* ids[] = {"Plate.1", "Plate.2", "Hinge.1"};
  for (std::size_t i = 0; i < 3; ++i) {
    KRNIPLMNavInstance* instance = nullptr;
    ASSERT_EQ(children[i]->GetRelatedInstance(instance), S_OK);
    // The occurrence leads back to the very instance object held by the product, in model order.
    // Each GetRelatedInstance hands out a reference, hence the Release below.
    EXPECT_EQ(Base(instance), Base(root->FindInstance(ids[i])));
    instance->Release();
  }
  EXPECT_EQ(ShowState(children[0].Get()), 0);  // the override shows what the instance hides
  // There is no override at this path, so the alias set on the instance shows through.
  EXPECT_EQ(Alias(children[1].Get()), "Plate (turned)");
  EXPECT_EQ(ShowState(children[1].Get()), 0);
  // The reverse of Plate.1: the occurrence is hidden by its override alone, as the test does not
  // hide the instance Hinge.1.
  EXPECT_EQ(ShowState(children[2].Get()), 1);
  EXPECT_FALSE(View<KRNIAlias>(children[2].Get()));
  EXPECT_TRUE(Children(children[0].Get()).empty());

  std::vector<KRNIPLMNavOccurrence_var> hinge = Children(children[2].Get());
  ASSERT_EQ(hinge.size(), 2u);
  EXPECT_EQ(Alias(hinge[0].Get()), "Hinge pin");
  EXPECT_EQ(ShowState(hinge[0].Get()), 0);  // hiding an assembly occurrence does not change its children's state
  EXPECT_EQ(Alias(hinge[1].Get()), "Leaf.1");
  EXPECT_FALSE(View<KRNIVisProperties>(hinge[1].Get()));
  // Listing again gives the same objects.
  EXPECT_EQ(Children(children[2].Get())[1].Get(), hinge[1].Get());

  KRNVisPropertiesValues values;
  EXPECT_EQ(View<KRNIVisProperties>(top)->GetPropertiesAtt(values, 3, nullptr), E_INVALIDARG);
}

TEST(Occurrences, SharedSubAssemblyGivesDistinctOccurrences) {
  ModelBuilder b = zeptest::DemoBuilder();
  // Hinge_Assy is now placed twice, by Hinge.1 and Hinge.2. The new instance is added last, so its
  // occurrence is the fourth child, at index 3.
  b.Product("Bracket_Assy").Instance("Hinge.2", "Hinge_Assy").Placement(ModelBuilder::Translation(0, 80, 0));
  b.Occurrence("Hinge.2/Pin.1").Hidden().Alias("Pin (right)");
  std::shared_ptr<Session> session = b.Build();
  std::vector<KRNIPLMNavOccurrence_var> top = Children(session->GetRootOccurrence());
  ASSERT_EQ(top.size(), 4u);
  std::vector<KRNIPLMNavOccurrence_var> first = Children(top[2].Get());
  std::vector<KRNIPLMNavOccurrence_var> second = Children(top[3].Get());
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // One instance, two occurrences: Pin.1 exists once inside Hinge_Assy, but each path to it has
  // its own occurrence. Per-path state such as the override must therefore live on the occurrence.
  EXPECT_NE(first[0].Get(), second[0].Get());
  KRNIPLMNavInstance* a = nullptr;
  KRNIPLMNavInstance* c = nullptr;
  first[0]->GetRelatedInstance(a);
  second[0]->GetRelatedInstance(c);
  EXPECT_EQ(a, c);
  // `a` and `c` point to the same object, but each call handed out its own reference, so both are
  // released.
  a->Release();
  c->Release();
  EXPECT_EQ(Alias(first[0].Get()), "Hinge pin");
  EXPECT_EQ(ShowState(first[0].Get()), 0);
  EXPECT_EQ(Alias(second[0].Get()), "Pin (right)");
  EXPECT_EQ(ShowState(second[0].Get()), 1);
}

TEST(Placements, InstancesAndOccurrencesRelativeToTheirContexts) {
  ModelBuilder b = zeptest::DemoBuilder();
  zephost::Placement moved = ModelBuilder::Translation(0, 5, 0);
  b.Occurrence("Hinge.1/Leaf.1").Placement(moved);
  std::shared_ptr<Session> session = b.Build();
  // The indices used below rely on the demo's order: products[0] is Bracket_Assy with Plate.1,
  // Plate.2 and Hinge.1, and products[2] is Hinge_Assy with Pin.1 first. Reordering the demo model
  // breaks these checks.
  const zephost::Model& model = session->GetModel();
  zephost::ProductReference* root = session->GetRoot();
  zephost::ProductInstance* plate2 = root->FindInstance("Plate.2");
  zephost::ProductInstance* hinge1 = root->FindInstance("Hinge.1");
  zephost::ProductInstance* pin1 = session->FindProduct("Hinge_Assy")->FindInstance("Pin.1");

  // An instance relative to the reference holding it: the model's numbers.
  KRNIMovable_var rootFrame = View<KRNIMovable>(root);
  EXPECT_EQ(Coefficients(View<KRNIMovable>(plate2)->GetPosition(rootFrame, 0, true)),
            Coefficients(model.products[0].instances[1].placement));
  EXPECT_TRUE(View<KRNIMovable>(plate2)->GetPosition(View<KRNIMovable>(plate2), 0, true).IsIdentity());
  // Relative to an instance of its parent product: its placement in that frame.
  EXPECT_EQ(Coefficients(View<KRNIMovable>(pin1)->GetPosition(View<KRNIMovable>(hinge1), 0, true)),
            Coefficients(model.products[2].instances[0].placement));
  // Relative to a sibling: seen from the sibling's frame.
  KRNMathTransformation fromPlate2 = View<KRNIMovable>(hinge1)->GetPosition(View<KRNIMovable>(plate2), 0, true);
  // With S the sibling's placement and H that of Hinge.1, the position seen from the sibling is
  // S⁻¹ · H. Multiplying by S on the left must give H back, here exactly.
  EXPECT_EQ(Coefficients(ToTransformation(model.products[0].instances[1].placement) * fromPlate2),
            Coefficients(model.products[0].instances[2].placement));
  // The root product has no placement of its own: its position stays the identity even when asked
  // relative to Plate.2, and is not the inverse of Plate.2's placement.
  EXPECT_TRUE(rootFrame->GetPosition(View<KRNIMovable>(plate2), 0, true).IsIdentity());

  zephost::Occurrence* top = session->GetRootOccurrence();
  std::vector<KRNIPLMNavOccurrence_var> children = Children(top);
  std::vector<KRNIPLMNavOccurrence_var> hinge = Children(children[2].Get());
  KRNIMovable_var hingeOccurrence = View<KRNIMovable>(children[2].Get());
  KRNIMovable_var pinOccurrence = View<KRNIMovable>(hinge[0].Get());
  KRNIMovable_var leafOccurrence = View<KRNIMovable>(hinge[1].Get());
  // Relative to the parent occurrence: the instance's or the override's placement.
  EXPECT_EQ(Coefficients(pinOccurrence->GetPosition(hingeOccurrence, 0, true)),
            Coefficients(model.products[2].instances[0].placement));
  // The override replaces the instance's placement and is not combined with it: the result is
  // exactly the translation (0, 5, 0).
  EXPECT_EQ(Coefficients(leafOccurrence->GetPosition(hingeOccurrence, 0, true)), Coefficients(moved));
  // A null context is accepted for the root occurrence.
  EXPECT_TRUE(View<KRNIMovable>(top)->GetPosition(nullptr, 0, true).IsIdentity());
  // Relative to the root: composed down the tree.
  KRNMathTransformation composed = ToTransformation(model.products[0].instances[2].placement) *
                                   ToTransformation(model.products[2].instances[0].placement);
  EXPECT_EQ(Coefficients(pinOccurrence->GetPosition(View<KRNIMovable>(top), 0, true)), Coefficients(composed));
  // The root product and the root occurrence serve equally as the context for a position in the
  // whole assembly.
  EXPECT_EQ(Coefficients(pinOccurrence->GetPosition(rootFrame, 0, true)), Coefficients(composed));
  // Relative to a cousin: its frame's inverse applied.
  KRNIMovable_var plate2Occurrence = View<KRNIMovable>(children[1].Get());
  KRNMathTransformation fromPlate = pinOccurrence->GetPosition(plate2Occurrence, 0, true);
  std::vector<double> back = Coefficients(ToTransformation(model.products[0].instances[1].placement) * fromPlate);
  std::vector<double> expected = Coefficients(composed);
  // A tolerance is needed because this path goes through an inverse and further products, whose
  // rounding need not cancel. The other checks in this test compare exactly.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(back[i], expected[i], 1e-12) << i;
}

TEST(Occurrences, LargeTreeIsWalkedWhole) {
  // 100 sub-assemblies of 1000 parts each: 100,101 occurrences.
  ModelBuilder b;
  b.Product("Top");
  b.Product("Row").Data().instances.reserve(1000);
  // The 1000 instances are stored once, in Row, although they appear under each of the 100 rows.
  for (int i = 0; i < 1000; ++i) b.Product("Row").Instance("P." + std::to_string(i), "P");
  for (int i = 0; i < 100; ++i) b.Product("Top").Instance("Row." + std::to_string(i), "Row");
  b.Product("P").Part();
  b.Occurrence("Row.99/P.999").Hidden();
  std::shared_ptr<Session> session = b.Build();
  // Starts at 1 for the root, which never enters `pending`: 1 + 100 rows + 100 × 1000 parts =
  // 100,101.
  std::size_t count = 1;
  int hidden = 0;
  // An explicit stack replaces recursion. Children are pushed in order and taken from the back, so
  // the last child's branch is visited first.
  std::vector<KRNIPLMNavOccurrence_var> pending = Children(session->GetRootOccurrence());
  while (!pending.empty()) {
    KRNIPLMNavOccurrence_var occurrence = pending.back();
    pending.pop_back();
    ++count;
    // Adds 1 for a hidden occurrence and 0 for a shown one. The total of 1 shows that the override
    // on Row.99/P.999 did not spread to P.999 in the other rows.
    hidden += ShowState(occurrence.Get());
    for (KRNIPLMNavOccurrence_var& child : Children(occurrence.Get())) pending.push_back(child);
  }
  EXPECT_EQ(count, 100101u);
  EXPECT_EQ(hidden, 1);
}

TEST(Occurrences, DeepChainIsBuiltWalkedAndFreedWithoutRecursion) {
  const int depth = 50000;
  ModelBuilder b;
  // Builds a single chain from L0 to L50000 in which each level holds one instance moved by 1
  // along x. Code that recursed once per level would risk exhausting the stack at this depth.
  for (int i = 0; i < depth; ++i)
    b.Product("L" + std::to_string(i)).Instance("C.1", "L" + std::to_string(i + 1)).Placement(
        ModelBuilder::Translation(1, 0, 0));
  b.Product("L" + std::to_string(depth)).Part();
  b.Occurrence("C.1/C.1/C.1").Alias("third");
  std::shared_ptr<Session> session = b.Build();
  // Constructed directly instead of with Adopt, because GetRootOccurrence does not hand its
  // reference over.
  KRNIPLMNavOccurrence_var occurrence(static_cast<KRNIPLMNavOccurrence*>(session->GetRootOccurrence()));
  KRNIPLMNavOccurrence_var third;
  for (int level = 1; level <= depth; ++level) {
    std::vector<KRNIPLMNavOccurrence_var> children = Children(occurrence.Get());
    ASSERT_EQ(children.size(), 1u) << level;
    occurrence = children[0];
    if (level == 3) third = occurrence;
  }
  EXPECT_TRUE(Children(occurrence.Get()).empty());
  EXPECT_EQ(Alias(third.Get()), "third");
  // The deepest position composes 50,000 translations of 1 along x, so it cannot be the identity.
  // The context is the root product rather than the root occurrence.
  EXPECT_EQ(View<KRNIMovable>(occurrence.Get())->GetPosition(View<KRNIMovable>(session->GetRoot()), 0, true).IsIdentity(),
            false);
  // Both pointers are dropped first so that they keep no part of the chain alive; the reset below
  // then has to free all of it at once.
  occurrence = nullptr;
  third = nullptr;
  session.reset();  // the whole built chain goes here
}

// What a walk of the whole occurrence tree reads: each alias and position.
std::vector<std::string> WalkTree(const Session& session) {
  // The visiting order is fixed by the stack and the child order, so two walks of an unchanged
  // session give equal vectors that can be compared directly. The root occurrence is left out.
  std::vector<std::string> seen;
  std::vector<KRNIPLMNavOccurrence_var> pending = Children(session.GetRootOccurrence());
  KRNIMovable_var root = View<KRNIMovable>(session.GetRoot());
  while (!pending.empty()) {
    KRNIPLMNavOccurrence_var occurrence = pending.back();
    pending.pop_back();
    // One text per occurrence: its alias, then the 12 coefficients of its position relative to the
    // root product. std::to_string keeps six decimals, so smaller differences do not show.
    std::string line = Alias(occurrence.Get());
    for (double c : Coefficients(View<KRNIMovable>(occurrence.Get())->GetPosition(root, 0, true)))
      line += " " + std::to_string(c);
    seen.push_back(line);
    for (KRNIPLMNavOccurrence_var& child : Children(occurrence.Get())) pending.push_back(child);
  }
  return seen;
}

// Makes `rows` uses of one shared Row product holding `parts` parts, which gives rows × (parts +
// 1) occurrences below the root. Parts are spaced along x and rows along y: with step 2, part 3 of
// row 4 lies at (6, 8, 0).
std::shared_ptr<Session> Rows(int rows, int parts, double step) {
  ModelBuilder b;
  b.Product("Top");
  for (int i = 0; i < parts; ++i)
    b.Product("Row").Instance("P." + std::to_string(i), "P").Placement(ModelBuilder::Translation(step * i, 0, 0));
  for (int i = 0; i < rows; ++i)
    b.Product("Top").Instance("Row." + std::to_string(i), "Row").Placement(ModelBuilder::Translation(0, step * i, 0));
  b.Product("P").Part();
  return b.Build();
}

TEST(Session, SessionsMadeAndDroppedMeanwhileLeaveAnotherIntact) {
  // The sessions' objects share the memory they are made in; other
  // sessions made, walked and dropped, and objects of a dropped one still
  // held, must leave a living session's objects as they were.
  std::shared_ptr<Session> kept = Rows(30, 200, 1);
  std::vector<std::string> before = WalkTree(*kept);
  // Each of the 30 rows contributes itself and its 200 parts: 30 × 201 = 6030.
  ASSERT_EQ(before.size(), 30u * 201u);
  KRNBaseUnknown_var held;
  for (int round = 0; round < 3; ++round) {
    // Steps 2, 3 and 4 against the kept session's 1 give the other sessions different positions,
    // so their data turning up in the kept one would change its walk.
    std::shared_ptr<Session> other = Rows(40, 300, 2 + round);
    EXPECT_EQ(WalkTree(*other).size(), 40u * 301u);
    // Declared outside the loop, `held` outlives the session of its round. The next assignment
    // releases that older object while another session is alive, which mixes the order of
    // releases.
    held = Base(other->GetRoot()->FindInstance("Row.7"));
  }
  EXPECT_EQ(WalkTree(*kept), before);
  EXPECT_EQ(Alias(held.Get()), "");  // detached, still answering
}

TEST(Session, ObjectsHeldAfterTheSessionGoesAnswerFailures) {
  std::shared_ptr<Session> session = zeptest::DemoBuilder().Build();
  KRNIPrdObject_var root = zephost::GetRootProduct(*session);
  // Takes a reference of its own to an object owned by the session, so the object remains after
  // the reset although its session is gone.
  KRNBaseUnknown_var instance(Base(session->GetRoot()->FindInstance("Hinge.1")));
  KRNIPLMNavOccurrence_var occurrence = Children(session->GetRootOccurrence())[2];
  KRNIPLMRepInstanceIterator_var iterator;
  // The iterator must be obtained while the session lives; only its use afterwards is under test.
  View<KRNIPLMRepInstances>(session->FindProduct("Plate"))->GetRepInstances(iterator);
  session.reset();

  void* out = reinterpret_cast<void*>(1);
  // Detached objects still answer View and accept calls, but lookups must fail and clear their
  // output, as they do for a withheld view.
  EXPECT_TRUE(FAILED(root->GetPrdReference(KRNBaseUnknown::ClassId(), &out)));
  EXPECT_EQ(out, nullptr);
  KRNListPtr<KRNIPLMNavOccurrence> children;
  EXPECT_TRUE(FAILED(occurrence->ListChildren(children)));
  EXPECT_TRUE(children.IsEmpty());
  KRNIAdpPLMIdentificator* id = nullptr;
  EXPECT_TRUE(FAILED(View<KRNIPLMComponent>(instance.Get())->GetAdpID(id)));
  // GetAlias returns a text and no status, so a detached object can only report the loss through
  // an empty alias.
  EXPECT_EQ(View<KRNIAlias>(instance.Get())->GetAlias(), "");
  KRNBaseUnknown* next = nullptr;
  ASSERT_EQ(iterator->Next(&next), S_OK);  // the iterator holds what it iterates
  // The representation can still be reached through the iterator, but it is detached as well, so
  // its type name is empty rather than "KRNPart".
  EXPECT_EQ(View<KRNIPrdRepInstance>(next)->GetTypeName(), "");
  next->Release();
}

}  // namespace
