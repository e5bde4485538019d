// The synthetic model generator through the front end, as a process: the
// same options and seed give the same bytes, the counts it prints follow the
// documented shape, what it writes exports, and bad usage writes nothing.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZEPTestSupport.h"

namespace {

const std::string kBinDir = ZEPKIO_BIN_DIR;
const std::string kFrontEnd = kBinDir + "/zepkio-export";

// The generator's options as given on the command line, with the documented defaults.
struct Shape {
  long long parts = 0;
  long long instances = 10;
  int depth = 3;
  long long params = 6;
  long long publications = 4;
  long long materials = 3;

  // Only what differs from the defaults, so that the defaults are the generator's own.
  std::vector<std::string> Args() const {
    const Shape defaults;
    std::vector<std::string> args = {"--parts", std::to_string(parts)};
    auto add = [&args](const char* flag, long long value, long long otherwise) {
      if (value == otherwise) return;
      args.push_back(flag);
      args.push_back(std::to_string(value));
    };
    add("--instances", instances, defaults.instances);
    add("--depth", depth, defaults.depth);
    add("--params", params, defaults.params);
    add("--publications", publications, defaults.publications);
    add("--materials", materials, defaults.materials);
    return args;
  }
};

// Distinct assemblies per level below the root, worked out from the
// documented rules: level D holds N leaves, each level above groups B of
// the level below, B the smallest with B^D >= N.
std::vector<long long> LevelSizes(const Shape& shape) {
  long long branching = 1;
  auto reaches = [&](long long b) {
    long long power = 1;
    for (int d = 0; d < shape.depth && power < shape.parts; ++d) power *= b;
    return power >= shape.parts;
  };
  while (!reaches(branching)) ++branching;
  std::vector<long long> sizes(static_cast<size_t>(shape.depth) + 1, 0);
  sizes[static_cast<size_t>(shape.depth)] = shape.parts;
  for (int d = shape.depth - 1; d >= 1; --d)
    sizes[static_cast<size_t>(d)] = (sizes[static_cast<size_t>(d) + 1] + branching - 1) / branching;
  return sizes;
}

// The summary line the generator prints on stderr for a shape, up to the byte count.
std::string ExpectedSummary(const Shape& shape) {
  std::vector<long long> levels = LevelSizes(shape);
  long long assemblies = 0;
  for (int d = 1; d <= shape.depth; ++d) assemblies += levels[static_cast<size_t>(d)];
  // Every sub-assembly is instanced once; every part K times.
  long long instances = shape.parts * shape.instances + assemblies;
  long long parameters = shape.parts * (shape.params + 2);  // plus PLT_Note and Depth_KLD_Offset
  long long publications = shape.parts * shape.publications + shape.publications + levels[1];
  return "zepkio-export: generated " + std::to_string(shape.parts) + " parts, " + std::to_string(assemblies + 1) +
         " assemblies, " + std::to_string(instances) + " instances, " + std::to_string(instances) +
         " occurrences, " + std::to_string(parameters) + " part parameters, " + std::to_string(publications) +
         " publications, " + std::to_string(shape.materials) + " materials (";
}

// The "KLD_" parameters of every part the parameter file keeps: the kinds in
// turn are LENGTH, ANGLE, Integer, Real, LENGTH, Boolean, and Boolean ones
// are left out.
std::set<std::string> ExpectedPartParameters(const Shape& shape) {
  static const char* const kKinds[6] = {"Length", "Angle", "Count", "Ratio", "Offset", "Flag"};
  std::set<std::string> names;
  for (long long j = 0; j < shape.params; ++j)
    if (j % 6 != 5) names.insert(std::string("KLD_") + kKinds[j % 6] + "_" + std::to_string(j + 1));
  return names;
}

class GeneratorTest : public ::testing::Test {
 protected:
  zeptest::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), kFrontEnd);
    return zeptest::RunProcess(args, {"ZEPKIO_SETTINGS_DIR=" + m_Settings.Str(), "ZEPKIO_HOSTNAME=localhost",
                                      "ZEPKIO_BATCH_STARTER=" + kBinDir + "/KRNBatchStarter", "LC_ALL=C"});
  }
  zeptest::ProcessResult Generate(const Shape& shape, const std::string& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"generate", "--out", out};
    for (const std::string& arg : shape.Args()) args.push_back(arg);
    for (const std::string& arg : extra) args.push_back(arg);
    return Run(args);
  }

  zeptest::TempDir m_Settings;
  zeptest::TempDir m_Dir;
};

