// The description of a PLM session, as a model file gives it: plain data,
// close to the file (optional fields stay optional, so that a saved file says
// what the loaded one said). The session is built from it (ZEPSession.h) and
// reads its data from it; the model file reader and writer and the C++
// builder all go through this description.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KRNTypes.h"

namespace zephost {

// Twelve coefficients: the 3x3 matrix column by column (images of the X, Y
// and Z axes), then the translation.
using Placement = std::array<double, 12>;
inline constexpr Placement kIdentityPlacement = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

struct ModelUnit {
  std::string name;
  std::string symbol;
  friend bool operator==(const ModelUnit&, const ModelUnit&) = default;
};

// A missing entry: the host has no unit for that magnitude.
struct ModelUnits {
  std::optional<ModelUnit> length;
  std::optional<ModelUnit> density;
  std::optional<ModelUnit> pressure;
  std::optional<ModelUnit> temperature;
  std::optional<ModelUnit> angle;
  friend bool operator==(const ModelUnits&, const ModelUnits&) = default;
};

struct ModelAttribute {
  std::string name;
  std::string value;
  friend bool operator==(const ModelAttribute&, const ModelAttribute&) = default;
};

struct ModelInstance {
  std::string id;                    // identifier text, unique within the parent, no '/'
  std::string of;                    // id of the instantiated product
  std::optional<std::string> alias;  // default: the id
  Placement placement = kIdentityPlacement;
  bool hidden = false;
  std::vector<std::string> withhold;
  friend bool operator==(const ModelInstance&, const ModelInstance&) = default;
};

// One feature of a part's feature tree, below the part feature. The type is
// any name; "Pad" makes a pad. What later hangs on a feature (parameters,
// a body's results and cells, publications, materials) goes here too.
struct ModelFeature {
  std::string id;                   // unique within the part, not empty
  std::string type;                 // not empty
  std::optional<std::string> name;  // display name; default: the id
  std::vector<std::string> withhold;
  std::vector<ModelFeature> children;  // in tree order
  friend bool operator==(const ModelFeature&, const ModelFeature&) = default;
};

// The part feature's data, carried by the product's (first) "KRNPart"
// representation.
struct ModelPart {
  int version = 1;
  bool feature = true;  // false: a part representation without a part feature
  // Views the objects of the chain to the part feature withhold (the
  // representation reference, its data, the part container, the part
  // feature): each name goes to every one of them that offers it.
  std::vector<std::string> withhold;
  std::vector<ModelFeature> features;  // the part feature's children, in tree order
  friend bool operator==(const ModelPart&, const ModelPart&) = default;
};

struct ModelRepresentation {
  std::string type;                         // "KRNPart", "KRNDrawing", ...
  std::vector<std::string> withhold;        // views the representation instance withholds
  std::vector<std::string> referenceWithhold;  // views its representation reference withholds
  friend bool operator==(const ModelRepresentation&, const ModelRepresentation&) = default;
};

struct ModelProduct {
  std::string id;
  std::optional<std::vector<ModelAttribute>> attributes;  // default: [["PLM_ExternalID", id]]
  std::optional<std::string> alias;                       // default: the id
  std::vector<ModelInstance> instances;
  std::optional<ModelPart> part;
  // Default: one "KRNPart" representation when `part` is given, else none.
  std::optional<std::vector<ModelRepresentation>> representations;
  std::vector<std::string> withhold;
  friend bool operator==(const ModelProduct&, const ModelProduct&) = default;
};

// What an occurrence changes from its instance. Keyed by the path of
// instance ids from the root ("Hinge.1/Pin.1"; "" is the root occurrence).
struct ModelOccurrence {
  std::optional<std::string> alias;
  std::optional<bool> hidden;
  std::optional<Placement> placement;
  std::vector<std::string> withhold;
  friend bool operator==(const ModelOccurrence&, const ModelOccurrence&) = default;
};

struct Model {
  int format = 1;
  std::string root;
  ModelUnits units;
  std::vector<ModelProduct> products;
  std::vector<std::pair<std::string, ModelOccurrence>> occurrences;  // in file order
  friend bool operator==(const Model&, const Model&) = default;
};

// Resolved defaults of the optional fields.
KRN_EXPORT std::vector<ModelAttribute> EffectiveAttributes(const ModelProduct& product);
KRN_EXPORT std::vector<ModelRepresentation> EffectiveRepresentations(const ModelProduct& product);
inline const std::string& EffectiveAlias(const ModelProduct& product) {
  return product.alias ? *product.alias : product.id;
}
inline const std::string& EffectiveAlias(const ModelInstance& instance) {
  return instance.alias ? *instance.alias : instance.id;
}
inline const std::string& EffectiveName(const ModelFeature& feature) {
  return feature.name ? *feature.name : feature.id;
}

// Model file text <-> description. Parsing checks the form (fields, types,
// numbers) and throws ModelError "<origin>: <place>: <fault>"; what needs the
// whole model (ids, "of", cycles, paths, views) is checked when the session
// is built.
KRN_EXPORT Model ParseModelText(const std::string& text, const std::string& origin);
KRN_EXPORT std::string WriteModelText(const Model& model);

}  // namespace zephost
