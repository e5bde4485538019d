/*
 * Turns model data into live objects and answers the host's queries from them.
 * MaterialLibrary::Build walks materials, domains and behaviours, stops at the first fault with a
 * ModelError that names its place, and builds from the inside out: behaviours go into their
 * domain, domains into their material. MakeBehaviourObject picks a behaviour's class by type name,
 * and that class maps the getters of its interface to named fields, read through the shared
 * readers of BehaviourObject. Tables and columns are made anew for each query over shared constant
 * data, so they stay usable after the behaviour is gone.
 */
#include "material/ZEPMaterialObjects.h"

#include <unordered_set>

#include "ZEPHostSession.h"

namespace zephost {

// ------------------------------------------------------------------ tables

HRESULT MaterialTableObject::GetNumberOfColumns(int& columns) {
  columns = m_Data->columns;
  return S_OK;
}

HRESULT MaterialTableObject::GetNumberOfRows(int& rows) {
  // The stored count, not one derived from values.size(); CheckTable makes sure that the two agree
  // before Build makes the behaviour.
  rows = m_Data->rows;
  return S_OK;
}

// Appends to what the caller's list already holds. Columns are numbered from 0, while GetValue
// counts rows from 1. Each column object shares the table data and can outlive this table object.
// With 0 columns nothing is appended.
HRESULT MaterialTableObject::GetColumns(KRNListValKRNBaseUnknown_var& columns) {
  columns.Reserve(columns.Size() + m_Data->columns);
  for (int column = 0; column < m_Data->columns; ++column)
    columns.Append(KRNBaseUnknown_var::Adopt(new TableColumnObject(m_Data, column)));
  return S_OK;
}

// A code counts only if the table's own flag is set: a table with temperature set and rate clear
// answers true for code 3 and false for code 1. An unknown code gives false with S_OK, not an
// error.
HRESULT MaterialTableObject::IsDependent(int dependency, bool& dependent) {
  dependent = (dependency == ZEPMatDependsOnTemperature && m_Data->temperature) ||
              (dependency == ZEPMatDependsOnRate && m_Data->rate);
  return S_OK;
}

// A row outside 1 to rows fails with E_INVALIDARG and leaves value untouched, so a table without
// rows refuses every row. The index below relies on values holding rows * columns numbers, which
// CheckTable enforces.
HRESULT TableColumnObject::GetValue(int row, double& value) {
  if (row < 1 || row > m_Data->rows) return E_INVALIDARG;
  // Values lie row after row: with 3 columns, row 2 of column 1 is (2 - 1) * 3 + 1 = 4, the fifth
  // value. The casts come before the product so that it is computed in size_t, not int.
  value = m_Data->values[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(m_Data->columns) +
                        static_cast<std::size_t>(m_Column)];
  return S_OK;
}

// -------------------------------------------------------------- behaviours

BehaviourObject::BehaviourObject(ModelBehaviour data, const BehaviourSchema* schema)
    : m_Data(std::move(data)), m_pSchema(schema) {
  // One table object per field for every query: the data are shared.
  for (const ModelBehaviourField& field : m_Data.fields)
    if (const ModelTable* table = std::get_if<ModelTable>(&field.value))
      m_Tables.emplace_back(field.name, std::make_shared<const ModelTable>(*table));
}

// Linear search by exact name; the first match wins, and CheckBehaviour refuses a field given
// twice. The pointer goes into m_Data and lives as long as this object. Null means the model does
// not give the field, which the readers below turn into a default.
const ModelFieldValue* BehaviourObject::Find(const char* name) const {
  for (const ModelBehaviourField& field : m_Data.fields)
    if (field.name == name) return &field.value;
  return nullptr;
}

// Serves Code and Integer fields alike, as both are stored as int32_t. A field that is absent or
// holds another alternative reads as 0 with S_OK, so a caller cannot tell a given 0 from a missing
// one.
HRESULT BehaviourObject::Code(const char* name, int& value) const {
  const ModelFieldValue* field = Find(name);
  const int32_t* given = field ? std::get_if<int32_t>(field) : nullptr;
  value = given ? *given : 0;
  return S_OK;
}

// get_if matches the exact alternative: an int32_t under this name is not converted and would read
// as 0.0. CheckBehaviour refuses such a value earlier, with "expected a number".
HRESULT BehaviourObject::Real(const char* name, double& value) const {
  const ModelFieldValue* field = Find(name);
  const double* given = field ? std::get_if<double>(field) : nullptr;
  value = given ? *given : 0.0;
  return S_OK;
}

HRESULT BehaviourObject::Flag(const char* name, bool& value) const {
  const ModelFieldValue* field = Find(name);
  const bool* given = field ? std::get_if<bool>(field) : nullptr;
  value = given ? *given : false;
  return S_OK;
}

// Looks in m_Tables, filled once by the constructor, rather than in m_Data, so repeated queries
// give new table objects over one copy of the values. The handle is cleared first: a table the
// model does not give leaves it null and still returns S_OK, so callers have to test the handle,
// not the result.
HRESULT BehaviourObject::Table(const char* name, ZEPIMatMaterialTable_var& table) const {
  table = nullptr;
  for (const auto& [fieldName, data] : m_Tables) {
    if (fieldName == name) {
      table = ZEPIMatMaterialTable_var::Adopt(new MaterialTableObject(data));
      break;
    }
  }
  return S_OK;
}

// Replaces the contents of the caller's list, whereas GetColumns and GetBehaviours append. An
// absent field leaves the list empty.
HRESULT BehaviourObject::Reals(const char* name, KRNRawColldouble& values) const {
  values.RemoveAll();
  const ModelFieldValue* field = Find(name);
  if (const auto* given = field ? std::get_if<std::vector<double>>(field) : nullptr)
    for (double value : *given) values.Append(value);
  return S_OK;
}

namespace {

// One class per behaviour type: the type's interface read from the fields
// of the schema (ZEPMaterialSchema.cpp).
#define ZEP_DATA_TABLE(field) \
  HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) override { return Table(field, table); }

// The pattern the classes below repeat: the inherited constructor lets Make build each class from
// the same two arguments, and the getters pass a field name to a reader. The name has to match the
// schema row letter for letter, since a misspelt one would compile and read the default.
class DensityBehaviour : public BehaviourObject, public ZEPIMatDensity {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
};

// Both codes go out as the model gives them; neither the getters nor CheckBehaviour compare them
// with a set of known values.
class ElasticBehaviour : public BehaviourObject, public ZEPIMatElastic {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetElasticityType(int& code) override { return Code("elasticity", code); }
  HRESULT GetModuliTimeScale(int& code) override { return Code("moduli", code); }
  ZEP_DATA_TABLE("table")
};

// A sub-option type by its schema row, so GetBehaviours leaves it out unless sub-options are asked
// for. The same holds for FailStrainBehaviour, RateDependentBehaviour and
// DamageEvolutionBehaviour.
class FailStressBehaviour : public BehaviourObject, public ZEPIFailStressAccess {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
};

class FailStrainBehaviour : public BehaviourObject, public ZEPIFailStrainAccess {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
};

class HyperelasticBehaviour : public BehaviourObject, public ZEPIHyperelasticityAccess {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetStrainEnergyModel(int& code) override { return Code("strainEnergy", code); }
  HRESULT GetOrder(int& code) override { return Code("order", code); }
  HRESULT GetModuliTimeScale(int& code) override { return Code("moduli", code); }
  ZEP_DATA_TABLE("table")
};

// One object answers both hyperfoam interfaces, and MaterialInterfaces lists them separately.
class HyperfoamBehaviour : public BehaviourObject, public ZEPIMatHyperfoam, public ZEPIMatHyperfoamProtected {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetModuliTimeScale(int& code) override { return Code("moduli", code); }
  // An Integer in the schema, while the hyperelastic order is a Code; the same reader serves both
  // because the stored type is the same.
  HRESULT GetOrder(int& order) override { return Code("order", order); }
  ZEP_DATA_TABLE("table")
};

class ViscoelasticBehaviour : public BehaviourObject, public ZEPIMatViscoelasticity {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetDomain(int& code) override { return Code("domain", code); }
  HRESULT GetFrequencyDataForm(int& code) override { return Code("frequency", code); }
  HRESULT GetViscoelasticType(int& code) override { return Code("viscoelasticType", code); }
  HRESULT GetPreload(int& code) override { return Code("preload", code); }
  HRESULT GetTimeDataForm(int& code) override { return Code("time", code); }
  // Without the field this gives 0.0, which is the reader's default and not a tolerance taken from
  // the model.
  HRESULT GetErrorTolerance(double& tolerance) override { return Real("errorTolerance", tolerance); }
  HRESULT GetMaximumNumberOfTerms(int& terms) override { return Code("maxTerms", terms); }
  ZEP_DATA_TABLE("table")
};

// Three tables with a getter each, so ZEP_DATA_TABLE does not fit: the field "table" answers
// GetHardeningTable here instead of GetDataTable. Each handle is null unless the model gives that
// table, whatever the hardening code says.
class PlasticBehaviour : public BehaviourObject, public ZEPIMatPlastic {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetPotential(int& code) override { return Code("potential", code); }
  HRESULT GetHardening(int& code) override { return Code("hardening", code); }
  HRESULT GetNumberOfBackstresses(int& count) override { return Code("backstresses", count); }
  HRESULT GetCombinedHardeningTable(ZEPIMatMaterialTable_var& table) override { return Table("combinedTable", table); }
  HRESULT GetHardeningTable(ZEPIMatMaterialTable_var& table) override { return Table("table", table); }
  HRESULT GetPotentialTable(ZEPIMatMaterialTable_var& table) override { return Table("potentialTable", table); }
};

class RateDependentBehaviour : public BehaviourObject, public ZEPIMatRateDependent {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetRateDependenceType(int& code) override { return Code("rateType", code); }
  ZEP_DATA_TABLE("table")
  HRESULT GetJohnsonCookValues(double& multiplier, double& referenceRate) override {
    // The first result can be dropped because Real returns S_OK in every case. Both outputs are
    // set, to 0.0 for a field not given.
    Real("multiplier", multiplier);
    return Real("referenceRate", referenceRate);
  }
};

class CreepBehaviour : public BehaviourObject, public ZEPICreepAccess {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetCreepLaw(int& code) override { return Code("law", code); }
  ZEP_DATA_TABLE("table")
};

// The three tables are independent fields: a model may give one without the others, and the
// getters then return null handles for the rest.
class CastIronBehaviour : public BehaviourObject, public ZEPICastIronPlasticityAccess {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
  HRESULT GetCompressionHardeningTable(ZEPIMatMaterialTable_var& table) override {
    return Table("compressionTable", table);
  }
  HRESULT GetTensionHardeningTable(ZEPIMatMaterialTable_var& table) override { return Table("tensionTable", table); }
};

// Three reals and no table; one that the model does not give reads as 0.0.
class DampingBehaviour : public BehaviourObject, public ZEPIMatDamping {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetAlpha(double& alpha) override { return Real("alpha", alpha); }
  HRESULT GetBeta(double& beta) override { return Real("beta", beta); }
  HRESULT GetStructural(double& structural) override { return Real("structural", structural); }
};

class ExpansionBehaviour : public BehaviourObject, public ZEPIMatExpansion {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetZero(double& zero) override { return Real("zero", zero); }
  ZEP_DATA_TABLE("table")
};

// The one type whose schema has a list of reals. GetValues hands it out flat, in the model's
// order, with no rows or columns.
class EosBehaviour : public BehaviourObject, public ZEPIMatEOS {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetEOSType(int& code) override { return Code("eosType", code); }
  HRESULT GetValues(KRNRawColldouble& values) override { return Reals("values", values); }
};

class ViscosityBehaviour : public BehaviourObject, public ZEPIViscosityAccess {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetDefinition(int& code) override { return Code("definition", code); }
  ZEP_DATA_TABLE("table")
};

class ConductivityBehaviour : public BehaviourObject, public ZEPIMatIsotropicConductivity {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
};

class SpecificHeatBehaviour : public BehaviourObject, public ZEPIMatSpecificHeat {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetLaw(int& code) override { return Code("law", code); }
  ZEP_DATA_TABLE("table")
};

// The type's whole content is one real, so there is no table getter.
class HeatFractionBehaviour : public BehaviourObject, public ZEPIMatInelasticHeatFraction {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetFraction(double& fraction) override { return Real("fraction", fraction); }
};

class LatentHeatBehaviour : public BehaviourObject, public ZEPIMatLatentHeat {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
};

// The one type with a Flag field. The flag "unloading" and the table "unloadingTable" are separate
// fields and neither is derived from the other: with the flag true and no table given, the getters
// answer true and a null handle.
class GasketThicknessBehaviour : public BehaviourObject, public ZEPIMatGasketThicknessBehavior {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetThicknessBehaviorType(int& code) override { return Code("thicknessType", code); }
  HRESULT GetYieldOnset(double& onset) override { return Real("yieldOnset", onset); }
  HRESULT GetTensileStiffnessFactor(double& factor) override { return Real("tensileStiffnessFactor", factor); }
  ZEP_DATA_TABLE("table")
  HRESULT HasUnloadingData(bool& present) override { return Flag("unloading", present); }
  HRESULT GetUnloadingTable(ZEPIMatMaterialTable_var& table) override { return Table("unloadingTable", table); }
};

class GasketShearBehaviour : public BehaviourObject, public ZEPIMatGasketTransverseShearElastic {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetVariableUnits(int& code) override { return Code("variableUnits", code); }
  ZEP_DATA_TABLE("table")
};

class GasketMembraneBehaviour : public BehaviourObject, public ZEPIMatGasketMembraneElastic {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
};

class JohnsonCookDamageBehaviour : public BehaviourObject, public ZEPIMatJohnsonCookDamage {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
};

class DuctileDamageBehaviour : public BehaviourObject, public ZEPIMatDuctileDamage {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
};

class FldDamageBehaviour : public BehaviourObject, public ZEPIMatFLDDamage {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
};

class FlsdDamageBehaviour : public BehaviourObject, public ZEPIMatFLSDDamage {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
};

class ShearDamageBehaviour : public BehaviourObject, public ZEPIMatShearDamage {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
  HRESULT GetKs(double& ks) override { return Real("ks", ks); }
};

class MkDamageBehaviour : public BehaviourObject, public ZEPIMatMKDamage {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
  HRESULT GetFeq(double& value) override { return Real("feq", value); }
  HRESULT GetFnn(double& value) override { return Real("fnn", value); }
  HRESULT GetFnt(double& value) override { return Real("fnt", value); }
  HRESULT GetFrequency(double& value) override { return Real("frequency", value); }
  // A Real in the schema although the name suggests a count: an int32_t value for it fails
  // CheckBehaviour.
  HRESULT GetNumberImperfections(double& value) override { return Real("numberImperfections", value); }
};

class MsfldDamageBehaviour : public BehaviourObject, public ZEPIMatMSFLDDamage {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
  HRESULT GetOmega(double& omega) override { return Real("omega", omega); }
  // Field names are local to a type: "definition" here and in ViscosityBehaviour, or "alpha" in
  // the damping and Hashin classes, are looked up in separate schemas.
  HRESULT GetDefinition(int& code) override { return Code("definition", code); }
};

class HashinDamageBehaviour : public BehaviourObject, public ZEPIMatHashinDamage {
 public:
  using BehaviourObject::BehaviourObject;
  ZEP_DATA_TABLE("table")
  HRESULT GetAlpha(double& alpha) override { return Real("alpha", alpha); }
};

// Registered as "ZEPMatDuctDamageEvolution", which differs from the wording of both the class and
// its interface, so search for that name when tracing a model.
class DamageEvolutionBehaviour : public BehaviourObject, public ZEPIMatDamageEvolution {
 public:
  using BehaviourObject::BehaviourObject;
  HRESULT GetDegradation(int& code) override { return Code("degradation", code); }
  HRESULT GetEvolutionType(int& code) override { return Code("evolutionType", code); }
  HRESULT GetSoftening(int& code) override { return Code("softening", code); }
  ZEP_DATA_TABLE("table")
};

#undef ZEP_DATA_TABLE

using BehaviourFactory = BehaviourObject* (*)(const ModelBehaviour&, const BehaviourSchema*);

// Gives the classes one common signature, so that Factories can hold plain function pointers. The
// data are copied into the new object, while the schema is only pointed to. The caller takes
// ownership of the result.
template <class T>
BehaviourObject* Make(const ModelBehaviour& data, const BehaviourSchema* schema) {
  return new T(data, schema);
}

// Built on the first call. The keys are views of string literals, which live as long as the
// program. They have to equal the type names in BehaviourSchemas, so a new type needs a row in
// both tables, and its interface belongs in MaterialInterfaces.
const std::unordered_map<std::string_view, BehaviourFactory>& Factories() {
  static const std::unordered_map<std::string_view, BehaviourFactory> factories = {
      {"ZEPMatDensity", &Make<DensityBehaviour>},
      {"ZEPMatElasticity", &Make<ElasticBehaviour>},
      {"ZEPMatFailStress", &Make<FailStressBehaviour>},
      {"ZEPMatFailStrain", &Make<FailStrainBehaviour>},
      {"ZEPMatHyperelasticity", &Make<HyperelasticBehaviour>},
      {"ZEPMatHyperfoam", &Make<HyperfoamBehaviour>},
      {"ZEPMatViscoelasticity", &Make<ViscoelasticBehaviour>},
      {"ZEPMatPlasticity", &Make<PlasticBehaviour>},
      {"ZEPMatRateDependent", &Make<RateDependentBehaviour>},
      {"ZEPMatCreep", &Make<CreepBehaviour>},
      {"ZEPMatCastIronPlasticity", &Make<CastIronBehaviour>},
      {"ZEPMatDamping", &Make<DampingBehaviour>},
      {"ZEPMatExpansion", &Make<ExpansionBehaviour>},
      {"ZEPMatEOS", &Make<EosBehaviour>},
      {"ZEPMatViscosity", &Make<ViscosityBehaviour>},
      {"ZEPMatIsotropicConductivity", &Make<ConductivityBehaviour>},
      {"ZEPMatSpecificHeat", &Make<SpecificHeatBehaviour>},
      {"ZEPMatInelasticHeatFraction", &Make<HeatFractionBehaviour>},
      {"ZEPMatLatentHeat", &Make<LatentHeatBehaviour>},
      {"ZEPMatGasketThicknessBehavior", &Make<GasketThicknessBehaviour>},
      {"ZEPMatGasketTransverseShearElastic", &Make<GasketShearBehaviour>},
      {"ZEPMatGasketMembraneElastic", &Make<GasketMembraneBehaviour>},
      {"ZEPMatJohnsonCookDamage", &Make<JohnsonCookDamageBehaviour>},
      {"ZEPMatDuctileDamage", &Make<DuctileDamageBehaviour>},
      {"ZEPMatFLDDamage", &Make<FldDamageBehaviour>},
      {"ZEPMatFLSDDamage", &Make<FlsdDamageBehaviour>},
      {"ZEPMatShearDamage", &Make<ShearDamageBehaviour>},
      {"ZEPMatMKDamage", &Make<MkDamageBehaviour>},
      {"ZEPMatMSFLDDamage", &Make<MsfldDamageBehaviour>},
      {"ZEPMatHashinDamage", &Make<HashinDamageBehaviour>},
      {"ZEPMatDuctDamageEvolution", &Make<DamageEvolutionBehaviour>},
  };
  return factories;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Gives an empty handle if either table lacks the type. The fields are not checked here: Build
// calls CheckBehaviour first, and any other caller has to do the same.
Owned<BehaviourObject> MakeBehaviourObject(const ModelBehaviour& data) {
  const BehaviourSchema* schema = FindBehaviourSchema(data.type);
  auto factory = Factories().find(data.type);
  if (schema == nullptr || factory == Factories().end()) return Owned<BehaviourObject>();
  return Owned<BehaviourObject>(factory->second(data, schema));
}

// ----------------------------------------------------------------- domains

KRNBaseUnknown* MaterialDomainObject::GetExtension(const KRNUnicodeString& extensionName) {
  // A plain domain with the extension answers with itself too; it just lacks the
  // ZEPIMatMaterialDomain interface that a simulation domain adds.
  if (!m_Extension || extensionName != "ZEPMaterialDomain") return nullptr;
  // The caller gets a raw pointer with a reference of its own to release. Without this, that
  // release would take away the reference by which the material holds the domain.
  AddRef();
  return static_cast<KRNIMaterialDomain*>(this);
}

// Appends in model order. With withSubOptions false, a ZEPMatElasticity followed by a
// ZEPMatFailStress gives only the first, as the schema marks the second as a sub-option.
HRESULT SimulationDomainObject::GetBehaviours(KRNListValKRNBaseUnknown_var& behaviours, bool withSubOptions) {
  // An upper bound: skipped sub-options are counted as well.
  behaviours.Reserve(behaviours.Size() + static_cast<int>(m_Behaviours.size()));
  for (const Owned<BehaviourObject>& behaviour : m_Behaviours) {
    if (!withSubOptions && behaviour->Schema().subOption) continue;
    // Hands out the held object itself, so repeated queries give the same behaviour, unlike
    // tables, which are new objects each time.
    behaviours.Append(KRNBaseUnknown_var(static_cast<KRNISpecObject*>(behaviour.Get())));
  }
  return S_OK;
}

// An empty filter lets each domain through; otherwise the type has to equal it. Without a match
// nothing is appended and the result is still S_OK.
HRESULT MaterialObject::ListDomains(KRNListPtrKRNBaseUnknown& domains, const KRNUnicodeString& typeFilter) {
  for (const Owned<MaterialDomainObject>& domain : m_Domains) {
    if (!typeFilter.IsEmpty() && domain->GetDomainType() != typeFilter) continue;
    // This list takes plain pointers, so each entry needs a reference of its own for the caller to
    // release.
    domain->AddRef();
    domains.Append(static_cast<KRNIMaterialDomain*>(domain.Get()));
  }
  return S_OK;
}

// ----------------------------------------------------------------- library

void MaterialLibrary::Build(const std::vector<ModelMaterial>& materials, const std::string& origin) {
  // Does not return: the code after each check relies on the faulty case being gone.
  auto fail = [&](const std::string& place, const std::string& fault) {
    throw ModelError(origin + ": " + place + ": " + fault);
  };
  // indexed("materials[0]", "domains", 1) gives "materials[0].domains[1]". Nested calls extend the
  // path, so a fault in a field can read "materials[0].domains[1].behaviours[2].table".
  auto indexed = [](const std::string& place, const char* field, std::size_t index) {
    return place + "." + field + "[" + std::to_string(index) + "]";
  };
  // One record shared by the ApplyWithhold calls below; it is read only after a call has returned
  // false.
  WithholdFault fault;
  m_Materials.reserve(materials.size());
  for (std::size_t m = 0; m < materials.size(); ++m) {
    const ModelMaterial& material = materials[m];
    std::string place = "materials[" + std::to_string(m) + "]";
    if (material.id.empty()) fail(place + ".id", "empty material id");
    // m_ById holds the materials finished so far, so the later of two equal ids is reported. It is
    // not cleared at the start, so ids from an earlier Build on this library count too.
    if (m_ById.count(material.id) != 0) fail(place + ".id", "duplicate material id " + Quoted(material.id));

    std::vector<Owned<MaterialDomainObject>> domains;
    domains.reserve(material.domains.size());
    for (std::size_t d = 0; d < material.domains.size(); ++d) {
      const ModelDomain& domain = material.domains[d];
      std::string domainPlace = indexed(place, "domains", d);
      if (domain.type.empty()) fail(domainPlace + ".type", "empty domain type");
      // Tests whether the list is present, not whether it has entries: an empty list with
      // extension false is refused as well, because a simulation domain is constructed with its
      // extension on.
      if (domain.behaviours && !domain.extension)
        fail(domainPlace + ".behaviours",
             "a domain without extension (\"extension\": false) is no simulation domain and has no behaviours");
      // No list means a plain domain. A present but empty list goes on below and makes a
      // simulation domain without behaviours.
      if (!domain.behaviours) {
        domains.push_back(MakeOwned<MaterialDomainObject>(domain.type, domain.extension));
        // The object is already in its list, and so has an owner, when fail throws.
        if (!ApplyWithhold(domains.back().Get(), domain.withhold, "a material domain", fault))
          fail(indexed(domainPlace, "withhold", fault.position), fault.message);
        continue;
      }
      std::vector<Owned<BehaviourObject>> behaviours;
      behaviours.reserve(domain.behaviours->size());
      for (std::size_t b = 0; b < domain.behaviours->size(); ++b) {
        const ModelBehaviour& behaviour = (*domain.behaviours)[b];
        std::string behaviourPlace = indexed(domainPlace, "behaviours", b);
        // Has to come before MakeBehaviourObject, which checks no fields and gives an empty handle
        // for an unknown type. bad->where starts with a dot, as in ".table", and is appended as it
        // is.
        if (std::optional<BehaviourFault> bad = CheckBehaviour(behaviour))
          fail(behaviourPlace + bad->where, bad->message);
        behaviours.push_back(MakeBehaviourObject(behaviour));
        std::string kind = "a behaviour of type " + Quoted(behaviour.type);
        if (!ApplyWithhold(behaviours.back().Get(), behaviour.withhold, kind.c_str(), fault))
          fail(indexed(behaviourPlace, "withhold", fault.position), fault.message);
      }
      // The raw pointer is kept beside the owning handle because ApplyWithhold is to get the
      // object as a SimulationDomainObject, while the list knows it only as a
      // MaterialDomainObject.
      auto* simulation = new SimulationDomainObject(domain.type, std::move(behaviours));
      domains.push_back(Owned<MaterialDomainObject>(simulation));
      if (!ApplyWithhold(simulation, domain.withhold, "a simulation domain", fault))
        fail(indexed(domainPlace, "withhold", fault.position), fault.message);
    }
    // Only an absent alias falls back to the id; one given as an empty string stays empty.
    m_Materials.push_back(MakeOwned<MaterialObject>(material.id, EffectiveAlias(material), std::move(domains)));
    if (!ApplyWithhold(m_Materials.back().Get(), material.withhold, "a material", fault))
      fail(indexed(place, "withhold", fault.position), fault.message);
    // The map keeps plain pointers beside the owning vector. They stay valid when the vector
    // grows, as the handles move and the objects do not. The entry comes last, after the material
    // has passed its checks.
    m_ById.emplace(material.id, m_Materials.back().Get());
  }
}

// Null for an unknown id. The library keeps ownership and adds no reference for the caller, unlike
// ListDomains. The view is copied because the map's keys are std::string.
MaterialObject* MaterialLibrary::Find(std::string_view id) const {
  auto it = m_ById.find(std::string(id));
  return it == m_ById.end() ? nullptr : it->second;
}

// ------------------------------------------------------------- interfaces

const std::vector<const KRNIID*>& MaterialInterfaces() {
  // Besides the behaviour interfaces the list has those of materials, domains, tables, columns and
  // objects in context. It stores addresses of the ids that ClassId returns by reference, so no id
  // is copied.
  static const std::vector<const KRNIID*> ids = {
      &KRNIMatNewMaterialSupport::ClassId(),
      &KRNOmbObjectInContext::ClassId(),
      &KRNIMaterialReference::ClassId(),
      &KRNIMaterialDomain::ClassId(),
      &ZEPIMatMaterialDomain::ClassId(),
      &ZEPIMatMaterialTable::ClassId(),
      &KRNISimTableColumn::ClassId(),
      &ZEPIMatDensity::ClassId(),
      &ZEPIMatElastic::ClassId(),
      &ZEPIFailStressAccess::ClassId(),
      &ZEPIFailStrainAccess::ClassId(),
      &ZEPIHyperelasticityAccess::ClassId(),
      &ZEPIMatHyperfoam::ClassId(),
      &ZEPIMatHyperfoamProtected::ClassId(),
      &ZEPIMatViscoelasticity::ClassId(),
      &ZEPIMatPlastic::ClassId(),
      &ZEPIMatRateDependent::ClassId(),
      &ZEPICreepAccess::ClassId(),
      &ZEPICastIronPlasticityAccess::ClassId(),
      &ZEPIMatJohnsonCookDamage::ClassId(),
      &ZEPIMatDuctileDamage::ClassId(),
      &ZEPIMatFLDDamage::ClassId(),
      &ZEPIMatFLSDDamage::ClassId(),
      &ZEPIMatShearDamage::ClassId(),
      &ZEPIMatMKDamage::ClassId(),
      &ZEPIMatMSFLDDamage::ClassId(),
      &ZEPIMatHashinDamage::ClassId(),
      &ZEPIMatDamageEvolution::ClassId(),
      &ZEPIMatDamping::ClassId(),
      &ZEPIMatExpansion::ClassId(),
      &ZEPIMatEOS::ClassId(),
      &ZEPIViscosityAccess::ClassId(),
      &ZEPIMatIsotropicConductivity::ClassId(),
      &ZEPIMatSpecificHeat::ClassId(),
      &ZEPIMatInelasticHeatFraction::ClassId(),
      &ZEPIMatLatentHeat::ClassId(),
      &ZEPIMatGasketThicknessBehavior::ClassId(),
      &ZEPIMatGasketTransverseShearElastic::ClassId(),
      &ZEPIMatGasketMembraneElastic::ClassId(),
  };
  return ids;
}

}  // namespace zephost
