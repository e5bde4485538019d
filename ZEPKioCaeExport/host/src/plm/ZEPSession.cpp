/*
 * Turns a model description into the live objects of a session, or throws a ModelError naming the
 * place of the fault. The structure is first checked on plain indices (ids, instance targets,
 * cycles, number of occurrences); only then are product references, instances, representations and
 * feature trees created, and last the occurrence overrides. The objects point into the model the
 * session keeps, so it must not change once building has begun. Lookups by id, identifier text or
 * override node use the tables filled on the way, and the destructor detaches the objects while
 * those lists are still whole.
 */
#include "plm/ZEPSession.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <unordered_set>

#include "plm/ZEPGeometry.h"
#include "plm/ZEPKnowledge.h"
#include "plm/ZEPPartObjects.h"
#include "plm/ZEPPublications.h"

namespace zephost {

// A list given in the model is taken as it is, so an empty one yields no attributes at all; only
// an absent list falls back to the product id as "PLM_ExternalID".
std::vector<ModelAttribute> EffectiveAttributes(const ModelProduct& product) {
  if (product.attributes) return *product.attributes;
  return {ModelAttribute{"PLM_ExternalID", product.id}};
}

// A given list wins even when it is empty. Without one, a product with a part gets a single
// "KRNPart" entry to carry it, and a product without a part gets none.
std::vector<ModelRepresentation> EffectiveRepresentations(const ModelProduct& product) {
  if (product.representations) return *product.representations;
  if (product.part) return {ModelRepresentation{"KRNPart", {}, {}}};
  return {};
}

namespace {

// Used when a product lists a "KRNPart" representation but describes no part. The objects built
// for it keep to its address, so it has to live at namespace scope rather than in Build.
const ModelPart kDefaultPart{};

// Deeper trees could not be written to a model file that reads back (its
// nesting limit), so no session holds one.
constexpr std::size_t kMaxFeatureDepth = 24;

// A structure without cycles can still unfold into more occurrences than
// any walk over them ends (a sub-assembly used twice in each of 40 levels
// gives 2^40): far beyond any real assembly, such a model is refused.
constexpr std::uint64_t kMaxOccurrences = 10'000'000;

// The editor of a session: its active object is the root product, then the
// root occurrence.
class SessionEditor : public KRNFrmEditor {
 public:
  explicit SessionEditor(const Session* session) : m_pSession(session) {}
  // Asks the session anew on each call and leaves out whatever is null, so the path is shorter,
  // not padded, while a root is missing.
  KRNPathElement GetUIActiveObject() override {
    KRNListValKRNBaseUnknown_var objects;
    if (ProductReference* root = m_pSession->GetRoot())
      objects.Append(KRNBaseUnknown_var(static_cast<KRNBaseUnknown*>(root)));
    if (Occurrence* occurrence = m_pSession->GetRootOccurrence())
      objects.Append(KRNBaseUnknown_var(static_cast<KRNBaseUnknown*>(occurrence)));
    return KRNPathElement(objects);
  }

