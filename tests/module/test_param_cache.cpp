// The parameter file of parts met more than once: each instance, at any
// depth and below any sub-assembly, gets the same block as the first, and
// nothing of one export's blocks carries over into the next.
#include <gtest/gtest.h>

#include "KRNFeatures.h"
#include "KRNKnowledge.h"
#include "KRNSystem.h"
#include "ZEPExportFixture.h"
#include "ZEPKioExportUtils.h"

namespace {

using zephost::ModelBuilder;
using zeptest::ExportTest;

// Root A holds P twice, sub-assembly S twice and T once; S holds P, the part
// E without parameters and the part Q whose parameters lack the prefix; T
// holds P and S again. P's length drives a parameter of another feature
// whose faces overlap its own; two parameters share one feature; the
// part-level parameter comes first.
ModelBuilder SharedParts() {
  ModelBuilder b;
  b.DefaultUnits().Angle("Degree", "deg");
  b.Product("A").Instance("P.1", "P");
  b.Product("A").Instance("S.1", "S");
  b.Product("A").Instance("E.1", "E");
  b.Product("A").Instance("T.1", "T");
  b.Product("A").Instance("P.2", "P").Placement(ModelBuilder::Translation(5, 0, 0));
  b.Product("A").Instance("S.2", "S");
  b.Product("S").Instance("P.1", "P");
  b.Product("S").Instance("E.1", "E");
  b.Product("S").Instance("Q.1", "Q");
  b.Product("T").Instance("P.1", "P");
  b.Product("T").Instance("S.1", "S");
  ModelBuilder::FeatureBuilder pad = b.Product("P").Feature("Pad.1", "Pad").Geometry({1, 2, 3}, {11}, {21});
  pad.Parameter("KLD_Length", "LENGTH", 20);
  pad.Parameter("KLD_Count", "Integer", 4);
  pad.Parameter("Note", "Real", 1);
  b.Product("P").Feature("Pocket.1", "Pocket").Geometry({3, 4}).Parameter("KLD_Angle", "ANGLE", 30);
  b.Product("P").PartParameter("KLD_Ratio", "Real", 2.5);
  b.Product("P").Relation({"KLD_Length"}, {"KLD_Angle"});
  b.Product("E").Part();
  b.Product("Q").PartParameter("Other", "Integer", 1);
  // Written at part level already, so not again at the root.
  b.Product("A").Publish("P\\Pad.1\\KLD_Length");
  b.Product("A").Literal("KLD_Gap", "LENGTH", 1.5);
  return b;
}

// The parameter file with the output folder replaced by OUT.
std::string ParamText(const std::string& path, const std::string& out) {
  std::string text = zeptest::ReadFile(path);
  for (size_t at = text.find(out); at != std::string::npos; at = text.find(out, at))
    text.replace(at, out.size(), "OUT");
  return text;
}

std::string PartBlock(const char* name, const char* file) {
  return std::string("  <Part Name=\"") + name + "\" Uid=\"" + name + "\" File=\"OUT/" + file + "\"";
}

std::string SharedPBlock() {
  return PartBlock("P", "P.KRNPart") +
         ">\n"
         "    <Parameter Modified=\"False\" Name=\"KLD_Ratio\" Scope=\"Feature\" Type=\"Real\" Value=\"2.5\" "
         "Unit=\"\" FeatureID=\"\" />\n"
         "    <Parameter Modified=\"False\" Name=\"KLD_Length\" Scope=\"Feature\" Type=\"LENGTH\" Value=\"20\" "
         "Unit=\"mm\" FeatureID=\"1 2 3 11 21 4\" />\n"
         "    <Parameter Modified=\"False\" Name=\"KLD_Count\" Scope=\"Feature\" Type=\"Integer\" Value=\"4\" "
         "Unit=\"\" FeatureID=\"1 2 3 11 21\" />\n"
         "    <Parameter Modified=\"False\" Name=\"KLD_Angle\" Scope=\"Feature\" Type=\"ANGLE\" Value=\"30\" "
         "Unit=\"deg\" FeatureID=\"3 4\" />\n"
         "  </Part>\n";
}

TEST_F(ExportTest, EveryInstanceOfAPartGetsTheBlockOfItsFirst) {
  Open(SharedParts());
  ASSERT_TRUE(Export());
  const std::string p = SharedPBlock();
  const std::string q = PartBlock("Q", "Q.KRNPart") + " />\n";
  // Walk order: P, S (P Q), T (P, S (P Q)), P, S (P Q); E never has a block.
  const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parts>\n" + p + p + q + p + p + q + p +
                               p + q + PartBlock("A", "A.KRNProduct") +
                               ">\n"
                               "    <Parameter Modified=\"False\" Name=\"KLD_Gap\" Scope=\"Feature\" Type=\"LENGTH\" "
                               "Value=\"1.5\" Unit=\"mm\" FeatureID=\"\" />\n"
                               "  </Part>\n"
                               "</Parts>\n";
  EXPECT_EQ(ParamText(m_Out + "/out.par_kld", m_Out), expected);
}

TEST_F(ExportTest, ASecondExportOfTheSameDriverReadsThePartsAgain) {
  // The parameter file alone, and after the EAF (which reads its blocks).
  for (const char* eaf : {"", "a.eaf"}) {
    SCOPED_TRACE(*eaf ? "after the EAF" : "alone");
    Open(SharedParts());
    KRNIPrdObject_var root = Root();
    ZEPKioExportToCAE driver;
    ASSERT_TRUE(driver.ExportToCAE(root, "", m_Out.c_str(), eaf, "a.par_kld", true, true));
    const std::string first = ParamText(m_Out + "/a.par_kld", m_Out);

    // A new value for P's length: every instance shows it in the next file.
    KRNIPrdObject_var part = Product("P");
    KRNIDescendants_var descendants(ZEPKioExportUtils::GetPart(part));
    ASSERT_TRUE(descendants);
    KRNListValKRNBaseUnknown_var parameters;
    descendants->GetAllChildren(KRNICkeParm::ClassName(), parameters);
    bool changed = false;
    for (int i = 1; i <= parameters.Size(); ++i) {
      KRNICkeParm_var parameter(parameters[i]);
      if (parameter && parameter->Name() == "KLD_Length") changed = SUCCEEDED(parameter->Valuate("35"));
    }
    ASSERT_TRUE(changed);
    ASSERT_EQ(driver.ExportFilesOnly(root, "", m_Out.c_str(), eaf, "a.par_kld"), S_OK);

    std::string expected = first;
    const std::string from = "Name=\"KLD_Length\" Scope=\"Feature\" Type=\"LENGTH\" Value=\"20\"";
    const std::string to = "Name=\"KLD_Length\" Scope=\"Feature\" Type=\"LENGTH\" Value=\"35\"";
    int replaced = 0;
    for (size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at), ++replaced)
      expected.replace(at, from.size(), to);
    EXPECT_EQ(replaced, 6);
    EXPECT_EQ(ParamText(m_Out + "/a.par_kld", m_Out), expected);
  }
}

