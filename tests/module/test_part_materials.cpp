// Materials in whole exports: where a part's materials are looked up, the
// simulation domain search, one "Material" per name and part, and the
// "Materials" section they go to.
#include <gtest/gtest.h>

#include <functional>

#include "ZEPExportFixture.h"
#include "ZEPKioEafWriter.h"

namespace {

using zephost::MaterialTable;
using zephost::ModelBuilder;
using zeptest::ExportTest;

// A material with one density behaviour, its value telling materials apart.
void Dense(ModelBuilder& b, const std::string& id, double density, const std::string& alias = "") {
  zephost::MaterialBuilder material = b.Material(id);
  if (!alias.empty()) material.Alias(alias);
  material.Behaviour("ZEPMatDensity").Table("table", MaterialTable({{density}}));
}

// The material of the product's first feature, its body.
void BodyMaterial(ModelBuilder& b, const std::string& product, const std::string& id) {
  b.Product(product).Data().part->features.at(0).material = id;
}

// Root A holding P.1 of part P, whose body holds Pad.1.
ModelBuilder OnePart() {
  ModelBuilder b;
  b.DefaultUnits();
  b.Product("A").Instance("P.1", "P");
  b.Product("P").Feature("Body.1", "Body").Child("Pad.1", "Pad");
  return b;
}

// OnePart with material A (density 1) on the product, C (3) on the part
// representation and B (2) on the body.
ModelBuilder OnePartWithThreeMaterials() {
  ModelBuilder b = OnePart();
  Dense(b, "A", 1);
  Dense(b, "B", 2);
  Dense(b, "C", 3);
  b.Product("P").Material("A").PartMaterial("C");
  BodyMaterial(b, "P", "B");
  return b;
}

class MaterialExport : public ExportTest {
 protected:
  // Exports with materials on; the "Material" elements' names.
  std::string Materials(const ModelBuilder& b) {
    Open(b);
    Info().SetMaterialExport(true);
    EXPECT_TRUE(Export());
    return Values(Select("/AssemblyPackage/Materials/Material"), "Name");
  }
  std::string Densities() { return Values(Select("//Material/MaterialProperty"), "table"); }
};

TEST_F(MaterialExport, OffMeansNoMaterialsSection) {
  ModelBuilder b = OnePart();
  Dense(b, "Steel", 7850);
  b.Product("P").Material("Steel");
  Open(b);
  Info().SetMaterialExport(false);
  ASSERT_TRUE(Export());
  EXPECT_TRUE(Select("//Materials").empty());
  EXPECT_TRUE(Select("//Material").empty());
}

TEST_F(MaterialExport, GoToTheMaterialsSectionNotThePart) {
  ModelBuilder b = OnePart();
  Dense(b, "Steel", 7850, "Steel S235");
  b.Product("P").Material("Steel");
  EXPECT_EQ(Materials(b), "Steel S235");
  pugi::xml_node material = Select("//Material").first().node();
  EXPECT_EQ(AttributeNames(material), "Name");
  EXPECT_EQ(AttributeNames(material.first_child()), "matPropType numColumn table");
  EXPECT_STREQ(material.first_child().attribute("table").value(), "7850 ");
  EXPECT_TRUE(Select("//Part//Material").empty());
  EXPECT_EQ(std::string(Select("//Part").first().node().last_child().name()), "GeometryFile");
  // The frame's order: units, assemblies, parts, materials, occurrences.
  std::string sections;
  for (pugi::xml_node child : EafRoot().children()) sections += std::string(child.name()) + " ";
  EXPECT_EQ(sections, "Units Assemblies Parts Materials OccTree ");
}

TEST_F(MaterialExport, ProductThenRepresentationThenBody) {
  ModelBuilder b = OnePartWithThreeMaterials();
  EXPECT_EQ(Materials(b), "A C B");
  EXPECT_EQ(Densities(), "1  3  2 ");
}

TEST_F(MaterialExport, OneNamePerPartOncePerPart) {
  ModelBuilder b = OnePart();
  Dense(b, "Steel", 7850);
  Dense(b, "Other", 1, "Steel");  // another material of the same name
  b.Product("P").Material("Steel").PartMaterial("Steel");
  BodyMaterial(b, "P", "Other");
  b.Product("A").Instance("P.2", "P").Placement(ModelBuilder::Translation(5, 0, 0));
  b.Product("A").Instance("Q.1", "Q");
  b.Product("Q").Material("Steel").Feature("Body.1", "Body").Child("Pad.1", "Pad");
  // P written at its first meeting, Q, then P again as a repeated part:
  // each part writer writes the name once.
  EXPECT_EQ(Materials(b), "Steel Steel Steel");
  EXPECT_EQ(Densities(), "7850  7850  7850 ");
}

TEST_F(MaterialExport, MaterialWithoutBehavioursIsLeftOutAndTakesNoName) {
  ModelBuilder b = OnePart();
  b.Material("Bare").Alias("Steel").Simulation();
  Dense(b, "Steel", 7850);
  Dense(b, "Cast", 7200);
  b.Product("P").Material("Bare").PartMaterial("Steel");
  BodyMaterial(b, "P", "Cast");
  // A second instance of P gets copies of what the first wrote.
  b.Product("A").Instance("P.2", "P");
  EXPECT_EQ(Materials(b), "Steel Cast Steel Cast");
  EXPECT_EQ(Densities(), "7850  7200  7850  7200 ");
}

TEST_F(MaterialExport, DomainSearchGoesOnPastDomainsThatCannotAnswer) {
  struct Case {
    const char* name;
    std::function<void(zephost::MaterialBuilder&)> domainsBefore;
  } cases[] = {
      {"SimulationFirst", [](zephost::MaterialBuilder&) {}},
      {"OtherExtensionFirst", [](zephost::MaterialBuilder& m) { m.Domain("Rendering"); }},
      {"NoExtensionFirst", [](zephost::MaterialBuilder& m) { m.Domain("Drafting").NoExtension(); }},
      {"NoMaterialDomainFirst", [](zephost::MaterialBuilder& m) { m.Domain("Drafting").Withhold("KRNIMaterialDomain"); }},
      {"SeveralFirst",
       [](zephost::MaterialBuilder& m) {
         m.Domain("Drafting").NoExtension();
         m.Domain("Sketch").Withhold("KRNIMaterialDomain");
         m.Domain("Rendering");
       }},
      {"SimulationViewWithheldFirst",
       [](zephost::MaterialBuilder& m) {
         m.Simulation("Old").Withhold("ZEPIMatMaterialDomain").Behaviour("ZEPMatDensity").Table("table", MaterialTable({{1}}));
       }},
  };
  for (const Case& c : cases) {
    ModelBuilder b = OnePart();
    zephost::MaterialBuilder material = b.Material("M");
    c.domainsBefore(material);
    material.Simulation().Behaviour("ZEPMatDensity").Table("table", MaterialTable({{7850}}));
    b.Product("P").Material("M");
    EXPECT_EQ(Materials(b), "M") << c.name;
    EXPECT_EQ(Densities(), "7850 ") << c.name;
  }
}

TEST_F(MaterialExport, LookupsSkippedWhereAViewIsMissing) {
  struct Case {
    const char* name;
    std::function<void(ModelBuilder&)> change;
    const char* written;
  } cases[] = {
      {"AllThree", [](ModelBuilder&) {}, "A C B"},
      {"ProductNoSupport", [](ModelBuilder& b) { b.Product("P").Withhold("KRNIMatNewMaterialSupport"); }, "C B"},
      {"ProductNoComponent", [](ModelBuilder& b) { b.Product("P").Withhold("KRNIPLMComponent"); }, "C B"},
      {"RepresentationNoSupport",
       [](ModelBuilder& b) { b.Product("P").PartRepresentationWithhold("KRNIMatNewMaterialSupport"); }, "A B"},
      // The body's context is the representation too.
      {"RepresentationNoComponent", [](ModelBuilder& b) { b.Product("P").PartRepresentationWithhold("KRNIPLMComponent"); },
       "A"},
      {"BodyNoSupport",
       [](ModelBuilder& b) { b.Product("P").Data().part->features[0].withhold.push_back("KRNIMatNewMaterialSupport"); },
       "A C"},
      {"PadWithoutBody",
       [](ModelBuilder& b) { b.Product("P").Data().part->features[0].children[0].type = "Pocket"; }, "A C"},
      {"MaterialWithoutAlias", [](ModelBuilder& b) { b.Material("C").Withhold("KRNIAlias"); }, "A B"},
      {"MaterialNoReference", [](ModelBuilder& b) { b.Material("A").Withhold("KRNIMaterialReference"); }, "C B"},
  };
  for (const Case& c : cases) {
    ModelBuilder b = OnePartWithThreeMaterials();
    c.change(b);
    EXPECT_EQ(Materials(b), c.written) << c.name;
  }
}

TEST_F(MaterialExport, PadOutsideABodyOnlySkipsTheBody) {
  ModelBuilder b;
  b.DefaultUnits();
  b.Product("A").Instance("P.1", "P");
  b.Product("P").Material("A").Feature("Pad.1", "Pad");
  b.Product("P").Feature("Body.1", "Body").Material("B").Child("Pad.2", "Pad");
  Dense(b, "A", 1);
  Dense(b, "B", 2);
  // The first pad hangs on the part feature, no material support.
  EXPECT_EQ(Materials(b), "A");
}

TEST_F(MaterialExport, SinglePartExportWritesIntoItsPackage) {
  ModelBuilder b;
  b.DefaultUnits();
  b.Product("P").Feature("Body.1", "Body").Material("Steel").Child("Pad.1", "Pad");
  Dense(b, "Steel", 7850);
  Open(b);
  Info().SetMaterialExport(true);
  ASSERT_TRUE(Export());
  EXPECT_EQ(Values(Select("/PartPackage/Materials/Material"), "Name"), "Steel");
  EXPECT_TRUE(Select("/PartPackage/Part/Material").empty());
}

TEST_F(MaterialExport, NoComponentFindsNothingAndReleasesNothing) {
  ModelBuilder b = OnePart();
  Dense(b, "Steel", 7850);
  b.Product("P").Material("Steel");
  Open(b);
  KRNIPrdObject_var product = Product("P");
  KRNIMatNewMaterialSupport_var support(product);
  KRNIPLMComponent_var component(product);
  ASSERT_TRUE(support && component);
  ZEPKioPartWriter writer(nullptr);
  KRNIMaterialReference* material = nullptr;
  ASSERT_EQ(writer.FindAppliedMaterial(component, support, material), S_OK);
  ASSERT_NE(material, nullptr);
  material->Release();
  // Without a component no object in context is made, so none is released.
  KRNIPLMComponent_var none;
  material = reinterpret_cast<KRNIMaterialReference*>(1);
  EXPECT_TRUE(FAILED(writer.FindAppliedMaterial(none, support, material)));
  EXPECT_EQ(material, nullptr);
}

}  // namespace