 private:
  // Not owning: the session owns this editor through m_Editor, and a shared pointer back would
  // keep both alive for good.
  const Session* m_pSession;
};

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// Calls can be nested to go deeper: place "products[2]", field "instances" and index 0 give
// "products[2].instances[0]", which then serves as the place for "withhold".
std::string Indexed(const std::string& place, const char* field, std::size_t index) {
  return place + "." + field + "[" + std::to_string(index) + "]";
}

// The place of a product in the file; rendered only for a message, since
// building it for every product and instance cost more than the checks.
std::string ProductPlace(std::size_t i) { return "products[" + std::to_string(i) + "]"; }

// Stops at the first NaN or infinity and puts its position in `bad`; when all numbers are finite,
// `bad` is left as it was.
bool FinitePlacement(const Placement& placement, std::size_t& bad) {
  for (std::size_t i = 0; i < placement.size(); ++i) {
    if (!std::isfinite(placement[i])) {
      bad = i;
      return false;
    }
  }
  return true;
}

// The chain names the repeated product at both ends. Up to 11 entries are shown whole; a longer
// one keeps its first and last five, so that of 12 entries, positions 0 to 4 and 7 to 11 appear
// around the dots.
std::string CycleText(const std::vector<int>& chain, const std::vector<ModelProduct>& products) {
  std::string text;
  auto add = [&](std::size_t i) {
    if (!text.empty()) text += " -> ";
    text += Quoted(products[chain[i]].id);
  };
  const std::size_t kShown = 5;
  if (chain.size() <= 2 * kShown + 1) {
    for (std::size_t i = 0; i < chain.size(); ++i) add(i);
  } else {
    for (std::size_t i = 0; i < kShown; ++i) add(i);
    text += " -> ...";
    for (std::size_t i = chain.size() - kShown; i < chain.size(); ++i) add(i);
  }
  return text;
}

}  // namespace

std::shared_ptr<Session> Session::Create(Model model, const std::string& origin) {
  std::shared_ptr<Session> session(new Session());
  session->m_Model = std::move(model);
  session->m_Origin = origin;
  // A failure below leaves a half-built session, which its destructor takes
  // apart like a whole one.
  session->Build(origin);
  return session;
}

// The order of the stages matters: the walks rely on every instance target being resolved, the
// occurrence count on there being no cycles, and the object pass on all of these. Any fault leaves
// by exception, so a later stage may take the earlier checks as passed.
void Session::Build(const std::string& origin) {
  auto fail = [&](const std::string& place, const std::string& fault) {
    throw ModelError(origin + ": " + place + ": " + fault);
  };
  const Model& model = m_Model;
  if (model.format != 1)
    fail("format", "unsupported format " + std::to_string(model.format) + " (this host reads format 1)");

  // Products and their ids.
  const std::vector<ModelProduct>& products = model.products;
  m_ProductsById.reserve(products.size());
  // Keys are views of the ids inside m_Model, as in m_ProductsById. This one gives positions,
  // which the checks need before there are objects to point to.
  std::unordered_map<std::string_view, int> indexById;
  indexById.reserve(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (products[i].id.empty()) fail(ProductPlace(i) + ".id", "empty product id");
    if (!indexById.emplace(products[i].id, static_cast<int>(i)).second)
      fail(ProductPlace(i) + ".id", "duplicate product id " + Quoted(products[i].id));
  }

  // Per product: attributes, part, representations, instances. `of` holds
  // the instantiated product of every instance, product after product.
  std::vector<std::size_t> firstInstance(products.size() + 1, 0);
  // Running sums of the instance counts: counts of 2, 0 and 3 give 0, 2, 2, 5, so instance 1 of
  // product 2 is found at of[2 + 1]. The last sum is the size of `of`.
  for (std::size_t i = 0; i < products.size(); ++i) firstInstance[i + 1] = firstInstance[i] + products[i].instances.size();
  std::vector<int> of(firstInstance.back(), -1);
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < products.size(); ++i) {
    const ModelProduct& product = products[i];
    if (product.attributes) {
      seen.clear();
      for (std::size_t k = 0; k < product.attributes->size(); ++k) {
        const ModelAttribute& attribute = (*product.attributes)[k];
        if (attribute.name.empty()) fail(Indexed(ProductPlace(i), "attributes", k), "empty attribute name");
        if (!seen.insert(attribute.name).second)
          fail(Indexed(ProductPlace(i), "attributes", k), "duplicate attribute " + Quoted(attribute.name));
      }
    }
    if (product.part && product.part->version < 0) fail(ProductPlace(i) + ".part.version", "must be an integer >= 0");
    if (product.representations) {
      // An explicit list replaces the implied "KRNPart" entry, so a product with a part must name
      // it there; otherwise the part would be dropped without a word.
      bool hasPart = false;
      for (std::size_t r = 0; r < product.representations->size(); ++r) {
        const std::string& type = (*product.representations)[r].type;
        if (type.empty()) fail(Indexed(ProductPlace(i), "representations", r) + ".type", "empty representation type");
        hasPart = hasPart || type == "KRNPart";
      }
      if (product.part && !hasPart)
        fail(ProductPlace(i) + ".part", "the product has no \"KRNPart\" representation to carry the part");
    }
    seen.clear();
    for (std::size_t j = 0; j < product.instances.size(); ++j) {
      const ModelInstance& instance = product.instances[j];
      auto instancePlace = [&] { return Indexed(ProductPlace(i), "instances", j); };
      if (instance.id.empty()) fail(instancePlace() + ".id", "empty instance id");
      if (instance.id.find('/') != std::string::npos)
        fail(instancePlace() + ".id", "an instance id cannot hold '/' (it separates occurrence paths)");
      // Ids need to be unique only within their parent product, since paths are resolved one
      // product at a time; `seen` is cleared before each product for that reason.
      if (!seen.insert(instance.id).second)
        fail(instancePlace() + ".id", "duplicate instance id " + Quoted(instance.id) + " in product " + Quoted(product.id));
      // A product may instantiate one that stands later in the file, because the index was
      // completed in the loop before.
      auto target = indexById.find(instance.of);
      if (target == indexById.end()) fail(instancePlace() + ".of", "unknown product " + Quoted(instance.of));
      of[firstInstance[i] + j] = target->second;
      std::size_t bad = 0;
      if (!FinitePlacement(instance.placement, bad))
        fail(instancePlace() + ".placement[" + std::to_string(bad) + "]", "not a finite number");
    }
  }

