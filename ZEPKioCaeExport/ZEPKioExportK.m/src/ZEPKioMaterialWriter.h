// The writer of one "Material" element: the walk over the simulation
// domain's behaviours, one "MaterialProperty" per behaviour written, its
// "SubOption" children, and the table encoding they share.
#pragma once
#include "KRNBase.h"
#include "KRNFeatures.h"
#include "KRNMaterials.h"
#include "KRNXMLDOM.h"

class KRN_EXPORT ZEPKioMaterialWriter {
 public:
  ZEPKioMaterialWriter(const ZEPIMatMaterialDomain_var& domain, const KRNIDOMElement_var& element,
                       const KRNIDOMDocument_var& document);
  ZEPKioMaterialWriter(const ZEPKioMaterialWriter&) = delete;
  ZEPKioMaterialWriter& operator=(const ZEPKioMaterialWriter&) = delete;
  virtual ~ZEPKioMaterialWriter();

  // Writes every behaviour of the domain; false when it has none.
  bool WriteBehaviours();

  // Behaviour writers: each writes the property of `m_Behaviour` and tells
  // whether its main data were written completely.
  bool WriteDensity(const KRNUnicodeString& typeName);
  bool WriteElastic();
  bool WriteHyperelastic();
  bool WriteHyperfoam();
  bool WriteViscoelastic();
  bool WritePlastic();
  bool WriteCreep();
  bool WriteCastIronPlasticity();
  bool WriteDamping();
  bool WriteExpansion();
  bool WriteEos();
  bool WriteViscosity();
  bool WriteConductivity();
  bool WriteSpecificHeat();
  bool WriteInelasticHeatFraction();
  bool WriteLatentHeat();
  bool WriteGasketThicknessBehavior();
  bool WriteGasketTransverseShearElastic();
  bool WriteGasketMembraneElastic();
  bool WriteJohnsonCookDamage();
  bool WriteDuctileDamage();
  bool WriteFldDamage();
  bool WriteFlsdDamage();
  bool WriteShearDamage();
  bool WriteMkDamage();
  bool WriteMsfldDamage();
  bool WriteHashinDamage();

  // Sub-options found by walking the domain's behaviours again.
  void WriteFailureSubOptions(const KRNIDOMElement_var& property);
  void WriteRateDependence(const KRNIDOMElement_var& property);
  void WriteDamageEvolution(const KRNIDOMElement_var& property);

  // Tables.
  KRNUnicodeString FormatNumber(double value);
  KRNUnicodeString TableText(const ZEPIMatMaterialTable_var& table);
  // "temperatureDependency" (when it applies), "numColumn", "table"; the
  // table must not be null.
  void WriteTable(const ZEPIMatMaterialTable_var& table, const KRNIDOMElement_var& owner);
  // "numColumn" and "table" of the behaviour's table, never a dependency.
  void WriteViscoelasticTable(const KRNIDOMElement_var& owner, const ZEPIMatViscoelasticity_var& behaviour);
  // The gasket's unloading table: "unloadingTemperatureDependency",
  // "unloadingnumColumn", "unloadingTable".
  void WriteUnloadingTable(const ZEPIMatMaterialTable_var& table, const KRNIDOMElement_var& owner);
  // A table built from single values: "numColumn" (unless null), then
  // "table" with every value followed by a space.
  void WriteFixedTable(const KRNIDOMElement_var& owner, const char* numColumn, const KRNRawColldouble& values);

  ZEPIMatMaterialDomain_var m_Domain;
  KRNIDOMElement_var m_Element;
  KRNIDOMDocument_var m_Document;
  KRNISpecObject_var m_Behaviour;
  int m_BehaviourIndex;

 private:
  // A new "MaterialProperty" in the "Material" element, "matPropType" set.
  KRNIDOMElement_var CreateProperty(const char* matPropType);
  // A new "SubOption" in the property, "subOptionType" set.
  KRNIDOMElement_var CreateSubOption(const KRNIDOMElement_var& property, const char* subOptionType);
  // The end every damage initiation shares: its table, then the evolution.
  bool FinishDamageInitiation(const KRNIDOMElement_var& property, const ZEPIMatMaterialTable_var& table);
  KRNUnicodeString FormatInteger(int value);
  // The table text, and the number of columns it holds per row.
  KRNUnicodeString TableText(const ZEPIMatMaterialTable_var& table, int& columns);
};
