/*
 * Checks the publications of parts and assemblies against the model data and, for a part, settles
 * the main body and gives the bodies' results their colour and opacity. The part's pass reads the
 * container's tree and the results of its bodies, so both must be built before it runs. The
 * assembly's pass walks from instance to instance down to a part, so the instances on the way must
 * already be findable. Both passes share the checks on name, dimension, colour and owning feature,
 * and the first fault ends the pass with a ModelError.
 */
#include "plm/ZEPPublications.h"

#include <unordered_set>

#include "plm/ZEPGeometry.h"
#include "plm/ZEPKnowledge.h"
#include "plm/ZEPSession.h"

namespace zephost {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Builds the place shown in a fault: place "products[2]", field "publications" and index 0 give
// "products[2].publications[0]".
std::string Indexed(const std::string& place, const char* field, std::size_t index) {
  return place + "." + field + "[" + std::to_string(index) + "]";
}

[[noreturn]] void Fail(const std::string& origin, const std::string& at, const std::string& fault) {
  throw ModelError(origin + ": " + at + ": " + fault);
}

// An absent colour or opacity passes. The fault names the component: {0, 256, 10} is reported at
// ".colour[1]".
void CheckColour(const std::optional<ModelColour>& colour, const std::optional<int>& opacity, const std::string& place,
                 const std::string& origin) {
  if (colour)
    for (std::size_t k = 0; k < colour->size(); ++k)
      if ((*colour)[k] < 0 || (*colour)[k] > 255)
        Fail(origin, place + ".colour[" + std::to_string(k) + "]", "must be an integer from 0 to 255");
  if (opacity && (*opacity < 0 || *opacity > 255)) Fail(origin, place + ".opacity", "must be an integer from 0 to 255");
}

// What a part's and an assembly's publications have in common.
void CheckPublication(const ModelPublication& publication, std::unordered_set<std::string>& names,
                      const std::string& at, const std::string& productId, const std::string& origin) {
  if (publication.name.empty()) Fail(origin, at + ".name", "empty publication name");
  // The insertion both tests and records the name, so the caller must keep one set for the whole
  // list of a product.
  if (!names.insert(publication.name).second)
    Fail(origin, at + ".name", "duplicate publication name " + Quoted(publication.name) + " in product " +
                                   Quoted(productId));
  if (publication.dimension < 0 || publication.dimension > 2)
    Fail(origin, at, "dimension " + std::to_string(publication.dimension) +
                         " is none of 2 (faces), 1 (edges), 0 (vertices)");
  CheckColour(publication.colour, publication.opacity, at, origin);
}

void CheckOwningFeature(const ModelPublication& publication, const ModelPart& part, const std::string& partId,
                        const std::string& at, const std::string& origin) {
  // The owning feature is optional; an empty id passes.
  if (publication.feature.empty()) return;
  if (FindModelFeature(part, publication.feature) == nullptr)
    Fail(origin, at + ".feature", "no feature " + Quoted(publication.feature) + " in part " + Quoted(partId));
}

}  // namespace

// Searches all depths with an explicit stack instead of recursion. A list is read to its end
// before any children: with A holding A1 and B holding B1, the order is A, B, B1, A1. The result
// points into the part's own vectors and is valid only while they stay unchanged.
const ModelFeature* FindModelFeature(const ModelPart& part, const std::string& id) {
  std::vector<const std::vector<ModelFeature>*> pending{&part.features};
  while (!pending.empty()) {
    const std::vector<ModelFeature>* features = pending.back();
    pending.pop_back();
    for (const ModelFeature& feature : *features) {
      if (feature.id == id) return &feature;
      if (!feature.children.empty()) pending.push_back(&feature.children);
    }
  }
  return nullptr;
}

// Each segment is looked up in the product the previous one led to, and the product of the last
// instance is returned. On failure `missing` receives the segment not found, while `instances`
// keeps those already passed. An empty path or a trailing slash yields an empty segment, which is
// looked up like any other.
ProductReference* FollowPublicationPath(ProductReference* from, const std::string& path,
                                        std::vector<ProductInstance*>* instances, std::string* missing) {
  ProductReference* product = from;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    // The second argument is a length, not a position. For "a/b" the first pass has end 1 and
    // takes "a"; the second starts at 2, finds no slash and takes "b".
    std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    ProductInstance* instance = product->FindInstance(segment);
    if (instance == nullptr) {
      if (missing != nullptr) *missing = segment;
      return nullptr;
    }
    if (instances != nullptr) instances->push_back(instance);
    product = instance->Of();
    if (end == std::string::npos) return product;
    start = end + 1;
  }
}