  // Cycles: a depth-first walk with an explicit stack, so that a deep
  // structure costs no call depth.
  {
    std::vector<unsigned char> state(products.size(), 0);  // 0 new, 1 on the walk, 2 done
    struct Frame {
      int product;
      std::size_t next;
    };
    std::vector<Frame> stack;
    // Starts from each product and not just from the root, so a cycle among products the root
    // never reaches is refused too.
    for (std::size_t start = 0; start < products.size(); ++start) {
      if (state[start] != 0) continue;
      state[start] = 1;
      stack.push_back({static_cast<int>(start), 0});
      while (!stack.empty()) {
        Frame& frame = stack.back();
        int current = frame.product;
        if (frame.next == products[current].instances.size()) {
          // Done products are not walked again. Meeting one later is no cycle, merely a
          // sub-assembly used in several places.
          state[current] = 2;
          stack.pop_back();
          continue;
        }
        // The position is advanced before the child is pushed: push_back may move the frames, so
        // `frame` must not be used after it.
        std::size_t j = frame.next++;
        int child = of[firstInstance[current] + j];
        // A child still on the walk closes a cycle. With A, B, C on the stack and C instantiating
        // B, `from` stops at 2, one past B, and the chain reads B, C, B. A product that
        // instantiates itself gives A, A.
        if (state[child] == 1) {
          std::vector<int> chain;
          std::size_t from = stack.size();
          while (from > 0 && stack[from - 1].product != child) --from;
          for (std::size_t k = from - 1; k < stack.size(); ++k) chain.push_back(stack[k].product);
          chain.push_back(child);
          fail(Indexed("products[" + std::to_string(current) + "]", "instances", j) + ".of",
               "cycle in the product structure: " + CycleText(chain, products));
        }
        if (state[child] == 0) {
          state[child] = 1;
          stack.push_back({child, 0});
        }
      }
    }
  }

  if (model.root.empty()) fail("root", "no root product given");
  // This iterator is used down to the creation of the root object, so indexById must not be
  // changed from here on.
  auto root = indexById.find(model.root);
  if (root == indexById.end()) fail("root", "unknown product " + Quoted(model.root));

