/*
 * Implements the session's product structure as the host interfaces see it: product references,
 * their instances, representations and the tree of occurrences, plus identifiers, placements and
 * unit magnitudes. References and instances describe each product once, while occurrences unfold
 * that structure into a tree, one level at a time, when children are first asked for. An
 * occurrence takes its values from its instance unless an override node of the session replaces
 * them. Most calls first test whether the object is still attached and report failure or an empty
 * value if it is not. Views are handed out through QueryInterface, so an interface that an object
 * withholds stays hidden on each of these paths.
 */
#include "plm/ZEPPlmObjects.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>

#include "plm/ZEPObjectSlots.h"
#include "plm/ZEPPartObjects.h"
#include "plm/ZEPSession.h"

namespace zephost {

// ---------------------------------------------------------------- identities

uint32_t InternIdentifierKey(const std::string& text) {
  // A function-local table outlives every session object that asks it
  // during the process's life; keys are never reused.
  static std::mutex mutex;
  // Maps each text to its key. Entries stay once they have a key, so the size only grows and can
  // serve as the source of new keys.
  static std::unordered_map<std::string, uint32_t> keys;
  std::lock_guard<std::mutex> lock(mutex);
  // The 0 is a placeholder. The key is the table size after the insertion, so the first text gets
  // 1 and the second 2, and 0 is never handed out. ProductInstance::GetAdpID relies on that, as it
  // reads 0 as "no key yet".
  auto [it, inserted] = keys.try_emplace(text, 0);
  if (inserted) {
    if (keys.size() >= UINT32_MAX) {
      // Without the erase the placeholder would stay behind, and the next call with the same text
      // would return 0 as if it were a key.
      keys.erase(it);
      throw KRNError("identifier table full");
    }
    it->second = static_cast<uint32_t>(keys.size());
  }
  return it->second;
}

HRESULT IdentityText::NewIdentifier(KRNIAdpPLMIdentificator*& identifier) {
  identifier = new PLMIdentifier(m_Text, Key());
  return S_OK;
}

// ------------------------------------------------------------------ helpers

namespace {

// The answer of a detached object to a request for a view. The out pointer is cleared so that the
// caller is not left with an old value.
HRESULT Detached(void** ppv) {
  if (ppv != nullptr) *ppv = nullptr;
  return E_UNEXPECTED;
}

// The view iid of `object`, honouring what it withholds.
HRESULT ViewOf(KRNBaseUnknown* object, const KRNIID& iid, void** ppv) {
  // A missing out pointer is the caller's error, while a missing object is a failed lookup that
  // still clears the out pointer.
  if (ppv == nullptr) return E_INVALIDARG;
  if (object == nullptr) {
    *ppv = nullptr;
    return E_FAIL;
  }
  return object->QueryInterface(iid, ppv);
}

// The context as one of this session's classes, or null. They are final, so
// the exact type decides; dynamic_cast's cross-cast through the interfaces'
// virtual bases cost more than the rest of a position together.
template <class T>
T* ContextAs(const KRNVar<KRNIMovable>& context) {
  // The typeid test matches the exact class only. If T could be derived from, an object of the
  // derived class would be taken for a foreign context.
  static_assert(std::is_final_v<T>);
  KRNIMovable* movable = context.Get();
  if (movable == nullptr || typeid(*movable) != typeid(T)) return nullptr;
  return static_cast<T*>(movable);
}

}  // namespace

KRNMathTransformation ToTransformation(const Placement& placement) {
  return KRNMathTransformation(placement.data());
}

// Inverts the 3x3 part as adjugate over determinant, then turns the translation back through that
// inverse. With axes scaled by 2 and a translation of (10, 0, 0) the determinant is 8, the inverse
// has 0.5 on its diagonal and the new translation is (-5, 0, 0).
KRNMathTransformation Inverse(const KRNMathTransformation& transformation) {
  double c[12];
  transformation.GetCoefficients(c, 12);
  // Columns: x = c[0..2], y = c[3..5], z = c[6..8]; m(row, col) = c[col * 3 + row].
  auto m = [&](int row, int col) { return c[col * 3 + row]; };
  double det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
               m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
  // A matrix that flattens space has no inverse, and dividing by its determinant would spread
  // infinities or NaN. The caller gets the default transformation and no sign of the failure.
  if (det == 0 || !std::isfinite(det)) return KRNMathTransformation();
  double inv[3][3];
  inv[0][0] = (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) / det;
  inv[0][1] = (m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2)) / det;
  inv[0][2] = (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)) / det;
  inv[1][0] = (m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2)) / det;
  inv[1][1] = (m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0)) / det;
  inv[1][2] = (m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2)) / det;
  inv[2][0] = (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0)) / det;
  inv[2][1] = (m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1)) / det;
  inv[2][2] = (m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) / det;
  double out[12];
  // The output uses the same column order as the input, so inv[0][1] lands in out[3].
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) out[col * 3 + row] = inv[row][col];
  for (int row = 0; row < 3; ++row)
    out[9 + row] = -(inv[row][0] * c[9] + inv[row][1] * c[10] + inv[row][2] * c[11]);
  return KRNMathTransformation(out);
}

