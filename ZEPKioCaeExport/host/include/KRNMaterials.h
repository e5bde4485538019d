// Host material services: materials applied to products, representations
// and bodies, a material's domains and its simulation domain, the simulation
// behaviours with their codes, reals and tables.
//
// Every read of a behaviour goes through an out-parameter and gives a
// status; a behaviour without the table asked for gives a null handle.
// Codes are the host's enumeration values, passed on unchanged.
#pragma once
#include "KRNBase.h"
#include "KRNPLMProducts.h"

// A collection of reals, 1-based like every host list.
using KRNRawColldouble = KRNListVal<double>;
using KRNListPtrKRNIPLMComponent = KRNListPtr<KRNIPLMComponent>;

// ------------------------------------------------------- applied materials

// An object a material can be applied to: a product, a representation, a
// body feature.
class KRN_EXPORT KRNIMatNewMaterialSupport : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIMatNewMaterialSupport)
};
KRN_DECLARE_VAR(KRNIMatNewMaterialSupport);

// An object placed in the context of a PLM component (reached through a
// path of components, empty for the component itself).
class KRN_EXPORT KRNOmbObjectInContext : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNOmbObjectInContext)
 public:
  // A new object in context (one reference); null with a failure status
  // when the component or the object is missing.
  static HRESULT CreateObjectInContext(const KRNListPtrKRNIPLMComponent& path, KRNIPLMComponent* component,
                                       KRNBaseUnknown* object, KRNOmbObjectInContext*& objectInContext);
  // The placed object and its context (no reference added).
  virtual KRNBaseUnknown* GetObject() = 0;
  virtual KRNIPLMComponent* GetComponent() = 0;
};
KRN_DECLARE_VAR(KRNOmbObjectInContext);

class KRN_EXPORT KRNMatAppliedAccess {
 public:
  // The core object of the material applied to the object in its context,
  // viewed as the named interface (one reference). A failure status and
  // null when nothing is applied there, the context is not the object's
  // own, or the material does not answer that interface.
  static HRESULT GetMaterialCore(KRNOmbObjectInContext* objectInContext, KRNBaseUnknown*& core,
                                 const KRNUnicodeString& interfaceName);
};

// ------------------------------------------------------ materials, domains

class KRN_EXPORT KRNIMaterialReference : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIMaterialReference)
 public:
  // Appends the material's domains whose type is the filter (all of them
  // for an empty filter), in the material's order, one reference each: the
  // caller releases them.
  virtual HRESULT ListDomains(KRNListPtrKRNBaseUnknown& domains, const KRNUnicodeString& typeFilter) = 0;
};
KRN_DECLARE_VAR(KRNIMaterialReference);

class KRN_EXPORT KRNIMaterialDomain : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIMaterialDomain)
 public:
  virtual KRNUnicodeString GetDomainType() = 0;
  // The domain's extension of that name (one reference), or null.
  virtual KRNBaseUnknown* GetExtension(const KRNUnicodeString& extensionName) = 0;
};
KRN_DECLARE_VAR(KRNIMaterialDomain);

// The simulation domain of a material: the "ZEPMaterialDomain" extension.
class KRN_EXPORT ZEPIMatMaterialDomain : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatMaterialDomain)
 public:
  // Appends the behaviours in the domain's order. With withSubOptions false
  // the behaviours that only refine another one (failure stress and
  // strain, rate dependence, damage evolution) are left out.
  virtual HRESULT GetBehaviours(KRNListValKRNBaseUnknown_var& behaviours, bool withSubOptions) = 0;
};
KRN_DECLARE_VAR(ZEPIMatMaterialDomain);

// ------------------------------------------------------------------ tables

// Dependency codes of a material table.
enum ZEPMatTableDependency { ZEPMatDependsOnRate = 1, ZEPMatDependsOnTemperature = 3 };

class KRN_EXPORT KRNISimTableColumn : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNISimTableColumn)
 public:
  // The value at a 1-based row; E_INVALIDARG outside the column.
  virtual HRESULT GetValue(int row, double& value) = 0;
};
KRN_DECLARE_VAR(KRNISimTableColumn);

class KRN_EXPORT ZEPIMatMaterialTable : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatMaterialTable)
 public:
  virtual HRESULT GetNumberOfColumns(int& columns) = 0;
  virtual HRESULT GetNumberOfRows(int& rows) = 0;
  // One entry per column, in column order, each a KRNISimTableColumn.
  virtual HRESULT GetColumns(KRNListValKRNBaseUnknown_var& columns) = 0;
  // Whether the table depends on the quantity of that code.
  virtual HRESULT IsDependent(int dependency, bool& dependent) = 0;
};
KRN_DECLARE_VAR(ZEPIMatMaterialTable);