TEST_F(GeneratorTest, SameOptionsAndSeedGiveTheSameBytes) {
  Shape shape;
  shape.parts = 40;
  shape.instances = 4;
  // The second run replaces a file already there.
  zeptest::WriteFile(m_Dir / "b.json", "old contents");
  ASSERT_EQ(Generate(shape, m_Dir / "a.json", {"--seed", "7"}).exitCode, 0);
  ASSERT_EQ(Generate(shape, m_Dir / "b.json", {"--seed", "7"}).exitCode, 0);
  std::string first = zeptest::ReadFile(m_Dir / "a.json");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == zeptest::ReadFile(m_Dir / "b.json"));

  ASSERT_EQ(Generate(shape, m_Dir / "c.json", {"--seed", "8"}).exitCode, 0);
  std::string other = zeptest::ReadFile(m_Dir / "c.json");
  EXPECT_FALSE(other.empty());
  EXPECT_FALSE(first == other);

  // No seed is seed 1; the largest seed is taken.
  ASSERT_EQ(Generate(shape, m_Dir / "d.json").exitCode, 0);
  ASSERT_EQ(Generate(shape, m_Dir / "e.json", {"--seed", "1"}).exitCode, 0);
  EXPECT_TRUE(zeptest::ReadFile(m_Dir / "d.json") == zeptest::ReadFile(m_Dir / "e.json"));
  ASSERT_EQ(Generate(shape, m_Dir / "f.json", {"--seed", "18446744073709551615"}).exitCode, 0);

  // Written beside the target and renamed: nothing else is left behind.
  EXPECT_EQ(zeptest::Listing(m_Dir.Path()),
            (std::vector<std::string>{"a.json", "b.json", "c.json", "d.json", "e.json", "f.json"}));
}