// Withholds the names one by one and stops at the first that fails. Names before the faulty one
// are then already withheld, so a caller that gets false should not go on using the object as if
// nothing had changed. An empty list succeeds and leaves the fault untouched.
bool ApplyWithhold(KRNBaseUnknown* object, const std::vector<std::string>& names, const char* kind,
                   WithholdFault& fault) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Set before the checks, so that on failure it is the index of the offending name. After a
    // success it holds the last index and means nothing.
    fault.position = i;
    if (name == "KRNBaseUnknown") {
      fault.message = "the base interface KRNBaseUnknown cannot be withheld";
      return false;
    }
    const KRNIID* iid = FindHostInterface(name);
    if (iid == nullptr) {
      fault.message = "unknown host interface \"" + name + "\"";
      return false;
    }
    if (iid->cast(object) == nullptr) {
      fault.message = std::string(kind) + " does not offer " + name;
      return false;
    }
    object->Withhold(name);
  }
  return true;
}

// The iterator reads the product's own list rather than a copy, so it takes a reference to keep
// the product alive while it walks.
RepInstanceIterator::RepInstanceIterator(ProductReference* product) : m_Product(product) { product->AddRef(); }

HRESULT RepInstanceIterator::Next(KRNBaseUnknown** repInstance) {
  if (repInstance == nullptr) return E_INVALIDARG;
  *repInstance = nullptr;
  const std::vector<Owned<RepresentationInstance>>& items = m_Product->Representations();
  // The end is reported as E_FAIL with a null result. The position does not move, so further calls
  // give the same answer.
  if (m_Next >= items.size()) return E_FAIL;
  RepresentationInstance* item = items[m_Next++].Get();
  // This reference belongs to the caller.
  item->AddRef();
  *repInstance = item;
  return S_OK;
}

// -------------------------------------------------------- product reference

ProductReference::ProductReference(Session* session, const ModelProduct* data, int index)
    : SessionPart(session),
      m_pData(data),
      m_Index(index),
      m_Attributes(EffectiveAttributes(*data)),
      m_Identity("prd:" + data->id) {}

// A reference is its own product and its own reference, so both calls look up the view on this
// object. For an instance the two answers differ.
HRESULT ProductReference::GetPrdProduct(const KRNIID& iid, void** ppv) {
  if (!IsAttached()) return Detached(ppv);
  return ViewOf(this, iid, ppv);
}

HRESULT ProductReference::GetPrdReference(const KRNIID& iid, void** ppv) {
  if (!IsAttached()) return Detached(ppv);
  return ViewOf(this, iid, ppv);
}

