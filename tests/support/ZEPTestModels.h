// Shared helpers for tests that need a PLM session: the demo model built in
// C++, its file, and a scope that makes a session the host's current one.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KRNPLMProducts.h"
#include "ZEPHostSession.h"
#include "plm/ZEPModelBuilder.h"
#include "plm/ZEPSession.h"

namespace zeptest {

// The object viewed as interface I, holding its own reference; null when it
// does not answer I.
template <class I>
KRNVar<I> View(KRNBaseUnknown* object) {
  return KRNVar<I>::Adopt(KRNQueryInterface<I>(object));
}

// The message of the model error that `load` raises (a model text, file or
// builder refused), or "(accepted)" when it raises none.
template <class Load>
std::string Refusal(Load&& load) {
  try {
    load();
  } catch (const zephost::ModelError& error) {
    return error.what();
  }
  return "(accepted)";
}

// A built model saved as text and loaded back.
struct SavedAndLoaded {
  std::string text;
  std::shared_ptr<zephost::Session> loaded;
};

// Saves the builder's model and loads the text again, expecting the same
// model back and, saved once more, the same text.
inline SavedAndLoaded SaveAndLoad(const zephost::ModelBuilder& b) {
  SavedAndLoaded result;
  result.text = zephost::SaveModelText(*b.Build());
  result.loaded = zephost::LoadModelText(result.text, "saved.json");
  EXPECT_EQ(result.loaded->GetModel(), b.GetModel());
  EXPECT_EQ(zephost::SaveModelText(*result.loaded), result.text);
  return result;
}

// The children of an occurrence, in order.
inline std::vector<KRNIPLMNavOccurrence_var> Children(KRNBaseUnknown* occurrence) {
  KRNListPtr<KRNIPLMNavOccurrence> list;
  EXPECT_EQ(View<KRNIPLMNavOccurrence>(occurrence)->ListChildren(list), S_OK);
  std::vector<KRNIPLMNavOccurrence_var> out;
  for (KRNIPLMNavOccurrence* child : list) out.push_back(KRNIPLMNavOccurrence_var::Adopt(child));
  return out;
}

// The bundled demo model file.
inline std::string DemoModelPath() { return std::string(ZEPKIO_SOURCE_DIR) + "/examples/Bracket_Assy.json"; }

// The demo model's materials: Steel S235 (a rendering domain, then the
// simulation domain with density, elasticity with its failure stress and
// strain, isotropic plasticity with a power-law rate dependence,
// expansion, conductivity, and a ductile damage followed by its evolution)
// on Plate's product and on Pin's body; Aluminium 6061 (density,
// elasticity, conductivity, specific heat) on Leaf's part representation.
inline void DemoMaterials(zephost::ModelBuilder& b) {
  using zephost::MaterialTable;
  b.Product("Plate").Material("Steel");
  b.Product("Pin").Data().part->features.at(0).material = "Steel";
  b.Product("Leaf").PartMaterial("Aluminium");
  zephost::MaterialBuilder steel = b.Material("Steel").Alias("Steel S235");
  steel.Domain("Rendering");
  steel.Behaviour("ZEPMatDensity").Table("table", MaterialTable({{7850}}));
  steel.Behaviour("ZEPMatElasticity")
      .Code("elasticity", 1)
      .Code("moduli", 1)
      .Table("table", MaterialTable({{2.1e11, 0.3, 293.15}, {1.9e11, 0.3, 573.15}}, zephost::kTemperature));
  steel.Behaviour("ZEPMatFailStress").Table("table", MaterialTable({{3.6e8, 3.6e8, 2.1e8}}));
  steel.Behaviour("ZEPMatFailStrain").Table("table", MaterialTable({{0.26, 0.26, 0.2}}));
  steel.Behaviour("ZEPMatPlasticity")
      .Code("hardening", 1)
      .Table("table", MaterialTable({{2.35e8, 0, 0}, {3.6e8, 0.2, 0}, {3.9e8, 0.2, 100}}, zephost::kRate));
  steel.Behaviour("ZEPMatRateDependent").Code("rateType", 1).Table("table", MaterialTable({{40, 5}}));
  steel.Behaviour("ZEPMatExpansion").Real("zero", 293.15).Table("table", MaterialTable({{1.2e-5}}));
  steel.Behaviour("ZEPMatIsotropicConductivity").Table("table", MaterialTable({{50, 293.15}, {45, 573.15}}, zephost::kTemperature));
  steel.Behaviour("ZEPMatDuctileDamage").Table("table", MaterialTable({{0.3, 0.33, 0.001}}));
  steel.Behaviour("ZEPMatDuctDamageEvolution")
      .Code("degradation", 1)
      .Code("evolutionType", 1)
      .Code("softening", 1)
      .Table("table", MaterialTable({{0.05}}));
  zephost::MaterialBuilder aluminium = b.Material("Aluminium").Alias("Aluminium 6061");
  aluminium.Behaviour("ZEPMatDensity").Table("table", MaterialTable({{2700}}));
  aluminium.Behaviour("ZEPMatElasticity").Code("elasticity", 1).Code("moduli", 1).Table("table", MaterialTable({{6.9e10, 0.33}}));
  aluminium.Behaviour("ZEPMatIsotropicConductivity").Table("table", MaterialTable({{167}}));
  aluminium.Behaviour("ZEPMatSpecificHeat").Code("law", 2).Table("table", MaterialTable({{896}}));
}

// The demo model (examples/Bracket_Assy.json) as a builder, to change before
// building: root Bracket_Assy with Plate.1, Plate.2 (turned and moved) of
// part Plate (version 2) and Hinge.1 of Hinge_Assy, which holds Pin.1 of Pin
// and Leaf.1 of Leaf (that occurrence hidden). Each part has a body with a
// pad: Plate's PartBody holds Pad.1 and Pocket.1, Pin's Pad.1 is named
// "Shaft", Leaf's PartBody holds Pad.1 and Hole.1. The features carry
// geometry (face tags 1xx, 3xx, 4xx) and knowledgeware parameters, "KLD_"
// ones of the four exported types and others that are not exported; in
// Plate a relation drives KLD_PocketDepth from KLD_Thickness. The root
// publishes literals (one repeats Plate's KLD_Thickness), Hinge_Assy one of
// its own. Plate (light blue, opacity 200) publishes two faces of Pad.1
// with a colour of their own, an edge and a vertex; Pin (orange, no
// opacity) an edge; Leaf (no colour) a face of its hidden Hole.1 and an
// edge publication without cells. The root publishes two of Pin's faces two
// levels down (Hinge.1/Pin.1) and a face of Plate.2.
inline zephost::ModelBuilder DemoBuilder() {
  using zephost::ModelBuilder;
  ModelBuilder b;
  b.DefaultUnits().Angle("Degree", "deg");
  ModelBuilder::ProductBuilder root = b.Product("Bracket_Assy");
  root.Attributes({{"PLM_ExternalID", "Bracket_Assy"}, {"revision", "A"}});
  root.Instance("Plate.1", "Plate");
  root.Instance("Plate.2", "Plate").Placement(ModelBuilder::RotationZ(-90, 120, 0, 0));
  root.Instance("Hinge.1", "Hinge_Assy").Placement(ModelBuilder::Translation(60, 40, 5));
  root.Literal("Bracket_KLD_Gap", "LENGTH", 1.5).Min(0);
  root.Literal("KLD_BoltCount", "Integer", 4);
  root.Publish("Plate\\PartBody\\Pad.1\\KLD_Thickness");
  root.Literal("KLD_Locked", "Boolean").Boolean(true);
  root.Literal("Assembly_Note", "String").Text("bolted");

  ModelBuilder::ProductBuilder plate = b.Product("Plate").Version(2);
  ModelBuilder::FeatureBuilder plateBody = plate.Feature("PartBody", "Body").Result();
  ModelBuilder::FeatureBuilder plateFeature =
      plateBody.Child("Pad.1", "Pad").Geometry({101, 102, 103, 104, 105, 106}, {201, 202});
  plateFeature.Parameter("KLD_Thickness", "LENGTH", 10).Min(2).Max(50);
  plateFeature.Parameter("KLD_Width", "LENGTH", 80);
  plateFeature = plateBody.Child("Pocket.1", "Pocket").Geometry({104, 107, 108}, {203});
  plateFeature.Parameter("KLD_PocketDepth", "LENGTH", 5).Max(40);
  plateFeature.Parameter("KLD_Angle", "ANGLE", 30);
  plateFeature.Parameter("KLD_HoleCount", "Integer", 4);
  plateFeature.Parameter("KLD_Ratio", "Real", 2.5);
  plateFeature.Parameter("KLD_Through", "Boolean");
  plateFeature.Parameter("Depth_KLD_Offset", "LENGTH", 1);
  plateFeature.Parameter("PLT_Note", "String").Text("deburr");
  plate.Relation({"KLD_Thickness"}, {"KLD_PocketDepth"}, 0.5);
  plate.Colour(171, 205, 239).Opacity(200);
  plate.Publication("BoltFaces", 2, {105, 106}).Feature("Pad.1").Colour(255, 128, 0).Opacity(128);
  plate.Publication("PocketRim", 1, {203}).Feature("Pocket.1");
  plate.Publication("Corner", 0, {501});

  ModelBuilder::ProductBuilder hinge = b.Product("Hinge_Assy");
  hinge.Instance("Pin.1", "Pin").Placement({1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 12.5});
  hinge.Instance("Leaf.1", "Leaf");
  hinge.Literal("KLD_HingeAngle", "ANGLE", 90);
  root.AssemblyPublication("PinSurface", "Hinge.1/Pin.1", 2, {301, 302}).Feature("Pad.1").Colour(0, 128, 255);
  root.AssemblyPublication("PlateTop", "Plate.2", 2, {101});

  ModelBuilder::FeatureBuilder shaft = b.Product("Pin").Feature("PartBody", "Body").Result();
  shaft = shaft.Child("Pad.1", "Pad").Name("Shaft").Geometry({301, 302, 303}, {311, 312});
  shaft.Parameter("KLD_Diameter", "LENGTH", 8).Min(1);
  shaft.Parameter("KLD_Length", "LENGTH", 40);
  b.Product("Pin").Colour(255, 128, 0).MainBody("PartBody");
  b.Product("Pin").Publication("ShaftEnd", 1, {311}).Feature("Pad.1");

  ModelBuilder::ProductBuilder leaf = b.Product("Leaf");
  leaf.PartParameter("KLD_Grade", "Integer", 2);
  // The hole took face 404 out of the solid.
  ModelBuilder::FeatureBuilder leafBody = leaf.Feature("PartBody", "Body").ResultWithCells({401, 402, 403, 405});
  leafBody.Child("Pad.1", "Pad").Geometry({401, 402, 403, 404}).Parameter("KLD_LeafThickness", "LENGTH", 3);
  leafBody.Child("Hole.1", "Hole").Geometry({405}, {}, {}, 1).Hidden().Parameter("KLD_HoleDiameter", "LENGTH", 6);
  leaf.Publication("HoleWall", 2, {405}).Feature("Hole.1");
  leaf.Publication("Outline", 1, {}).Feature("Pad.1");
  DemoMaterials(b);
  b.Occurrence("Hinge.1/Pin.1").Alias("Hinge pin");
  b.Occurrence("Hinge.1/Leaf.1").Hidden();
  return b;
}

// Makes the session current for the scope's life; no session afterwards.
class CurrentSession {
 public:
  explicit CurrentSession(std::shared_ptr<zephost::Session> session) : m_Session(std::move(session)) {
    zephost::SetCurrentSession(m_Session);
  }
  ~CurrentSession() { zephost::SetCurrentSession(nullptr); }
  CurrentSession(const CurrentSession&) = delete;
  CurrentSession& operator=(const CurrentSession&) = delete;
  zephost::Session& operator*() const { return *m_Session; }
  zephost::Session* operator->() const { return m_Session.get(); }
  const std::shared_ptr<zephost::Session>& Get() const { return m_Session; }

 private:
  std::shared_ptr<zephost::Session> m_Session;
};

}  // namespace zeptest