  // Occurrences below the root: each product's count once, after those of
  // its children (the structure has no cycles by now), capped past the limit.
  {
    std::vector<std::uint64_t> count(products.size(), 0);  // 0: not counted yet
    std::vector<std::pair<int, std::size_t>> stack{{root->second, 0}};
    while (!stack.empty()) {
      auto& [current, next] = stack.back();
      if (next < products[current].instances.size()) {
        // `next` is a reference into the stack and is advanced there before the push, which may
        // move the frames; the loop then starts over and binds afresh.
        int child = of[firstInstance[current] + next++];
        if (count[child] == 0) stack.push_back({child, 0});
        continue;
      }
      // One for the product itself, plus the count of each instance's product: an assembly of four
      // single bolts counts 5. Since a finished count is at least 1, zero can mean "not counted".
      // Capping at the limit plus one after each addition keeps the sum far from overflowing 64
      // bits.
      std::uint64_t total = 1;
      for (std::size_t j = 0; j < products[current].instances.size(); ++j)
        total = std::min(total + count[of[firstInstance[current] + j]], kMaxOccurrences + 1);
      count[current] = total;
      stack.pop_back();
    }
    if (count[root->second] > kMaxOccurrences)
      fail("products", "the structure below root product " + Quoted(model.root) + " unfolds into more than " +
                           std::to_string(kMaxOccurrences) + " occurrences");
  }

  // Materials, and where the model applies them.
  m_Materials.Build(model.materials, origin);
  // Needs the material library, so it follows the Build call on it.
  CheckAppliedMaterials(model, m_Materials, origin);

  // The objects.
  WithholdFault fault;
  m_Products.reserve(products.size());
  // All references are made before the first instance, so that an instance can point at its
  // product wherever that stands in the list.
  for (std::size_t i = 0; i < products.size(); ++i) {
    m_Products.push_back(MakeOwned<ProductReference>(this, &products[i], static_cast<int>(i)));
    m_ProductsById.emplace(products[i].id, m_Products.back().Get());
  }
  for (std::size_t i = 0; i < products.size(); ++i) {
    const ModelProduct& data = products[i];
    ProductReference* product = m_Products[i].Get();
    if (!ApplyWithhold(product, data.withhold, "a product reference", fault))
      fail(Indexed(ProductPlace(i), "withhold", fault.position), fault.message);

    std::vector<Owned<ProductInstance>>& instances = product->Instances();
    instances.reserve(data.instances.size());
    for (std::size_t j = 0; j < data.instances.size(); ++j) {
      ProductReference* target = m_Products[of[firstInstance[i] + j]].Get();
      instances.push_back(
          MakeOwned<ProductInstance>(this, product, target, &data.instances[j], static_cast<int>(j)));
      if (!ApplyWithhold(instances.back().Get(), data.instances[j].withhold, "a product instance", fault))
        fail(Indexed(Indexed(ProductPlace(i), "instances", j), "withhold", fault.position), fault.message);
    }
    // Called once the list of instances is full, and before the override paths below look
    // instances up by id.
    product->IndexInstances();

    std::vector<ModelRepresentation> representations = EffectiveRepresentations(data);
    std::vector<Owned<RepresentationInstance>>& repInstances = product->Representations();
    for (std::size_t r = 0; r < representations.size(); ++r) {
      const ModelRepresentation& representation = representations[r];
      // Just the first "KRNPart" entry carries the part: SetPartRepresentation at the end of the
      // loop body makes this false for later ones, which become plain representations.
      bool carriesPart = representation.type == "KRNPart" && product->PartRepresentation() == nullptr;
      // For product "A" with the types "X", "KRNPart", "KRNPart" the texts are "rep1:A", "rep:A"
      // and "rep3:A". FindByIdentifier takes these texts apart, so both must change together.
      std::string text = carriesPart ? "rep:" + data.id : "rep" + std::to_string(r + 1) + ":" + data.id;
      const ModelPart* part = nullptr;
      if (carriesPart) part = data.part ? &*data.part : &kDefaultPart;
      Owned<RepresentationReference> reference =
          MakeOwned<RepresentationReference>(this, product, std::move(text), part);
      auto repPlace = [&] { return Indexed(ProductPlace(i), "representations", r); };
      if (!ApplyWithhold(reference.Get(), representation.referenceWithhold, "a representation reference", fault))
        fail(Indexed(repPlace() + ".reference", "withhold", fault.position), fault.message);
      // Has to run while `reference` still holds the object; the statement after it moves it into
      // the representation instance.
      if (carriesPart) BuildPart(reference.Get(), *part, ProductPlace(i) + ".part", origin);
      repInstances.push_back(
          MakeOwned<RepresentationInstance>(this, product, representation.type, std::move(reference)));
      if (!ApplyWithhold(repInstances.back().Get(), representation.withhold, "a representation instance", fault))
        fail(Indexed(repPlace(), "withhold", fault.position), fault.message);
      if (carriesPart) product->SetPartRepresentation(repInstances.back().Get());
    }
  }
  m_pRoot = m_Products[root->second].Get();
  BuildLiterals(this, origin);
  for (std::size_t i = 0; i < products.size(); ++i)
    CheckProductPublications(m_Products[i].Get(), ProductPlace(i), origin);

