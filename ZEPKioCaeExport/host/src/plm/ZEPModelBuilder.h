// Builds a PLM session in a few lines, for tests: it fills a model
// description and runs it through the same construction as the model file
// loader.
//
//   zephost::ModelBuilder b;
//   b.DefaultUnits();
//   b.Product("Assy").Attribute("revision", "A");
//   b.Product("Assy").Instance("Plate.1", "Plate").Placement(zephost::ModelBuilder::Translation(10, 0, 0));
//   b.Product("Plate").Version(2).Feature("PartBody", "Body").Child("Pad.1", "Pad");
//   b.Occurrence("Plate.1").Hidden();
//   std::shared_ptr<zephost::Session> session = b.Build();
//
// The first product named is the root unless Root() names another.
#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plm/ZEPModel.h"
#include "material/ZEPMaterialBuilder.h"

namespace zephost {

class Session;

class KRN_EXPORT ModelBuilder {
 public:
  class InstanceBuilder {
   public:
    InstanceBuilder& Placement(const zephost::Placement& placement);
    InstanceBuilder& Hidden(bool hidden = true);
    InstanceBuilder& Alias(std::string alias);
    InstanceBuilder& Withhold(std::string interfaceName);
    ModelInstance& Data();

   private:
    friend class ModelBuilder;
    InstanceBuilder(ModelBuilder* builder, std::size_t product, std::size_t instance)
        : m_pBuilder(builder), m_Product(product), m_Instance(instance) {}
    ModelBuilder* m_pBuilder;
    std::size_t m_Product;
    std::size_t m_Instance;
  };

  // A parameter: of a feature, of the part feature, or a product's own
  // literal; found again by where it lives and its position.
  class ParameterBuilder {
   public:
    ParameterBuilder& Min(double min);
    ParameterBuilder& Max(double max);
    // The value of a "String" or "Boolean" parameter.
    ParameterBuilder& Text(std::string text);
    ParameterBuilder& Boolean(bool value);
    ParameterBuilder& Withhold(std::string interfaceName);
    ModelParameter& Data();

   private:
    friend class ModelBuilder;
    enum class Where { Feature, Part, Literal };
    ParameterBuilder(ModelBuilder* builder, Where where, std::size_t product, std::vector<std::size_t> path,
                     std::size_t index)
        : m_pBuilder(builder), m_Where(where), m_Product(product), m_Path(std::move(path)), m_Index(index) {}
    ModelBuilder* m_pBuilder;
    Where m_Where;
    std::size_t m_Product;
    std::vector<std::size_t> m_Path;  // the feature's, for Where::Feature
    std::size_t m_Index;
  };

  // A publication of a part or of an assembly, found again by its position.
  class PublicationBuilder {
   public:
    // The id of the feature that owns the geometry.
    PublicationBuilder& Feature(std::string featureId);
    PublicationBuilder& Colour(int red, int green, int blue);
    PublicationBuilder& Opacity(int opacity);
    ModelPublication& Data();

   private:
    friend class ModelBuilder;
    PublicationBuilder(ModelBuilder* builder, std::size_t product, bool ofPart, std::size_t index)
        : m_pBuilder(builder), m_Product(product), m_OfPart(ofPart), m_Index(index) {}
    ModelBuilder* m_pBuilder;
    std::size_t m_Product;
    bool m_OfPart;
    std::size_t m_Index;
  };

  // A feature of a part's tree, found again by its path of positions (the
  // lists it lives in may grow meanwhile).
  class FeatureBuilder {
   public:
    FeatureBuilder& Name(std::string name);
    FeatureBuilder& Withhold(std::string interfaceName);
    // The material applied to the feature (a body).
    FeatureBuilder& Material(std::string materialId);
    // Adds a child feature, in tree order.
    FeatureBuilder Child(std::string id, std::string type);
    // Adds a parameter below the feature (a number in the current unit of
    // its magnitude; Text/Boolean for the other types).
    ParameterBuilder Parameter(std::string name, std::string type, double value = 0);
    // Makes it a feature that produces geometry: its cells by tag and its
    // solid test.
    FeatureBuilder& Geometry(std::vector<int32_t> faces, std::vector<int32_t> edges = {},
                             std::vector<int32_t> vertices = {}, int32_t solid = 0);
    // Appends a 3D result of a body, holding the cells of the body's
    // features, or those given.
    FeatureBuilder& Result(std::string kind = "Solid", int32_t solid = 0);
    FeatureBuilder& ResultWithCells(std::vector<int32_t> faces, std::vector<int32_t> edges = {},
                                    std::vector<int32_t> vertices = {}, std::string kind = "Solid",
                                    int32_t solid = 0);
    // Appends an empty entry to a body's results.
    FeatureBuilder& NoResult();
    // A view the last result withholds.
    FeatureBuilder& ResultWithhold(std::string interfaceName);
    // Hides the feature: the publications it owns are not exported.
    FeatureBuilder& Hidden(bool hidden = true);
    ModelFeature& Data();

   private:
    friend class ModelBuilder;
    FeatureBuilder(ModelBuilder* builder, std::size_t product, std::vector<std::size_t> path)
        : m_pBuilder(builder), m_Product(product), m_Path(std::move(path)) {}
    ModelBuilder* m_pBuilder;
    std::size_t m_Product;
    std::vector<std::size_t> m_Path;
  };