int ProductReference::GetChildrenCount() { return IsAttached() ? static_cast<int>(m_Instances.size()) : 0; }

HRESULT ProductReference::NewRepInstanceIterator(KRNIPLMRepInstanceIterator_var& iterator) {
  if (!IsAttached()) {
    iterator = nullptr;
    return E_UNEXPECTED;
  }
  iterator = KRNIPLMRepInstanceIterator_var::Adopt(new RepInstanceIterator(this));
  return S_OK;
}

HRESULT ProductReference::GetRepInstances(KRNIPLMRepInstanceIterator_var& iterator) {
  return NewRepInstanceIterator(iterator);
}

HRESULT ProductReference::ListChildren(KRNListPtr<KRNIPLMNavEntity>& children, int onlyInstances, int loaded) {
  if (!IsAttached()) return E_UNEXPECTED;
  // Entries are added behind those the list already holds. The arguments onlyInstances and loaded
  // do not affect the result.
  children.Reserve(children.Size() + static_cast<int>(m_Instances.size()));
  for (const Owned<ProductInstance>& instance : m_Instances) {
    // An instance that withholds the entity view is not listed.
    KRNIPLMNavEntity* entity = KRNQueryInterface<KRNIPLMNavEntity>(instance.Get());
    if (entity != nullptr) children.Append(entity);
  }
  return S_OK;
}

HRESULT ProductReference::GetAdpID(KRNIAdpPLMIdentificator*& identifier) {
  identifier = nullptr;
  if (!IsAttached()) return E_UNEXPECTED;
  return m_Identity.NewIdentifier(identifier);
}

KRNUnicodeString ProductReference::GetAlias() {
  if (!IsAttached()) return KRNUnicodeString();
  return KRNUnicodeString(EffectiveAlias(*m_pData));
}

// A reference is the frame in which its instances are placed and has no placement itself, so it
// gives the default transformation for any context.
KRNMathTransformation ProductReference::GetPosition(const KRNVar<KRNIMovable>& context, int mode, bool relative) {
  return KRNMathTransformation();
}

ProductInstance* ProductReference::FindInstance(const std::string& instanceId) const {
  // A binary search, valid only while the index is sorted and matches m_Instances. IndexInstances
  // must therefore run after the instances are filled in and before the first lookup.
  auto it = std::lower_bound(m_InstanceIndex.begin(), m_InstanceIndex.end(), std::string_view(instanceId),
                             [](const auto& entry, std::string_view id) { return entry.first < id; });
  // lower_bound gives the first entry not less than the id, which may be a different, larger one,
  // so equality has to be tested as well.
  if (it == m_InstanceIndex.end() || it->first != instanceId) return nullptr;
  return it->second;
}

