// The front end and the conversion program as processes, on the bundled
// example: files, exit codes, the import command on the wire, the golden EAF.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "ZEPKioExportToCAE.h"
#include "ZEPTestSupport.h"

namespace {

// The path constants below are built from this one and kBinDir. Objects at namespace scope in one
// file are initialised from top to bottom, so the two base folders must stay above the paths that
// join onto them.
const std::string kSourceDir = ZEPKIO_SOURCE_DIR;
const std::string kBinDir = ZEPKIO_BIN_DIR;
// Tests that export without --model rely on the front end choosing this file by itself; the help
// test pins that default.
const std::string kExample = kSourceDir + "/examples/Bracket_Assy.json";
const std::string kGoldenDir = kSourceDir + "/tests/golden";

// GoogleTest builds a new fixture for each test, so options stored by one test cannot reach
// another. Within one test, the Run calls share both folders, which is how a later run sees what
// an earlier one stored.
class FrontEndTest : public ::testing::Test {
 protected:
  // Runs zepkio-export with a private settings folder, the time pinned and
  // no CAE application on the configured port unless a test opens one.
  zeptest::ProcessResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // The program's path has to come first, ahead of the command and its arguments. Both vectors
    // are taken by value, so adding to them here leaves the caller's tables unchanged.
    args.insert(args.begin(), kBinDir + "/zepkio-export");
    env.push_back("ZEPKIO_SETTINGS_DIR=" + m_Settings.Str());
    env.push_back("ZEPKIO_HOSTNAME=localhost");
    // 1700000000 seconds after the epoch is 14 November 2023, 22:13:20 UTC, the Time that the
    // export test expects. TZ and LC_ALL below keep the zone and the locale of the machine out of
    // that text and so out of the golden files.
    env.push_back("ZEPKIO_FIXED_TIME=1700000000");
    env.push_back("TZ=UTC");
    env.push_back("LC_ALL=C");
    // A test may name its own conversion program, as the failure table does with one that does not
    // exist. The usual one is added only if no entry begins with the variable's name; rfind with
    // position 0 can match only at the start, so it serves as a prefix test.
    bool starterGiven = false;
    for (const std::string& e : env) starterGiven |= e.rfind("ZEPKIO_BATCH_STARTER=", 0) == 0;
    if (!starterGiven) env.push_back("ZEPKIO_BATCH_STARTER=" + kBinDir + "/KRNBatchStarter");
    return zeptest::RunProcess(args, env);
  }

  // Holds the stored options for the length of one test, since each Run is a new process that can
  // carry nothing over in memory.
  zeptest::TempDir m_Settings;
  zeptest::TempDir m_Out;
};

// Splits at each line feed and drops it. "a\nb\n" gives two lines, "a\n\nb" gives three with an
// empty one in the middle, and an empty text gives none, so tests can check the exact number of
// lines printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // A last line without a line feed still counts. After a closing line feed, start equals the size
  // and no empty line is added.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// An output text with the run's folder replaced, so that it compares across runs.
std::string Normalised(const std::string& eaf, const std::string& outDir) {
  return zeptest::ReplaceAll(eaf, outDir, "@OUT@");
}

// Compares a text with a stored file. When ZEPKIO_UPDATE_GOLDEN is set, to whatever value, even an
// empty one, the file is written first and then read back, so the comparison says nothing about
// correctness in that run and the changed golden must be read by a person.
void ExpectGolden(const std::string& actual, const std::string& goldenName) {
  const std::string goldenPath = kGoldenDir + "/" + goldenName;
  if (std::getenv("ZEPKIO_UPDATE_GOLDEN") != nullptr) zeptest::WriteFile(goldenPath, actual);
  std::string golden = zeptest::ReadFile(goldenPath);
  // An empty golden file is treated like a missing one. ASSERT returns from this helper only: the
  // calling test is marked as failed but goes on with its next statement.
  ASSERT_FALSE(golden.empty()) << "missing golden file " << goldenPath
                               << " (run the test with ZEPKIO_UPDATE_GOLDEN=1 to write it)";
  EXPECT_EQ(actual, golden) << "differs from " << goldenPath;
}