  class ProductBuilder {
   public:
    // Appends a display attribute; the first call starts from the default
    // list [["PLM_ExternalID", id]].
    ProductBuilder& Attribute(std::string name, std::string value);
    // Replaces the display attributes.
    ProductBuilder& Attributes(std::vector<ModelAttribute> attributes);
    ProductBuilder& Alias(std::string alias);
    // Makes the product a part (version 1, with a part feature).
    ProductBuilder& Part();
    ProductBuilder& Version(int version);  // implies Part()
    ProductBuilder& NoFeature();           // implies Part()
    // Adds a feature below the part feature, in tree order (implies Part()).
    FeatureBuilder Feature(std::string id, std::string type);
    // A parameter of the part feature itself (implies Part()).
    ParameterBuilder PartParameter(std::string name, std::string type, double value = 0);
    // A relation of the part: each output becomes `scale` times the sum of
    // the inputs (implies Part()).
    ProductBuilder& Relation(std::vector<std::string> inputs, std::vector<std::string> outputs, double scale = 1,
                             bool active = true);
    // A view the last relation withholds.
    ProductBuilder& RelationWithhold(std::string interfaceName);
    // What the part's update does: "fails" or "raises" (implies Part()).
    ProductBuilder& PartUpdate(std::string fault);
    // A parameter the product publishes itself, in literal order.
    ParameterBuilder Literal(std::string name, std::string type, double value = 0);
    // A part's parameter the product publishes, by its relative name.
    ProductBuilder& Publish(std::string relativeName);
    // What the product's assembly update does: "fails" or "raises".
    ProductBuilder& ProductUpdate(std::string fault);
    // A view the objects of the chain to the part feature withhold: the
    // representation reference, its data, the part container, the part
    // feature (implies Part()).
    ProductBuilder& PartWithhold(std::string interfaceName);
    // Replaces the representation list by these types, in order.
    ProductBuilder& Representations(const std::vector<std::string>& types);
    // Views the representation instance / its reference at that position
    // (from 0, of the list given to Representations) withholds.
    ProductBuilder& RepresentationWithhold(std::size_t position, std::string interfaceName);
    ProductBuilder& RepresentationReferenceWithhold(std::size_t position, std::string interfaceName);
    // With no representation list given: one that the default part
    // representation withholds (the list becomes explicit).
    ProductBuilder& PartRepresentationWithhold(std::string interfaceName);
    ProductBuilder& Withhold(std::string interfaceName);
    // The material applied to the product, or to its part representation
    // (implies Part()).
    ProductBuilder& Material(std::string materialId);
    ProductBuilder& PartMaterial(std::string materialId);
    // A publication of the part, in publication order: cells of a dimension
    // (2 faces, 1 edges, 0 vertices) by their tags (implies Part()).
    PublicationBuilder Publication(std::string name, int dimension, std::vector<int32_t> cells);
    // A publication of the assembly: geometry of the part that the path of
    // instance ids ("Hinge.1/Pin.1") leads to.
    PublicationBuilder AssemblyPublication(std::string name, std::string path, int dimension,
                                           std::vector<int32_t> cells);
    // The part's colour and opacity, and the body they are read from
    // (implies Part()).
    ProductBuilder& Colour(int red, int green, int blue);
    ProductBuilder& Opacity(int opacity);
    ProductBuilder& MainBody(std::string bodyId);
    // Adds a child instance, in listing order.
    InstanceBuilder Instance(std::string id, std::string of);
    ModelProduct& Data();

   private:
    friend class ModelBuilder;
    ProductBuilder(ModelBuilder* builder, std::size_t product) : m_pBuilder(builder), m_Product(product) {}
    std::vector<ModelRepresentation>& ExplicitRepresentations();
    ModelBuilder* m_pBuilder;
    std::size_t m_Product;
  };

  class OccurrenceBuilder {
   public:
    OccurrenceBuilder& Alias(std::string alias);
    OccurrenceBuilder& Hidden(bool hidden = true);
    OccurrenceBuilder& Placement(const zephost::Placement& placement);
    OccurrenceBuilder& Withhold(std::string interfaceName);
    ModelOccurrence& Data();

   private:
    friend class ModelBuilder;
    OccurrenceBuilder(ModelBuilder* builder, std::size_t index) : m_pBuilder(builder), m_Index(index) {}
    ModelBuilder* m_pBuilder;
    std::size_t m_Index;
  };

  // Units; DefaultUnits gives those of the demo model (mm, kg_m3, Pa, Kdeg).
  ModelBuilder& Length(std::string name, std::string symbol);
  ModelBuilder& Density(std::string name, std::string symbol);
  ModelBuilder& Pressure(std::string name, std::string symbol);
  ModelBuilder& Temperature(std::string name, std::string symbol);
  ModelBuilder& Angle(std::string name, std::string symbol);
  ModelBuilder& DefaultUnits();

  // The product of that id, added (in order) when new.
  ProductBuilder Product(const std::string& id);
  // The override of the occurrence at that path of instance ids ("" is the
  // root occurrence), added when new.
  OccurrenceBuilder Occurrence(const std::string& path);
  ModelBuilder& Root(std::string id);
  // The material of that id, added (in order) when new (ZEPMaterialBuilder.h).
  MaterialBuilder Material(const std::string& id);

  Model& GetModel() { return m_Model; }
  const Model& GetModel() const { return m_Model; }
  // Throws ModelError "<origin>: <place>: <fault>" for a model the loader
  // would refuse.
  std::shared_ptr<Session> Build(const std::string& origin = "builder") const;
  // The model file text of the description.
  std::string Text() const;

  // Placements.
  static zephost::Placement Translation(double x, double y, double z);
  // A rotation about the Z axis by `degrees`, then moved by (x, y, z).
  static zephost::Placement RotationZ(double degrees, double x = 0, double y = 0, double z = 0);

 private:
  Model m_Model;
  bool m_RootSet = false;
  std::unordered_map<std::string, std::size_t> m_Products;
  std::unordered_map<std::string, std::size_t> m_Occurrences;
};

}  // namespace zephost
