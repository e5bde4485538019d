// The front end's readers of exported files: the export's summary counts
// what `show` reads, whatever the text looks like; structures as deep as
// the export writes them are read; a FIFO at a file's path is refused at
// once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <iostream>
#include <sstream>

#include "ZEPExportFiles.h"
#include "ZEPExportReport.h"
#include "ZEPTestSupport.h"
#include "ZEPXmlStream.h"

namespace {

const std::string kSourceDir = ZEPKIO_SOURCE_DIR;
const std::string kBinDir = ZEPKIO_BIN_DIR;

// What the summary prints on stdout with --json.
boost::json::object JsonSummary(const std::string& eaf, const std::string& parameters) {
  std::ostringstream captured;
  std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
  {
    zepkio::ExportReport report(false, true);
    report.SetFiles(eaf, parameters, "");
    report.Summarise(0);
  }
  std::cout.rdbuf(previous);
  return boost::json::parse(captured.str()).as_object();
}

// Tags a scan for "<Part " and "<Parameter " would miscount: in a comment,
// in a processing instruction, split by a line break, closed at once.
TEST(ExportSummary, CountsTheParameterFileAsShowReadsIt) {
  zeptest::TempDir dir;
  const std::string parameters = dir / "odd.par_kld";
  zeptest::WriteFile(parameters,
                     "<?xml version=\"1.0\"?>\n"
                     "<!-- older copies: <Part Name=\"Old\"> <Parameter Name=\"KLD_A\" /> </Part> <Part Name=\"Older\" /> -->\n"
                     "<Parts>\n"
                     "  <?note <Parameter Name=\"KLD_B\" /> ?>\n"
                     "  <Part\n    Name=\"Plate\" File=\"\">\n"
                     "    <Parameter\tName=\"KLD_Thickness\" Value=\"10\" />\n"
                     "    <Parameter Name=\"KLD_Note\" Value=\"&lt;Parameter &gt;\" />\n"
                     "  </Part>\n"
                     "  <Part Name=\"Pin\"/>\n"
                     "</Parts>\n");
  zepkio::ParamCounts shown;
  std::ostringstream table;
  std::string error;
  ASSERT_TRUE(zepkio::ReadParamFile(parameters, shown, &table, error)) << error;
  EXPECT_EQ(shown.parts, 2);
  EXPECT_EQ(shown.parameters, 2);

  boost::json::object summary = JsonSummary(kSourceDir + "/tests/golden/Bracket_Assy.eaf", parameters);
  EXPECT_EQ(summary.at("parameterParts").as_int64(), shown.parts);
  EXPECT_EQ(summary.at("parameters").as_int64(), shown.parameters);
  EXPECT_EQ(summary.at("parts").as_int64(), 3);
}

// The parser hands some references in attribute values over undecoded
// ("&amp;" as "&#38;"), and a file larger than the reader's blocks has
// tags across their borders: the table shows the values as written, and
// every part is counted, by show and the summary alike.
TEST(ExportSummary, DecodesAttributeValuesAndCountsAFileOfManyBlocks) {
  zeptest::TempDir dir;
  const std::string parameters = dir / "many.par_kld";
  const int parts = 6000;  // about 600 KB
  std::string text =
      "<?xml version=\"1.0\"?>\n<Parts>\n"
      "  <Part Name=\"Plate&amp;Pin\" File=\"\">\n"
      "    <Parameter Name=\"KLD_Note\" Type=\"String\" Value=\"a &amp; b &#60;c&#x3E; &quot;d&quot;\" Unit=\"\" "
      "FeatureID=\"1 2\" />\n  </Part>\n";
  for (int i = 1; i < parts; ++i)
    text += "  <Part Name=\"P" + std::to_string(i) + "\" File=\"\"><Parameter Name=\"KLD_Length\" Type=\"LENGTH\" Value=\"" +
            std::to_string(i) + "\" Unit=\"mm\" FeatureID=\"\" /></Part>\n";
  text += "</Parts>\n";
  zeptest::WriteFile(parameters, text);

  zepkio::ParamCounts shown;
  std::ostringstream table;
  std::string error;
  ASSERT_TRUE(zepkio::ReadParamFile(parameters, shown, &table, error)) << error;
  EXPECT_EQ(shown.parts, parts);
  EXPECT_EQ(shown.parameters, parts);
  EXPECT_EQ(table.str().rfind("part Plate&Pin\n", 0), 0u) << table.str().substr(0, 200);
  EXPECT_NE(table.str().find("  KLD_Note  String  a & b <c> \"d\"        2\n"), std::string::npos)
      << table.str().substr(0, 300);
  EXPECT_NE(table.str().find("part P" + std::to_string(parts - 1) + "\n"), std::string::npos);

  boost::json::object summary = JsonSummary(kSourceDir + "/tests/golden/Bracket_Assy.eaf", parameters);
  EXPECT_EQ(summary.at("parameterParts").as_int64(), parts);
  EXPECT_EQ(summary.at("parameters").as_int64(), parts);
}

// check names lines: past the 65,535th too, the tag's own.
TEST(XmlStream, TellsTheLineOfATagFarDownTheFile) {
  zeptest::TempDir dir;
  const std::string path = dir / "long.xml";
  zeptest::WriteFile(path, "<Parts>" + std::string(70000, '\n') + "<Part Name=\"Far\"/>\n<Part/>\n</Parts>\n");
  zepkio::XmlStream reader(path);
  std::vector<std::pair<long, std::string>> tags;
  while (reader.NextElement()) tags.emplace_back(reader.Line(), reader.Attribute("Name"));
  std::string error;
  EXPECT_FALSE(reader.Failed(error)) << error;
  EXPECT_EQ(tags, (std::vector<std::pair<long, std::string>>{{1, ""}, {70001, "Far"}, {70002, ""}}));
}

class ReadingTest : public ::testing::Test {
 protected:
  zeptest::ProcessResult Run(std::vector<std::string> args, int timeoutSeconds = 60) {
    args.insert(args.begin(), kBinDir + "/zepkio-export");
    return zeptest::RunProcess(args,
                               {"ZEPKIO_SETTINGS_DIR=" + m_Settings.Str(), "ZEPKIO_BATCH_STARTER=" + kBinDir + "/KRNBatchStarter",
                                "LC_ALL=C"},
                               timeoutSeconds);
  }
  zeptest::TempDir m_Settings;
  zeptest::TempDir m_Work;
};

// Deeper than the XML reader's own default of 256 levels.
TEST_F(ReadingTest, ShowSummaryAndCheckReadAChainDeeperThanTheReadersDefault) {
  const int levels = 400;
  std::string products;
  for (int i = 0; i < levels; ++i)
    products += "{\"id\": \"A" + std::to_string(i) + "\", \"instances\": [{\"id\": \"I" + std::to_string(i + 1) +
                "\", \"of\": \"A" + std::to_string(i + 1) + "\"}]},";
  products += "{\"id\": \"A" + std::to_string(levels) + "\", \"part\": {}}";
  zeptest::WriteFile(m_Work / "chain.json", "{\"format\": 1, \"root\": \"A0\", \"products\": [" + products + "]}");

  zeptest::ProcessResult exported =
      Run({"export", "--model", m_Work / "chain.json", "--out", m_Work / "out", "--json", "--set", "Method=0"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  boost::json::object summary = boost::json::parse(exported.out).as_object();
  ASSERT_TRUE(summary.contains("occurrences")) << exported.out;
  EXPECT_EQ(summary.at("occurrences").as_int64(), levels + 1);
  EXPECT_EQ(summary.at("assemblies").as_int64(), levels);

  zeptest::ProcessResult shown = Run({"show", m_Work / "out/A0.eaf"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find(std::string(2 * levels, ' ') + "I" + std::to_string(levels) + "  part A" +
                           std::to_string(levels) + "\n"),
            std::string::npos);
  zeptest::ProcessResult checked = Run({"check", m_Work / "out/A0.eaf"});
  EXPECT_EQ(checked.exitCode, 0) << checked.out;
}

TEST_F(ReadingTest, AFifoIsRefusedAtOnce) {
  for (const char* name : {"pipe.eaf", "pipe.par_kld"}) {
    ASSERT_EQ(::mkfifo((m_Work / name).c_str(), 0600), 0);
    zeptest::ProcessResult shown = Run({"show", m_Work / name}, 20);
    EXPECT_EQ(shown.exitCode, 1) << name;
    EXPECT_NE(shown.err.find(m_Work / name + ": cannot open the file: a named pipe (FIFO), not a regular file"),
              std::string::npos)
        << shown.err;
  }
  zeptest::ProcessResult checked = Run({"check", m_Work / "pipe.eaf"}, 20);
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_EQ(checked.out.rfind(m_Work / "pipe.eaf: a named pipe (FIFO), not a regular file (the EAF file)", 0), 0u)
      << checked.out;
}

}  // namespace