// No Method is given, so the default of 1 applies and the program tries to reach the CAE
// application. Status 3 stands for an export whose files are written although nobody could be told
// to import them.
TEST_F(FrontEndTest, ExportsTheExampleToDiskWhenNoCaeApplicationListens) {
  zeptest::ProcessResult run = Run({"export", "--out", m_Out.Str(), "--set", "Port=" + zeptest::ClosedPort()});
  ASSERT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.err.find("exported to disk only"), std::string::npos) << run.err;
  std::vector<std::string> printed = Lines(run.out);
  // An ASSERT, because the lines below index both entries. Standard output carries just the two
  // paths, in this order; messages go to the error stream.
  ASSERT_EQ(printed.size(), 2u) << run.out;
  EXPECT_EQ(printed[0], m_Out / "Bracket_Assy.eaf");
  EXPECT_EQ(printed[1], m_Out / "Bracket_Assy.par_kld");

  // These are written beside the two main files but are not among the printed paths.
  for (const char* written : {"DWCInputFile.xml", "DownwardCompatibility_GlobalReport.xml",
                              "DownwardCompatibility_GlobalReport_Mapping.xml"})
    EXPECT_TRUE(std::filesystem::exists(m_Out / written)) << written;

  pugi::xml_document eaf;
  ASSERT_TRUE(eaf.load_file(printed[0].c_str()));
  pugi::xml_node root = eaf.child("AssemblyPackage");
  ASSERT_TRUE(root);
  EXPECT_STREQ(root.attribute("Time").value(), "Tue Nov 14 22:13:20 UTC 2023");
  EXPECT_STREQ(root.attribute("DecimalPointChar").value(), ".");
  // pugixml gives an empty handle for an attribute that is absent, and that handle converts to
  // false, so this checks that the attribute is not written at all, not even with an empty value.
  EXPECT_FALSE(root.attribute("GroupingChar"));
  // Counted because the loop would pass without checking anything if the query found no nodes.
  int geometryFiles = 0;
  for (pugi::xpath_node file : eaf.select_nodes("//GeometryFile")) {
    std::string name = file.node().attribute("Name").value();
    EXPECT_FALSE(name.empty());
    // The slash belongs to the prefix: with the folder /tmp/a, a file in /tmp/ab would otherwise
    // pass as well.
    EXPECT_EQ(name.rfind(m_Out.Str() + "/", 0), 0u) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(name)) << name;
    ++geometryFiles;
  }
  EXPECT_GT(geometryFiles, 0);
  // The output folder is a temporary one and its path is written into the file, so it is replaced
  // by a fixed mark before comparing.
  ExpectGolden(Normalised(zeptest::ReadFile(printed[0]), m_Out.Str()), "Bracket_Assy.eaf");

  pugi::xml_document parameters;
  ASSERT_TRUE(parameters.load_file(printed[1].c_str()));
  EXPECT_TRUE(parameters.child("Parts"));
  ExpectGolden(Normalised(zeptest::ReadFile(printed[1]), m_Out.Str()), "Bracket_Assy.par_kld");
}

// Method=0 asks for files only, so the run ends with 0 where the live link without a listener ends
// with 3.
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
  // The names are joined in the order found, so one comparison checks which materials are there,
  // how often each occurs and their order.
  for (pugi::xpath_node material : eaf.select_nodes("/AssemblyPackage/Materials/Material"))
    names += std::string(material.node().attribute("Name").value()) + ";";
  EXPECT_EQ(names, "Steel S235;Steel S235;Aluminium 6061;Steel S235;");
  // Materials belong in the one list under the root element; none may be nested inside a part.
  EXPECT_TRUE(eaf.select_nodes("//Part//Material").empty());
  ExpectGolden(Normalised(zeptest::ReadFile(eafPath), m_Out.Str()), "Bracket_Assy_materials.eaf");
}

// Publications are off by default, so all three kinds are switched on here; the plain golden file
// of the first test covers the export without them.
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
    // Joining the names lets one string comparison cover content, number and order, as in the
    // materials test.
    for (pugi::xpath_node publication : eaf.select_nodes(query))
      joined += std::string(publication.node().attribute("Name").value()) + ";";
    return joined;
  };
  EXPECT_EQ(names("//AssemblyPublication"), "Bracket_Assy-PlateTop;Bracket_Assy-PinSurface;");
  // The query matches the element name exactly, so the two assembly publications are not among
  // these eight. Plate's three names come twice because it is written once for each of its two
  // entries.
  EXPECT_EQ(names("//Publication"), "BoltFaces;PocketRim;Corner;BoltFaces;PocketRim;Corner;ShaftEnd;Outline;");
  EXPECT_TRUE(eaf.select_node("//Assembly[@Name='Hinge_Assy']//Instance[@Uid='Pin.1']/Publications"));
  ExpectGolden(Normalised(zeptest::ReadFile(eafPath), m_Out.Str()), "Bracket_Assy_publications.eaf");
}

