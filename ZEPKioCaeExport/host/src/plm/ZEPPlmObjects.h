// The objects of the in-memory PLM session: product references and
// instances, representation instances and references, occurrences, PLM
// identifiers, the knowledgeware dictionary with its magnitudes and units.
// A part's data, part feature and feature tree are in ZEPPartObjects.h.
//
// Ownership runs downwards only: the session owns its products, a product
// reference owns its instances and representation instances, a
// representation instance owns its reference, an occurrence owns the child
// occurrences it has built. Pointers upwards and sideways are plain pointers
// into the same session. When the session goes, it detaches every object it
// made; an object still held outside then answers with failures instead of
// reaching into freed data.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KRNAssemblyUpdate.h"
#include "KRNBase.h"
#include "KRNFeatures.h"
#include "KRNKnowledge.h"
#include "KRNMaterials.h"
#include "KRNPLMProducts.h"
#include "plm/ZEPModel.h"

namespace zephost {

class Session;
class ProductReference;
class ProductInstance;
class RepresentationInstance;
class RepresentationReference;
class Occurrence;

// An owning pointer to a reference-counted object of a concrete class (the
// host's handles need an interface class; these classes implement many).
template <class T>
class Owned {
 public:
  Owned() = default;
  // Takes over the creation reference.
  explicit Owned(T* p) : m_p(p) {}
  Owned(const Owned& other) : m_p(other.m_p) {
    if (m_p) m_p->AddRef();
  }
  Owned(Owned&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  Owned& operator=(Owned other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~Owned() {
    if (m_p) m_p->Release();
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

template <class T, class... Args>
Owned<T> MakeOwned(Args&&... args) {
  return Owned<T>(new T(std::forward<Args>(args)...));
}

// Applies a list of withheld view names to an object; false (with the
// position and the fault) when a name is no host interface or one the
// object, described by `kind` ("a product reference"), does not offer.
struct WithholdFault {
  std::size_t position = 0;
  std::string message;
};
bool ApplyWithhold(KRNBaseUnknown* object, const std::vector<std::string>& names, const char* kind,
                   WithholdFault& fault);
// The interface of that name among the host interfaces, or null.
const KRNIID* FindHostInterface(const std::string& name);
// The interface of that name an object can be asked for by name: a host
// interface or the base one; null for any other name (and for null).
const KRNIID* FindQueryableInterface(const char* name);
// Whether the object answers that view (one it withholds it does not).
bool Answers(KRNBaseUnknown* object, const KRNIID& iid);

// Placement helpers.
KRNMathTransformation ToTransformation(const Placement& placement);
// The inverse placement; a singular matrix has none and gives identity.
KRNMathTransformation Inverse(const KRNMathTransformation& transformation);

// Process-wide interning of identifier texts: one sequential key per text,
// from 1, so equal texts give equal keys and different texts never collide.
KRN_EXPORT uint32_t InternIdentifierKey(const std::string& text);

class PLMIdentifier : public KRNIAdpPLMIdentificator {
 public:
  PLMIdentifier(std::string text, uint32_t key) : m_Text(std::move(text)), m_Key(key) {}
  uint32_t GetKey() override { return m_Key; }
  KRNUnicodeString GetIdentifierText() override { return KRNUnicodeString(m_Text); }

 private:
  std::string m_Text;
  uint32_t m_Key;
};

// What every session object shares: the session it belongs to, cleared when
// the session goes.
class SessionPart {
 public:
  Session* GetSession() const { return m_pSession; }
  bool IsAttached() const { return m_pSession != nullptr; }
  void Detach() { m_pSession = nullptr; }

 protected:
  explicit SessionPart(Session* session) : m_pSession(session) {}
  ~SessionPart() = default;

 private:
  Session* m_pSession;
};

// An identity that is interned on first use and then kept.
class IdentityText {
 public:
  explicit IdentityText(std::string text) : m_Text(std::move(text)) {}
  const std::string& Text() const { return m_Text; }
  uint32_t Key() {
    if (m_Key == 0) m_Key = InternIdentifierKey(m_Text);
    return m_Key;
  }
  HRESULT NewIdentifier(KRNIAdpPLMIdentificator*& identifier);

 private:
  std::string m_Text;
  uint32_t m_Key = 0;
};

// Holds the product, whose representations do not change once the session
// is built: an iteration copies no list and touches only what it hands out.
class RepInstanceIterator : public KRNIPLMRepInstanceIterator {
 public:
  explicit RepInstanceIterator(ProductReference* product);
  HRESULT Next(KRNBaseUnknown** repInstance) override;

 private:
  Owned<ProductReference> m_Product;
  std::size_t m_Next = 0;
};

class ProductReference final : public KRNIPrdObject,
                               public KRNIPLMProducts,
                               public KRNIPLMRepInstances,
                               public KRNIPLMNavReference,
                               public KRNIPLMComponent,
                               public KRNICkeObject,
                               public KRNIAlias,
                               public KRNIMovable,
                               public KRNIParmPublisher,
                               public KRNIParmLiterals,
                               public KRNIAssemblyUpdateActor,
                               public KRNIMatNewMaterialSupport,
                               public SessionPart {
 public:
  ProductReference(Session* session, const ModelProduct* data, int index);

  // KRNIPrdObject: a reference is its own product and its own reference.
  HRESULT GetPrdProduct(const KRNIID& iid, void** ppv) override;
  HRESULT GetPrdReference(const KRNIID& iid, void** ppv) override;
  int GetChildrenCount() override;
  HRESULT GetRepInstances(KRNIPLMRepInstanceIterator_var& iterator) override;
  HRESULT ListChildren(KRNListPtr<KRNIPLMNavEntity>& children, int onlyInstances = 1, int loaded = 1) override;
  HRESULT GetAdpID(KRNIAdpPLMIdentificator*& identifier) override;
  KRNUnicodeString GetAlias() override;
  // As a context a reference is the frame its instances are placed in.
  KRNMathTransformation GetPosition(const KRNVar<KRNIMovable>& context, int mode = 0, bool relative = true) override;
  // Knowledgeware (ZEPKnowledge.cpp): the literals, in order; the update of
  // every part below that is not up to date, then of the literals' bounds.
  void ListLiterals(KRNListValKRNBaseUnknown_var& literals) override;
  int UpdateProduct() override;
  // Filled while the session is built.
  std::vector<KRNICkeParm_var>& Literals() { return m_Literals; }

  const std::string& Id() const { return m_pData->id; }
  int Index() const { return m_Index; }
  const ModelProduct& Data() const { return *m_pData; }
  const std::vector<ModelAttribute>& Attributes() const { return m_Attributes; }
  const std::string& IdentifierText() const { return m_Identity.Text(); }

  // Filled while the session is built.
  std::vector<Owned<ProductInstance>>& Instances() { return m_Instances; }
  std::vector<Owned<RepresentationInstance>>& Representations() { return m_Representations; }
  // The first "KRNPart" representation, or null.
  RepresentationInstance* PartRepresentation() const { return m_pPartRepresentation; }
  void SetPartRepresentation(RepresentationInstance* representation) { m_pPartRepresentation = representation; }
  ProductInstance* FindInstance(const std::string& instanceId) const;
  void IndexInstances();
  HRESULT NewRepInstanceIterator(KRNIPLMRepInstanceIterator_var& iterator);

 private:
  const ModelProduct* m_pData;
  int m_Index;
  std::vector<ModelAttribute> m_Attributes;
  IdentityText m_Identity;
  std::vector<Owned<ProductInstance>> m_Instances;
  std::vector<Owned<RepresentationInstance>> m_Representations;
  RepresentationInstance* m_pPartRepresentation = nullptr;
  std::vector<std::pair<std::string_view, ProductInstance*>> m_InstanceIndex;  // sorted by id
  std::vector<KRNICkeParm_var> m_Literals;
};

class ProductInstance final : public KRNIPrdObject,
                              public KRNIPLMProducts,
                              public KRNIPLMRepInstances,
                              public KRNIPLMNavInstance,
                              public KRNIPLMIdentifierSet,
                              public KRNIPLMComponent,
                              public KRNIAlias,
                              public KRNIMovable,
                              public SessionPart {
 public:
  ProductInstance(Session* session, ProductReference* parent, ProductReference* of, const ModelInstance* data,
                  int index);

  // KRNIPrdObject: the product of an instance is the instance, its
  // reference the instantiated product.
  HRESULT GetPrdProduct(const KRNIID& iid, void** ppv) override;
  HRESULT GetPrdReference(const KRNIID& iid, void** ppv) override;
  int GetChildrenCount() override;
  HRESULT GetRepInstances(KRNIPLMRepInstanceIterator_var& iterator) override;
  HRESULT GetIdentifierText(KRNUnicodeString& text) override;
  HRESULT GetAdpID(KRNIAdpPLMIdentificator*& identifier) override;
  KRNUnicodeString GetAlias() override;
  KRNMathTransformation GetPosition(const KRNVar<KRNIMovable>& context, int mode = 0, bool relative = true) override;

  const std::string& Id() const { return m_pData->id; }
  int Index() const { return m_Index; }
  const ModelInstance& Data() const { return *m_pData; }
  ProductReference* Parent() const { return m_pParent; }
  ProductReference* Of() const { return m_pOf; }
  // "inst:<parent>/<instance>", put together when asked: the walks over
  // the instances never ask, and an instance is smaller without it.
  std::string IdentifierText() const;

  // Instances come from a store of their own (ZEPObjectSlots.h).
  static void* operator new(std::size_t size);
  static void operator delete(void* object, std::size_t size);

 private:
  ProductReference* m_pParent;
  ProductReference* m_pOf;
  const ModelInstance* m_pData;
  int m_Index;
  uint32_t m_Key = 0;  // interned on first use
};

class PartData;

class RepresentationReference : public KRNIPLMComponent, public KRNIPsiRepRefDataAccess, public SessionPart {
 public:
  RepresentationReference(Session* session, ProductReference* owner, std::string identifierText,
                          const ModelPart* part);
  ~RepresentationReference() override;
  HRESULT GetAdpID(KRNIAdpPLMIdentificator*& identifier) override;
  // The part data (ZEPPartObjects.h) when this reference carries the part;
  // E_FAIL and null otherwise.
  HRESULT GetData(KRNBaseUnknown*& data) override;

  ProductReference* Owner() const { return m_pOwner; }
  const std::string& IdentifierText() const { return m_Identity.Text(); }
  // The part data when this reference carries the product's part: its
  // version and whether it has a part feature.
  const ModelPart* Part() const { return m_pPart; }
  bool HasPartFeature() const { return m_pPart != nullptr && m_pPart->feature; }
  // Set while the session is built, on the reference that carries the part.
  PartData* GetPartData() const { return m_Data.Get(); }
  void SetPartData(Owned<PartData> data);
  void DetachAll();

 private:
  ProductReference* m_pOwner;
  IdentityText m_Identity;
  const ModelPart* m_pPart;
  Owned<PartData> m_Data;
};

class RepresentationInstance : public KRNIPrdObject,
                               public KRNIPrdRepInstance,
                               public KRNIPLMComponent,
                               public KRNIMatNewMaterialSupport,
                               public SessionPart {
 public:
  RepresentationInstance(Session* session, ProductReference* owner, std::string type,
                         Owned<RepresentationReference> reference);
  // The product of a representation instance is the product aggregating
  // it, its reference the representation reference.
  HRESULT GetPrdProduct(const KRNIID& iid, void** ppv) override;
  HRESULT GetPrdReference(const KRNIID& iid, void** ppv) override;
  KRNUnicodeString GetTypeName() override;
  // A representation instance is identified as its reference.
  HRESULT GetAdpID(KRNIAdpPLMIdentificator*& identifier) override;

  ProductReference* Owner() const { return m_pOwner; }
  RepresentationReference* Reference() const { return m_Reference.Get(); }
  const std::string& Type() const { return m_Type; }
  void DetachAll() {
    Detach();
    if (m_Reference) m_Reference->DetachAll();
  }

 private:
  ProductReference* m_pOwner;
  std::string m_Type;
  Owned<RepresentationReference> m_Reference;
};

// One node of the expanded structure. Children are made on first listing,
// so that a large or widely shared structure costs only what is visited.
class Occurrence final : public KRNIPLMNavOccurrence,
                         public KRNIMovable,
                         public KRNIAlias,
                         public KRNIVisProperties,
                         public SessionPart {
 public:
  Occurrence(Session* session, Occurrence* parent, ProductReference* product, ProductInstance* instance,
             int overrideNode);

  HRESULT ListChildren(KRNListPtr<KRNIPLMNavOccurrence>& children) override;
  HRESULT GetRelatedInstance(KRNIPLMNavInstance*& instance) override;
  KRNMathTransformation GetPosition(const KRNVar<KRNIMovable>& context, int mode = 0, bool relative = true) override;
  KRNUnicodeString GetAlias() override;
  HRESULT GetPropertiesAtt(KRNVisPropertiesValues& values, int propertyKind, KRNPathElement* path) override;

  Occurrence* Parent() const { return m_pParent; }
  ProductReference* Product() const { return m_pProduct; }
  ProductInstance* Instance() const { return m_pInstance; }
  bool IsHidden() const;
  KRNMathTransformation LocalPlacement() const;
  // Position relative to the root occurrence.
  KRNMathTransformation AbsolutePlacement() const;
  // Builds the children if not yet done; null when detached.
  const std::vector<Owned<Occurrence>>* Children();
  // Used when the session goes: hands the built children over, so that the
  // tree is torn down without deep recursion.
  std::vector<Owned<Occurrence>> TakeChildren() { return std::move(m_Children); }

  // Occurrences come from a store of their own (ZEPObjectSlots.h).
  static void* operator new(std::size_t size);
  static void operator delete(void* object, std::size_t size);

 private:
  const ModelOccurrence* Override() const;

  Occurrence* m_pParent;
  ProductReference* m_pProduct;
  ProductInstance* m_pInstance;
  int m_OverrideNode;
  bool m_Built = false;
  std::vector<Owned<Occurrence>> m_Children;
};

// Knowledgeware: units, magnitudes, the dictionary. Self-contained values,
// so they need no session once made.
class CkeUnit : public KRNICkeUnit {
 public:
  explicit CkeUnit(ModelUnit unit) : m_Unit(std::move(unit)) {}
  KRNUnicodeString Name() override { return KRNUnicodeString(m_Unit.name); }
  KRNUnicodeString Symbol() override { return KRNUnicodeString(m_Unit.symbol); }

 private:
  ModelUnit m_Unit;
};

class CkeMagnitude : public KRNICkeMagnitude {
 public:
  CkeMagnitude(std::string name, const std::optional<ModelUnit>& unit);
  KRNUnicodeString Name() override { return KRNUnicodeString(m_Name); }
  KRNICkeUnit_var CurrentUnit() override { return m_Unit; }

 private:
  std::string m_Name;
  KRNICkeUnit_var m_Unit;
};

class ParmDictionary : public KRNIParmDictionary {
 public:
  explicit ParmDictionary(const ModelUnits& units);
  KRNICkeType_var GetLengthType() override { return KRNICkeType_var(m_Length); }
  KRNICkeMagnitude_var FindMagnitude(const KRNUnicodeString& name) override;

 private:
  KRNICkeMagnitude_var m_Length;
  std::vector<std::pair<std::string, KRNICkeMagnitude_var>> m_Magnitudes;  // present entries only
};

class ResolutionSpace : public KRNIPLMSpace {};

}  // namespace zephost
