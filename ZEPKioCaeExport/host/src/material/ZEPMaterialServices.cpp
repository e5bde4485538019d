// The host's applied-material services: objects in context and the
// material applied to a product, a part representation or a body.
#include "KRNMaterials.h"
#include "ZEPHostSession.h"
#include "material/ZEPMaterialObjects.h"
#include "plm/ZEPPartObjects.h"
#include "plm/ZEPSession.h"

namespace zephost {

namespace {

// Where a material support of the session has its material applied: the
// id the model gives (if any) and the component that is its own context.
struct Application {
  // All three pointers are borrowed from the session and its model, and FindApplication sets them
  // together, on success only.
  const Session* session = nullptr;
  // Two levels on purpose: the pointer says where an id could stand, the optional whether the
  // model gives one there.
  const std::optional<std::string>* material = nullptr;
  KRNBaseUnknown* context = nullptr;
};

// The first cast that matches decides: if that kind's checks fail, the answer is false and the
// later kinds are not tried. On false, found is left as it was.
bool FindApplication(KRNBaseUnknown* object, Application& found) {
  if (auto* product = dynamic_cast<ProductReference*>(object)) {
    if (!product->IsAttached()) return false;
    found = {product->GetSession(), &product->Data().material, static_cast<KRNIPrdObject*>(product)};
    return true;
  }
  if (auto* representation = dynamic_cast<RepresentationInstance*>(object)) {
    ProductReference* owner = representation->Owner();
    // Only the representation that its owner names as the part representation carries the part's
    // material. The test of part must stay ahead of the dereference below.
    if (!representation->IsAttached() || owner == nullptr || owner->PartRepresentation() != representation ||
        !owner->Data().part)
      return false;
    found = {representation->GetSession(), &owner->Data().part->material,
             static_cast<KRNIPrdObject*>(representation)};
    return true;
  }
  if (auto* feature = dynamic_cast<FeatureObject*>(object)) {
    // The feature's type is not tested here. CheckAppliedMaterials refuses an id on anything but a
    // "Body", so in a model that passed it another feature has no id and GetMaterialCore answers
    // E_FAIL.
    if (!feature->IsAttached() || feature->Data() == nullptr || feature->Container() == nullptr) return false;
    // A body's material applies in the context of its part representation.
    ProductReference* owner = feature->Container()->Owner();
    RepresentationInstance* representation = owner ? owner->PartRepresentation() : nullptr;
    if (representation == nullptr) return false;
    found = {feature->GetSession(), &feature->Data()->material, static_cast<KRNIPrdObject*>(representation)};
    return true;
  }
  return false;
}

// Casting to void* gives the start of the complete object, so pointers to different interface
// bases of one object compare equal although their addresses may differ. Null equals nothing, not
// even null.
bool SameObject(KRNBaseUnknown* a, KRNBaseUnknown* b) {
  return a != nullptr && b != nullptr && dynamic_cast<void*>(a) == dynamic_cast<void*>(b);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Throws ModelError at the first fault, naming its place, such as
// products[0].part.features[2].children[1].material. An explicit stack walks each feature tree,
// parents before their children.
void CheckAppliedMaterials(const Model& model, const MaterialLibrary& materials, const std::string& origin) {
  auto check = [&](const std::optional<std::string>& material, const std::string& place) {
    if (!material) return;
    if (material->empty()) throw ModelError(origin + ": " + place + ": empty material id");
    if (materials.Find(*material) == nullptr)
      throw ModelError(origin + ": " + place + ": unknown material " + Quoted(*material));
  };
  struct Frame {
    const std::vector<ModelFeature>* features;
    // Index of the feature to visit when this frame is on top again.
    std::size_t next;
    std::string place;
  };
  for (std::size_t i = 0; i < model.products.size(); ++i) {
    const ModelProduct& product = model.products[i];
    std::string place = "products[" + std::to_string(i) + "]";
    check(product.material, place + ".material");
    if (!product.part) continue;
    check(product.part->material, place + ".part.material");
    // The trees were checked when the session built them, depth included.
    std::vector<Frame> stack{{&product.part->features, 0, place + ".part.features"}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.features->size()) {
        stack.pop_back();
        continue;
      }
      // Advance before the push_back below: it may move the stack's storage, after which frame
      // must not be used.
      std::size_t k = frame.next++;
      const ModelFeature& feature = (*frame.features)[k];
      std::string at = frame.place + "[" + std::to_string(k) + "]";
      // Tested before the id itself, so even an empty id on another type is reported as misplaced.
      if (feature.material && feature.type != "Body")
        throw ModelError(origin + ": " + at + ".material: a feature of type " + Quoted(feature.type) +
                         " is no material support (only a \"Body\" carries a material)");
      check(feature.material, at + ".material");
      if (!feature.children.empty()) stack.push_back({&feature.children, 0, at + ".children"});
    }
  }
}

}  // namespace zephost

using zephost::Application;

// Any component is accepted as context here, and path is not used; whether the pair fits is
// decided in GetMaterialCore.
HRESULT KRNOmbObjectInContext::CreateObjectInContext(const KRNListPtrKRNIPLMComponent& path,
                                                     KRNIPLMComponent* component, KRNBaseUnknown* object,
                                                     KRNOmbObjectInContext*& objectInContext) {
  objectInContext = nullptr;
  if (component == nullptr || object == nullptr) return E_INVALIDARG;
  objectInContext = new zephost::ObjectInContext(object, component);
  return S_OK;
}

HRESULT KRNMatAppliedAccess::GetMaterialCore(KRNOmbObjectInContext* objectInContext, KRNBaseUnknown*& core,
                                             const KRNUnicodeString& interfaceName) {
  core = nullptr;
  if (objectInContext == nullptr) return E_INVALIDARG;
  const KRNIID* iid = zephost::FindQueryableInterface(interfaceName.ConvertToChar());
  if (iid == nullptr) return E_INVALIDARG;
  Application applied;
  if (!zephost::FindApplication(objectInContext->GetObject(), applied)) return E_FAIL;
  // Only in the support's own context: a product in itself, a part
  // representation in itself, a body in its part representation.
  if (!zephost::SameObject(objectInContext->GetComponent(), applied.context)) return E_FAIL;
  // A support without an id ends here; nothing is inherited from another level, such as a body
  // from its part.
  if (!*applied.material) return E_FAIL;
  zephost::MaterialObject* material = applied.session->Materials().Find(**applied.material);
  if (material == nullptr) return E_FAIL;
  if (!zephost::Answers(static_cast<KRNIMaterialReference*>(material), *iid)) return E_NOINTERFACE;
  // The caller receives a reference of its own to release. The interface name only decides whether
  // the call succeeds: core is the KRNIMaterialReference pointer whichever interface was asked
  // for.
  material->AddRef();
  core = static_cast<KRNIMaterialReference*>(material);
  return S_OK;
}