TEST_F(FrontEndTest, LiveLinkTellsTheCaeApplicationToImport) {
  // The peer must be listening before the program starts, and its own port is passed on, so the
  // test needs no fixed port to be free.
  zeptest::LoopbackPeer cae;
  zeptest::ProcessResult run = Run({"export", "--out", m_Out.Str(), "--set", "Port=" + std::to_string(cae.Port())});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::optional<std::string> wire = cae.ReceiveOne();
  ASSERT_TRUE(wire);
  // The expected text comes from the same function that the exporter's class offers, so this test
  // shows that the command arrives whole, with the right path and closed by END. It does not pin
  // the wording of the command itself.
  KRNUnicodeString expected = ZEPKioExportToCAE::BuildImportCommand(m_Out / "Bracket_Assy.eaf");
  EXPECT_EQ(*wire, expected.Str() + "END");
}

// A peer is listening on the configured port on purpose: a connection would succeed and be
// noticed, so finding none pending shows that the program did not try.
TEST_F(FrontEndTest, DiskMethodNeverConnects) {
  zeptest::LoopbackPeer cae;
  zeptest::ProcessResult run =
      Run({"export", "--out", m_Out.Str(), "--set", "Method=0", "--set", "Port=" + std::to_string(cae.Port())});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(cae.HasPending(200));
  EXPECT_TRUE(std::filesystem::exists(m_Out / "Bracket_Assy.eaf"));
}

