// The front end and the conversion program as processes, on the bundled
// example: files, exit codes, the import command on the wire, the golden EAF.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>

#include "ZEPKioExportToCAE.h"
#include "ZEPTestSupport.h"

namespace {

const std::string kSourceDir = ZEPKIO_SOURCE_DIR;
const std::string kBinDir = ZEPKIO_BIN_DIR;
const std::string kExample = kSourceDir + "/examples/Bracket_Assy.json";
const std::string kGoldenDir = kSourceDir + "/tests/golden";

class FrontEndTest : public ::testing::Test {
 protected:
  // Runs zepkio-export with a private settings folder, the time pinned and
  // no CAE application on the configured port unless a test opens one.
  zeptest::ProcessResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), kBinDir + "/zepkio-export");
    env.push_back("ZEPKIO_SETTINGS_DIR=" + m_Settings.Str());
    env.push_back("ZEPKIO_HOSTNAME=localhost");
    env.push_back("ZEPKIO_FIXED_TIME=1700000000");
    env.push_back("TZ=UTC");
    env.push_back("LC_ALL=C");
    bool starterGiven = false;
    for (const std::string& e : env) starterGiven |= e.rfind("ZEPKIO_BATCH_STARTER=", 0) == 0;
    if (!starterGiven) env.push_back("ZEPKIO_BATCH_STARTER=" + kBinDir + "/KRNBatchStarter");
    return zeptest::RunProcess(args, env);
  }
  std::string ClosedPort() {
    zeptest::LoopbackPeer gone;
    return std::to_string(gone.Port());
  }

  zeptest::TempDir m_Settings;
  zeptest::TempDir m_Out;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// An output text with the run's folder replaced, so that it compares across runs.
std::string Normalised(const std::string& eaf, const std::string& outDir) {
  return zeptest::ReplaceAll(eaf, outDir, "@OUT@");
}

void ExpectGolden(const std::string& actual, const std::string& goldenName) {
  const std::string goldenPath = kGoldenDir + "/" + goldenName;
  if (std::getenv("ZEPKIO_UPDATE_GOLDEN") != nullptr) zeptest::WriteFile(goldenPath, actual);
  std::string golden = zeptest::ReadFile(goldenPath);
  ASSERT_FALSE(golden.empty()) << "missing golden file " << goldenPath
                               << " (run the test with ZEPKIO_UPDATE_GOLDEN=1 to write it)";
  EXPECT_EQ(actual, golden) << "differs from " << goldenPath;
}

TEST_F(FrontEndTest, ExportsTheExampleToDiskWhenNoCaeApplicationListens) {
  zeptest::ProcessResult run = Run({"export", "--out", m_Out.Str(), "--set", "Port=" + ClosedPort()});
  ASSERT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.err.find("exported to disk only"), std::string::npos) << run.err;
  std::vector<std::string> printed = Lines(run.out);
  ASSERT_EQ(printed.size(), 2u) << run.out;
  EXPECT_EQ(printed[0], m_Out / "Bracket_Assy.eaf");
  EXPECT_EQ(printed[1], m_Out / "Bracket_Assy.par_kld");

  for (const char* written : {"DWCInputFile.xml", "DownwardCompatibility_GlobalReport.xml",
                              "DownwardCompatibility_GlobalReport_Mapping.xml"})
    EXPECT_TRUE(std::filesystem::exists(m_Out / written)) << written;

  pugi::xml_document eaf;
  ASSERT_TRUE(eaf.load_file(printed[0].c_str()));
  pugi::xml_node root = eaf.child("AssemblyPackage");
  ASSERT_TRUE(root);
  EXPECT_STREQ(root.attribute("Time").value(), "Tue Nov 14 22:13:20 UTC 2023");
  EXPECT_STREQ(root.attribute("DecimalPointChar").value(), ".");
  EXPECT_FALSE(root.attribute("GroupingChar"));
  int geometryFiles = 0;
  for (pugi::xpath_node file : eaf.select_nodes("//GeometryFile")) {
    std::string name = file.node().attribute("Name").value();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.rfind(m_Out.Str() + "/", 0), 0u) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(name)) << name;
    ++geometryFiles;
  }
  EXPECT_GT(geometryFiles, 0);
  ExpectGolden(Normalised(zeptest::ReadFile(printed[0]), m_Out.Str()), "Bracket_Assy.eaf");

  pugi::xml_document parameters;
  ASSERT_TRUE(parameters.load_file(printed[1].c_str()));
  EXPECT_TRUE(parameters.child("Parts"));
  ExpectGolden(Normalised(zeptest::ReadFile(printed[1]), m_Out.Str()), "Bracket_Assy.par_kld");
}

