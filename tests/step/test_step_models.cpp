// STEP files as models: structure, names, placements composed along the
// occurrence tree, colours, cells and materials of files OCCT makes here;
// and files that are no models.
#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BinTools.hxx>

#include <cmath>
#include <fstream>
#include <sstream>

#include "KRNPLMProducts.h"
#include "ZEPHostSession.h"
#include "ZEPStepTestFiles.h"
#include "ZEPTestModels.h"
#include "ZEPTestSupport.h"
#include "plm/ZEPSession.h"
#include "step/ZEPStepModel.h"
#include "step/ZEPStepShapes.h"

namespace {

using zephost::Model;
using zephost::ModelProduct;

using zeptest::Children;
using zeptest::View;

const ModelProduct& Product(const Model& model, const std::string& id) {
  for (const ModelProduct& product : model.products)
    if (product.id == id) return product;
  throw std::runtime_error("no product " + id);
}

std::vector<std::string> InstanceIds(const ModelProduct& product) {
  std::vector<std::string> ids;
  for (const auto& instance : product.instances) ids.push_back(instance.id + ">" + instance.of);
  return ids;
}

// The expected location of an occurrence: OCCT's own composition.
void ExpectPlacement(const KRNMathTransformation& actual, const gp_Trsf& expected, const std::string& what) {
  double c[12];
  actual.GetCoefficients(c, 12);
  for (int column = 1; column <= 3; ++column)
    for (int row = 1; row <= 3; ++row)
      EXPECT_NEAR(c[(column - 1) * 3 + row - 1], expected.Value(row, column), 1e-9) << what;
  EXPECT_NEAR(c[9], expected.TranslationPart().X(), 1e-9) << what;
  EXPECT_NEAR(c[10], expected.TranslationPart().Y(), 1e-9) << what;
  EXPECT_NEAR(c[11], expected.TranslationPart().Z(), 1e-9) << what;
}

class StepAssembly : public ::testing::Test {
 protected:
  // Gearbox: Bearing (twice, the second turned by 37 degrees about a
  // skew axis), a Block, and a Bearing_Assy of Block (turned by 30
  // degrees) and Shaft. Two distinct products are both named "Block".
  void SetUp() override {
    zeptest::StepDocument doc;
    TDF_Label block = doc.Box("Block", 10, 20, 30);
    doc.Colour(block, 171 / 255.0, 205 / 255.0, 239 / 255.0);
    TDF_Label shaft = doc.Cylinder("Shaft", 5, 40);
    doc.Colour(shaft, 0.5, 0.25, 1.0, false);
    doc.Material(shaft, "Steel", 7.85);
    TDF_Label otherBlock = doc.Box("Block", 1, 2, 3);
    m_Inner = zeptest::Rotation(1, 1, 0, 30, 1, 2, 3);
    TDF_Label bearing = doc.Assembly("Bearing_Assy");
    doc.Component(bearing, block, m_Inner, "Block.1");
    doc.Component(bearing, shaft, gp_Trsf(), "");
    m_Second = zeptest::Rotation(1, 2, 3, 37, 100, -20, 7.5);
    TDF_Label top = doc.Assembly("Gearbox");
    m_First = zeptest::Rotation(0, 0, 1, 0, 0, 0, -40);
    doc.Component(top, bearing, m_First, "Bearing");
    doc.Component(top, bearing, m_Second, "Bearing");
    doc.Component(top, otherBlock, zeptest::Rotation(0, 0, 1, 90, 0, 50, 0), "Lid/Cover");
    m_Path = m_Dir / "gearbox.step";
    doc.Write(m_Path);
  }