// Every check that can throw comes before the first change, so a fault leaves the main body and
// the visuals as they were.
void BuildPartPublications(PartContainer* container, const ModelPart& part, const std::string& place,
                           const std::string& origin) {
  const std::string& partId = container->Owner()->Id();
  std::unordered_set<std::string> names;
  for (std::size_t k = 0; k < part.publications.size(); ++k) {
    const ModelPublication& publication = part.publications[k];
    std::string at = Indexed(place, "publications", k);
    CheckPublication(publication, names, at, partId, origin);
    if (!publication.path.empty())
      Fail(origin, at + ".path", "a part's publication names geometry of the part itself and has no path");
    CheckOwningFeature(publication, part, partId, at, origin);
  }
  CheckColour(part.colour, part.opacity, place, origin);

  // The main body: the one named, else the first body of the tree.
  BodyFeature* mainBody = nullptr;
  for (const Owned<FeatureObject>& member : container->Tree()) {
    BodyFeature* body = dynamic_cast<BodyFeature*>(member.Get());
    if (body == nullptr || body->Data() == nullptr) continue;
    // With a name given, the id decides; without one, the null test lets only the first body in.
    if (part.mainBody ? body->Data()->id == *part.mainBody : mainBody == nullptr) mainBody = body;
  }
  if (part.mainBody && mainBody == nullptr)
    Fail(origin, place + ".mainBody", "no feature " + Quoted(*part.mainBody) + " of type \"Body\" in part " +
                                          Quoted(partId));
  // The main body may be null here, when none is named and the tree has no body with data.
  if (PartFeatureObject* partFeature = dynamic_cast<PartFeatureObject*>(container->PartFeature()))
    partFeature->SetMainBody(mainBody);

  // Every face of the part's bodies shows the part's colour.
  KRNVisPropertiesValues visual;
  if (part.colour) visual.SetColor((*part.colour)[0], (*part.colour)[1], (*part.colour)[2]);
  if (part.opacity) visual.SetOpacity(*part.opacity);
  for (const Owned<FeatureObject>& member : container->Tree()) {
    BodyFeature* body = dynamic_cast<BodyFeature*>(member.Get());
    if (body == nullptr) continue;
    // Results of other classes are passed over.
    for (const KRNBaseUnknown_var& result : body->Results())
      if (BodyResult* made = dynamic_cast<BodyResult*>(result.Get())) made->SetVisual(visual);
  }
}

void CheckProductPublications(ProductReference* product, const std::string& place, const std::string& origin) {
  const ModelProduct& data = product->Data();
  if (data.publications.empty()) return;
  // Reached only with publications present, so a product without instances fails here only if it
  // lists some.
  if (data.instances.empty())
    Fail(origin, place + ".publications",
         "only an assembly has publications of its own; a part's go in its \"part\" object");
  std::unordered_set<std::string> names;
  for (std::size_t k = 0; k < data.publications.size(); ++k) {
    const ModelPublication& publication = data.publications[k];
    std::string at = Indexed(place, "publications", k);
    CheckPublication(publication, names, at, data.id, origin);
    if (publication.path.empty())
      Fail(origin, at + ".path", "missing: an assembly's publication names the instances down to a part");
    std::string missing;
    ProductReference* end = FollowPublicationPath(product, publication.path, nullptr, &missing);
    if (end == nullptr)
      Fail(origin, at + ".path", Quoted(missing) + " is no instance on the path from product " + Quoted(data.id));
    // The end must have no instances and must carry a part; the second test also makes the
    // dereference below valid.
    if (!end->Data().instances.empty() || !end->Data().part)
      Fail(origin, at + ".path", "the path ends at product " + Quoted(end->Id()) + ", which is no part");
    CheckOwningFeature(publication, *end->Data().part, end->Id(), at, origin);
  }
}

// Gives an empty handle once detached or when there is no main body; the context does not affect
// the answer.
KRNBaseUnknown_var PartFeatureObject::GetMainBody(const KRNUnicodeString& context) {
  if (!IsAttached() || m_pMainBody == nullptr) return KRNBaseUnknown_var();
  // Going through KRNISpecObject picks one definite base, as an object with several interfaces can
  // contain more than one KRNBaseUnknown.
  return KRNBaseUnknown_var(static_cast<KRNBaseUnknown*>(static_cast<KRNISpecObject*>(m_pMainBody)));
}

}  // namespace zephost
