// `zepkio-export check` on exports of the bundled example, sound and
// damaged one way at a time: the problem line names the file and the fault,
// the status tells sound from damaged from bad usage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <regex>

#include "ZEPTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Exports the bundled example into a temporary folder, alters files there and runs the check
// command on the result. The tests compare its exit status and its text or JSON output: 0 for a
// sound export, 1 for one with problems, 2 for arguments it does not accept. Exporting goes
// through the same front end, so a failing export shows up here as well.
const std::string kBinDir = ZEPKIO_BIN_DIR;

// GoogleTest builds a new fixture object for each test, so no test sees the settings or the files
// of another.
class CheckTest : public ::testing::Test {
 protected:
  // LC_ALL=C keeps system messages in their untranslated form, which the expected texts rely on.
  // The time limit ends a check that hangs, for example on a pipe.
  zeptest::ProcessResult Run(std::vector<std::string> args, int timeoutSeconds = 60) {
    args.insert(args.begin(), kBinDir + "/zepkio-export");
    return zeptest::RunProcess(args,
                               {"ZEPKIO_SETTINGS_DIR=" + m_Settings.Str(), "ZEPKIO_BATCH_STARTER=" + kBinDir + "/KRNBatchStarter",
                                "ZEPKIO_FIXED_TIME=1700000000", "LC_ALL=C"},
                               timeoutSeconds);
  }
  // The example with every kind of publication, into a fresh folder.
  std::string Export(const std::string& folder) {
    // The counts expected below rest on these settings. A failure is only recorded here, since a
    // function that returns a value cannot use ASSERT; the path is built from the folder and
    // returned either way.
    zeptest::ProcessResult run = Run({"export", "--out", folder, "--quiet", "--set", "Method=0", "--set",
                                      "FacePublications=1", "--set", "EdgePublications=1", "--set",
                                      "VertexPublications=1", "--set", "Materials=1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return folder + "/Bracket_Assy.eaf";
  }
  // Static, so that the lambdas of the damage table can call it without capturing anything. The
  // text must be present first: otherwise a change in the export format would leave the file
  // undamaged and the case would test nothing. Every occurrence is replaced. A failed assertion
  // leaves this function only, not the test that called it.
  static void Replace(const std::string& path, const std::string& what, const std::string& with) {
    std::string text = zeptest::ReadFile(path);
    ASSERT_NE(text.find(what), std::string::npos) << what << " in " << path;
    zeptest::WriteFile(path, zeptest::ReplaceAll(text, what, with));
  }

  zeptest::TempDir m_Settings;
  zeptest::TempDir m_Work;
};

TEST_F(CheckTest, ASoundExportPassesAndSaysWhatWasChecked) {
  std::string eaf = Export(m_Work / "out");
  zeptest::ProcessResult run = Run({"check", eaf});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // The whole output is compared, so a sound export prints this one line and nothing else. There
  // are more cells than publications because one publication can name several, as the one with
  // cells="301 302" does.
  EXPECT_EQ(run.out, eaf + ": sound: 5 converted files, 3 geometry files, 10 publications (12 cells), 5 parameter "
                           "file entries\n");

  // Here --json follows the file, in the JSON test below it comes first; both orders have to work.
  zeptest::ProcessResult json = Run({"check", eaf, "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  boost::json::object result = boost::json::parse(json.out).as_object();
  EXPECT_EQ(result.at("status").as_int64(), 0);
  EXPECT_EQ(result.at("problemCount").as_int64(), 0);
  EXPECT_TRUE(result.at("problems").as_array().empty());
  EXPECT_EQ(result.at("parameterFile").as_string(), m_Work / "out/Bracket_Assy.par_kld");
  EXPECT_EQ(result.at("convertedFiles").as_int64(), 5);
  EXPECT_EQ(result.at("cells").as_int64(), 12);
}

// Paths are taken as the CAE application takes them: a relative one from
// the folder of the file that names it, '\' as a folder separator.
TEST_F(CheckTest, RelativePathsAreTakenFromTheNamingFilesFolder) {
  std::string out = m_Work / "out";
  std::string eaf = Export(out);
  fs::create_directories(out + "/geo");
  // The geometry file moves along with its converted file, and no reference to it is edited: it
  // has to be found in the new folder by itself.
  for (const char* name : {"Plate.KRNPart", "Plate.stp"}) fs::rename(out + "/" + name, out + "/geo/" + name);
  // The file gets a single backslash, while the parameter file gets a slash. Both spellings have
  // to lead to the same moved part.
  Replace(eaf, "Name=\"" + out + "/Plate.KRNPart\"", "Name=\"geo\\Plate.KRNPart\"");
  Replace(out + "/Bracket_Assy.par_kld", "File=\"" + out + "/Plate.KRNPart\"", "File=\"geo/Plate.KRNPart\"");
  // Run from elsewhere: nothing is taken from the current folder.
  zeptest::ProcessResult run = Run({"check", eaf});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(": sound: 5 converted files, 3 geometry files"), std::string::npos) << run.out;
}

// Each case takes a fresh export, applies one damage and expects exactly one problem, so a fault
// must not bring further reports with it.
TEST_F(CheckTest, EachDamageIsOneProblemNamingTheFile) {
  struct Case {
    const char* damage;
    std::function<void(const std::string& out)> apply;
    const char* file;     // the file the problem line names
    const char* problem;  // the start of what it says
  } cases[] = {
      {"missing converted file", [](const std::string& out) { fs::remove(out + "/Pin.KRNPart"); }, "Pin.KRNPart",
       "missing (the converted file of part 'Pin', line "},
      {"folder for a converted file",
       [](const std::string& out) {
         // The file has to go first, as a folder cannot be created under a name in use.
         fs::remove(out + "/Hinge_Assy.KRNProduct");
         fs::create_directory(out + "/Hinge_Assy.KRNProduct");
       },
       "Hinge_Assy.KRNProduct", "a folder, not a regular file (the converted file of assembly 'Hinge_Assy'"},
      {"FIFO for a geometry file",
       [](const std::string& out) {
         // Opening a FIFO for reading waits for a writer, and none comes here. The check must look
         // at the kind of file before opening it, or it runs into the time limit.
         fs::remove(out + "/Leaf.stp");
         ASSERT_EQ(::mkfifo((out + "/Leaf.stp").c_str(), 0600), 0);
       },
       "Leaf.stp", "a named pipe (FIFO), not a regular file (the geometry of "},
      {"converted file that does not read",
       [](const std::string& out) {
         // The Product element is never closed, so the parser meets the end tag of the outer
         // element instead.
         zeptest::WriteFile(out + "/Leaf.KRNPart",
                            "<ConvertedDocument format=\"1\" kind=\"Part\"><Product identifier=\"rep:Leaf\">\n"
                            "</ConvertedDocument>\n");
       },
       "Leaf.KRNPart", "Opening and ending tag mismatch: Product"},
      {"converted file of the wrong kind", [](const std::string& out) { Replace(out + "/Pin.KRNPart", "kind=\"Part\"", "kind=\"Product\""); },
       "Pin.KRNPart", "a converted assembly, but line "},
      {"geometry file cut short",
       [](const std::string& out) {
         // Half of the text loses the closing mark at the end, while the beginning still looks
         // like a STEP file.
         std::string text = zeptest::ReadFile(out + "/Plate.stp");
         zeptest::WriteFile(out + "/Plate.stp", text.substr(0, text.size() / 2));
       },
       "Plate.stp", "cut short: the STEP file does not end with END-ISO-10303-21;"},
      {"unknown cell of a part publication",
       [](const std::string& out) { Replace(out + "/Bracket_Assy.eaf", "<Vtx Pid=\"501\" />", "<Vtx Pid=\"502\" />"); },
       "Bracket_Assy.eaf", "publication 'Corner' of part 'Plate' names the vertex 502, which "},
      {"unknown cell of an assembly publication",
       [](const std::string& out) { Replace(out + "/Bracket_Assy.KRNProduct", "cells=\"301 302\"", "cells=\"301\""); },
       "Bracket_Assy.eaf",
       "assembly publication 'Bracket_Assy-PinSurface' on instance 'Pin.1' names the face 302, which the publishing "
       "assembly's converted file does not publish"},
      {"parameter file naming an unknown part",
       [](const std::string& out) { Replace(out + "/Bracket_Assy.par_kld", "Name=\"Leaf\"", "Name=\"Ghost\""); },
       "Bracket_Assy.par_kld", "part 'Ghost' is not in the EAF file"},
      {"malformed EAF file",
       [](const std::string& out) { Replace(out + "/Bracket_Assy.eaf", "</Parts>", "</Part>"); }, "Bracket_Assy.eaf",
       "Opening and ending tag mismatch: Parts"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    std::string out = m_Work / ("case" + std::to_string(++index));
    std::string eaf = Export(out);
    c.apply(out);
    // A shorter limit than the default, so that a check stuck on the FIFO fails soon.
    zeptest::ProcessResult run = Run({"check", eaf}, 30);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    // The first line: the file, where a line tells the line, what is wrong.
    std::string first = run.out.substr(0, run.out.find('\n'));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first, match, std::regex("([^:]+): (line [0-9]+: )?(.*)"))) << run.out;
    EXPECT_EQ(match[1].str(), out + "/" + c.file) << run.out;
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix. The rest of the message may vary, such as its line number.
    EXPECT_EQ(match[3].str().rfind(c.problem, 0), 0u) << "expected: " << c.problem << "\nout:\n" << run.out;
    // The closing line names the EAF file whichever file was damaged, and the count shows that the
    // fault was reported once.
    EXPECT_NE(run.out.find("\n" + eaf + ": 1 problem: "), std::string::npos) << run.out;
  }
}

TEST_F(CheckTest, JsonListsTheProblemsAndBadUsageIsRefused) {
  std::string out = m_Work / "out";
  std::string eaf = Export(out);
  fs::remove(out + "/Pin.KRNPart");
  // Two files are removed but one problem is expected: an export without a parameter file counts
  // as sound, and the JSON gives null for its path.
  fs::remove(out + "/Bracket_Assy.par_kld");
  zeptest::ProcessResult json = Run({"check", "--json", eaf});
  EXPECT_EQ(json.exitCode, 1) << json.err;
  boost::json::object result = boost::json::parse(json.out).as_object();
  EXPECT_EQ(result.at("status").as_int64(), 1);
  EXPECT_TRUE(result.at("parameterFile").is_null());
  // The size is asserted before the first element is read.
  ASSERT_EQ(result.at("problems").as_array().size(), 1u);
  const boost::json::object& problem = result.at("problems").as_array()[0].as_object();
  EXPECT_EQ(problem.at("file").as_string(), out + "/Pin.KRNPart");
  EXPECT_EQ(std::string(problem.at("problem").as_string()).rfind("missing (", 0), 0u);

  // A missing EAF file gives status 1, as a problem of the export. Status 2 is for the command
  // line: no file, a file of another kind, an unknown option.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"check"}, 2, "FILE"},
      {{"check", out + "/Bracket_Assy.par_kld"}, 2, "check takes the .eaf file of an export"},
      {{"check", eaf, "--depth", "1"}, 2, "--depth"},
      {{"check", out + "/gone.eaf"}, 1, "gone.eaf: missing (the EAF file)"},
  };
  for (const Case& c : cases) {
    zeptest::ProcessResult run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back();
    // Usage errors and problem lines need not come on the same stream, so both are searched
    // together.
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
  }
}

}  // namespace
