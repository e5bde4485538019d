// The feature side of a part: the data of its part representation,
// the data's root container, the part feature and the feature tree below it.
//
//   representation reference --GetData--> PartData (KRNInit)
//     --GetRootContainer("KRNIPrtContainer")--> PartContainer (KRNIPrtContainer)
//     --GetPart--> the part feature, a FeatureObject of kind PartFeature
//
// Ownership runs downwards as in the rest of the session: the reference owns
// its data, the data its container, the container every member of the tree.
// The tree is kept flat in depth-first order, each member knowing its father
// and where its subtree ends, so that a descendants query is one scan in the
// host's listing order, with no recursion however deep the tree.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "KRNFeatures.h"
#include "plm/ZEPPlmObjects.h"

namespace zephost {

class PartContainer;

// What a member of the tree is. A new kind (a parameter, a body with its
// results, ...) comes with a class of its own, derived from FeatureObject,
// that adds its views; MakeFeatureObject picks the class.
// A parameter member is made apart (ZEPKnowledge.h), below its feature.
enum class FeatureKind { PartFeature, Feature, Pad, Parameter };

// The kind of a feature of that model type ("Pad" is a pad, any other type
// a plain feature).
FeatureKind FeatureKindOfType(const std::string& type);

class FeatureObject : public KRNISpecObject,
                      public KRNIDescendants,
                      public KRNIMatNewMaterialSupport,
                      public SessionPart {
 public:
  // A material support (KRNIMatNewMaterialSupport) only when it is a
  // feature of type "Body".
  HRESULT QueryInterface(const KRNIID& iid, void** ppv) override;
  // `data` is null for the part feature; `position` is the member's place
  // in the container's tree order.
  FeatureObject(Session* session, PartContainer* container, FeatureKind kind, const ModelFeature* data,
                FeatureObject* father, std::size_t position);

  // The part feature: the product's id and type "PartFeature"; any other
  // member: its name (default its id) and its model type.
  KRNUnicodeString GetDisplayName() override;
  KRNUnicodeString GetType() override;
  // Every member of a part's tree carries the part's version.
  int GetVersion() override;
  // Null for the part feature, and when the father withholds its view.
  KRNVar<KRNISpecObject> GetFather() override;
  // Every descendant whose object answers the interface of that name (see
  // FindQueryableInterface), depth-first in tree order.
  void GetAllChildren(const char* interfaceName, KRNListValKRNBaseUnknown_var& descendants) override;

  FeatureKind Kind() const { return m_Kind; }
  PartContainer* Container() const { return m_pContainer; }
  const ModelFeature* Data() const { return m_pData; }
  FeatureObject* Father() const { return m_pFather; }
  std::size_t Position() const { return m_Position; }
  // One past the member's last descendant, in tree order.
  std::size_t SubtreeEnd() const { return m_SubtreeEnd; }
  void SetSubtreeEnd(std::size_t end) { m_SubtreeEnd = end; }

 private:
  PartContainer* m_pContainer;
  FeatureKind m_Kind;
  const ModelFeature* m_pData;
  FeatureObject* m_pFather;
  std::size_t m_Position;
  std::size_t m_SubtreeEnd;
};

class PadFeature : public FeatureObject, public KRNIPad {
 public:
  using FeatureObject::FeatureObject;
};

// A new member of the class that offers the views of its kind.
Owned<FeatureObject> MakeFeatureObject(Session* session, PartContainer* container, FeatureKind kind,
                                       const ModelFeature* data, FeatureObject* father, std::size_t position);

class PartContainer : public KRNIPrtContainer, public SessionPart {
 public:
  PartContainer(Session* session, ProductReference* owner, const ModelPart* part);
  // The part feature's view, or null (no part feature, or the view withheld).
  KRNISpecObject_var GetPart() override;

  ProductReference* Owner() const { return m_pOwner; }
  const ModelPart& Part() const { return *m_pPart; }
  // The members of the tree in depth-first order, the part feature first
  // (none without a part feature). Filled while the session is built.
  std::vector<Owned<FeatureObject>>& Tree() { return m_Tree; }
  FeatureObject* PartFeature() const { return m_Tree.empty() ? nullptr : m_Tree.front().Get(); }
  void DetachAll();

 private:
  ProductReference* m_pOwner;
  const ModelPart* m_pPart;
  std::vector<Owned<FeatureObject>> m_Tree;
};

class PartData : public KRNInit, public SessionPart {
 public:
  PartData(Session* session, Owned<PartContainer> container);
  // The root container answering the interface of that name: the part
  // container, unless it withholds that view.
  KRNBaseUnknown* GetRootContainer(const char* interfaceName) override;

  PartContainer* Container() const { return m_Container.Get(); }
  void DetachAll();

 private:
  Owned<PartContainer> m_Container;
};

}  // namespace zephost