  // Occurrence overrides: each path resolved through the instances from the
  // root, as a tree over instance positions.
  m_OverrideNodes.assign(1, nullptr);
  // A throwaway occurrence outside any session. The occurrences that overrides speak of are not
  // created here, so their withheld views are tried on this one, and a bad name is reported while
  // its place in the file is known.
  Owned<Occurrence> probe = MakeOwned<Occurrence>(nullptr, nullptr, m_pRoot, nullptr, -1);
  for (std::size_t k = 0; k < model.occurrences.size(); ++k) {
    // Named apart, not as a structured binding: lambdas may not capture those
    // with every compiler the project builds with.
    const auto& path = model.occurrences[k].first;
    const auto& over = model.occurrences[k].second;
    auto placeText = [&] { return "occurrences[" + Quoted(path) + "]"; };
    int node = 0;
    ProductReference* product = m_pRoot;
    // An empty path means the root occurrence, which is node 0 and needs no steps.
    if (!path.empty()) {
      std::size_t start = 0;
      for (;;) {
        std::size_t end = path.find('/', start);
        std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ProductInstance* instance = product->FindInstance(segment);
        if (instance == nullptr)
          fail(placeText(), "no such occurrence: " + Quoted(segment) + " is no instance of product " + Quoted(product->Id()));
        // Node in the upper half, instance position in the lower: node 1 and position 2 give
        // 4294967298. ChildOverrideNode builds the same key and must stay in step.
        uint64_t key = (static_cast<uint64_t>(node) << 32) | static_cast<uint32_t>(instance->Index());
        // The next free node number is offered, and kept only if this step is new; then a null
        // entry is added so that numbers and positions agree. "a/b" followed by "a/c" makes a node
        // 1, b node 2 and c node 3, with node 1 shared and left null unless "a" has an override
        // itself.
        auto [it, inserted] = m_OverrideChildren.emplace(key, static_cast<int>(m_OverrideNodes.size()));
        if (inserted) m_OverrideNodes.push_back(nullptr);
        node = it->second;
        product = instance->Of();
        // A trailing '/' does not end here: it leads to one more, empty segment, which no instance
        // can match because empty ids were refused.
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    // A node that was merely passed through is still null, so "a" may be given before or after
    // "a/b"; only the same path a second time is a fault.
    if (m_OverrideNodes[node] != nullptr) fail(placeText(), "occurrence given twice");
    m_OverrideNodes[node] = &over;
    if (over.placement) {
      // A placement belongs to an instance within its parent, and the root occurrence has neither.
      if (path.empty()) fail(placeText() + ".placement", "the root occurrence has no placement");
      std::size_t bad = 0;
      if (!FinitePlacement(*over.placement, bad))
        fail(placeText() + ".placement[" + std::to_string(bad) + "]", "not a finite number");
    }
    if (!ApplyWithhold(probe.Get(), over.withhold, "an occurrence", fault))
      fail(Indexed(placeText(), "withhold", fault.position), fault.message);
  }

  m_RootOccurrence = MakeOwned<Occurrence>(this, nullptr, m_pRoot, nullptr, 0);
  // The result is not looked at, and no kind is named, because the same list already passed on the
  // probe.
  if (m_OverrideNodes[0] != nullptr) ApplyWithhold(m_RootOccurrence.Get(), m_OverrideNodes[0]->withhold, "", fault);
  m_Editor = std::make_unique<SessionEditor>(this);
  m_Dictionary = KRNIParmDictionary_var::Adopt(new ParmDictionary(model.units));
  m_Space = KRNVar<KRNIPLMSpace>::Adopt(new ResolutionSpace());
}

// Hands the container, its data and the reference to one another first, then fills the container's
// flat list depth-first, a father always before its children, and finally runs the steps that need
// the tree whole. Called once for each representation that carries a part, also for the default
// part.
void Session::BuildPart(RepresentationReference* reference, const ModelPart& part, const std::string& place,
                        const std::string& origin) {
  auto fail = [&](const std::string& at, const std::string& fault) {
    throw ModelError(origin + ": " + at + ": " + fault);
  };
  ProductReference* owner = reference->Owner();
  Owned<PartContainer> container = MakeOwned<PartContainer>(this, owner, &part);
  // The plain pointers are taken before ownership moves on, as `container` and `data` are empty
  // afterwards; the objects themselves stay where they are.
  PartContainer* tree = container.Get();
  Owned<PartData> data = MakeOwned<PartData>(this, std::move(container));
  PartData* dataObject = data.Get();
  // The reference owns the chain from here on: a failure below frees it
  // with the reference.
  reference->SetPartData(std::move(data));

  std::vector<Owned<FeatureObject>>& members = tree->Tree();
  if (part.feature) {
    // The part feature takes position 0 and has neither a father nor model data of its own. It
    // must be there before the walk, which uses it as father of the top-level features.
    members.push_back(MakeFeatureObject(this, tree, FeatureKind::PartFeature, nullptr, nullptr, 0));
    AddParameterMembers(this, tree, part.parameters, tree->PartFeature(), [&] { return place; }, origin);
  } else if (!part.features.empty()) {
    fail(place + ".features", "a part without a part feature (\"feature\": false) has no feature tree");
  }

  // The features, depth-first with an explicit stack; a feature's place is
  // rendered from the stack only when there is a fault to report.
  struct Frame {
    const std::vector<ModelFeature>* siblings;
    std::size_t next;
    FeatureObject* father;
  };
  std::vector<Frame> stack;
  // Valid only once `next` has moved past the current feature, hence the minus one, and before its
  // children are pushed. The first child of the third top-level feature reads
  // ".features[2].children[0]" after the part's place.
  auto placeOfCurrent = [&]() {
    std::string at = place;
    at.reserve(place.size() + 24 * stack.size());
    for (std::size_t level = 0; level < stack.size(); ++level) {
      at += level == 0 ? ".features[" : ".children[";
      at += std::to_string(stack[level].next - 1);
      at += ']';
    }
    return at;
  };
  // One set for the whole tree: a feature id must be unique in its part, not just among its
  // siblings.
  std::unordered_set<std::string_view> ids;
  WithholdFault fault;
  if (!part.features.empty()) stack.push_back({&part.features, 0, tree->PartFeature()});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.siblings->size()) {
      // All descendants have been appended by now, so the subtree ends one past the last member: a
      // father at 1 with children at 2 and 3 gets 4. A feature without children never gets a frame
      // and is not set here.
      frame.father->SetSubtreeEnd(members.size());
      stack.pop_back();
      continue;
    }
    const ModelFeature& feature = (*frame.siblings)[frame.next++];
    FeatureObject* father = frame.father;
    // The stack height is the level of the feature, top-level ones being 1; level 24 is accepted
    // and level 25 refused.
    if (stack.size() > kMaxFeatureDepth)
      fail(placeOfCurrent(), "feature tree nested deeper than " + std::to_string(kMaxFeatureDepth) + " levels");
    if (feature.id.empty()) fail(placeOfCurrent() + ".id", "empty feature id");
    if (!ids.insert(feature.id).second)
      fail(placeOfCurrent() + ".id", "duplicate feature id " + Quoted(feature.id) + " in part " + Quoted(owner->Id()));
    if (feature.type.empty()) fail(placeOfCurrent() + ".type", "empty feature type");
    members.push_back(
        MakeFeatureObject(this, tree, FeatureKindOfType(feature.type), &feature, father, members.size()));
    // The kind names the feature only in a message: none without withheld views.
    std::string kind = feature.withhold.empty() ? std::string() : "a feature of type " + Quoted(feature.type);
    if (!ApplyWithhold(members.back().Get(), feature.withhold, kind.c_str(), fault))
      fail(Indexed(placeOfCurrent(), "withhold", fault.position), fault.message);
    FeatureObject* added = members.back().Get();
    BuildFeatureGeometry(added, feature, placeOfCurrent, origin);
    AddParameterMembers(this, tree, feature.parameters, added, placeOfCurrent, origin);
    // Must stay the last step: the push may invalidate `frame`, and it would make placeOfCurrent
    // speak of the children's level.
    if (!feature.children.empty()) stack.push_back({&feature.children, 0, added});
  }

