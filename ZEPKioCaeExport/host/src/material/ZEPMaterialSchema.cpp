/*
 * Holds the table that says which behaviour types exist and which fields each takes, and checks
 * model data against it. CheckBehaviour finds the type's row, goes through the given fields and
 * stops at the first fault, leaving the shape and numbers of a table to CheckTable. Fields not
 * given are no fault, since the behaviour objects read a default for them. A behaviour that passes
 * has known, unique field names and values of the stored type its readers expect.
 */
#include "material/ZEPMaterialSchema.h"

#include <cmath>
#include <unordered_set>

namespace zephost {

// A row has the type name, the interface name and the fields with their kinds; a trailing true
// marks a sub-option. A field's kind has to agree with the reader its behaviour class calls: Code
// for both K::Code and K::Integer, Real for K::Real, and so on.
const std::vector<BehaviourSchema>& BehaviourSchemas() {
  using K = FieldKind;
  // Built once and constant, so pointers to its rows stay valid; each BehaviourObject keeps one.
  static const std::vector<BehaviourSchema> schemas = {
      {"ZEPMatDensity", "ZEPIMatDensity", {{"table", K::Table}}},
      {"ZEPMatElasticity", "ZEPIMatElastic", {{"elasticity", K::Code}, {"moduli", K::Code}, {"table", K::Table}}},
      {"ZEPMatFailStress", "ZEPIFailStressAccess", {{"table", K::Table}}, true},
      {"ZEPMatFailStrain", "ZEPIFailStrainAccess", {{"table", K::Table}}, true},
      {"ZEPMatHyperelasticity",
       "ZEPIHyperelasticityAccess",
       {{"strainEnergy", K::Code}, {"order", K::Code}, {"moduli", K::Code}, {"table", K::Table}}},
      {"ZEPMatHyperfoam", "ZEPIMatHyperfoam", {{"moduli", K::Code}, {"order", K::Integer}, {"table", K::Table}}},
      {"ZEPMatViscoelasticity",
       "ZEPIMatViscoelasticity",
       {{"domain", K::Code},
        {"frequency", K::Code},
        {"viscoelasticType", K::Code},
        {"preload", K::Code},
        {"time", K::Code},
        {"errorTolerance", K::Real},
        {"maxTerms", K::Integer},
        {"table", K::Table}}},
      {"ZEPMatPlasticity",
       "ZEPIMatPlastic",
       {{"potential", K::Code},
        {"hardening", K::Code},
        {"backstresses", K::Integer},
        {"table", K::Table},
        {"combinedTable", K::Table},
        {"potentialTable", K::Table}}},
      {"ZEPMatRateDependent",
       "ZEPIMatRateDependent",
       {{"rateType", K::Code}, {"multiplier", K::Real}, {"referenceRate", K::Real}, {"table", K::Table}},
       true},
      {"ZEPMatCreep", "ZEPICreepAccess", {{"law", K::Code}, {"table", K::Table}}},
      {"ZEPMatCastIronPlasticity",
       "ZEPICastIronPlasticityAccess",
       {{"table", K::Table}, {"compressionTable", K::Table}, {"tensionTable", K::Table}}},
      {"ZEPMatDamping", "ZEPIMatDamping", {{"alpha", K::Real}, {"beta", K::Real}, {"structural", K::Real}}},
      {"ZEPMatExpansion", "ZEPIMatExpansion", {{"zero", K::Real}, {"table", K::Table}}},
      {"ZEPMatEOS", "ZEPIMatEOS", {{"eosType", K::Code}, {"values", K::Reals}}},
      {"ZEPMatViscosity", "ZEPIViscosityAccess", {{"definition", K::Code}, {"table", K::Table}}},
      {"ZEPMatIsotropicConductivity", "ZEPIMatIsotropicConductivity", {{"table", K::Table}}},
      {"ZEPMatSpecificHeat", "ZEPIMatSpecificHeat", {{"law", K::Code}, {"table", K::Table}}},
      {"ZEPMatInelasticHeatFraction", "ZEPIMatInelasticHeatFraction", {{"fraction", K::Real}}},
      {"ZEPMatLatentHeat", "ZEPIMatLatentHeat", {{"table", K::Table}}},
      {"ZEPMatGasketThicknessBehavior",
       "ZEPIMatGasketThicknessBehavior",
       {{"thicknessType", K::Code},
        {"yieldOnset", K::Real},
        {"tensileStiffnessFactor", K::Real},
        {"table", K::Table},
        {"unloading", K::Flag},
        {"unloadingTable", K::Table}}},
      {"ZEPMatGasketTransverseShearElastic",
       "ZEPIMatGasketTransverseShearElastic",
       {{"variableUnits", K::Code}, {"table", K::Table}}},
      {"ZEPMatGasketMembraneElastic", "ZEPIMatGasketMembraneElastic", {{"table", K::Table}}},
      {"ZEPMatJohnsonCookDamage", "ZEPIMatJohnsonCookDamage", {{"table", K::Table}}},
      {"ZEPMatDuctileDamage", "ZEPIMatDuctileDamage", {{"table", K::Table}}},
      {"ZEPMatFLDDamage", "ZEPIMatFLDDamage", {{"table", K::Table}}},
      {"ZEPMatFLSDDamage", "ZEPIMatFLSDDamage", {{"table", K::Table}}},
      {"ZEPMatShearDamage", "ZEPIMatShearDamage", {{"ks", K::Real}, {"table", K::Table}}},
      {"ZEPMatMKDamage",
       "ZEPIMatMKDamage",
       {{"feq", K::Real},
        {"fnn", K::Real},
        {"fnt", K::Real},
        {"frequency", K::Real},
        {"numberImperfections", K::Real},
        {"table", K::Table}}},
      {"ZEPMatMSFLDDamage", "ZEPIMatMSFLDDamage", {{"omega", K::Real}, {"definition", K::Code}, {"table", K::Table}}},
      {"ZEPMatHashinDamage", "ZEPIMatHashinDamage", {{"alpha", K::Real}, {"table", K::Table}}},
      {"ZEPMatDuctDamageEvolution",
       "ZEPIMatDamageEvolution",
       {{"degradation", K::Code}, {"evolutionType", K::Code}, {"softening", K::Code}, {"table", K::Table}},
       true},
  };
  return schemas;
}

// Compares whole names by content. Null for an unknown type, which CheckBehaviour and
// MakeBehaviourObject both test.
const BehaviourSchema* FindBehaviourSchema(std::string_view type) {
  for (const BehaviourSchema& schema : BehaviourSchemas())
    if (type == schema.type) return &schema;
  return nullptr;
}

const FieldSchema* FindField(const BehaviourSchema& schema, std::string_view name) {
  for (const FieldSchema& field : schema.fields)
    if (name == field.name) return &field;
  return nullptr;
}

// Completes the message "expected ..." in CheckBehaviour, hence the article in each text.
const char* FieldKindText(FieldKind kind) {
  switch (kind) {
    case FieldKind::Code: return "a code (an integer)";
    case FieldKind::Integer: return "an integer";
    case FieldKind::Real: return "a number";
    case FieldKind::Flag: return "a boolean";
    case FieldKind::Table: return "a table";
    case FieldKind::Reals: return "an array of numbers";
  }
  return "a value";
}

namespace {

// Asks for the exact alternative, without conversion: an int32_t 5 does not pass for a Real field,
// nor a double 5.0 for an Integer.
bool Holds(const ModelFieldValue& value, FieldKind kind) {
  switch (kind) {
    case FieldKind::Code:
    case FieldKind::Integer: return std::holds_alternative<int32_t>(value);
    case FieldKind::Real: return std::holds_alternative<double>(value);
    case FieldKind::Flag: return std::holds_alternative<bool>(value);
    case FieldKind::Table: return std::holds_alternative<ModelTable>(value);
    case FieldKind::Reals: return std::holds_alternative<std::vector<double>>(value);
  }
  return false;
}

}  // namespace

// Gives the fault's text, or nullopt for a table that passes. A table with 0 columns and no values
// passes whatever its row count, since 0 * rows is 0.
std::optional<std::string> CheckTable(const ModelTable& table) {
  // Signs come first: cast to size_t below, a negative count would become a huge one.
  if (table.columns < 0) return "the number of columns cannot be negative";
  if (table.rows < 0) return "the number of rows cannot be negative";
  // 3 columns and 2 rows need 6 values; 5 give "holds 5 values, not 2 rows of 3".
  // TableColumnObject::GetValue relies on this equality for its index.
  if (table.values.size() != static_cast<std::size_t>(table.columns) * static_cast<std::size_t>(table.rows))
    return "holds " + std::to_string(table.values.size()) + " values, not " + std::to_string(table.rows) +
           " rows of " + std::to_string(table.columns);
  for (double value : table.values)
    if (!std::isfinite(value)) return "holds a number that is not finite";
  return std::nullopt;
}

// For each field the name is checked first, then repetition, the kind and last the numbers, so
// later steps can rely on the earlier ones. Codes are not compared with known values.
std::optional<BehaviourFault> CheckBehaviour(const ModelBehaviour& behaviour) {
  if (behaviour.type.empty()) return BehaviourFault{".type", "empty behaviour type"};
  const BehaviourSchema* schema = FindBehaviourSchema(behaviour.type);
  if (schema == nullptr) return BehaviourFault{".type", "unknown behaviour type \"" + behaviour.type + "\""};
  // Views of the names inside behaviour, which outlives this set.
  std::unordered_set<std::string_view> seen;
  for (const ModelBehaviourField& field : behaviour.fields) {
    std::string where = "." + field.name;
    const FieldSchema* known = FindField(*schema, field.name);
    if (known == nullptr) {
      // These two are members of the behaviour itself and have no schema row, so they are put in
      // front by hand. ZEPMatDensity gives "type, withhold, table".
      std::string names = "type, withhold";
      for (const FieldSchema& f : schema->fields) names += std::string(", ") + f.name;
      return BehaviourFault{where, "unknown field (known fields here: " + names + ")"};
    }
    // insert reports false for a name already present. A repeat is refused because
    // BehaviourObject::Find would return the first value and silently ignore the second.
    if (!seen.insert(field.name).second) return BehaviourFault{where, "field given twice"};
    if (!Holds(field.value, known->kind))
      return BehaviourFault{where, std::string("expected ") + FieldKindText(known->kind)};
    // The kind already matches here, so this concerns Real fields: NaN and the infinities are
    // refused.
    if (const double* real = std::get_if<double>(&field.value); real != nullptr && !std::isfinite(*real))
      return BehaviourFault{where, "not a finite number"};
    if (const auto* reals = std::get_if<std::vector<double>>(&field.value)) {
      // The index counts from 0: an infinite second entry of "values" is reported at ".values[1]".
      for (std::size_t i = 0; i < reals->size(); ++i)
        if (!std::isfinite((*reals)[i])) return BehaviourFault{where + "[" + std::to_string(i) + "]", "not a finite number"};
    }
    if (const ModelTable* table = std::get_if<ModelTable>(&field.value)) {
      if (std::optional<std::string> fault = CheckTable(*table)) return BehaviourFault{where, *fault};
    }
  }
  return std::nullopt;
}

}  // namespace zephost
