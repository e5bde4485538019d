/*
 * Chained builders that add materials, domains and behaviours to the model owned by a
 * ModelBuilder. Calls that create something append it and return a builder for its index, while
 * setters change the object and return the same builder. Each builder stores indexes rather than
 * references and goes through Data() for every access, since appending to a vector can move its
 * elements. The indexes hold only as long as nothing is erased or reordered in front of them.
 */
#include "material/ZEPMaterialBuilder.h"

#include "plm/ZEPModelBuilder.h"

namespace zephost {

ModelTable MaterialTable(const std::vector<std::vector<double>>& rows, int dependencies) {
  ModelTable table;
  // Rows are joined end to end, so value c of row r sits at r * columns + c, provided that the
  // rows are as long as the first. The single row {2.1e11, 0.3, 293} gives rows 1, columns 3 and
  // three values.
  table.rows = static_cast<int>(rows.size());
  table.columns = rows.empty() ? 0 : static_cast<int>(rows.front().size());
  for (const std::vector<double>& row : rows) table.values.insert(table.values.end(), row.begin(), row.end());
  // The dependencies are bits: kTemperature | kRate is 3 and sets both flags.
  table.temperature = (dependencies & kTemperature) != 0;
  table.rate = (dependencies & kRate) != 0;
  return table;
}

ModelTable EmptyTable(int columns, int dependencies) {
  ModelTable table = MaterialTable({}, dependencies);
  // MaterialTable sets 0 columns for an empty row list, so the count has to be set afterwards.
  table.columns = columns;
  return table;
}

// ------------------------------------------------------------- behaviours

ModelBehaviour& BehaviourBuilder::Data() {
  return m_pBuilder->GetModel().materials[m_Material].domains[m_Domain].behaviours->at(m_Behaviour);
}

// A replaced field keeps its position: setting a, b and then a again leaves the order a, b, which
// is also the order in which the JSON writer prints them.
BehaviourBuilder& BehaviourBuilder::Set(const std::string& name, ModelFieldValue value) {
  std::vector<ModelBehaviourField>& fields = Data().fields;
  for (ModelBehaviourField& field : fields) {
    if (field.name == name) {
      field.value = std::move(value);
      return *this;
    }
  }
  fields.push_back(ModelBehaviourField{name, std::move(value)});
  return *this;
}

// The argument type of these setters selects the alternative held in ModelFieldValue, and the JSON
// writer picks its output format from that alternative.
BehaviourBuilder& BehaviourBuilder::Code(const std::string& name, int32_t value) { return Set(name, value); }
BehaviourBuilder& BehaviourBuilder::Real(const std::string& name, double value) { return Set(name, value); }
BehaviourBuilder& BehaviourBuilder::Flag(const std::string& name, bool value) { return Set(name, value); }
BehaviourBuilder& BehaviourBuilder::Table(const std::string& name, ModelTable table) {
  return Set(name, std::move(table));
}
BehaviourBuilder& BehaviourBuilder::Values(const std::string& name, std::vector<double> values) {
  return Set(name, std::move(values));
}

BehaviourBuilder& BehaviourBuilder::Withhold(std::string interfaceName) {
  Data().withhold.push_back(std::move(interfaceName));
  return *this;
}

// ---------------------------------------------------------------- domains

ModelDomain& DomainBuilder::Data() { return m_pBuilder->GetModel().materials[m_Material].domains.at(m_Domain); }

DomainBuilder& DomainBuilder::NoExtension() {
  Data().extension = false;
  return *this;
}

DomainBuilder& DomainBuilder::Withhold(std::string interfaceName) {
  Data().withhold.push_back(std::move(interfaceName));
  return *this;
}

// The reference stays valid throughout, because only the domain's own behaviour list grows here,
// not the list of domains.
BehaviourBuilder DomainBuilder::Behaviour(std::string type) {
  ModelDomain& domain = Data();
  if (!domain.behaviours) domain.behaviours.emplace();
  ModelBehaviour behaviour;
  behaviour.type = std::move(type);
  domain.behaviours->push_back(std::move(behaviour));
  return BehaviourBuilder(m_pBuilder, m_Material, m_Domain, domain.behaviours->size() - 1);
}

// -------------------------------------------------------------- materials

ModelMaterial& MaterialBuilder::Data() { return m_pBuilder->GetModel().materials.at(m_Material); }

MaterialBuilder& MaterialBuilder::Alias(std::string alias) {
  Data().alias = std::move(alias);
  return *this;
}

MaterialBuilder& MaterialBuilder::Withhold(std::string interfaceName) {
  Data().withhold.push_back(std::move(interfaceName));
  return *this;
}

DomainBuilder MaterialBuilder::Domain(std::string type) {
  ModelDomain domain;
  domain.type = std::move(type);
  Data().domains.push_back(std::move(domain));
  return DomainBuilder(m_pBuilder, m_Material, Data().domains.size() - 1);
}

DomainBuilder MaterialBuilder::Simulation(std::string type) {
  DomainBuilder domain = Domain(std::move(type));
  // A list that is present but empty marks a simulation domain; a domain from Domain() alone gets
  // no list.
  domain.Data().behaviours.emplace();
  return domain;
}

BehaviourBuilder MaterialBuilder::Behaviour(std::string type) {
  std::vector<ModelDomain>& domains = Data().domains;
  // The test runs before the decrement, so three domains are visited as 2, 1, 0 and an empty list
  // ends at once without the unsigned index wrapping into use.
  for (std::size_t d = domains.size(); d-- > 0;)
    if (domains[d].behaviours) return DomainBuilder(m_pBuilder, m_Material, d).Behaviour(std::move(type));
  return Simulation().Behaviour(std::move(type));
}

// ------------------------------------------------ the model builder's part

MaterialBuilder ModelBuilder::Material(const std::string& id) {
  std::vector<ModelMaterial>& materials = m_Model.materials;
  // A known id gives a builder for the existing material, so repeated calls with one id continue
  // the same material.
  for (std::size_t m = 0; m < materials.size(); ++m)
    if (materials[m].id == id) return MaterialBuilder(this, m);
  ModelMaterial material;
  material.id = id;
  materials.push_back(std::move(material));
  return MaterialBuilder(this, materials.size() - 1);
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Material(std::string materialId) {
  Data().material = std::move(materialId);
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::PartMaterial(std::string materialId) {
  Part();
  Data().part->material = std::move(materialId);
  return *this;
}

ModelBuilder::FeatureBuilder& ModelBuilder::FeatureBuilder::Material(std::string materialId) {
  Data().material = std::move(materialId);
  return *this;
}

}  // namespace zephost