  // These three wait for the complete tree, and the publications come last because the colour goes
  // onto the results of the bodies.
  BuildRelations(tree, part, place, origin);
  FinishBodies(tree);
  BuildPartPublications(tree, part, place, origin);

  // The part's own withheld views go to each object of the chain that
  // offers them.
  KRNBaseUnknown* chain[] = {reference, dataObject, tree, tree->PartFeature()};
  for (std::size_t k = 0; k < part.withhold.size(); ++k) {
    const std::string& name = part.withhold[k];
    std::string at = Indexed(place, "withhold", k);
    if (name == KRNBaseUnknown::ClassName()) fail(at, "the base interface KRNBaseUnknown cannot be withheld");
    const KRNIID* iid = FindHostInterface(name);
    if (iid == nullptr) fail(at, "unknown host interface " + Quoted(name));
    bool offered = false;
    for (KRNBaseUnknown* object : chain) {
      // Skips the missing part feature of a part without one, and any object that does not offer
      // the interface. One name can be withheld from several objects; it is a fault only if none
      // of them offers it.
      if (object == nullptr || iid->cast(object) == nullptr) continue;
      object->Withhold(name);
      offered = true;
    }
    if (!offered)
      fail(at, "no object of the part (representation reference, its data, part container" +
                   std::string(part.feature ? ", part feature" : "; it has no part feature") + ") offers " + name);
  }
}

