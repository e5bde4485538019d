// Materials in the model description (ZEPModel.h): plain data, close to
// the model file. A material has an alias and domains; the simulation
// domain lists behaviours, each a type name with the fields its type
// defines (ZEPMaterialSchema.h): codes and integers, reals, flags, tables
// and lists of reals.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zephost {

// A table of values: `columns` values per row, row after row.
struct ModelTable {
  int columns = 0;
  std::vector<double> values;  // a multiple of `columns` (none when columns is 0)
  int rows = 0;
  bool temperature = false;  // depends on temperature (dependency code 3)
  bool rate = false;         // depends on the strain rate (dependency code 1)
  friend bool operator==(const ModelTable&, const ModelTable&) = default;
};

// The value of one behaviour field; which alternative a field takes is fixed
// by its type's schema.
using ModelFieldValue = std::variant<int32_t, double, bool, ModelTable, std::vector<double>>;

struct ModelBehaviourField {
  std::string name;
  ModelFieldValue value;
  friend bool operator==(const ModelBehaviourField&, const ModelBehaviourField&) = default;
};

struct ModelBehaviour {
  std::string type;                         // "ZEPMatElasticity", ...
  std::vector<ModelBehaviourField> fields;  // given fields, each once, in the order given
  std::vector<std::string> withhold;
  friend bool operator==(const ModelBehaviour&, const ModelBehaviour&) = default;
};

struct ModelDomain {
  std::string type;  // the domain's type name, not empty
  // Present (even empty): the simulation domain, whose "ZEPMaterialDomain"
  // extension lists these behaviours.
  std::optional<std::vector<ModelBehaviour>> behaviours;
  // false: the domain answers no extension request at all.
  bool extension = true;
  std::vector<std::string> withhold;
  friend bool operator==(const ModelDomain&, const ModelDomain&) = default;
};

struct ModelMaterial {
  std::string id;                    // unique among materials, not empty
  std::optional<std::string> alias;  // the name the host shows; default: the id
  std::vector<ModelDomain> domains;
  std::vector<std::string> withhold;
  friend bool operator==(const ModelMaterial&, const ModelMaterial&) = default;
};

inline const std::string& EffectiveAlias(const ModelMaterial& material) {
  return material.alias ? *material.alias : material.id;
}

}  // namespace zephost
