// Materials for the C++ model builder (plm/ZEPModelBuilder.h):
//
//   zephost::ModelBuilder b;
//   b.Material("Steel").Alias("Steel S235").Domain("Rendering");
//   b.Material("Steel").Behaviour("ZEPMatElasticity").Code("elasticity", 1).Code("moduli", 1)
//       .Table("table", zephost::MaterialTable({{2.1e11, 0.3, 293}}, zephost::kTemperature));
//   b.Product("Plate").Material("Steel");
//
// Builders find their object again by position, so they stay valid while
// the model grows; the session checks what they made as it checks a file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "material/ZEPMaterialModel.h"

namespace zephost {

class ModelBuilder;

// What a table built here depends on.
enum TableDependencies { kNoDependency = 0, kTemperature = 1, kRate = 2 };

// A table of these rows (the first row's length gives the columns).
ModelTable MaterialTable(const std::vector<std::vector<double>>& rows, int dependencies = kNoDependency);
// A table of that many columns and no rows.
ModelTable EmptyTable(int columns, int dependencies = kNoDependency);

class BehaviourBuilder {
 public:
  // Sets a field (replacing an earlier value): a code or an integer, a
  // real, a flag, a table, a list of reals.
  BehaviourBuilder& Code(const std::string& name, int32_t value);
  BehaviourBuilder& Real(const std::string& name, double value);
  BehaviourBuilder& Flag(const std::string& name, bool value = true);
  BehaviourBuilder& Table(const std::string& name, ModelTable table);
  BehaviourBuilder& Values(const std::string& name, std::vector<double> values);
  BehaviourBuilder& Withhold(std::string interfaceName);
  ModelBehaviour& Data();

 private:
  friend class DomainBuilder;
  BehaviourBuilder(ModelBuilder* builder, std::size_t material, std::size_t domain, std::size_t behaviour)
      : m_pBuilder(builder), m_Material(material), m_Domain(domain), m_Behaviour(behaviour) {}
  BehaviourBuilder& Set(const std::string& name, ModelFieldValue value);
  ModelBuilder* m_pBuilder;
  std::size_t m_Material;
  std::size_t m_Domain;
  std::size_t m_Behaviour;
};

class DomainBuilder {
 public:
  // The domain answers no extension request.
  DomainBuilder& NoExtension();
  DomainBuilder& Withhold(std::string interfaceName);
  // Appends a behaviour; the domain becomes the simulation domain.
  BehaviourBuilder Behaviour(std::string type);
  ModelDomain& Data();

 private:
  friend class MaterialBuilder;
  DomainBuilder(ModelBuilder* builder, std::size_t material, std::size_t domain)
      : m_pBuilder(builder), m_Material(material), m_Domain(domain) {}
  ModelBuilder* m_pBuilder;
  std::size_t m_Material;
  std::size_t m_Domain;
};

class MaterialBuilder {
 public:
  MaterialBuilder& Alias(std::string alias);
  MaterialBuilder& Withhold(std::string interfaceName);
  // Appends a domain that is no simulation domain.
  DomainBuilder Domain(std::string type);
  // Appends a simulation domain (with no behaviours yet).
  DomainBuilder Simulation(std::string type = "Simulation");
  // Appends a behaviour to the last simulation domain, made when there is none.
  BehaviourBuilder Behaviour(std::string type);
  ModelMaterial& Data();

 private:
  friend class ModelBuilder;
  MaterialBuilder(ModelBuilder* builder, std::size_t material) : m_pBuilder(builder), m_Material(material) {}
  ModelBuilder* m_pBuilder;
  std::size_t m_Material;
};

}  // namespace zephost