Session::~Session() {
  // Callers may still hold references, such as those from FindByIdentifier, so objects can outlive
  // the session and are detached from it first. After a failed Build this covers just what had
  // been created.
  for (const Owned<ProductReference>& product : m_Products) {
    product->Detach();
    for (const Owned<ProductInstance>& instance : product->Instances()) instance->Detach();
    for (const Owned<RepresentationInstance>& representation : product->Representations()) representation->DetachAll();
    DetachLiterals(product.Get());
  }
  // The occurrence tree may be deep: take it apart with an explicit stack,
  // each occurrence handing over its children before it goes.
  std::vector<Owned<Occurrence>> pending;
  // Null when Build failed before reaching the root occurrence.
  if (m_RootOccurrence) pending.push_back(std::move(m_RootOccurrence));
  while (!pending.empty()) {
    // Moved out before the children are pushed, as that may reallocate the vector. With its
    // children taken away, the occurrence is released at the end of the round without recursing
    // into them.
    Owned<Occurrence> occurrence = std::move(pending.back());
    pending.pop_back();
    occurrence->Detach();
    for (Owned<Occurrence>& child : occurrence->TakeChildren()) pending.push_back(std::move(child));
  }
}

ProductReference* Session::FindProduct(std::string_view id) const {
  auto it = m_ProductsById.find(id);
  return it == m_ProductsById.end() ? nullptr : it->second;
}

