/*
 * Assembles a Model through chained calls and hands it to Session::Create or to the model text
 * writer. Each nested builder is a small handle holding a pointer to the ModelBuilder and
 * positions in the model's vectors, and its Data() looks the element up again on each use.
 * Positions stay right when a later call grows a vector and moves its elements, where a kept
 * address would dangle. A handle therefore needs its ModelBuilder alive at the same address. Calls
 * that add an element with its own handle return that handle; the others return the object they
 * were called on.
 */
#include "plm/ZEPModelBuilder.h"

#include <cmath>
#include <numbers>

#include "plm/ZEPSession.h"

namespace zephost {

namespace {

// Fills only the numeric value. Text, truth value and bounds keep their defaults until the
// returned ParameterBuilder sets them.
ModelParameter NewParameter(std::string name, std::string type, double value) {
  ModelParameter parameter;
  parameter.name = std::move(name);
  parameter.type = std::move(type);
  parameter.number = value;
  return parameter;
}

ModelCells NewCells(std::vector<int32_t> faces, std::vector<int32_t> edges, std::vector<int32_t> vertices) {
  ModelCells cells;
  cells.faces = std::move(faces);
  cells.edges = std::move(edges);
  cells.vertices = std::move(vertices);
  return cells;
}

}  // namespace

// ------------------------------------------------------------ instances

ModelInstance& ModelBuilder::InstanceBuilder::Data() {
  // The position was taken when the instance was appended, and nothing here removes or reorders
  // instances, so it still names the same one.
  return m_pBuilder->m_Model.products[m_Product].instances[m_Instance];
}

// The parameter type is qualified because inside this class the plain name Placement means this
// method, not the coefficient array.
ModelBuilder::InstanceBuilder& ModelBuilder::InstanceBuilder::Placement(const zephost::Placement& placement) {
  Data().placement = placement;
  return *this;
}

ModelBuilder::InstanceBuilder& ModelBuilder::InstanceBuilder::Hidden(bool hidden) {
  Data().hidden = hidden;
  return *this;
}

ModelBuilder::InstanceBuilder& ModelBuilder::InstanceBuilder::Alias(std::string alias) {
  Data().alias = std::move(alias);
  return *this;
}

ModelBuilder::InstanceBuilder& ModelBuilder::InstanceBuilder::Withhold(std::string interfaceName) {
  // Names accumulate over repeated calls; nothing is replaced or checked for duplicates.
  Data().withhold.push_back(std::move(interfaceName));
  return *this;
}

// ------------------------------------------------------------- features

ModelFeature& ModelBuilder::FeatureBuilder::Data() {
  // Walks down from the part's top-level features, one position per level: the path {0, 2} gives
  // features[0].children[2]. The path has at least one position, since ProductBuilder::Feature
  // starts it and Child only appends, so the result is not null. The part exists because the same
  // Feature call created it.
  std::vector<ModelFeature>* siblings = &m_pBuilder->m_Model.products[m_Product].part->features;
  ModelFeature* feature = nullptr;
  for (std::size_t position : m_Path) {
    feature = &siblings->at(position);
    siblings = &feature->children;
  }
  return *feature;
}

ModelBuilder::FeatureBuilder& ModelBuilder::FeatureBuilder::Hidden(bool hidden) {
  Data().hidden = hidden;
  return *this;
}

ModelBuilder::FeatureBuilder& ModelBuilder::FeatureBuilder::Name(std::string name) {
  // Setting the name overrides the default, which is the feature's id.
  Data().name = std::move(name);
  return *this;
}

ModelBuilder::FeatureBuilder& ModelBuilder::FeatureBuilder::Withhold(std::string interfaceName) {
  Data().withhold.push_back(std::move(interfaceName));
  return *this;
}

// Appends below this feature and returns a handle to the child, not to this feature, so calls
// chained after it apply to the child. For a second sibling, keep the parent's handle and call it
// again.
ModelBuilder::FeatureBuilder ModelBuilder::FeatureBuilder::Child(std::string id, std::string type) {
  std::vector<ModelFeature>& children = Data().children;
  ModelFeature feature;
  feature.id = std::move(id);
  feature.type = std::move(type);
  children.push_back(std::move(feature));
  // The child's path is this path plus its position among its siblings. If this feature is at {0}
  // and already had two children, the new one gets {0, 2}. The position is read after the append,
  // hence the minus one.
  std::vector<std::size_t> path = m_Path;
  path.push_back(children.size() - 1);
  return FeatureBuilder(m_pBuilder, m_Product, std::move(path));
}

ModelBuilder::ParameterBuilder ModelBuilder::FeatureBuilder::Parameter(std::string name, std::string type, double value) {
  std::vector<ModelParameter>& parameters = Data().parameters;
  parameters.push_back(NewParameter(std::move(name), std::move(type), value));
  // The feature's path goes along with the parameter's position, because the parameter can only be
  // reached by walking to its feature again.
  return ParameterBuilder(m_pBuilder, ParameterBuilder::Where::Feature, m_Product, m_Path, parameters.size() - 1);
}

ModelBuilder::FeatureBuilder& ModelBuilder::FeatureBuilder::Geometry(std::vector<int32_t> faces,
                                                                    std::vector<int32_t> edges,
                                                                    std::vector<int32_t> vertices, int32_t solid) {
  ModelGeometry geometry;
  geometry.cells = NewCells(std::move(faces), std::move(edges), std::move(vertices));
  geometry.solid = solid;
  // Replaces the cells and the solid test of an earlier call as a whole; nothing is merged.
  Data().geometry = std::move(geometry);
  return *this;
}

// Appends one entry, so the order of the calls is the order of the body's results. Its cells stay
// unset, which means the cells of the body's features.
ModelBuilder::FeatureBuilder& ModelBuilder::FeatureBuilder::Result(std::string kind, int32_t solid) {
  ModelResult result;
  result.kind = std::move(kind);
  result.solid = solid;
  Data().results.push_back(std::move(result));
  return *this;
}

ModelBuilder::FeatureBuilder& ModelBuilder::FeatureBuilder::ResultWithCells(std::vector<int32_t> faces,
                                                                           std::vector<int32_t> edges,
                                                                           std::vector<int32_t> vertices,
                                                                           std::string kind, int32_t solid) {
  // Result appends the entry first, so back() is that new entry and surely holds a value. Setting
  // the cells replaces the default even when the three lists are empty: the result then has no
  // cells, rather than those of the body's features.
  Result(std::move(kind), solid);
  Data().results.back()->cells = NewCells(std::move(faces), std::move(edges), std::move(vertices));
  return *this;
}

ModelBuilder::FeatureBuilder& ModelBuilder::FeatureBuilder::NoResult() {
  // Appends an optional without a value, the null entry of the results list. It still takes a
  // position, so results added later come after it.
  Data().results.emplace_back();
  return *this;
}

ModelBuilder::FeatureBuilder& ModelBuilder::FeatureBuilder::ResultWithhold(std::string interfaceName) {
  // Applies to the entry added last, so a result call must come first. After NoResult the last
  // entry is empty and the name is dropped.
  std::optional<ModelResult>& last = Data().results.back();
  if (last) last->withhold.push_back(std::move(interfaceName));
  return *this;
}

// ----------------------------------------------------------- parameters

ModelParameter& ModelBuilder::ParameterBuilder::Data() {
  ModelProduct& product = m_pBuilder->m_Model.products[m_Product];
  // A literal's parameter can be dereferenced because only Literal makes such a handle, and it
  // sets the parameter; entries added by Publish have none. The feature case leaves the switch, as
  // it needs the path walk below.
  switch (m_Where) {
    case Where::Literal: return *product.literals.at(m_Index).parameter;
    case Where::Part: return product.part->parameters.at(m_Index);
    case Where::Feature: break;
  }
  // The temporary handle serves only for its path walk. The returned reference points into the
  // model, so it outlives the temporary, but not a later growth of that parameter vector.
  return FeatureBuilder(m_pBuilder, m_Product, m_Path).Data().parameters.at(m_Index);
}

ModelBuilder::ParameterBuilder& ModelBuilder::ParameterBuilder::Min(double min) {
  // The bound is inclusive and is only stored: the value given earlier is neither compared with it
  // nor changed. Without this call the parameter has no lower bound.
  Data().min = min;
  return *this;
}

ModelBuilder::ParameterBuilder& ModelBuilder::ParameterBuilder::Max(double max) {
  Data().max = max;
  return *this;
}

ModelBuilder::ParameterBuilder& ModelBuilder::ParameterBuilder::Text(std::string text) {
  // Changes neither the type nor the number, so the parameter must have been created with the type
  // that uses a text.
  Data().text = std::move(text);
  return *this;
}

ModelBuilder::ParameterBuilder& ModelBuilder::ParameterBuilder::Boolean(bool value) {
  Data().boolean = value;
  return *this;
}

ModelBuilder::ParameterBuilder& ModelBuilder::ParameterBuilder::Withhold(std::string interfaceName) {
  Data().withhold.push_back(std::move(interfaceName));
  return *this;
}

// ------------------------------------------------------------- products

ModelProduct& ModelBuilder::ProductBuilder::Data() { return m_pBuilder->m_Model.products[m_Product]; }

// ------------------------------------------------------------- publications

ModelPublication& ModelBuilder::PublicationBuilder::Data() {
  ModelProduct& product = m_pBuilder->m_Model.products[m_Product];
  // Both branches are lvalues of the same type, so this yields the element itself and not a copy;
  // the setters depend on that.
  return m_OfPart ? product.part->publications.at(m_Index) : product.publications.at(m_Index);
}

ModelBuilder::PublicationBuilder& ModelBuilder::PublicationBuilder::Feature(std::string featureId) {
  Data().feature = std::move(featureId);
  return *this;
}

ModelBuilder::PublicationBuilder& ModelBuilder::PublicationBuilder::Colour(int red, int green, int blue) {
  // Once set, even 0, 0, 0 counts as a given colour, black, and differs from a publication without
  // one.
  Data().colour = ModelColour{red, green, blue};
  return *this;
}

ModelBuilder::PublicationBuilder& ModelBuilder::PublicationBuilder::Opacity(int opacity) {
  Data().opacity = opacity;
  return *this;
}

ModelBuilder::PublicationBuilder ModelBuilder::ProductBuilder::Publication(std::string name, int dimension,
                                                                          std::vector<int32_t> cells) {
  // The part must exist before it is dereferenced on the next line. The methods below that write
  // into the part start the same way, so callers need not call Part themselves.
  Part();
  std::vector<ModelPublication>& publications = Data().part->publications;
  // The values follow the field order of ModelPublication: name, path, dimension, cells, feature,
  // colour, opacity. The path stays empty because the geometry belongs to this very part.
  publications.push_back(ModelPublication{std::move(name), {}, dimension, std::move(cells), {}, {}, {}});
  return PublicationBuilder(m_pBuilder, m_Product, true, publications.size() - 1);
}

ModelBuilder::PublicationBuilder ModelBuilder::ProductBuilder::AssemblyPublication(std::string name, std::string path,
                                                                                  int dimension,
                                                                                  std::vector<int32_t> cells) {
  // Goes into the product's own list and does not create a part, so an assembly stays one. The
  // path is stored as given.
  std::vector<ModelPublication>& publications = Data().publications;
  publications.push_back(ModelPublication{std::move(name), std::move(path), dimension, std::move(cells), {}, {}, {}});
  return PublicationBuilder(m_pBuilder, m_Product, false, publications.size() - 1);
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Colour(int red, int green, int blue) {
  Part();
  Data().part->colour = ModelColour{red, green, blue};
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Opacity(int opacity) {
  Part();
  Data().part->opacity = opacity;
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::MainBody(std::string bodyId) {
  Part();
  Data().part->mainBody = std::move(bodyId);
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Attribute(std::string name, std::string value) {
  ModelProduct& product = Data();
  // The first added attribute would otherwise hide the default one, so the default is written out
  // before appending. For a product "Plate", adding one attribute gives two: PLM_ExternalID with
  // "Plate", then the new one.
  if (!product.attributes) product.attributes = EffectiveAttributes(product);
  product.attributes->push_back(ModelAttribute{std::move(name), std::move(value)});
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Attributes(std::vector<ModelAttribute> attributes) {
  // Replaces the whole list, the default included. An empty list means no attributes at all, and a
  // later Attribute call appends to it without bringing the default back.
  Data().attributes = std::move(attributes);
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Alias(std::string alias) {
  Data().alias = std::move(alias);
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Part() {
  // Creates the part only once, so repeated calls keep what it already holds. While the
  // representations are not given explicitly, having a part also gives the product one "KRNPart"
  // representation.
  if (!Data().part) Data().part = ModelPart{};
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Version(int version) {
  Part();
  Data().part->version = version;
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::NoFeature() {
  Part();
  Data().part->feature = false;
  return *this;
}

ModelBuilder::FeatureBuilder ModelBuilder::ProductBuilder::Feature(std::string id, std::string type) {
  Part();
  std::vector<ModelFeature>& features = Data().part->features;
  ModelFeature feature;
  feature.id = std::move(id);
  feature.type = std::move(type);
  features.push_back(std::move(feature));
  // The braces make a path with one element, the position among the part's top-level features,
  // from which Child builds longer ones.
  return FeatureBuilder(m_pBuilder, m_Product, {features.size() - 1});
}

ModelBuilder::ParameterBuilder ModelBuilder::ProductBuilder::PartParameter(std::string name, std::string type,
                                                                         double value) {
  Part();
  std::vector<ModelParameter>& parameters = Data().part->parameters;
  parameters.push_back(NewParameter(std::move(name), std::move(type), value));
  // The empty path is not used for this kind: the parameter lies directly in the part, and its
  // position is enough.
  return ParameterBuilder(m_pBuilder, ParameterBuilder::Where::Part, m_Product, {}, parameters.size() - 1);
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Relation(std::vector<std::string> inputs,
                                                                    std::vector<std::string> outputs, double scale,
                                                                    bool active) {
  Part();
  ModelRelation relation;
  // Parameters are referred to by name and not looked up here, so a relation may be described
  // before its parameters.
  relation.inputs = std::move(inputs);
  relation.outputs = std::move(outputs);
  relation.scale = scale;
  relation.active = active;
  Data().part->relations.push_back(std::move(relation));
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::RelationWithhold(std::string interfaceName) {
  Part();
  // Applies to the relation added last, so Relation must have been called before.
  Data().part->relations.back().withhold.push_back(std::move(interfaceName));
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::PartUpdate(std::string fault) {
  Part();
  Data().part->update = std::move(fault);
  return *this;
}

ModelBuilder::ParameterBuilder ModelBuilder::ProductBuilder::Literal(std::string name, std::string type, double value) {
  std::vector<ModelLiteral>& literals = Data().literals;
  ModelLiteral literal;
  // The parameter being set marks the literal as the product's own; Publish leaves it unset and
  // gives a relative name instead.
  literal.parameter = NewParameter(std::move(name), std::move(type), value);
  literals.push_back(std::move(literal));
  return ParameterBuilder(m_pBuilder, ParameterBuilder::Where::Literal, m_Product, {}, literals.size() - 1);
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Publish(std::string relativeName) {
  ModelLiteral literal;
  // Returns no parameter handle, since the parameter belongs to a part and is set up there.
  literal.published = std::move(relativeName);
  Data().literals.push_back(std::move(literal));
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::ProductUpdate(std::string fault) {
  Data().update = std::move(fault);
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::PartWithhold(std::string interfaceName) {
  Part();
  Data().part->withhold.push_back(std::move(interfaceName));
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Representations(const std::vector<std::string>& types) {
  std::vector<ModelRepresentation> representations;
  // The list becomes explicit and replaces the default, so an empty one leaves the product without
  // representations even if it has a part.
  for (const std::string& type : types) representations.push_back(ModelRepresentation{type, {}, {}});
  Data().representations = std::move(representations);
  return *this;
}

std::vector<ModelRepresentation>& ModelBuilder::ProductBuilder::ExplicitRepresentations() {
  ModelProduct& product = Data();
  // Writes the defaults out once so that single entries can be changed. From then on the list is
  // fixed: a part added later no longer brings its "KRNPart" entry. A product with a part and no
  // explicit list gets one entry, at position 0.
  if (!product.representations) product.representations = EffectiveRepresentations(product);
  return *product.representations;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::RepresentationWithhold(std::size_t position,
                                                                                 std::string interfaceName) {
  // A position beyond the list throws std::out_of_range, so a part or the representations must be
  // described first.
  ExplicitRepresentations().at(position).withhold.push_back(std::move(interfaceName));
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::RepresentationReferenceWithhold(std::size_t position,
                                                                                          std::string interfaceName) {
  ExplicitRepresentations().at(position).referenceWithhold.push_back(std::move(interfaceName));
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::PartRepresentationWithhold(std::string interfaceName) {
  // Must come before the representations are made explicit, or the default list would be fixed
  // without the part's entry.
  Part();
  for (ModelRepresentation& representation : ExplicitRepresentations()) {
    if (representation.type == "KRNPart") {
      representation.withhold.push_back(std::move(interfaceName));
      // Stops at the first "KRNPart", the one that carries the part's data; the name has also been
      // moved from and could not be used again. If an explicit list has no such type, nothing
      // changes.
      break;
    }
  }
  return *this;
}

ModelBuilder::ProductBuilder& ModelBuilder::ProductBuilder::Withhold(std::string interfaceName) {
  Data().withhold.push_back(std::move(interfaceName));
  return *this;
}

ModelBuilder::InstanceBuilder ModelBuilder::ProductBuilder::Instance(std::string id, std::string of) {
  std::vector<ModelInstance>& instances = Data().instances;
  ModelInstance instance;
  instance.id = std::move(id);
  // The product is named by id only, so it may be described after its instances.
  instance.of = std::move(of);
  instances.push_back(std::move(instance));
  return InstanceBuilder(m_pBuilder, m_Product, instances.size() - 1);
}

// ---------------------------------------------------------- occurrences

ModelOccurrence& ModelBuilder::OccurrenceBuilder::Data() { return m_pBuilder->m_Model.occurrences[m_Index].second; }

ModelBuilder::OccurrenceBuilder& ModelBuilder::OccurrenceBuilder::Alias(std::string alias) {
  Data().alias = std::move(alias);
  return *this;
}

ModelBuilder::OccurrenceBuilder& ModelBuilder::OccurrenceBuilder::Hidden(bool hidden) {
  // False is a stated value too: the occurrence is then shown whatever its instance says, unlike
  // one on which this was never called.
  Data().hidden = hidden;
  return *this;
}

ModelBuilder::OccurrenceBuilder& ModelBuilder::OccurrenceBuilder::Placement(const zephost::Placement& placement) {
  Data().placement = placement;
  return *this;
}

ModelBuilder::OccurrenceBuilder& ModelBuilder::OccurrenceBuilder::Withhold(std::string interfaceName) {
  Data().withhold.push_back(std::move(interfaceName));
  return *this;
}

// -------------------------------------------------------------- builder

ModelBuilder& ModelBuilder::Length(std::string name, std::string symbol) {
  m_Model.units.length = ModelUnit{std::move(name), std::move(symbol)};
  return *this;
}

ModelBuilder& ModelBuilder::Density(std::string name, std::string symbol) {
  m_Model.units.density = ModelUnit{std::move(name), std::move(symbol)};
  return *this;
}

ModelBuilder& ModelBuilder::Pressure(std::string name, std::string symbol) {
  m_Model.units.pressure = ModelUnit{std::move(name), std::move(symbol)};
  return *this;
}

ModelBuilder& ModelBuilder::Temperature(std::string name, std::string symbol) {
  m_Model.units.temperature = ModelUnit{std::move(name), std::move(symbol)};
  return *this;
}

ModelBuilder& ModelBuilder::Angle(std::string name, std::string symbol) {
  m_Model.units.angle = ModelUnit{std::move(name), std::move(symbol)};
  return *this;
}

// Leaves the angle unit as it is, so a model has none until Angle is called. Later calls to the
// single setters override these.
ModelBuilder& ModelBuilder::DefaultUnits() {
  Length("Millimeter", "mm");
  Density("Kilogram per cubic meter", "kg_m3");
  Pressure("Pascal", "Pa");
  return Temperature("Kelvin", "Kdeg");
}

ModelBuilder::ProductBuilder ModelBuilder::Product(const std::string& id) {
  // The size before the append is the position a new product will get; for a known id it is
  // ignored and the stored position is used. Asking for "A", "B", "A" gives 0, 1, 0, so the last
  // call continues the first product.
  auto [it, inserted] = m_Products.try_emplace(id, m_Model.products.size());
  if (inserted) {
    ModelProduct product;
    product.id = id;
    m_Model.products.push_back(std::move(product));
    // The first product becomes the root unless Root was called. The flag is needed besides the
    // empty test so that an empty id given to Root is kept.
    if (!m_RootSet && m_Model.root.empty()) m_Model.root = id;
  }
  return ProductBuilder(this, it->second);
}

ModelBuilder::OccurrenceBuilder ModelBuilder::Occurrence(const std::string& path) {
  // Asking for a known path again continues the same occurrence, and new ones are kept in the
  // order of their first call.
  auto [it, inserted] = m_Occurrences.try_emplace(path, m_Model.occurrences.size());
  if (inserted) m_Model.occurrences.emplace_back(path, ModelOccurrence{});
  return OccurrenceBuilder(this, it->second);
}

ModelBuilder& ModelBuilder::Root(std::string id) {
  m_Model.root = std::move(id);
  m_RootSet = true;
  return *this;
}

// The builder is not changed, so it can go on being extended and built again. Ids, references and
// paths are checked only at this point, with the origin naming the source in errors.
std::shared_ptr<Session> ModelBuilder::Build(const std::string& origin) const { return Session::Create(m_Model, origin); }

std::string ModelBuilder::Text() const { return WriteModelText(m_Model); }

zephost::Placement ModelBuilder::Translation(double x, double y, double z) {
  // The first nine numbers are the identity matrix, so only the last three, the translation, have
  // an effect.
  return {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z};
}

// Turns about the Z axis, counterclockwise for positive degrees, then moves by x, y, z.
zephost::Placement ModelBuilder::RotationZ(double degrees, double x, double y, double z) {
  // Exact values for the quarter turns, so that placements stay readable.
  double c = 0;
  double s = 0;
  double turns = degrees / 90.0;
  if (turns == std::floor(turns)) {
    static const double cosines[4] = {1, 0, -1, 0};
    static const double sines[4] = {0, 1, 0, -1};
    // The inner fmod keeps the sign of its argument, so adding 4 and reducing again brings the
    // index into 0 to 3. For -90 degrees, turns is -1, then 3, which gives cosine 0 and sine -1;
    // for 450 it is 5, then 1, the same as 90.
    int quarter = static_cast<int>(std::fmod(std::fmod(turns, 4.0) + 4.0, 4.0));
    c = cosines[quarter];
    s = sines[quarter];
  } else {
    double radians = degrees * std::numbers::pi / 180.0;
    c = std::cos(radians);
    s = std::sin(radians);
  }
  // The matrix goes column by column, so c, s, 0 is the image of X and -s, c, 0 that of Y. At 90
  // degrees X goes to Y and Y to minus X; listing it by rows would turn the other way.
  return {c, s, 0, -s, c, 0, 0, 0, 1, x, y, z};
}

}  // namespace zephost
