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

  // A feature of a part's tree, found again by its path of positions (the
  // lists it lives in may grow meanwhile).
  class FeatureBuilder {
   public:
    FeatureBuilder& Name(std::string name);
    FeatureBuilder& Withhold(std::string interfaceName);
    // Adds a child feature, in tree order.
    FeatureBuilder Child(std::string id, std::string type);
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