int Session::ChildOverrideNode(int node, int instanceIndex) const {
  // Passing -1 through lets a caller descend step by step without testing each result. A node
  // other than -1 only says that some path leads here; OverrideAt may still give null for it.
  if (node < 0) return -1;
  auto it = m_OverrideChildren.find((static_cast<uint64_t>(node) << 32) | static_cast<uint32_t>(instanceIndex));
  return it == m_OverrideChildren.end() ? -1 : it->second;
}

const ModelOccurrence* Session::OverrideAt(int node) const {
  if (node < 0 || static_cast<std::size_t>(node) >= m_OverrideNodes.size()) return nullptr;
  return m_OverrideNodes[node];
}

// Identifier texts: "prd:<product>" (a reference), "inst:<parent>/<instance>"
// (an instance; instance ids hold no '/'), "rep:<product>" (the reference of
// the product's part representation), "rep<k>:<product>" (the reference of
// its k-th representation otherwise).
KRNBaseUnknown* Session::FindByIdentifier(std::string_view text) const {
  KRNBaseUnknown* found = nullptr;
  auto after = [&](std::string_view prefix) { return text.substr(prefix.size()); };
  if (text.starts_with("prd:")) {
    found = FindProduct(after("prd:"));
  } else if (text.starts_with("inst:")) {
    std::string_view rest = after("inst:");
    // The last slash is the divider, since instance ids hold none but product ids may:
    // "inst:a/b/c" is instance "c" of product "a/b".
    std::size_t slash = rest.rfind('/');
    if (slash != std::string_view::npos) {
      if (ProductReference* parent = FindProduct(rest.substr(0, slash)))
        found = parent->FindInstance(std::string(rest.substr(slash + 1)));
    }
  } else if (text.starts_with("rep")) {
    // The first colon ends the prefix, so a product id may hold colons itself: "rep2:a:b" asks for
    // representation 2 of product "a:b".
    std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      std::string_view digits = text.substr(3, colon - 3);
      ProductReference* product = FindProduct(text.substr(colon + 1));
      RepresentationReference* reference = nullptr;
      if (product != nullptr && digits.empty()) {
        if (RepresentationInstance* part = product->PartRepresentation()) reference = part->Reference();
      } else if (product != nullptr) {
        std::size_t position = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
        // The number must fill the whole text before the colon and lie within 1 and the number of
        // representations; "rep2x:A" and "rep0:A" find nothing.
        if (error == std::errc() && end == digits.data() + digits.size() && position >= 1 &&
            position <= product->Representations().size())
          reference = product->Representations()[position - 1]->Reference();
      }
      // Compared with the reference's own text so that each object answers to one spelling:
      // "rep02:A" is turned down, and so is "rep2:A" when the second representation carries the
      // part and is called "rep:A".
      if (reference != nullptr && reference->IdentifierText() == text) found = reference;
    }
  }
  // The caller receives a reference of its own and has to release it.
  if (found != nullptr) found->AddRef();
  return found;
}

}  // namespace zephost
