/*
 * Creates the members of a part's feature tree and answers the queries made on them, on their
 * container and on the data above it. A query starts at PartData, passes to the container and from
 * there to the part feature, which is the first entry of the tree vector. Which class a member
 * gets is decided once, when it is made. Detaching runs down the same path, after which the
 * getters here answer with null, 0 or an empty value.
 */
#include "plm/ZEPPartObjects.h"

#include <cstring>

#include "plm/ZEPGeometry.h"
#include "plm/ZEPSession.h"

namespace zephost {

FeatureKind FeatureKindOfType(const std::string& type) {
  return type == "Pad" ? FeatureKind::Pad : FeatureKind::Feature;
}

Owned<FeatureObject> MakeFeatureObject(Session* session, PartContainer* container, FeatureKind kind,
                                       const ModelFeature* data, FeatureObject* father, std::size_t position) {
  // The part feature, bodies and features with geometry (ZEPGeometry.h).
  if (Owned<FeatureObject> extended = MakeExtendedFeature(session, container, kind, data, father, position))
    return extended;
  // Reached only when MakeExtendedFeature returned nothing. Kinds that break out of the switch
  // become a plain FeatureObject, so a new kind with views of its own needs a case here or there.
  switch (kind) {
    case FeatureKind::Pad: return Owned<FeatureObject>(new PadFeature(session, container, kind, data, father, position));
    case FeatureKind::PartFeature:
    case FeatureKind::Feature:
    case FeatureKind::Parameter: break;
  }
  return MakeOwned<FeatureObject>(session, container, kind, data, father, position);
}

// ------------------------------------------------------------------ features

FeatureObject::FeatureObject(Session* session, PartContainer* container, FeatureKind kind, const ModelFeature* data,
                             FeatureObject* father, std::size_t position)
    : SessionPart(session),
      m_pContainer(container),
      m_Kind(kind),
      m_pData(data),
      m_pFather(father),
      m_Position(position),
      m_SubtreeEnd(position + 1) {}

// The class inherits the material support for each member, so the base lookup alone could not tell
// a body from other features. The part feature has no data and is refused here, as is a detached
// member.
HRESULT FeatureObject::QueryInterface(const KRNIID& iid, void** ppv) {
  if (std::strcmp(iid.name, KRNIMatNewMaterialSupport::ClassName()) == 0 &&
      !(IsAttached() && m_pData != nullptr && m_pData->type == "Body")) {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return KRNBaseUnknown::QueryInterface(iid, ppv);
}

KRNUnicodeString FeatureObject::GetDisplayName() {
  if (!IsAttached()) return KRNUnicodeString();
  // Null data marks the part feature, which takes its name from the product that owns the
  // container.
  if (m_pData == nullptr) return KRNUnicodeString(m_pContainer->Owner()->Id());
  return KRNUnicodeString(EffectiveName(*m_pData));
}

KRNUnicodeString FeatureObject::GetType() {
  if (!IsAttached()) return KRNUnicodeString();
  if (m_pData == nullptr) return KRNUnicodeString("PartFeature");
  return KRNUnicodeString(m_pData->type);
}

int FeatureObject::GetVersion() { return IsAttached() ? m_pContainer->Part().version : 0; }

KRNVar<KRNISpecObject> FeatureObject::GetFather() {
  if (!IsAttached() || m_pFather == nullptr) return KRNVar<KRNISpecObject>();
  return KRNVar<KRNISpecObject>(m_pFather);  // the view cast honours what the father withholds
}

void FeatureObject::GetAllChildren(const char* interfaceName, KRNListValKRNBaseUnknown_var& descendants) {
  if (!IsAttached()) return;
  const KRNIID* iid = FindQueryableInterface(interfaceName);
  if (iid == nullptr) return;
  std::vector<Owned<FeatureObject>>& tree = m_pContainer->Tree();
  // A member at position 3 with subtree end 6 scans positions 4 and 5. A new member's end is its
  // position + 1, so a leaf scans nothing. Matches are appended, and what the list already held
  // stays.
  for (std::size_t i = m_Position + 1; i < m_SubtreeEnd && i < tree.size(); ++i) {
    FeatureObject* member = tree[i].Get();
    if (Answers(member, *iid)) descendants.Append(KRNBaseUnknown_var(static_cast<KRNBaseUnknown*>(member)));
  }
}

// ----------------------------------------------------------------- container

PartContainer::PartContainer(Session* session, ProductReference* owner, const ModelPart* part)
    : SessionPart(session), m_pOwner(owner), m_pPart(part) {}

KRNISpecObject_var PartContainer::GetPart() {
  if (!IsAttached() || m_Tree.empty()) return KRNISpecObject_var();
  return KRNISpecObject_var(PartFeature());  // null when the part feature withholds the view
}

// The members stay in the tree and are only marked, so a caller still holding one gets empty
// answers from it.
void PartContainer::DetachAll() {
  Detach();
  for (const Owned<FeatureObject>& member : m_Tree) member->Detach();
}

// ---------------------------------------------------------------------- data

PartData::PartData(Session* session, Owned<PartContainer> container)
    : SessionPart(session), m_Container(std::move(container)) {}

KRNBaseUnknown* PartData::GetRootContainer(const char* interfaceName) {
  if (!IsAttached() || !m_Container) return nullptr;
  const KRNIID* iid = FindQueryableInterface(interfaceName);
  if (iid == nullptr || !Answers(m_Container.Get(), *iid)) return nullptr;
  // The caller gets a reference of its own and has to release it.
  m_Container->AddRef();
  return static_cast<KRNIPrtContainer*>(m_Container.Get());
}

void PartData::DetachAll() {
  Detach();
  if (m_Container) m_Container->DetachAll();
}

}  // namespace zephost
