// The description of a PLM session, as a model file gives it: plain data,
// close to the file (optional fields stay optional, so that a saved file says
// what the loaded one said). The session is built from it (ZEPSession.h) and
// reads its data from it; the model file reader and writer and the C++
// builder all go through this description.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KRNTypes.h"
#include "material/ZEPMaterialModel.h"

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

// A knowledgeware parameter: of a part (below a feature or the part
// feature) or one a product publishes itself (a literal). The value is the
// session's state: setting a parameter writes it here, so a save keeps it.
struct ModelParameter {
  std::string name;  // not empty; unique among the parameters of its part
  // "Integer", "Real", "Boolean", "String", or a magnitude: "LENGTH",
  // "ANGLE", "DENSITY", "PRESSURE", "TEMPRTRE".
  std::string type;
  double number = 0;  // Integer, Real and magnitudes: in the magnitude's current unit
  bool boolean = false;
  std::string text;
  std::optional<double> min;  // inclusive bounds of a numeric value
  std::optional<double> max;
  std::vector<std::string> withhold;
  friend bool operator==(const ModelParameter&, const ModelParameter&) = default;
};

// Topological cells by their persistent tags.
struct ModelCells {
  std::vector<int32_t> faces;
  std::vector<int32_t> edges;
  std::vector<int32_t> vertices;
  bool Empty() const { return faces.empty() && edges.empty() && vertices.empty(); }
  friend bool operator==(const ModelCells&, const ModelCells&) = default;
};

// What a feature that produces geometry offers: its cells and its 3D
// behaviour's solid test.
struct ModelGeometry {
  ModelCells cells;
  int32_t solid = 0;  // HRESULT: 0 a solid, > 0 solid-like, < 0 none
  friend bool operator==(const ModelGeometry&, const ModelGeometry&) = default;
};

// One 3D result of a body.
struct ModelResult {
  std::string kind = "Solid";       // implementation kind
  int32_t solid = 0;                // HRESULT of its solid test
  std::optional<ModelCells> cells;  // default: the cells of the features of the body
  std::vector<std::string> withhold;
  friend bool operator==(const ModelResult&, const ModelResult&) = default;
};

// Red, green and blue, each from 0 to 255.
using ModelColour = std::array<int, 3>;

// A publication: a name and the published geometry, cells of one dimension
// by their tags, with the feature that owns them and the geometry's own
// colour. A part's publications name geometry of the part; an assembly's
// name geometry of a part below it, the end of `path`.
struct ModelPublication {
  std::string name;   // not empty; unique among the publications of its product
  std::string path;   // an assembly's: instance ids from the assembly down to a part, joined by '/'
  int dimension = 2;  // 2 "faces", 1 "edges", 0 "vertices"
  std::vector<int32_t> cells;
  std::string feature;  // id of the owning feature in the part's tree; empty: none
  std::optional<ModelColour> colour;
  std::optional<int> opacity;  // 0 to 255
  friend bool operator==(const ModelPublication&, const ModelPublication&) = default;
};

// A relation of a part: on update, each output becomes `scale` times the
// sum of the inputs. Parameters are named as in their part.
struct ModelRelation {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  double scale = 1;
  bool active = true;
  std::vector<std::string> withhold;
  friend bool operator==(const ModelRelation&, const ModelRelation&) = default;
};

// A parameter a product publishes: its own, or a part's one named by its
// relative name (Plate\PartBody\Pad.1\KLD_Length).
struct ModelLiteral {
  std::optional<ModelParameter> parameter;
  std::string published;  // when no parameter of its own
  friend bool operator==(const ModelLiteral&, const ModelLiteral&) = default;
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
  std::optional<std::string> material;  // id of the material applied to it (a body)
  std::vector<ModelParameter> parameters;  // below the feature, before its children
  std::optional<ModelGeometry> geometry;   // a feature that produces geometry
  std::vector<std::optional<ModelResult>> results;  // a "Body"'s 3D results; null: an empty entry
  bool hidden = false;  // its show state: the publications it owns are not exported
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
  std::optional<std::string> material;  // id of the material applied to the part representation
  std::vector<ModelParameter> parameters;  // the part feature's own, before its features
  std::vector<ModelRelation> relations;
  std::string update;  // "" the update works, "fails" it gives 1, "raises" it raises the host error
  std::vector<ModelPublication> publications;  // in publication order
  // The body the part's colour is read from: a feature of type "Body";
  // default: the first one of the tree, if any.
  std::optional<std::string> mainBody;
  // What the faces of the part's bodies show, when given.
  std::optional<ModelColour> colour;
  std::optional<int> opacity;  // 0 to 255
  // The STEP file that holds the part's shape (absolute once a model file is
  // loaded), and the product of that file whose shape it is (none: the
  // file's whole shape). The conversion writes that shape beside the part's
  // converted document.
  std::optional<std::string> geometry;
  std::optional<std::string> shape;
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
  std::optional<std::string> material;  // id of the material applied to the product
  std::vector<std::string> withhold;
  std::vector<ModelLiteral> literals;  // the parameters the product publishes, in order
  std::string update;                  // its assembly update: "", "fails" or "raises"
  std::vector<ModelPublication> publications;  // an assembly's, each with its path; in order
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
  std::vector<ModelMaterial> materials;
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