// Rebuilds the lookup table from scratch. It holds views of the ids and plain pointers, not
// copies, so the instances and their id texts must stay in place and unchanged while the index is
// used.
void ProductReference::IndexInstances() {
  m_InstanceIndex.clear();
  m_InstanceIndex.reserve(m_Instances.size());
  for (const Owned<ProductInstance>& instance : m_Instances)
    m_InstanceIndex.emplace_back(std::string_view(instance->Id()), instance.Get());
  std::sort(m_InstanceIndex.begin(), m_InstanceIndex.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

// --------------------------------------------------------- product instance

ProductInstance::ProductInstance(Session* session, ProductReference* parent, ProductReference* of,
                                 const ModelInstance* data, int index)
    : SessionPart(session),
      m_pParent(parent),
      m_pOf(of),
      m_pData(data),
      m_Index(index) {}

// The parent's id is part of the text because an instance id alone need not be unique across
// products. Instance "B" in product "A" gives "inst:A/B", 8 characters, and the 6 in the reserve
// covers "inst:" and the slash.
std::string ProductInstance::IdentifierText() const {
  std::string text;
  text.reserve(6 + m_pParent->Id().size() + m_pData->id.size());
  text += "inst:";
  text += m_pParent->Id();
  text += '/';
  text += m_pData->id;
  return text;
}

// The slot size is fixed by the first request: an object of 200 bytes would get slots of 256, and
// 256 of them fill a block. The delete below passes the size back because Give uses it to tell a
// slot from a plain allocation.
void* ProductInstance::operator new(std::size_t size) { return ObjectSlotsFor<ProductInstance>().Take(size); }
void ProductInstance::operator delete(void* object, std::size_t size) {
  ObjectSlotsFor<ProductInstance>().Give(object, size);
}

HRESULT ProductInstance::GetPrdProduct(const KRNIID& iid, void** ppv) {
  if (!IsAttached()) return Detached(ppv);
  return ViewOf(this, iid, ppv);
}

HRESULT ProductInstance::GetPrdReference(const KRNIID& iid, void** ppv) {
  if (!IsAttached()) return Detached(ppv);
  // Leads to the product this instance places, not to the one that holds it.
  return ViewOf(m_pOf, iid, ppv);
}

int ProductInstance::GetChildrenCount() { return IsAttached() ? static_cast<int>(m_pOf->Instances().size()) : 0; }

HRESULT ProductInstance::GetRepInstances(KRNIPLMRepInstanceIterator_var& iterator) {
  if (!IsAttached()) {
    iterator = nullptr;
    return E_UNEXPECTED;
  }
  // An instance has no representations of its own and iterates those of the product it places.
  return m_pOf->NewRepInstanceIterator(iterator);
}

HRESULT ProductInstance::GetIdentifierText(KRNUnicodeString& text) {
  if (!IsAttached()) return E_UNEXPECTED;
  // Only the instance's own id, without the prefix and parent that IdentifierText adds.
  text = KRNUnicodeString(m_pData->id);
  return S_OK;
}

HRESULT ProductInstance::GetAdpID(KRNIAdpPLMIdentificator*& identifier) {
  identifier = nullptr;
  if (!IsAttached()) return E_UNEXPECTED;
  std::string text = IdentifierText();
  // The key is looked up once and kept, while the text is built anew on each call. Interning has
  // to come before the move below, which empties the text.
  if (m_Key == 0) m_Key = InternIdentifierKey(text);
  identifier = new PLMIdentifier(std::move(text), m_Key);
  return S_OK;
}

KRNUnicodeString ProductInstance::GetAlias() {
  if (!IsAttached()) return KRNUnicodeString();
  return KRNUnicodeString(EffectiveAlias(*m_pData));
}

// Relative to the reference that holds it (or no context, or an instance of
// that reference): the placement. Relative to itself: identity. Relative to
// a sibling: the placement seen from the sibling's frame. Anything else has
// no common frame here: identity.
KRNMathTransformation ProductInstance::GetPosition(const KRNVar<KRNIMovable>& context, int mode, bool relative) {
  if (!IsAttached()) return KRNMathTransformation();
  KRNMathTransformation own = ToTransformation(m_pData->placement);
  if (!context) return own;
  // ContextAs gives null for a context of another class, so this comparison counts as a match only
  // because an instance has a parent that is not null.
  if (ContextAs<ProductReference>(context) == m_pParent) return own;
  if (ProductInstance* other = ContextAs<ProductInstance>(context)) {
    if (other == this) return KRNMathTransformation();
    if (!other->IsAttached()) return KRNMathTransformation();
    if (other->Of() == m_pParent) return own;
    // With this instance at x = 25 and the sibling at x = 10, both unrotated, the inverse moves by
    // -10 and the result is x = 15.
    if (other->Parent() == m_pParent) return Inverse(ToTransformation(other->Data().placement)) * own;
  }
  return KRNMathTransformation();
}

// -------------------------------------------------------- representations

RepresentationReference::RepresentationReference(Session* session, ProductReference* owner, std::string identifierText,
                                                 const ModelPart* part)
    : SessionPart(session), m_pOwner(owner), m_Identity(std::move(identifierText)), m_pPart(part) {}

HRESULT RepresentationReference::GetAdpID(KRNIAdpPLMIdentificator*& identifier) {
  identifier = nullptr;
  if (!IsAttached()) return E_UNEXPECTED;
  return m_Identity.NewIdentifier(identifier);
}

// Defined here, where PartData is a complete type, because destroying m_Data needs its definition.
RepresentationReference::~RepresentationReference() = default;

HRESULT RepresentationReference::GetData(KRNBaseUnknown*& data) {
  data = nullptr;
  if (!IsAttached()) return E_UNEXPECTED;
  // A representation without part data is a normal state, told apart from a detached one by
  // E_FAIL.
  if (!m_Data) return E_FAIL;
  m_Data->AddRef();
  data = m_Data.Get();
  return S_OK;
}

void RepresentationReference::SetPartData(Owned<PartData> data) { m_Data = std::move(data); }

// Passes on to the data, which detaches its container and through it each member of the feature
// tree.
void RepresentationReference::DetachAll() {
  Detach();
  if (m_Data) m_Data->DetachAll();
}

RepresentationInstance::RepresentationInstance(Session* session, ProductReference* owner, std::string type,
                                               Owned<RepresentationReference> reference)
    : SessionPart(session), m_pOwner(owner), m_Type(std::move(type)), m_Reference(std::move(reference)) {}

HRESULT RepresentationInstance::GetPrdProduct(const KRNIID& iid, void** ppv) {
  if (!IsAttached()) return Detached(ppv);
  return ViewOf(m_pOwner, iid, ppv);
}

HRESULT RepresentationInstance::GetPrdReference(const KRNIID& iid, void** ppv) {
  if (!IsAttached()) return Detached(ppv);
  // The reference may be null, in which case ViewOf clears the out pointer and returns E_FAIL.
  return ViewOf(m_Reference.Get(), iid, ppv);
}

KRNUnicodeString RepresentationInstance::GetTypeName() {
  if (!IsAttached()) return KRNUnicodeString();
  return KRNUnicodeString(m_Type);
}

HRESULT RepresentationInstance::GetAdpID(KRNIAdpPLMIdentificator*& identifier) {
  identifier = nullptr;
  if (!IsAttached() || !m_Reference) return E_UNEXPECTED;
  // The identifier is that of the representation reference, so an instance cannot be told from its
  // reference by it.
  return m_Reference->GetAdpID(identifier);
}

// --------------------------------------------------------------- occurrence

Occurrence::Occurrence(Session* session, Occurrence* parent, ProductReference* product, ProductInstance* instance,
                       int overrideNode)
    : SessionPart(session), m_pParent(parent), m_pProduct(product), m_pInstance(instance), m_OverrideNode(overrideNode) {}

// Occurrences have a store separate from that of the product instances, since ObjectSlotsFor keeps
// one per class and a store serves a single slot size.
void* Occurrence::operator new(std::size_t size) { return ObjectSlotsFor<Occurrence>().Take(size); }
void Occurrence::operator delete(void* object, std::size_t size) { ObjectSlotsFor<Occurrence>().Give(object, size); }

const ModelOccurrence* Occurrence::Override() const {
  // A negative node means that nothing is overridden for this occurrence.
  if (!IsAttached() || m_OverrideNode < 0) return nullptr;
  return GetSession()->OverrideAt(m_OverrideNode);
}

// Builds the direct children on the first call and returns the same list afterwards. Only one
// level is made; a child builds its own children when asked. The result is null only for a
// detached occurrence, while a leaf gives an empty list.
const std::vector<Owned<Occurrence>>* Occurrence::Children() {
  if (!IsAttached()) return nullptr;
  if (!m_Built) {
    Session* session = GetSession();
    std::vector<Owned<ProductInstance>>& instances = m_pProduct->Instances();
    m_Children.reserve(instances.size());
    for (std::size_t i = 0; i < instances.size(); ++i) {
      ProductInstance* instance = instances[i].Get();
      // The override node is found by the instance's position in the product, so the third
      // instance asks for child 2. Once a node is negative, everything below it is too, and the
      // session is not asked again.
      int node = m_OverrideNode < 0 ? -1 : session->ChildOverrideNode(m_OverrideNode, static_cast<int>(i));
      Owned<Occurrence> child = MakeOwned<Occurrence>(session, this, instance->Of(), instance, node);
      if (const ModelOccurrence* over = node < 0 ? nullptr : session->OverrideAt(node)) {
        WithholdFault ignored;  // names were checked when the session was built
        ApplyWithhold(child.Get(), over->withhold, "an occurrence", ignored);
      }
      m_Children.push_back(std::move(child));
    }
    // A flag rather than a test for an empty list, as a product without instances is also fully
    // built.
    m_Built = true;
  }
  return &m_Children;
}

HRESULT Occurrence::ListChildren(KRNListPtr<KRNIPLMNavOccurrence>& children) {
  const std::vector<Owned<Occurrence>>* built = Children();
  if (built == nullptr) return E_UNEXPECTED;
  children.Reserve(children.Size() + static_cast<int>(built->size()));
  for (const Owned<Occurrence>& child : *built) {
    // A child that withholds the occurrence view is not listed.
    KRNIPLMNavOccurrence* view = KRNQueryInterface<KRNIPLMNavOccurrence>(child.Get());
    if (view != nullptr) children.Append(view);
  }
  return S_OK;
}

HRESULT Occurrence::GetRelatedInstance(KRNIPLMNavInstance*& instance) {
  instance = nullptr;
  if (!IsAttached()) return E_UNEXPECTED;
  if (m_pInstance == nullptr) return S_FALSE;  // the root expands no instance
  instance = KRNQueryInterface<KRNIPLMNavInstance>(m_pInstance);
  // Fails when the instance withholds the instance view.
  return instance != nullptr ? S_OK : E_NOINTERFACE;
}

bool Occurrence::IsHidden() const {
  if (!IsAttached()) return false;
  // An override that says "not hidden" also counts and shows an occurrence whose instance is
  // hidden. Hidden ancestors are not considered here.
  if (const ModelOccurrence* over = Override(); over != nullptr && over->hidden) return *over->hidden;
  return m_pInstance != nullptr && m_pInstance->Data().hidden;
}

KRNMathTransformation Occurrence::LocalPlacement() const {
  if (!IsAttached() || m_pInstance == nullptr) return KRNMathTransformation();
  // The override replaces the instance's placement and is not combined with it.
  if (const ModelOccurrence* over = Override(); over != nullptr && over->placement)
    return ToTransformation(*over->placement);
  return ToTransformation(m_pInstance->Data().placement);
}

KRNMathTransformation Occurrence::AbsolutePlacement() const {
  KRNMathTransformation result = LocalPlacement();
  // Each parent's placement is multiplied from the left, which carries the result into the next
  // outer frame. A child at x = 5 under a parent at x = 100 comes out at x = 105. The root has no
  // instance and adds nothing.
  for (const Occurrence* up = m_pParent; up != nullptr; up = up->m_pParent) result = up->LocalPlacement() * result;
  return result;
}

// Relative to the parent occurrence (or no context, or a context that is no
// occurrence of this session): the occurrence's placement. Relative to an
// ancestor: the placements composed down from it; to the root product: the
// same as to the root occurrence. Relative to any other occurrence of the
// tree: seen from that occurrence's frame (its absolute placement inverted).
KRNMathTransformation Occurrence::GetPosition(const KRNVar<KRNIMovable>& context, int mode, bool relative) {
  if (!IsAttached()) return KRNMathTransformation();
  if (!context) return LocalPlacement();
  if (ProductReference* product = ContextAs<ProductReference>(context);
      product != nullptr && product == GetSession()->GetRoot())
    return AbsolutePlacement();
  Occurrence* other = ContextAs<Occurrence>(context);
  // Occurrences of another session share no root with this one, so no common frame can be
  // computed.
  if (other == nullptr || other->GetSession() != GetSession()) return LocalPlacement();
  if (other == this) return KRNMathTransformation();
  if (other == m_pParent) return LocalPlacement();
  KRNMathTransformation chain = LocalPlacement();
  for (const Occurrence* up = m_pParent; up != nullptr; up = up->m_pParent) {
    // Tested before the multiplication, so that the ancestor's own placement stays out of a result
    // given in its frame.
    if (up == other) return chain;
    chain = up->LocalPlacement() * chain;
  }
  // No ancestor matched, so the chain has reached the root and is the absolute placement. With
  // this occurrence at x = 5 under a parent at x = 100, and the other at x = 30 under the root,
  // the chain is 105 and the result x = 75.
  return Inverse(other->AbsolutePlacement()) * chain;
}

KRNUnicodeString Occurrence::GetAlias() {
  if (!IsAttached()) return KRNUnicodeString();
  // The override's alias comes first, then the instance's. The product's own alias serves the
  // root, which has no instance.
  if (const ModelOccurrence* over = Override(); over != nullptr && over->alias) return KRNUnicodeString(*over->alias);
  if (m_pInstance != nullptr) return KRNUnicodeString(EffectiveAlias(m_pInstance->Data()));
  return KRNUnicodeString(EffectiveAlias(m_pProduct->Data()));
}

HRESULT Occurrence::GetPropertiesAtt(KRNVisPropertiesValues& values, int propertyKind, KRNPathElement* path) {
  if (!IsAttached()) return E_UNEXPECTED;
  const int kShowState = 7;
  if (propertyKind != kShowState) return E_INVALIDARG;
  // The value 1 stands for hidden and 0 for shown. The path argument is not consulted, so the
  // answer is about this occurrence itself.
  values.SetShowAttr(IsHidden() ? 1 : 0);
  return S_OK;
}

// ------------------------------------------------------------ knowledgeware

CkeMagnitude::CkeMagnitude(std::string name, const std::optional<ModelUnit>& unit) : m_Name(std::move(name)) {
  // Without a unit in the model the magnitude still exists by name, but its unit stays unset.
  if (unit) m_Unit = KRNICkeUnit_var::Adopt(new CkeUnit(*unit));
}

ParmDictionary::ParmDictionary(const ModelUnits& units) {
  // The length magnitude is made even when the model gives no length unit, but only one with a
  // unit enters the list that FindMagnitude searches. The list and m_Length then share one object.
  m_Length = KRNICkeMagnitude_var::Adopt(new CkeMagnitude("LENGTH", units.length));
  if (units.length) m_Magnitudes.emplace_back("LENGTH", m_Length);
  auto add = [&](const char* name, const std::optional<ModelUnit>& unit) {
    // Unlike length, these magnitudes are not created at all when their unit is missing.
    if (unit) m_Magnitudes.emplace_back(name, KRNICkeMagnitude_var::Adopt(new CkeMagnitude(name, unit)));
  };
  add("DENSITY", units.density);
  add("PRESSURE", units.pressure);
  add("TEMPRTRE", units.temperature);
  add("ANGLE", units.angle);
}

KRNICkeMagnitude_var ParmDictionary::FindMagnitude(const KRNUnicodeString& name) {
  // The names must match exactly, including case. A plain scan is enough for a list of at most
  // five entries, and a magnitude without a unit is answered like an unknown name, with an empty
  // result.
  for (const auto& [magnitudeName, magnitude] : m_Magnitudes)
    if (magnitudeName == name.Str()) return magnitude;
  return KRNICkeMagnitude_var();
}

}  // namespace zephost