// ------------------------------------------------- density, elastic, plastic

class KRN_EXPORT ZEPIMatDensity : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatDensity)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatDensity);

class KRN_EXPORT ZEPIMatElastic : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatElastic)
 public:
  virtual HRESULT GetElasticityType(int& code) = 0;
  virtual HRESULT GetModuliTimeScale(int& code) = 0;
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatElastic);

class KRN_EXPORT ZEPIFailStressAccess : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIFailStressAccess)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIFailStressAccess);

class KRN_EXPORT ZEPIFailStrainAccess : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIFailStrainAccess)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIFailStrainAccess);

class KRN_EXPORT ZEPIHyperelasticityAccess : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIHyperelasticityAccess)
 public:
  virtual HRESULT GetStrainEnergyModel(int& code) = 0;
  virtual HRESULT GetOrder(int& code) = 0;
  virtual HRESULT GetModuliTimeScale(int& code) = 0;
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIHyperelasticityAccess);

class KRN_EXPORT ZEPIMatHyperfoam : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatHyperfoam)
 public:
  virtual HRESULT GetModuliTimeScale(int& code) = 0;
  virtual HRESULT GetOrder(int& order) = 0;
};
KRN_DECLARE_VAR(ZEPIMatHyperfoam);

// The hyperfoam's data, a view of its own.
class KRN_EXPORT ZEPIMatHyperfoamProtected : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatHyperfoamProtected)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatHyperfoamProtected);

class KRN_EXPORT ZEPIMatViscoelasticity : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatViscoelasticity)
 public:
  virtual HRESULT GetDomain(int& code) = 0;
  virtual HRESULT GetFrequencyDataForm(int& code) = 0;
  virtual HRESULT GetViscoelasticType(int& code) = 0;
  virtual HRESULT GetPreload(int& code) = 0;
  virtual HRESULT GetTimeDataForm(int& code) = 0;
  virtual HRESULT GetErrorTolerance(double& tolerance) = 0;
  virtual HRESULT GetMaximumNumberOfTerms(int& terms) = 0;
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatViscoelasticity);

class KRN_EXPORT ZEPIMatPlastic : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatPlastic)
 public:
  virtual HRESULT GetPotential(int& code) = 0;
  virtual HRESULT GetHardening(int& code) = 0;
  virtual HRESULT GetNumberOfBackstresses(int& count) = 0;
  virtual HRESULT GetCombinedHardeningTable(ZEPIMatMaterialTable_var& table) = 0;
  // The isotropic or Johnson-Cook hardening table.
  virtual HRESULT GetHardeningTable(ZEPIMatMaterialTable_var& table) = 0;
  virtual HRESULT GetPotentialTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatPlastic);

class KRN_EXPORT ZEPIMatRateDependent : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatRateDependent)
 public:
  virtual HRESULT GetRateDependenceType(int& code) = 0;
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
  // The two reals of the Johnson-Cook form: the multiplier, then the
  // reference strain rate.
  virtual HRESULT GetJohnsonCookValues(double& multiplier, double& referenceRate) = 0;
};
KRN_DECLARE_VAR(ZEPIMatRateDependent);

class KRN_EXPORT ZEPICreepAccess : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPICreepAccess)
 public:
  virtual HRESULT GetCreepLaw(int& code) = 0;
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPICreepAccess);

class KRN_EXPORT ZEPICastIronPlasticityAccess : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPICastIronPlasticityAccess)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
  virtual HRESULT GetCompressionHardeningTable(ZEPIMatMaterialTable_var& table) = 0;
  virtual HRESULT GetTensionHardeningTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPICastIronPlasticityAccess);

// ------------------------------------------------------------------ damage

class KRN_EXPORT ZEPIMatJohnsonCookDamage : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatJohnsonCookDamage)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatJohnsonCookDamage);

class KRN_EXPORT ZEPIMatDuctileDamage : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatDuctileDamage)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatDuctileDamage);

class KRN_EXPORT ZEPIMatFLDDamage : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatFLDDamage)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatFLDDamage);

class KRN_EXPORT ZEPIMatFLSDDamage : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatFLSDDamage)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatFLSDDamage);

