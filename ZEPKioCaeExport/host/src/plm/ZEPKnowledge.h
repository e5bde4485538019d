// Knowledgeware of the session: the parameters of a part's tree, the
// parameters products publish (literals), the relations of a part, and the
// part feature that updates them.
//
// A part's parameters are members of its feature tree (so a descendants
// query lists them in tree order), each below its feature. The part feature
// keeps the part's relations and whether its result reflects the values.
// Values live in the session's model description: setting one writes it
// there, so that a save and the conversion program's snapshot see it.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KRNKnowledge.h"
#include "KRNPublications.h"
#include "plm/ZEPPartObjects.h"

namespace zephost {

class PartFeatureObject;

// Value texts, as the host renders and reads them. A magnitude's number is
// in its current unit; a text is a number directly followed by a unit
// symbol of the magnitude, or a bare number in the current unit.
bool IsParameterType(const std::string& type);
bool IsNumericParameterType(const std::string& type);
// The current unit of a magnitude type, or null (no magnitude, no unit).
const ModelUnit* CurrentUnitOf(const ModelUnits& units, const std::string& type);
std::string ShowParameter(const ModelParameter& parameter, const ModelUnits& units);
// S_OK with `parameter` set; E_INVALIDARG for a text that does not parse,
// E_FAIL for a value outside the bounds; `parameter` is unchanged then, and
// `reason` (when given) says why.
HRESULT ValuateParameter(ModelParameter& parameter, const ModelUnits& units, std::string_view text,
                         std::string* reason = nullptr);
bool WithinBounds(const ModelParameter& parameter);

// A parameter of a part's feature tree.
class PartParameter : public FeatureObject, public KRNICkeParm {
 public:
  PartParameter(Session* session, PartContainer* container, ModelParameter* data, FeatureObject* father,
                std::size_t position);

  // As a feature: its name, type "Parameter".
  KRNUnicodeString GetDisplayName() override;
  KRNUnicodeString GetType() override;

  KRNUnicodeString Name() override;
  KRNICkeType_var Type() override;
  KRNUnicodeString Show() override;
  // The product's id, the ids of the features from the part feature down,
  // and the name, joined by "\"; the same from every root.
  KRNUnicodeString RelativeName(const KRNBaseUnknown_var& root) override;
  HRESULT Valuate(const KRNUnicodeString& text) override;
  HRESULT ValuateWithReason(const KRNUnicodeString& text, KRNUnicodeString& reason) override;
  // The relations of the part that take this parameter as an input (every
  // mode); null when there are none.
  KRNListValKRNBaseUnknown_var* Impacts(int mode) override;

  ModelParameter& Parameter() const { return *m_pParameter; }
  PartFeatureObject* Part() const;
  std::string RelativeNameText() const;

 private:
  PartContainer* m_pPartContainer;
  ModelParameter* m_pParameter;
  KRNICkeType_var m_Type;
};

// A parameter a product publishes itself.
class ProductLiteral : public KRNICkeParm, public SessionPart {
 public:
  ProductLiteral(Session* session, ProductReference* owner, ModelParameter* data);
  KRNUnicodeString Name() override;
  KRNICkeType_var Type() override;
  KRNUnicodeString Show() override;
  // The product's id and the name, joined by "\".
  KRNUnicodeString RelativeName(const KRNBaseUnknown_var& root) override;
  HRESULT Valuate(const KRNUnicodeString& text) override;
  HRESULT ValuateWithReason(const KRNUnicodeString& text, KRNUnicodeString& reason) override;
  // Literals drive no relation.
  KRNListValKRNBaseUnknown_var* Impacts(int mode) override { return nullptr; }
  ModelParameter& Parameter() const { return *m_pParameter; }

 private:
  ProductReference* m_pOwner;
  ModelParameter* m_pParameter;
  KRNICkeType_var m_Type;
};

class PartRelation : public KRNICkeRelation, public KRNIKweActivable {
 public:
  PartRelation(const ModelRelation& data, std::vector<PartParameter*> inputs, std::vector<PartParameter*> outputs);
  const KRNListValKRNBaseUnknown_var* Out() override { return m_Outputs.IsEmpty() ? nullptr : &m_Outputs; }
  int IsActivated() override { return m_Active ? 1 : 0; }

  bool Reads(const PartParameter* parameter) const;
  // Gives each output `scale` times the sum of the inputs; false, changing
  // nothing, when an output's type cannot hold that value.
  bool Compute();

 private:
  std::vector<PartParameter*> m_InputObjects;  // kept alive by m_Inputs
  KRNListValKRNBaseUnknown_var m_Inputs;
  KRNListValKRNBaseUnknown_var m_Outputs;
  double m_Scale;
  bool m_Active;
};

// The part feature: the part's relations, its parameters by name, and
// whether its result reflects the values.
class PartFeatureObject : public FeatureObject, public KRNIPartRequest {
 public:
  PartFeatureObject(Session* session, PartContainer* container, FeatureKind kind, const ModelFeature* data,
                    FeatureObject* father, std::size_t position)
      : FeatureObject(session, container, kind, data, father, position), m_pPartContainer(container) {}

  bool IsUpToDate(const KRNBaseUnknown_var& context) override;
  // Computes the active relations and checks the bounds; the model's
  // `update` makes it give 1 or raise the host error instead.
  int Update(const KRNBaseUnknown_var& context) override;

  void MarkChanged() { m_UpToDate = false; }
  // Filled while the session is built.
  bool AddParameter(PartParameter* parameter);
  PartParameter* FindParameter(std::string_view name) const;
  const std::vector<PartParameter*>& Parameters() const { return m_Parameters; }
  std::vector<Owned<PartRelation>>& Relations() { return m_Relations; }
  // The part's main body (ZEPPublications.cpp), whatever the context; null
  // when the part has none.
  KRNBaseUnknown_var GetMainBody(const KRNUnicodeString& context) override;
  void SetMainBody(FeatureObject* body) { m_pMainBody = body; }

 private:
  PartContainer* m_pPartContainer;
  FeatureObject* m_pMainBody = nullptr;  // a member of the tree
  bool m_UpToDate = true;
  std::vector<PartParameter*> m_Parameters;  // tree members, in tree order
  std::unordered_map<std::string_view, PartParameter*> m_ByName;
  std::vector<Owned<PartRelation>> m_Relations;
};

// Building, called by the session while it builds a part: the parameters
// below a feature (members of the tree after `father`), then, once the tree
// is whole, the relations. `place` gives the father's place in the file.
void AddParameterMembers(Session* session, PartContainer* container, const std::vector<ModelParameter>& parameters,
                         FeatureObject* father, const std::function<std::string()>& place, const std::string& origin);
void BuildRelations(PartContainer* container, const ModelPart& part, const std::string& place,
                    const std::string& origin);
// The literals of every product, once every part is built.
void BuildLiterals(Session* session, const std::string& origin);
// When the session goes.
void DetachLiterals(ProductReference* product);

}  // namespace zephost