  zeptest::TempDir m_Dir;
  std::string m_Path;
  gp_Trsf m_Inner, m_First, m_Second;
};

TEST_F(StepAssembly, GivesProductsInstancesAndNames) {
  std::shared_ptr<zephost::Session> session = zephost::LoadModelFile(m_Path);
  const Model& model = session->GetModel();
  EXPECT_EQ(model.root, "Gearbox");
  ASSERT_TRUE(model.units.length);
  EXPECT_EQ(model.units.length->symbol, "mm");
  ASSERT_EQ(model.products.size(), 5u);
  EXPECT_EQ(InstanceIds(Product(model, "Gearbox")),
            (std::vector<std::string>{"Bearing>Bearing_Assy", "Bearing_2>Bearing_Assy", "Lid_Cover>Block_2"}));
  EXPECT_EQ(InstanceIds(Product(model, "Bearing_Assy")), (std::vector<std::string>{"Block.1>Block", "Shaft.1>Shaft"}));
  for (const char* part : {"Block", "Block_2", "Shaft"}) {
    const ModelProduct& product = Product(model, part);
    ASSERT_TRUE(product.part) << part;
    EXPECT_TRUE(product.instances.empty());
    EXPECT_EQ(product.part->geometry, std::filesystem::absolute(m_Path).lexically_normal().string());
    EXPECT_EQ(product.part->shape, part);
  }
  EXPECT_FALSE(Product(model, "Gearbox").part);
  // The display name is the file's name.
  EXPECT_EQ(View<KRNIAlias>(session->GetRoot())->GetAlias().Str(), "Gearbox");
}

TEST_F(StepAssembly, PlacementsComposeAsOcctsLocations) {
  std::shared_ptr<zephost::Session> session = zephost::LoadModelFile(m_Path);
  KRNIMovable_var root = View<KRNIMovable>(session->GetRoot());
  std::vector<KRNIPLMNavOccurrence_var> top = Children(session->GetRootOccurrence());
  ASSERT_EQ(top.size(), 3u);
  std::vector<KRNIPLMNavOccurrence_var> first = Children(top[0].Get());
  std::vector<KRNIPLMNavOccurrence_var> second = Children(top[1].Get());
  ASSERT_EQ(second.size(), 2u);
  ExpectPlacement(View<KRNIMovable>(second[0].Get())->GetPosition(root, 0, true), m_Second * m_Inner,
                  "Bearing_2/Block.1");
  ExpectPlacement(View<KRNIMovable>(first[0].Get())->GetPosition(root, 0, true), m_First * m_Inner, "Bearing/Block.1");
  ExpectPlacement(View<KRNIMovable>(second[1].Get())->GetPosition(root, 0, true), m_Second, "Bearing_2/Shaft.1");
  ExpectPlacement(View<KRNIMovable>(top[2].Get())->GetPosition(root, 0, true), zeptest::Rotation(0, 0, 1, 90, 0, 50, 0),
                  "Lid_Cover");
}

TEST_F(StepAssembly, PartsCarryCellsColoursAndMaterials) {
  Model model = zephost::ReadStepModel(m_Path);
  // A box: 6 faces, 12 edges, 8 vertices, one running number.
  const zephost::ModelPart& block = *Product(model, "Block").part;
  ASSERT_EQ(block.features.size(), 1u);
  EXPECT_EQ(block.features[0].type, "Body");
  ASSERT_EQ(block.features[0].results.size(), 1u);
  const zephost::ModelCells& cells = *block.features[0].results[0]->cells;
  EXPECT_EQ(cells.faces, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(cells.edges.size(), 12u);
  EXPECT_EQ(cells.edges.front(), 7);
  ASSERT_EQ(cells.vertices.size(), 8u);
  EXPECT_EQ(cells.vertices.back(), 26);
  // Surface colour, else the generic one; the file's values times 255.
  EXPECT_EQ(block.colour, (zephost::ModelColour{171, 205, 239}));
  EXPECT_EQ(Product(model, "Shaft").part->colour, (zephost::ModelColour{128, 64, 255}));
  EXPECT_FALSE(Product(model, "Block_2").part->colour);
  // The material and its density (kg/m3).
  ASSERT_EQ(model.materials.size(), 1u);
  EXPECT_EQ(model.materials[0].id, "Steel");
  EXPECT_EQ(Product(model, "Shaft").material, "Steel");
  const auto& behaviours = *model.materials[0].domains.at(0).behaviours;
  ASSERT_EQ(behaviours.size(), 1u);
  EXPECT_EQ(behaviours[0].type, "ZEPMatDensity");
  EXPECT_NEAR(std::get<zephost::ModelTable>(behaviours[0].fields[0].value).values.at(0), 7850, 1e-6);
  // The session builds, and the same file gives the same model every time.
  EXPECT_EQ(zephost::ReadStepModel(m_Path), model);
  EXPECT_NO_THROW(zephost::Session::Create(model, m_Path));
}

TEST(StepFiles, SinglePartAndLengthsInMillimetres) {
  zeptest::TempDir dir;
  {
    zeptest::StepDocument doc;
    doc.Cylinder("Pin", 4, 25);
    doc.Write(dir / "pin.txt");  // found by its content, not its name
  }
  Model single = zephost::LoadModelFile(dir / "pin.txt")->GetModel();
  ASSERT_EQ(single.products.size(), 1u);
  EXPECT_EQ(single.root, "Pin");
  ASSERT_TRUE(single.products[0].part);
  // A cylinder: lateral face and two discs; seam and two circles; two vertices.
  const zephost::ModelCells& cells = *single.products[0].part->features.at(0).results.at(0)->cells;
  EXPECT_EQ(cells.faces.size(), 3u);
  EXPECT_EQ(cells.edges.size(), 3u);
  EXPECT_EQ(cells.vertices.size(), 2u);

  // A file in metres still gives millimetres.
  {
    zeptest::StepDocument doc;
    TDF_Label box = doc.Box("Box", 1, 1, 1);
    TDF_Label top = doc.Assembly("Top");
    doc.Component(top, box, zeptest::Rotation(0, 0, 1, 0, 250, 0, 0), "Box.1");
    doc.Write(dir / "metres.stp", "M");
  }
  ASSERT_NE(zeptest::ReadFile(dir / "metres.stp").find("SI_UNIT($,.METRE.)"), std::string::npos);
  Model metres = zephost::ReadStepModel(dir / "metres.stp");
  EXPECT_NEAR(Product(metres, "Top").instances.at(0).placement[9], 250, 1e-9);
}

TEST(StepFiles, BadFilesAreRefusedNamingTheFile) {
  zeptest::TempDir dir;
  {
    zeptest::StepDocument doc;
    doc.Box("Box", 1, 2, 3);
    doc.Write(dir / "good.stp");
  }
  const std::string good = zeptest::ReadFile(dir / "good.stp");
  struct Case {
    const char* name;
    std::string text;
    const char* fault;
  };
  const std::string header = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
                             "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\n";
  const std::vector<Case> cases = {
      {"neither", "solid cube\n  facet normal 0 0 1\n", "neither a JSON model"},
      {"empty", "", "neither a JSON model"},
      {"truncated", good.substr(0, good.size() / 2), "not a STEP file OCCT can read"},
      {"corrupt", header + "DATA;\n#1=CARTESIAN_POINT('',(0.,0.,0.);\n#2=((((;\nENDSEC;\nEND-ISO-10303-21;\n",
       "not a STEP file OCCT can read"},
      {"no-data", header + "DATA;\nENDSEC;\nEND-ISO-10303-21;\n", "holds no shape"},
      {"edge-cycle", header + "DATA;\n#19=EDGE_LOOP('',(#20));\n#20=ORIENTED_EDGE('',*,*,#20,.F.);\nENDSEC;\nEND-ISO-10303-21;\n",
       "is its own edge"},
      {"wrong-reference", header + "DATA;\n#1=VERTEX_POINT('',#2);\n#2=DIRECTION('',(1.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n",
       "faulty entity in the file (#1: "},
      {"no-shape", header + "DATA;\n#1=CARTESIAN_POINT('',(0.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n",
       "holds no shape"},
  };
  // Files on which OCCT itself crashes or recurses without end (found by
  // fuzzing): read apart, they are refused like the others.
  std::vector<Case> all = cases;
  for (const char* finding : {"finding-null-pcurve", "finding-curve-cycle"})
    all.push_back(Case{finding, zeptest::ReadFile(std::string(ZEPKIO_SOURCE_DIR) + "/tests/fuzz/fuzz_step_file/" + finding + ".stp"),
                       ": "});
  for (const Case& c : all) {
    const std::string path = dir / (std::string(c.name) + ".stp");
    zeptest::WriteFile(path, c.text);
    const std::string message = zeptest::Refusal([&] { zephost::LoadModelFile(path); });
    EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << c.name << ": " << message;
    EXPECT_NE(message.find(c.fault), std::string::npos) << c.name << ": " << message;
  }
}

TEST(StepFiles, JsonPartNamesItsGeometryFile) {
  zeptest::TempDir dir;
  std::filesystem::create_directories(dir.Path() / "parts");
  {
    zeptest::StepDocument doc;
    doc.Box("Plate", 80, 60, 10);
    doc.Write(dir / "parts/plate.stp");
  }
  zeptest::WriteFile(dir / "m.json",
                     R"({"format": 1, "root": "A", "products": [
                       {"id": "A", "instances": [{"id": "P.1", "of": "P"}]},
                       {"id": "P", "part": {"geometry": "parts/plate.stp"}},
                       {"id": "Q", "part": {"geometry": "parts/plate.stp", "features": [{"id": "B", "type": "Body"}]}},
                       {"id": "R", "part": {"geometry": "parts/plate.stp", "shape": "Plate"}}]})");
  std::shared_ptr<zephost::Session> session = zephost::LoadModelFile(dir / "m.json");
  const Model& model = session->GetModel();
  EXPECT_EQ(model.products[1].part->geometry, (dir.Path() / "parts/plate.stp").string());
  EXPECT_EQ(model.products[1].part->features.at(0).results.at(0)->cells->faces.size(), 6u);
  // A product of the file by its id: here the file's one part.
  EXPECT_EQ(model.products[3].part->features, model.products[1].part->features);
  // A part with a feature tree of its own keeps it.
  EXPECT_EQ(model.products[2].part->features.at(0).results.size(), 0u);
  // A saved model loads back to the same one.
  zephost::SaveModelFile(*session, dir / "saved.json");
  EXPECT_EQ(zephost::LoadModelFile(dir / "saved.json")->GetModel(), model);