// The warnings given while it lives, as "<rule>: <text>".
struct CollectedWarnings {
  CollectedWarnings() { KRNSetWarningSink(&Take, this); }
  ~CollectedWarnings() { KRNSetWarningSink(nullptr, nullptr); }
  CollectedWarnings(const CollectedWarnings&) = delete;
  CollectedWarnings& operator=(const CollectedWarnings&) = delete;
  static void Take(const char* rule, const KRNUnicodeString& text, void* data) {
    static_cast<CollectedWarnings*>(data)->m_Lines.push_back(std::string(rule) + ": " + text.Str());
  }
  std::vector<std::string> m_Lines;
};

// Written after the EAF, the parameter file is read from the parts as the
// EAF meets them and walked along the structure the EAF recorded; written
// alone, from the session. Both give the same bytes and the same warnings
// in the same order, after every warning of the EAF.
TEST_F(ExportTest, TheParameterFileIsTheSameWrittenAfterTheEafOrAlone) {
  ModelBuilder partRoot;
  partRoot.DefaultUnits();
  partRoot.Product("P").Feature("Pad.1", "Pad").Geometry({1, 2}).Parameter("KLD_L", "LENGTH", 3);
  partRoot.Product("P").PartParameter("Note", "Real", 1);
  // A part without a part feature (an EAF warning) between parts with
  // parameter warnings, below a sub-assembly used twice.
  ModelBuilder warned = SharedParts();
  warned.Product("S").Instance("N.1", "N");
  warned.Product("N").NoFeature();
  warned.Product("T").Instance("Q.1", "Q");
  const struct {
    const char* name;
    ModelBuilder model;
  } cases[] = {{"shared parts", SharedParts()}, {"part at the root", partRoot}, {"warnings of both files", warned}};
  const std::string rule = "parameter-without-KLD-prefix: ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.model);
    KRNIPrdObject_var root = Root();
    ZEPKioExportToCAE driver;
    CollectedWarnings both;
    ASSERT_TRUE(driver.ExportToCAE(root, "", m_Out.c_str(), "a.eaf", "a.par_kld", true, true));
    std::vector<std::string> afterEaf = std::move(both.m_Lines);
    both.m_Lines.clear();
    ASSERT_EQ(driver.ExportFilesOnly(root, "", m_Out.c_str(), "", "b.par_kld"), S_OK);
    std::vector<std::string> alone = std::move(both.m_Lines);

    EXPECT_EQ(zeptest::ReadFile(m_Out + "/a.par_kld"), zeptest::ReadFile(m_Out + "/b.par_kld"));
    EXPECT_FALSE(alone.empty());
    for (const std::string& line : alone) EXPECT_EQ(line.rfind(rule, 0), 0u) << line;
    ASSERT_GE(afterEaf.size(), alone.size());
    std::vector<std::string> tail(afterEaf.end() - static_cast<std::ptrdiff_t>(alone.size()), afterEaf.end());
    EXPECT_EQ(tail, alone);
    for (size_t i = 0; i + alone.size() < afterEaf.size(); ++i) EXPECT_NE(afterEaf[i].rfind(rule, 0), 0u) << afterEaf[i];
  }
}

