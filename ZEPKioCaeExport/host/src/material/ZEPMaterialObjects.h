// The materials of the in-memory PLM session: materials, their domains, the
// simulation domain's behaviours, and the tables and columns behaviours
// hand out. Each object holds its own copy of its data, so that an object
// still held after its session has gone keeps answering as it did.
//
//   material (KRNIMaterialReference, KRNIAlias)
//     --ListDomains--> domains (KRNIMaterialDomain)
//       --GetExtension("ZEPMaterialDomain")--> the domain itself; the
//         simulation domain also answers ZEPIMatMaterialDomain
//         --GetBehaviours--> behaviours (KRNISpecObject + the interface of
//           their type, ZEPMaterialSchema.h)
//           --Get...Table--> a table (ZEPIMatMaterialTable) of columns
//             (KRNISimTableColumn)
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KRNFeatures.h"
#include "KRNMaterials.h"
#include "material/ZEPMaterialModel.h"
#include "material/ZEPMaterialSchema.h"
#include "plm/ZEPPlmObjects.h"

namespace zephost {

class MaterialTableObject : public ZEPIMatMaterialTable {
 public:
  explicit MaterialTableObject(std::shared_ptr<const ModelTable> data) : m_Data(std::move(data)) {}
  HRESULT GetNumberOfColumns(int& columns) override;
  HRESULT GetNumberOfRows(int& rows) override;
  HRESULT GetColumns(KRNListValKRNBaseUnknown_var& columns) override;
  // Code 3 temperature, code 1 rate; any other code: not dependent.
  HRESULT IsDependent(int dependency, bool& dependent) override;

 private:
  std::shared_ptr<const ModelTable> m_Data;
};

class TableColumnObject : public KRNISimTableColumn {
 public:
  TableColumnObject(std::shared_ptr<const ModelTable> data, int column) : m_Data(std::move(data)), m_Column(column) {}
  HRESULT GetValue(int row, double& value) override;

 private:
  std::shared_ptr<const ModelTable> m_Data;
  int m_Column;  // from 0
};

// A behaviour: a feature whose type is the behaviour's type name. Each type
// has a class of its own (MakeBehaviourObject) that adds the type's
// interface on top of the field reads below.
class BehaviourObject : public KRNISpecObject {
 public:
  BehaviourObject(ModelBehaviour data, const BehaviourSchema* schema);

  // The type name, as display name and type; version 0; no father.
  KRNUnicodeString GetDisplayName() override { return KRNUnicodeString(m_Data.type); }
  KRNUnicodeString GetType() override { return KRNUnicodeString(m_Data.type); }
  int GetVersion() override { return 0; }
  KRNVar<KRNISpecObject> GetFather() override { return KRNVar<KRNISpecObject>(); }

  const ModelBehaviour& Data() const { return m_Data; }
  const BehaviourSchema& Schema() const { return *m_pSchema; }

 protected:
  // A field's value, or its default when the model does not give it; a
  // table not given is a null handle.
  HRESULT Code(const char* name, int& value) const;
  HRESULT Real(const char* name, double& value) const;
  HRESULT Flag(const char* name, bool& value) const;
  HRESULT Table(const char* name, ZEPIMatMaterialTable_var& table) const;
  HRESULT Reals(const char* name, KRNRawColldouble& values) const;

 private:
  const ModelFieldValue* Find(const char* name) const;

  ModelBehaviour m_Data;
  const BehaviourSchema* m_pSchema;
  std::vector<std::pair<std::string, std::shared_ptr<const ModelTable>>> m_Tables;
};

// A behaviour of a known type (CheckBehaviour passed), of its type's class.
Owned<BehaviourObject> MakeBehaviourObject(const ModelBehaviour& data);

class MaterialDomainObject : public KRNIMaterialDomain {
 public:
  MaterialDomainObject(std::string type, bool extension) : m_Type(std::move(type)), m_Extension(extension) {}
  KRNUnicodeString GetDomainType() override { return KRNUnicodeString(m_Type); }
  // "ZEPMaterialDomain": the domain itself, unless it has no extension.
  KRNBaseUnknown* GetExtension(const KRNUnicodeString& extensionName) override;

 private:
  std::string m_Type;
  bool m_Extension;
};

class SimulationDomainObject : public MaterialDomainObject, public ZEPIMatMaterialDomain {
 public:
  SimulationDomainObject(std::string type, std::vector<Owned<BehaviourObject>> behaviours)
      : MaterialDomainObject(std::move(type), true), m_Behaviours(std::move(behaviours)) {}
  HRESULT GetBehaviours(KRNListValKRNBaseUnknown_var& behaviours, bool withSubOptions) override;

 private:
  std::vector<Owned<BehaviourObject>> m_Behaviours;
};

class MaterialObject : public KRNIMaterialReference, public KRNIAlias {
 public:
  MaterialObject(std::string id, std::string alias, std::vector<Owned<MaterialDomainObject>> domains)
      : m_Id(std::move(id)), m_Alias(std::move(alias)), m_Domains(std::move(domains)) {}
  HRESULT ListDomains(KRNListPtrKRNBaseUnknown& domains, const KRNUnicodeString& typeFilter) override;
  KRNUnicodeString GetAlias() override { return KRNUnicodeString(m_Alias); }
  const std::string& Id() const { return m_Id; }

 private:
  std::string m_Id;
  std::string m_Alias;
  std::vector<Owned<MaterialDomainObject>> m_Domains;
};

// The materials of a session, by id.
class MaterialLibrary {
 public:
  // Checks what the file reader cannot see (ids, behaviours and tables made
  // in C++, withheld views) and builds the objects. Throws ModelError
  // "<origin>: materials[i]...: <fault>".
  void Build(const std::vector<ModelMaterial>& materials, const std::string& origin);
  MaterialObject* Find(std::string_view id) const;
  std::size_t Size() const { return m_Materials.size(); }

 private:
  std::vector<Owned<MaterialObject>> m_Materials;
  std::unordered_map<std::string, MaterialObject*> m_ById;
};

// An object placed in the context of a component.
class ObjectInContext : public KRNOmbObjectInContext {
 public:
  ObjectInContext(KRNBaseUnknown* object, KRNIPLMComponent* component) : m_Object(object), m_Component(component) {}
  KRNBaseUnknown* GetObject() override { return m_Object.Get(); }
  KRNIPLMComponent* GetComponent() override { return m_Component.Get(); }

 private:
  KRNBaseUnknown_var m_Object;
  KRNIPLMComponent_var m_Component;
};

// Checks that every material the model applies (to a product, a part
// representation, a body) is one of the library's, and only bodies among
// the features carry one. Throws ModelError.
void CheckAppliedMaterials(const Model& model, const MaterialLibrary& materials, const std::string& origin);

// The host interfaces of materials, for the table of withholdable views.
const std::vector<const KRNIID*>& MaterialInterfaces();

}  // namespace zephost