  for (const auto& [part, fault] : std::vector<std::pair<std::string, std::string>>{
           {R"({"geometry": "parts/none.stp"})", "none.stp: cannot open the file"},
           {R"({"geometry": "parts/plate.stp", "shape": "Lid"})", "plate.stp: the file has no part \"Lid\""}}) {
    zeptest::WriteFile(dir / "bad.json", R"({"format": 1, "root": "P", "products": [{"id": "P", "part": )" + part + "}]}");
    const std::string message = zeptest::Refusal([&] { zephost::LoadModelFile(dir / "bad.json"); });
    EXPECT_NE(message.find("bad.json: products[0].part.geometry: "), std::string::npos) << part << ": " << message;
    EXPECT_NE(message.find(fault), std::string::npos) << part << ": " << message;
  }
}

// A shape cache as its format gives it, with a sound hash: the file at
// `path` with content `file`, and the shapes (id, OCCT's binary form).
std::string CacheOf(const std::string& path, const std::string& file,
                    const std::vector<std::pair<std::string, std::string>>& shapes) {
  auto text = [](const std::string& t) { return std::to_string(t.size()) + ":" + t; };
  std::string entries = text(path) + std::to_string(file.size()) + "\n" + std::to_string(zephost::ShapeCacheHash(file)) + "\n0\n" +
                        std::to_string(shapes.size()) + "\n";
  for (const auto& [id, bytes] : shapes) entries += text(id) + text(bytes);
  return "ZEPSHAPES 2\n" + std::to_string(zephost::ShapeCacheHash(entries)) + "\n" + entries;
}