TEST_F(ExportTest, LongTagListsKeepEachTagOnceInTheirFirstPlace) {
  // Feature F has faces 1..40, its first face again as an edge, and -7;
  // its parameter drives one of G (faces 35..45, 3 again, -7) and one of H
  // (100, then F's faces once more).
  std::vector<int32_t> fFaces, gFaces, hFaces{100};
  for (int32_t tag = 1; tag <= 40; ++tag) fFaces.push_back(tag);
  for (int32_t tag = 35; tag <= 45; ++tag) gFaces.push_back(tag);
  gFaces.push_back(3);
  hFaces.insert(hFaces.end(), fFaces.begin(), fFaces.end());
  ModelBuilder b;
  b.DefaultUnits();
  b.Product("A").Instance("P.1", "P");
  b.Product("A").Instance("P.2", "P");
  b.Product("P").Feature("F", "Pad").Geometry(fFaces, {1}, {-7}).Parameter("KLD_F", "Real", 1);
  b.Product("P").Feature("G", "Pocket").Geometry(gFaces, {}, {-7}).Parameter("KLD_G", "Real", 1);
  b.Product("P").Feature("H", "Hole").Geometry(hFaces).Parameter("KLD_H", "Real", 1);
  b.Product("P").Relation({"KLD_F"}, {"KLD_G", "KLD_H"});
  Open(b);
  ASSERT_TRUE(Export());

  std::string f, g;
  for (int tag = 1; tag <= 45; ++tag) {
    f += std::to_string(tag) + " ";
    if (tag == 40) f += "-7 ";
    if (tag >= 35) g += std::to_string(tag) + " ";
  }
  f += "100";
  g += "3 -7";
  pugi::xml_document params;
  ASSERT_TRUE(params.load_file((m_Out + "/out.par_kld").c_str()));
  pugi::xpath_node_set parts = params.select_nodes("/Parts/Part[@Name='P']");
  ASSERT_EQ(parts.size(), 2u);
  auto ids = [](pugi::xml_node part, const char* query) {
    return std::string(part.select_node(query).node().attribute("FeatureID").value());
  };
  for (const pugi::xpath_node& part : parts) {
    EXPECT_EQ(ids(part.node(), "Parameter[@Name='KLD_F']"), f);
    EXPECT_EQ(ids(part.node(), "Parameter[@Name='KLD_G']"), g);
  }
}

}  // namespace