// Each row gives a command line, extra environment, the status and a piece of the error text. Most
// rows with status 2 are refused on their arguments alone, while 1 reports a run that failed
// later. A backslash shows both: in rootDir it gives 2, in the --out folder 1.
TEST_F(FrontEndTest, FailuresGiveAClearMessageAndStatus) {
  zeptest::TempDir models;
  // Well-formed JSON, so the load has to fail on what the file says and not on its syntax. The
  // models that load in these tests have format 1.
  zeptest::WriteFile(models / "broken.json", "{\"format\": 2}");
  // The rows are filled by position, so the order of these fields matters. The message needs to be
  // only a part of the error output.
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
      {{"export", "--out", "X", "--set", "Port=99999"}, {}, 2, "Port takes a TCP port from 1 to 65535, not '99999'"},
      {{"export", "--out", "X", "--set", "Port=0"}, {}, 2, "Port takes a TCP port from 1 to 65535"},
      {{"expot", "--out", "X"}, {}, 2, "unknown command 'expot' (did you mean 'export'?)"},
      {{"export", "--out", "X", "--set", "prot=1"}, {}, 2, "unknown option key 'prot' (did you mean 'Port'?)"},
      {{"export", "--otu", "X"}, {}, 2, "unknown argument '--otu' for export (did you mean '--out'?)"},
      {{"export", "--out", "X", "--model"}, {}, 2, "--model needs a value"},
      {{"serve", "--out", "X", "--fresh=maybe"}, {}, 2, "--fresh"},
      {{"export", "--out", m_Out / "a\\b"}, {}, 1, "holds a backslash"},
      {{"export", "--out", "X", "--set", "rootDir=C:\\cae"}, {}, 2, "rootDir cannot hold a backslash"},
      // The folder is made only once the model has loaded.
      {{"export", "--out", m_Out / "new", "--model", models / "missing.json"}, {}, 1, "missing.json"},
  };
  // The checks are EXPECT, so one failing row does not hide the rows after it. Standard output
  // must stay empty on failure, so that a caller who reads paths from it never picks up a message
  // or half a result.
  for (const Case& c : cases) {
    zeptest::ProcessResult run = Run(c.args, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // Checked once after all rows. Several of them name this folder for output, among them the one
  // whose conversion program cannot be started, and none may leave an EAF file behind.
  EXPECT_FALSE(std::filesystem::exists(m_Out / "Bracket_Assy.eaf"));
  EXPECT_FALSE(std::filesystem::exists(m_Out / "new"));
  // "X" is relative to the working directory of the test, so a file or folder of that name already
  // there fails this check too.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("X")));
}

TEST_F(FrontEndTest, CommandLineTakesEqualsFormsAndTellsDefaultsAndVersion) {
  // Only the first equals sign parts the argument from its value; in --set=Method=0 the value is
  // Method=0, which is then split again into key and value.
  zeptest::ProcessResult run = Run({"export", "--out=" + m_Out.Str(), "--set=Method=0"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(m_Out / "Bracket_Assy.eaf"));

  zeptest::ProcessResult version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Just the start is compared, so a new version number does not break the test.
  EXPECT_EQ(version.out.rfind("zepkio-export ", 0), 0u) << version.out;

  // Each command's help names the defaults and where the options are stored.
  for (const char* command : {"export", "serve", "options"}) {
    // Help is given before required arguments are checked: export alone ends with 2 for want of
    // --out, but with --help it ends with 0.
    zeptest::ProcessResult help = Run({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_NE(help.out.find(m_Settings.Str()), std::string::npos) << command << "\n" << help.out;
  }
  EXPECT_NE(Run({"export", "--help"}).out.find("--model FILE=" + kExample), std::string::npos);
  EXPECT_NE(Run({"generate", "--help"}).out.find("--instances INT:1..10000=10"), std::string::npos);
}

TEST_F(FrontEndTest, OptionsResetGivesTheDefaultsBack) {
  // Two options are stored with values other than their defaults first; without them the reset
  // would have nothing to undo.
  ASSERT_EQ(Run({"options", "--set", "Port=50100", "--set", "Materials=1"}).exitCode, 0);
  // The reset takes effect before the --set of the same command: Port and Materials return to
  // their defaults while Revision ends as 1.
  zeptest::ProcessResult reset = Run({"options", "--reset", "--set", "Revision=1"});
  ASSERT_EQ(reset.exitCode, 0) << reset.err;
  // A second process prints the same text, which shows that the result was stored and not merely
  // printed.
  EXPECT_EQ(Run({"options"}).out, reset.out);
  // The whole listing is compared, so adding, renaming or reordering an option, or changing a
  // default, means changing this text as well.
  EXPECT_EQ(reset.out,
            "Method=1\nPort=49182\nrootDir=\nFacePublications=0\nEdgePublications=0\nVertexPublications=0\n"
            "Materials=0\nRevision=1\nSelectedCAEVersion=0 (TALVOV5R32)\nConversionTimeout=3600\n"
            "RequestTimeout=10\nParameterFileLimit=256\n");
}

TEST_F(FrontEndTest, OptionsAreStoredAndPrinted) {
  // Values are accepted in friendlier forms than the stored ones: the version by its name, printed
  // back as its number 5 with the name behind it, and "on" for a switch, printed as 1.
  zeptest::ProcessResult set = Run({"options", "--set", "Port=50100", "--set", "SelectedCAEVersion=TALVOV5R25",
                                    "--set", "FacePublications=on"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  zeptest::ProcessResult shown = Run({"options"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("Port=50100\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("FacePublications=1\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("SelectedCAEVersion=5 (TALVOV5R25)\n"), std::string::npos) << shown.out;
  // An option that was not set is still listed, with its default.
  EXPECT_NE(shown.out.find("Method=1\n"), std::string::npos) << shown.out;

  // An export's --set is for that run only.
  zeptest::ProcessResult exported = Run({"export", "--out", m_Out.Str(), "--set", "Method=0", "--set", "Port=1"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_NE(Run({"options"}).out.find("Port=50100\n"), std::string::npos);
}

// 0 and 65536 lie just outside the range and 65535 is the last port inside it, so a bound that is
// off by one at either of these places shows up. The message must repeat the value as it was
// typed, even a negative one.
TEST_F(FrontEndTest, PortOutsideOneTo65535IsRefused) {
  for (const char* port : {"99999", "65536", "-5", "0"}) {
    zeptest::ProcessResult run = Run({"options", "--set", std::string("Port=") + port});
    EXPECT_EQ(run.exitCode, 2) << port;
    EXPECT_NE(run.err.find(std::string("Port takes a TCP port from 1 to 65535, not '") + port + "'"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(Run({"options", "--set", "Port=65535"}).exitCode, 0);
}

}  // namespace

namespace {

// The golden files are the input, so a fault in the export cannot disturb this test, but a
// deliberate change to a golden file may require new lines here. The folder mark @OUT@ stays in
// them, and show prints it like any other path.
TEST_F(FrontEndTest, ShowPrintsTheTreeAndTheParameterTablesOfTheGoldens) {
  struct Case {
    std::vector<std::string> args;
    // These are pieces of the output rather than whole lines: some start in the middle of a line,
    // others run over several.
    std::vector<std::string> lines;  // each must appear, in this order
  } cases[] = {
      {{"show", kGoldenDir + "/Bracket_Assy.eaf"},
       {"Bracket_Assy  assembly Bracket_Assy\n", "  Plate.2  part Plate  colour #ABCDEF alpha 200\n",
        "  Hinge.1  assembly Hinge_Assy\n", "    Leaf.1  part Leaf  hidden\n",
        "2 assemblies, 3 parts (4 entries), 5 instances, 6 occurrences, publications 0, assembly publications 0, "
        "0 materials\n"}},
      {{"show", kGoldenDir + "/Bracket_Assy_publications.eaf", "--depth", "1"},
       {"  Plate.1  part Plate  colour #ABCDEF alpha 200  3 publications\n", "  Hinge.1  assembly Hinge_Assy\n",
        "publications 8 (3 edge, 1 empty, 2 face, 2 vertex), assembly publications 2 (2 face)"}},
      {{"show", kGoldenDir + "/Bracket_Assy_materials.eaf", "--depth=0"},
       {"Bracket_Assy  assembly Bracket_Assy\nmaterial Aluminium 6061\nmaterial Steel S235  x3\n", "4 materials\n"}},
      {{"show", kGoldenDir + "/Bracket_Assy.par_kld"},
       {"part Pin  (@OUT@/Pin.KRNPart)\n  name          type    value  unit  feature ids\n"
        "  KLD_Diameter  LENGTH  8      mm    5\n",
        "  KLD_Grade          Integer  2            0\n", "5 parts, 19 parameters\n"}},
  };
  for (const Case& c : cases) {
    zeptest::ProcessResult run = Run(c.args);
    ASSERT_EQ(run.exitCode, 0) << c.args[1] << "\n" << run.err;
    // The search for each piece begins behind the previous match, which is what enforces the
    // order: a piece of 5 characters found at 10 moves the next search to 15. A missing piece
    // leaves the position alone, so the later ones are still looked for.
    size_t at = 0;
    for (const std::string& line : c.lines) {
      size_t found = run.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\nin\n" << run.out;
      if (found != std::string::npos) at = found + line.size();
    }
  }
  // Depth 1 leaves the hinge's parts out.
  EXPECT_EQ(Run({"show", kGoldenDir + "/Bracket_Assy.eaf", "--depth", "1"}).out.find("Hinge pin"), std::string::npos);
}

// As with export, 2 is for a command line that cannot be accepted and 1 for a file that cannot be
// read.
TEST_F(FrontEndTest, ShowRefusesWhatItCannotRead) {
  // The three elements are never closed, so parsing fails, and the message has to name both the
  // file and a line.
  zeptest::WriteFile(m_Out / "cut.eaf", "<AssemblyPackage>\n<Assemblies>\n<Assembly Name=\"A\">\n");
  // The file exists, so its refusal is about the kind of file and not about a missing one.
  zeptest::WriteFile(m_Out / "model.json", "{}");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"show", m_Out / "cut.eaf"}, 1, "cut.eaf: line "},
      {{"show", m_Out / "missing.par_kld"}, 1, "missing.par_kld"},
      {{"show", m_Out / "model.json"}, 2, "show takes an .eaf or a .par_kld file"},
      {{"show"}, 2, "FILE"},
      {{"show", m_Out / "cut.eaf", "--depth", "-1"}, 2, "--depth"},
  };
  for (const Case& c : cases) {
    zeptest::ProcessResult run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace

namespace {

// A model with one object for each rule that leaves something out, and
// five parameters outside the "KLD_" rule on one part.
const char* const kDropsModel = R"({"format": 1, "root": "Asm", "products": [
  {"id": "Asm", "instances": [{"id": "Bare.1", "of": "Bare"}, {"id": "Blank.1", "of": "Blank"},
                              {"id": "NoPad.1", "of": "NoPad"}]},
  {"id": "Bare"},
  {"id": "Blank", "part": {"colour": [1, 2, 3], "features": [{"id": "PartBody", "type": "Body", "results": []}],
    "parameters": [{"name": "KLD_Kept", "type": "Real", "value": 1}, {"name": "A", "type": "Real", "value": 1},
                   {"name": "B", "type": "Real", "value": 1}, {"name": "C", "type": "Real", "value": 1},
                   {"name": "D", "type": "Real", "value": 1}, {"name": "E", "type": "Real", "value": 1}]}},
  {"id": "NoPad", "part": {"features": [{"id": "PartBody", "type": "Body", "material": "Steel", "results": [{}]}]}}],
 "materials": [{"id": "Steel", "domains": [{"type": "Simulation",
   "behaviours": [{"type": "ZEPMatDensity", "table": [[7850]]}]}]}]})";

// Leaving something out is no failure: the export ends with 0 and reports it on the error stream.
// Blank has five parameters without the prefix, A to E; three are shown one by one, the other two
// become "2 more", and the summary counts all 5. KLD_Kept is not among them.
TEST_F(FrontEndTest, WhatIsLeftOutIsWarnedGroupedAndSummarised) {
  zeptest::WriteFile(m_Out / "drops.json", kDropsModel);
  zeptest::ProcessResult run = Run({"export", "--model", m_Out / "drops.json", "--out", m_Out / "x", "--set",
                                    "Method=0", "--set", "Materials=1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char* expected : {
           "warning: part 'Bare' written without version, colour, publications or parameters",
           "warning: part 'Blank' written without colour: a part's colour is taken from its main body's first result",
           "warning: material of the main body of part 'NoPad' left out",
           "warning: parameter 'A' of part 'Blank' left out of the parameter file",
           "warning: parameter 'C' of part 'Blank'",
           "warning: 2 more of the kind above (parameter-without-KLD-prefix)",
           "left out: 1 by body-material-without-pad, 1 by colour-without-body-result, 5 by "
           "parameter-without-KLD-prefix, 1 by product-without-part-representation, Part 'Bare' skipped by the "
           "conversion",
       })
    EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n" << run.err;
  // Grouped: past three of a rule they are counted, not shown.
  EXPECT_EQ(run.err.find("parameter 'D'"), std::string::npos) << run.err;

  zeptest::ProcessResult quiet = Run({"export", "--model", m_Out / "drops.json", "--out", m_Out / "x", "--set",
                                      "Method=0", "--quiet"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  // Nothing at all: the conversion program is as quiet as the front end.
  EXPECT_EQ(quiet.err, "");
  // Quiet silences the messages only. The two paths are the result and are still printed.
  EXPECT_EQ(Lines(quiet.out).size(), 2u) << quiet.out;
}

// The model comes from the generator, whose own counts serve as the expected values, so the
// summary is checked against a source other than the exporter.
TEST_F(FrontEndTest, JsonSummaryCountsAGeneratedModel) {
  const std::string model = m_Out / "generated.json";
  zeptest::ProcessResult generated = Run({"generate", "--parts", "7", "--instances", "3", "--depth", "2", "--params",
                                          "2", "--publications", "3", "--materials", "2", "--out", model});
  ASSERT_EQ(generated.exitCode, 0) << generated.err;
  // What the generator says the model holds.
  long long parts = 0, assemblies = 0, instances = 0, occurrences = 0;
  // sscanf returns how many numbers it filled in, so 4 means that the whole sentence was matched.
  // It matches from the start of the text, so nothing may be printed ahead of this line.
  ASSERT_EQ(std::sscanf(generated.err.c_str(), "zepkio-export: generated %lld parts, %lld assemblies, %lld instances, %lld occurrences",
                        &parts, &assemblies, &instances, &occurrences),
            4)
      << generated.err;
  zeptest::ProcessResult run = Run({"export", "--model", model, "--out", m_Out / "x", "--json", "--set", "Method=0",
                                    "--set", "Materials=1", "--set", "FacePublications=1", "--set",
                                    "EdgePublications=1", "--set", "VertexPublications=1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // With --json, one line holding the summary takes the place of the two paths.
  ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
  boost::json::object summary = boost::json::parse(run.out).as_object();
  EXPECT_EQ(summary.at("status").as_int64(), 0);
  EXPECT_EQ(summary.at("eaf").as_string(), m_Out / "x/Generated_Assy.eaf");
  EXPECT_EQ(summary.at("parts").as_int64(), parts);
  EXPECT_EQ(summary.at("assemblies").as_int64(), assemblies);
  EXPECT_EQ(summary.at("instances").as_int64(), instances);
  EXPECT_EQ(summary.at("occurrences").as_int64(), occurrences + 1);  // the root's own
  // The 7 parts with 3 instances each make 21 entries, because a part is written again for each
  // instance. With 2 parameters per part that gives at least 42 in the check on parameters below.
  EXPECT_EQ(summary.at("partEntries").as_int64(), 7 * 3);
  EXPECT_EQ(summary.at("materials").as_int64() > 0, true);
  EXPECT_EQ(summary.at("parameters").as_int64() >= 7 * 3 * 2, true);
  EXPECT_FALSE(summary.at("publications").as_object().empty());
  EXPECT_GT(summary.at("bytesWritten").as_int64(), 0);
  const boost::json::object& milliseconds = summary.at("milliseconds").as_object();
  for (const char* phase :
       {"load", "conversion", "structure", "writing", "writing EAF file", "parameter file", "writing parameter file"})
    EXPECT_TRUE(milliseconds.contains(phase)) << phase;
  // "writing" is both files' writing, as before they had phases of their own.
  EXPECT_EQ(milliseconds.at("writing").as_int64(),
            milliseconds.at("writing EAF file").as_int64() + milliseconds.at("writing parameter file").as_int64());
  // Each phase line once, the two files' writing told apart.
  zeptest::ProcessResult text = Run({"export", "--model", model, "--out", m_Out / "x", "--set", "Method=0"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  std::string phases;
  // Takes the name of the phase from a line such as "zepkio-export: load 0.12 s", with or without
  // a remark in brackets after it. regex_match needs the whole line to fit, so other messages are
  // passed over.
  const std::regex phaseLine("zepkio-export: (.+) [0-9]+\\.[0-9][0-9] s( \\(.*\\))?");
  for (const std::string& line : Lines(text.err))
    if (std::smatch match; std::regex_match(line, match, phaseLine)) phases += match[1].str() + ";";
  // One string checks the set of phases, their order and that none is printed twice. The text
  // output also has a "parts" phase, which the JSON check above does not ask for.
  EXPECT_EQ(phases, "load;conversion;structure;parts;writing EAF file;parameter file;writing parameter file;") << text.err;
}

}  // namespace

namespace {

// The summary counts the parameter file by its tags, block by block: on a
// file of many blocks it counts what the parser of `show` reads.
TEST_F(FrontEndTest, SummaryCountsALargeParameterFileAsShowReadsIt) {
  const std::string model = m_Out / "large.json";
  // This many parts are needed to make the parameter file large enough for the size check below.
  ASSERT_EQ(Run({"generate", "--parts", "1500", "--out", model}).exitCode, 0);
  zeptest::ProcessResult run = Run({"export", "--model", model, "--out", m_Out / "x", "--json", "--set", "Method=0"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  boost::json::object summary = boost::json::parse(run.out).as_object();
  const std::string paramFile(summary.at("parameterFile").as_string());
  // 3 shifted left by 20 is 3145728 bytes, or 3 MiB. If the generator ever wrote less, the file
  // might no longer span many blocks and the test would lose its point, so it stops here.
  ASSERT_GT(std::filesystem::file_size(paramFile), 3u << 20);
  zeptest::ProcessResult shown = Run({"show", paramFile});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  std::vector<std::string> lines = Lines(shown.out);
  // The last line of show is its total, found by parsing the file, and must equal the numbers that
  // the export counted on its own.
  EXPECT_EQ(lines.back(), std::to_string(summary.at("parameterParts").as_int64()) + " parts, " +
                              std::to_string(summary.at("parameters").as_int64()) + " parameters");
}

}  // namespace