TEST_F(GeneratorTest, PrintsTheDocumentedShapeAndTheFileExports) {
  Shape small;
  small.parts = 12;
  small.instances = 3;
  small.depth = 2;
  Shape defaults;
  defaults.parts = 30;
  // Levels that do not fill up, a second round of parameter kinds, no materials.
  Shape uneven;
  uneven.parts = 7;
  uneven.instances = 2;
  uneven.depth = 4;
  uneven.params = 11;
  uneven.publications = 1;
  uneven.materials = 0;

  for (const Shape& shape : {small, defaults, uneven}) {
    SCOPED_TRACE("parts " + std::to_string(shape.parts) + ", depth " + std::to_string(shape.depth));
    zeptest::TempDir work;
    const std::string model = work / "model.json";
    zeptest::ProcessResult generated = Generate(shape, model);
    ASSERT_EQ(generated.exitCode, 0) << generated.err;
    EXPECT_EQ(generated.out, model + "\n");
    const std::string text = zeptest::ReadFile(model);
    EXPECT_EQ(generated.err, ExpectedSummary(shape) + std::to_string(text.size()) + " bytes)\n");

    const std::string out = work / "out";
    std::filesystem::create_directory(out);
    zeptest::ProcessResult exported = Run({"export", "--model", model, "--out", out, "--set", "Method=0"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;

    pugi::xml_document eaf;
    ASSERT_TRUE(eaf.load_file((out + "/Generated_Assy.eaf").c_str()));
    EXPECT_EQ(eaf.select_nodes("/AssemblyPackage/Parts/Part").size(),
              static_cast<size_t>(shape.parts * shape.instances));

    pugi::xml_document parameterFile;
    ASSERT_TRUE(parameterFile.load_file((out + "/Generated_Assy.par_kld").c_str()));
    // One block per part instance, each with the part's "KLD_" parameters
    // but the Boolean ones, and the root's block last.
    const std::set<std::string> expected = ExpectedPartParameters(shape);
    std::map<std::string, int> blocksOfPart;
    size_t partBlocks = 0;
    for (pugi::xml_node block : parameterFile.child("Parts").children("Part")) {
      std::string name = block.attribute("Name").value();
      std::set<std::string> names;
      for (pugi::xml_node parameter : block.children("Parameter")) {
        EXPECT_TRUE(names.insert(parameter.attribute("Name").value()).second) << name;
        EXPECT_STRNE(parameter.attribute("Type").value(), "Boolean") << name;
      }
      if (name == "Generated_Assy") {
        EXPECT_EQ(names, (std::set<std::string>{"Assy_KLD_Gap", "KLD_BoltCount", "KLD_Clearance"}));
        continue;
      }
      ++partBlocks;
      ++blocksOfPart[name];
      EXPECT_EQ(name.rfind("Part_", 0), 0u) << name;
      EXPECT_EQ(names, expected) << name;
    }
    EXPECT_EQ(partBlocks, static_cast<size_t>(shape.parts * shape.instances));
    EXPECT_EQ(blocksOfPart.size(), static_cast<size_t>(shape.parts));
    for (const auto& [name, blocks] : blocksOfPart) EXPECT_EQ(blocks, shape.instances) << name;
    EXPECT_STREQ(parameterFile.child("Parts").last_child().attribute("Name").value(), "Generated_Assy");
  }
}

TEST_F(GeneratorTest, BadUsageWritesNothing) {
  const std::string out = m_Dir / "model.json";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "--parts"},
      {{"--out", out}, "--parts"},
      {{"--parts", "5"}, "--out"},
      {{"--parts", "5", "--out", ""}, "--out"},
      {{"--parts", "0", "--out", out}, "--parts takes a whole number from 1 to 1000000"},
      {{"--parts", "1000001", "--out", out}, "--parts"},
      {{"--parts", "-3", "--out", out}, "--parts"},
      {{"--parts", "5", "--instances", "0", "--out", out}, "--instances"},
      {{"--parts", "5", "--instances", "10001", "--out", out}, "--instances"},
      {{"--parts", "5", "--depth", "0", "--out", out}, "--depth"},
      {{"--parts", "5", "--depth", "17", "--out", out}, "--depth"},
      {{"--parts", "5", "--params", "-1", "--out", out}, "--params"},
      {{"--parts", "5", "--params", "1001", "--out", out}, "--params"},
      {{"--parts", "5", "--publications", "-1", "--out", out}, "--publications"},
      {{"--parts", "5", "--publications", "1001", "--out", out}, "--publications"},
      {{"--parts", "5", "--materials", "-1", "--out", out}, "--materials"},
      {{"--parts", "5", "--materials", "1001", "--out", out}, "--materials"},
      {{"--parts", "2001", "--instances", "10000", "--out", out}, "at most 20000000"},
      {{"--parts", "1000000", "--instances", "21", "--out", out}, "at most 20000000"},
      {{"--parts", "abc", "--out", out}, "not 'abc'"},
      {{"--parts", "12x", "--out", out}, "not '12x'"},
      {{"--parts", "", "--out", out}, "--parts"},
      {{"--parts", " 12", "--out", out}, "--parts"},
      {{"--parts", "+12", "--out", out}, "--parts"},
      {{"--parts", "1e3", "--out", out}, "--parts"},
      {{"--parts", "99999999999999999999", "--out", out}, "--parts"},
      {{"--parts", "5", "--seed", "-1", "--out", out}, "--seed"},
      {{"--parts", "5", "--seed", "18446744073709551616", "--out", out}, "--seed"},
      {{"--parts", "5", "--seed", "0x10", "--out", out}, "--seed"},
      {{"--parts", "5", "--seed", "", "--out", out}, "--seed"},
      {{"--parts", "5", "--colour", "1", "--out", out}, "unknown argument '--colour'"},
      {{"--parts", "5", "--out", out, "extra"}, "unknown argument 'extra'"},
      {{"--parts", "5", "--out"}, "--out needs a value"},
      {{"--out", out, "--parts"}, "--parts needs a value"},
      {{"--out", out, "--parts", "5", "--seed"}, "--seed needs a value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "generate");
    std::string shown;
    for (const std::string& arg : args) shown += "'" + arg + "' ";
    zeptest::ProcessResult run = Run(args);
    EXPECT_EQ(run.exitCode, 2) << shown << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
    EXPECT_TRUE(run.out.empty()) << shown << "\n" << run.out;
    EXPECT_TRUE(zeptest::Listing(m_Dir.Path()).empty()) << shown;
  }
}

TEST_F(GeneratorTest, AFileThatCannotBeWrittenFailsAndLeavesNothing) {
  std::filesystem::create_directory(m_Dir / "taken");
  struct Case {
    std::string out;
    const char* message;
  } cases[] = {
      {m_Dir / "missing/model.json", "cannot write"},
      // A folder where the file should go: the rename fails, the folder stays as it was.
      {m_Dir / "taken", "cannot write"},
  };
  for (const Case& c : cases) {
    zeptest::ProcessResult run = Run({"generate", "--parts", "3", "--out", c.out});
    EXPECT_EQ(run.exitCode, 1) << c.out << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.out), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(zeptest::Listing(m_Dir.Path()), std::vector<std::string>{"taken"});
    EXPECT_TRUE(zeptest::Listing(m_Dir / "taken").empty());
  }
}

}  // namespace