TEST_F(FrontEndTest, ExportsTheExampleWithItsMaterials) {
  zeptest::ProcessResult run =
      Run({"export", "--out", m_Out.Str(), "--set", "Method=0", "--set", "Materials=1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string eafPath = m_Out / "Bracket_Assy.eaf";
  pugi::xml_document eaf;
  ASSERT_TRUE(eaf.load_file(eafPath.c_str()));
  // Plate, Pin, Leaf, then Plate again as a repeated part: each part writes
  // its own materials.
  std::string names;
  for (pugi::xpath_node material : eaf.select_nodes("/AssemblyPackage/Materials/Material"))
    names += std::string(material.node().attribute("Name").value()) + ";";
  EXPECT_EQ(names, "Steel S235;Steel S235;Aluminium 6061;Steel S235;");
  EXPECT_TRUE(eaf.select_nodes("//Part//Material").empty());
  ExpectGolden(Normalised(zeptest::ReadFile(eafPath), m_Out.Str()), "Bracket_Assy_materials.eaf");
}

TEST_F(FrontEndTest, ExportsTheExampleWithItsPublications) {
  zeptest::ProcessResult run = Run({"export", "--out", m_Out.Str(), "--set", "Method=0", "--set", "FacePublications=1",
                                    "--set", "EdgePublications=1", "--set", "VertexPublications=1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string eafPath = m_Out / "Bracket_Assy.eaf";
  pugi::xml_document eaf;
  ASSERT_TRUE(eaf.load_file(eafPath.c_str()));
  // Leaf's face publication is owned by its hidden hole; Pin's faces
  // published by the root hang under Hinge_Assy's Pin.1, Plate's under Plate.2.
  auto names = [&](const char* query) {
    std::string joined;
    for (pugi::xpath_node publication : eaf.select_nodes(query))
      joined += std::string(publication.node().attribute("Name").value()) + ";";
    return joined;
  };
  EXPECT_EQ(names("//AssemblyPublication"), "Bracket_Assy-PlateTop;Bracket_Assy-PinSurface;");
  EXPECT_EQ(names("//Publication"), "BoltFaces;PocketRim;Corner;BoltFaces;PocketRim;Corner;ShaftEnd;Outline;");
  EXPECT_TRUE(eaf.select_node("//Assembly[@Name='Hinge_Assy']//Instance[@Uid='Pin.1']/Publications"));
  ExpectGolden(Normalised(zeptest::ReadFile(eafPath), m_Out.Str()), "Bracket_Assy_publications.eaf");
}

TEST_F(FrontEndTest, LiveLinkTellsTheCaeApplicationToImport) {
  zeptest::LoopbackPeer cae;
  zeptest::ProcessResult run = Run({"export", "--out", m_Out.Str(), "--set", "Port=" + std::to_string(cae.Port())});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::optional<std::string> wire = cae.ReceiveOne();
  ASSERT_TRUE(wire);
  KRNUnicodeString expected = ZEPKioExportToCAE::BuildImportCommand(m_Out / "Bracket_Assy.eaf");
  EXPECT_EQ(*wire, expected.Str() + "END");
}

TEST_F(FrontEndTest, DiskMethodNeverConnects) {
  zeptest::LoopbackPeer cae;
  zeptest::ProcessResult run =
      Run({"export", "--out", m_Out.Str(), "--set", "Method=0", "--set", "Port=" + std::to_string(cae.Port())});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(cae.HasPending(200));
  EXPECT_TRUE(std::filesystem::exists(m_Out / "Bracket_Assy.eaf"));
}

TEST_F(FrontEndTest, FailuresGiveAClearMessageAndStatus) {
  zeptest::TempDir models;
  zeptest::WriteFile(models / "broken.json", "{\"format\": 2}");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"export"}, {}, 2, "--out"},
      {{"export", "--out", "X", "--set", "Colour=1"}, {}, 2, "unknown option key 'Colour'"},
      {{"export", "--out", "X", "--set", "Materials=maybe"}, {}, 2, "Materials takes 1 or 0"},
      {{"export", "--out", "X", "--set", "SelectedCAEVersion=TALVOV5R26"}, {}, 2, "SelectedCAEVersion"},
      {{"frobnicate"}, {}, 2, "unknown command"},
      {{"export", "--out", m_Out.Str(), "--model", models / "missing.json"}, {}, 1, "missing.json"},
      {{"export", "--out", m_Out.Str(), "--model", models / "broken.json"}, {}, 1, "broken.json"},
      {{"export", "--out", m_Out.Str(), "--set", "Method=0"},
       {"ZEPKIO_BATCH_STARTER=" + models / "no-such-program"}, 1, "conversion"},
  };
  for (const Case& c : cases) {
    zeptest::ProcessResult run = Run(c.args, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  EXPECT_FALSE(std::filesystem::exists(m_Out / "Bracket_Assy.eaf"));
}

TEST_F(FrontEndTest, OptionsAreStoredAndPrinted) {
  zeptest::ProcessResult set = Run({"options", "--set", "Port=50100", "--set", "SelectedCAEVersion=TALVOV5R25",
                                    "--set", "FacePublications=on"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  zeptest::ProcessResult shown = Run({"options"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("Port=50100\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("FacePublications=1\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("SelectedCAEVersion=5 (TALVOV5R25)\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Method=1\n"), std::string::npos) << shown.out;

  // An export's --set is for that run only.
  zeptest::ProcessResult exported = Run({"export", "--out", m_Out.Str(), "--set", "Method=0", "--set", "Port=1"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_NE(Run({"options"}).out.find("Port=50100\n"), std::string::npos);
}

TEST_F(FrontEndTest, PortOutsideOneTo65535IsRefused) {
  for (const char* port : {"99999", "65536", "-5", "0"}) {
    zeptest::ProcessResult run = Run({"options", "--set", std::string("Port=") + port});
    EXPECT_EQ(run.exitCode, 2) << port;
    EXPECT_NE(run.err.find(std::string("Port takes a port number from 1 to 65535, not '") + port + "'"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(Run({"options", "--set", "Port=65535"}).exitCode, 0);
}

}  // namespace