// OCCT's binary form of a vertex inside `depth` compounds, each in the next:
// bytes any walk over the shape (its release too) recurses through.
std::string NestedCompounds(int depth) {
  std::ostringstream out(std::ios::binary);
  BinTools::Write(BRepBuilderAPI_MakeVertex(gp_Pnt(1, 2, 3)).Shape(), out);
  std::string vertex = out.str();
  const std::string count = "TShapes 1\n";
  const size_t at = vertex.find(count);
  EXPECT_NE(at, std::string::npos);
  std::string bytes = vertex.substr(0, at) + "TShapes " + std::to_string(depth + 1) + "\n";
  // The vertex's record, then each compound's: its type and flags, and its
  // one sub-shape (orientation, index, location; indices count from the
  // last record), then the root (index 1, no location).
  bytes += vertex.substr(at + count.size(), vertex.size() - at - count.size() - 9);
  auto integer = [](int32_t value) {
    std::string four(4, '\0');
    for (int i = 0; i < 4; ++i) four[i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
    return four;
  };
  for (int record = 2; record <= depth + 1; ++record)
    bytes += std::string("\0\0\1\0\0\0\0\0\0", 9) + integer(depth + 1 - record + 2) + integer(0) + "*";
  return bytes + std::string(1, '\0') + integer(1) + integer(0);
}

// The shapes the host hands to the conversion program: used while the
// file is the one they were read from, the file read otherwise.
TEST(StepFiles, ShapeCacheServesOnlyAnUnchangedFile) {
  zeptest::TempDir dir;
  const std::string path = dir / "fixture.stp";
  auto write = [&](bool boxPlate) {
    zeptest::StepDocument doc;
    TDF_Label plate = boxPlate ? doc.Box("Plate", 80, 60, 10) : doc.Cylinder("Plate", 30, 10);
    TDF_Label pin = doc.Cylinder("Pin", 4, 30);
    TDF_Label top = doc.Assembly("Top");
    doc.Component(top, plate, gp_Trsf(), "Plate.1");
    doc.Component(top, pin, zeptest::Rotation(1, 0, 0, 33, 10, 10, 10), "Pin.1");
    doc.Write(path);
  };
  write(true);
  const std::string original = zeptest::ReadFile(path);
  const std::shared_ptr<zephost::Session> session = zephost::LoadModelFile(path);
  const Model& model = session->GetModel();
  const std::string cache = zephost::ShapeCacheText(model);
  ASSERT_FALSE(cache.empty());
  const zephost::ModelPart& plate = *Product(model, "Plate").part;
  // The part file the conversion writes, without its time of writing.
  auto partFile = [](const TopoDS_Shape& shape) {
    std::string text = zephost::WriteStepPartText(shape, "Plate", std::nullopt);
    const size_t line = text.find("FILE_NAME(");
    return text.erase(line, text.find(';', line) - line);
  };
  const std::string read = partFile(zephost::ReadStepShapes(path).at("Plate"));
  std::string damaged = cache;
  damaged[damaged.size() - 100] ^= 0x10;  // in the last shape's bytes
  // Crafted caches, sound in form and hash and naming the file as it is.
  const std::string box = [&] {
    std::ostringstream out(std::ios::binary);
    BinTools::Write(zephost::ReadStepShapes(path).at("Plate"), out);
    return out.str();
  }();
  const std::string nested = CacheOf(path, original, {{"Plate", NestedCompounds(100000)}});

  struct Case {
    const char* name;
    std::string cache;
    bool boxPlate;  // the file's plate when the shape is asked for
    bool used;      // the cache serves it
  };
  for (const Case& c : std::vector<Case>{{"unchanged", cache, true, true},
                                         {"file-changed", cache, false, false},
                                         {"truncated-cache", cache.substr(0, cache.size() / 2), true, false},
                                         {"damaged-cache", damaged, true, false},
                                         {"not-a-cache", "ZEPSHAPES 2\n12:", true, false},
                                         {"crafted-nesting", nested, true, false},
                                         {"crafted-bytes", CacheOf(path, original, {{"Plate", box.substr(0, 200)}}), true, false},
                                         {"crafted-twice", CacheOf(path, original, {{"Plate", box}, {"Plate", box}}), true, false},
                                         {"no-cache", "", true, false}}) {
    if (c.boxPlate)
      zeptest::WriteFile(path, original);
    else
      write(false);
    zephost::GeometryFiles shapes;
    shapes.UseCache(c.cache);
    const TopoDS_Shape& shape = shapes.ShapeOf(plate);
    EXPECT_EQ(zephost::CountShapeCells(shape).faces, c.boxPlate ? 6 : 3) << c.name;
    EXPECT_EQ(shapes.FromCache(path), c.used) << c.name;
    if (c.boxPlate) {
      EXPECT_EQ(partFile(shape), read) << c.name;
    }
  }
  // A model that names no file read here gives no cache.
  Model other = model;
  for (zephost::ModelProduct& product : other.products)
    if (product.part) product.part->geometry = dir / "elsewhere.stp";
  EXPECT_EQ(zephost::ShapeCacheText(other), "");
}

// The shapes read with a session, from a STEP file or for a JSON model's
// geometry, go to the conversion program as long as the session lives, and
// are let go with it; the session is read from the text the loader read.
TEST(StepFiles, SessionsHandTheirShapesOverWhileTheyLive) {
  zeptest::TempDir dir;
  const std::string step = dir / "plate.stp";
  {
    zeptest::StepDocument doc;
    TDF_Label plate = doc.Box("Plate", 80, 60, 10);
    TDF_Label top = doc.Assembly("Top");
    doc.Component(top, plate, gp_Trsf(), "Plate.1");
    doc.Write(step);
  }
  const std::string json = dir / "m.json";
  zeptest::WriteFile(json, R"({"format": 1, "root": "A", "products": [
                       {"id": "A", "instances": [{"id": "P.1", "of": "P"}, {"id": "W.1", "of": "W"}]},
                       {"id": "P", "part": {"geometry": "plate.stp", "shape": "Plate"}},
                       {"id": "W", "part": {"geometry": "plate.stp"}}]})");
  const size_t before = zephost::HeldShapeBytes();
  for (const std::string& file : {step, json}) {
    std::shared_ptr<zephost::Session> first = zephost::LoadModelFile(file);
    std::shared_ptr<zephost::Session> second = zephost::LoadModelFile(file);
    EXPECT_GT(zephost::HeldShapeBytes(), before) << file;
    first.reset();
    zephost::GeometryFiles shapes;
    shapes.UseCache(zephost::ShapeCacheText(second->GetModel()));
    int parts = 0;
    for (const ModelProduct& product : second->GetModel().products) {
      if (!product.part) continue;
      ++parts;
      EXPECT_EQ(zephost::CountShapeCells(shapes.ShapeOf(*product.part)).faces, 6) << file << " " << product.id;
    }
    EXPECT_EQ(parts, file == step ? 1 : 2) << file;
    EXPECT_TRUE(shapes.FromCache(step)) << file;
    second.reset();
    EXPECT_EQ(zephost::HeldShapeBytes(), before) << file;
  }
  // The text given is the file's content: the file is not read again.
  zeptest::StepDocument other;
  other.Cylinder("Disc", 30, 5);
  const std::string disc = dir / "disc.stp";
  other.Write(disc);
  std::shared_ptr<zephost::Session> session = zephost::LoadStepSession(step, zeptest::ReadFile(disc));
  EXPECT_EQ(session->GetModel().products.at(0).id, "Disc");
}

}  // namespace