class KRN_EXPORT ZEPIMatShearDamage : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatShearDamage)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
  virtual HRESULT GetKs(double& ks) = 0;
};
KRN_DECLARE_VAR(ZEPIMatShearDamage);

class KRN_EXPORT ZEPIMatMKDamage : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatMKDamage)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
  virtual HRESULT GetFeq(double& value) = 0;
  virtual HRESULT GetFnn(double& value) = 0;
  virtual HRESULT GetFnt(double& value) = 0;
  virtual HRESULT GetFrequency(double& value) = 0;
  virtual HRESULT GetNumberImperfections(double& value) = 0;
};
KRN_DECLARE_VAR(ZEPIMatMKDamage);

class KRN_EXPORT ZEPIMatMSFLDDamage : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatMSFLDDamage)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
  virtual HRESULT GetOmega(double& omega) = 0;
  virtual HRESULT GetDefinition(int& code) = 0;
};
KRN_DECLARE_VAR(ZEPIMatMSFLDDamage);

class KRN_EXPORT ZEPIMatHashinDamage : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatHashinDamage)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
  virtual HRESULT GetAlpha(double& alpha) = 0;
};
KRN_DECLARE_VAR(ZEPIMatHashinDamage);

class KRN_EXPORT ZEPIMatDamageEvolution : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatDamageEvolution)
 public:
  virtual HRESULT GetDegradation(int& code) = 0;
  virtual HRESULT GetEvolutionType(int& code) = 0;
  virtual HRESULT GetSoftening(int& code) = 0;
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatDamageEvolution);

// ------------------------- damping, expansion, EOS, viscosity, thermal, gaskets

class KRN_EXPORT ZEPIMatDamping : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatDamping)
 public:
  virtual HRESULT GetAlpha(double& alpha) = 0;
  virtual HRESULT GetBeta(double& beta) = 0;
  virtual HRESULT GetStructural(double& structural) = 0;
};
KRN_DECLARE_VAR(ZEPIMatDamping);

class KRN_EXPORT ZEPIMatExpansion : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatExpansion)
 public:
  virtual HRESULT GetZero(double& zero) = 0;
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatExpansion);

class KRN_EXPORT ZEPIMatEOS : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatEOS)
 public:
  virtual HRESULT GetEOSType(int& code) = 0;
  // Replaces the list by the equation's reals, in order.
  virtual HRESULT GetValues(KRNRawColldouble& values) = 0;
};
KRN_DECLARE_VAR(ZEPIMatEOS);

class KRN_EXPORT ZEPIViscosityAccess : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIViscosityAccess)
 public:
  virtual HRESULT GetDefinition(int& code) = 0;
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIViscosityAccess);

class KRN_EXPORT ZEPIMatIsotropicConductivity : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatIsotropicConductivity)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatIsotropicConductivity);

class KRN_EXPORT ZEPIMatSpecificHeat : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatSpecificHeat)
 public:
  virtual HRESULT GetLaw(int& code) = 0;
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatSpecificHeat);

class KRN_EXPORT ZEPIMatInelasticHeatFraction : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatInelasticHeatFraction)
 public:
  virtual HRESULT GetFraction(double& fraction) = 0;
};
KRN_DECLARE_VAR(ZEPIMatInelasticHeatFraction);

class KRN_EXPORT ZEPIMatLatentHeat : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatLatentHeat)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatLatentHeat);

class KRN_EXPORT ZEPIMatGasketThicknessBehavior : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatGasketThicknessBehavior)
 public:
  virtual HRESULT GetThicknessBehaviorType(int& code) = 0;
  virtual HRESULT GetYieldOnset(double& onset) = 0;
  virtual HRESULT GetTensileStiffnessFactor(double& factor) = 0;
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
  virtual HRESULT HasUnloadingData(bool& present) = 0;
  virtual HRESULT GetUnloadingTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatGasketThicknessBehavior);

class KRN_EXPORT ZEPIMatGasketTransverseShearElastic : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatGasketTransverseShearElastic)
 public:
  virtual HRESULT GetVariableUnits(int& code) = 0;
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatGasketTransverseShearElastic);

class KRN_EXPORT ZEPIMatGasketMembraneElastic : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(ZEPIMatGasketMembraneElastic)
 public:
  virtual HRESULT GetDataTable(ZEPIMatMaterialTable_var& table) = 0;
};
KRN_DECLARE_VAR(ZEPIMatGasketMembraneElastic);
