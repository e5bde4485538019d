// The in-memory PLM session: built from a model description (ZEPModel.h),
// which it keeps and reads its data from; the host services answer from the
// session that is current (ZEPHostSession.h).
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZEPHostSession.h"
#include "material/ZEPMaterialObjects.h"
#include "plm/ZEPModel.h"
#include "plm/ZEPPlmObjects.h"

namespace zephost {

class KRN_EXPORT Session {
 public:
  // Checks what needs the whole model (ids, "of", cycles, root, occurrence
  // paths, feature trees, withheld views) and builds the objects. Throws ModelError
  // "<origin>: <place>: <fault>", the place as in the model file.
  static std::shared_ptr<Session> Create(Model model, const std::string& origin);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Model& GetModel() const { return m_Model; }
  const std::string& GetOrigin() const { return m_Origin; }

  ProductReference* GetRoot() const { return m_pRoot; }
  ProductReference* FindProduct(std::string_view id) const;
  const std::vector<Owned<ProductReference>>& Products() const { return m_Products; }
  Occurrence* GetRootOccurrence() const { return m_RootOccurrence.Get(); }
  KRNFrmEditor* GetEditor() const { return m_Editor.get(); }
  KRNIParmDictionary* GetDictionary() const { return m_Dictionary.Get(); }
  KRNIPLMSpace* GetSpace() const { return m_Space.Get(); }
  const MaterialLibrary& Materials() const { return m_Materials; }

  // The object whose identifier has that text (one reference), or null.
  KRNBaseUnknown* FindByIdentifier(std::string_view text) const;

  // Occurrence overrides as a tree over instance positions: node 0 is the
  // root occurrence; -1 means no override at or below.
  int ChildOverrideNode(int node, int instanceIndex) const;
  const ModelOccurrence* OverrideAt(int node) const;

 private:
  Session() = default;
  void Build(const std::string& origin);
  // The chain from the reference carrying the part down to its feature
  // tree, checked as it is built; `place` is the part's place in the file.
  void BuildPart(RepresentationReference* reference, const ModelPart& part, const std::string& place,
                 const std::string& origin);

  Model m_Model;
  std::string m_Origin;
  std::vector<Owned<ProductReference>> m_Products;
  std::unordered_map<std::string_view, ProductReference*> m_ProductsById;
  ProductReference* m_pRoot = nullptr;
  Owned<Occurrence> m_RootOccurrence;
  std::unique_ptr<KRNFrmEditor> m_Editor;
  KRNIParmDictionary_var m_Dictionary;
  KRNVar<KRNIPLMSpace> m_Space;
  MaterialLibrary m_Materials;
  std::vector<const ModelOccurrence*> m_OverrideNodes;
  std::unordered_map<uint64_t, int> m_OverrideChildren;  // (node << 32 | instance position) -> node
};

}  // namespace zephost
