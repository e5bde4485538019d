// The live parameter round trip with every side as its own process: the
// host's front end serving, the stand-in CAE peer sending an update.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "ZEPTestSupport.h"

namespace {

const std::string kSourceDir = ZEPKIO_SOURCE_DIR;
const std::string kBinDir = ZEPKIO_BIN_DIR;

// The value of a parameter of the parameter file, or nothing.
std::optional<std::string> ParameterValue(const std::string& file, const std::string& name) {
  pugi::xml_document document;
  if (!document.load_file(file.c_str())) return std::nullopt;
  std::string query = "//Parameter[@Name='" + name + "']";
  pugi::xpath_node found = document.select_node(query.c_str());
  if (!found) return std::nullopt;
  return std::string(found.node().attribute("Value").value()) + found.node().attribute("Unit").value();
}

// The first "KLD_" length parameter of a part in the exported parameter file.
std::optional<std::string> FirstLengthParameter(const std::string& file) {
  pugi::xml_document document;
  if (!document.load_file(file.c_str())) return std::nullopt;
  pugi::xpath_node found = document.select_node("/Parts/Part[not(contains(@File,'.KRNProduct'))]/Parameter[@Type='LENGTH']");
  if (!found) return std::nullopt;
  return std::string(found.node().attribute("Name").value());
}

TEST(RoundTrip, ServeAppliesAParameterChangeFromThePeerAndExportsAgain) {
  zeptest::TempDir settings, root;
  zeptest::LoopbackPeer cae;
  std::vector<std::string> env = {"ZEPKIO_SETTINGS_DIR=" + settings.Str(), "ZEPKIO_HOSTNAME=localhost",
                                  "ZEPKIO_BATCH_STARTER=" + kBinDir + "/KRNBatchStarter", "LC_ALL=C"};
  zeptest::BackgroundProcess serve({kBinDir + "/zepkio-export", "serve", "--out", root.Str(), "--set",
                                    "Port=" + std::to_string(cae.Port())},
                                   env);
  std::optional<std::string> listening = serve.WaitForLine("listening on port ");
  ASSERT_TRUE(listening) << serve.Err();
  std::string port = listening->substr(std::string("listening on port ").size());

  // The first export told the CAE application to import it, then the
  // listener announced its port.
  std::string eaf = root / "Bracket_Assy.eaf";
  std::string parameters = root / "Bracket_Assy.par_kld";
  EXPECT_NE(cae.ReceiveOne().value_or("").find("importEafFile(filename='" + eaf + "')END"), std::string::npos);
  EXPECT_EQ(cae.ReceiveOne().value_or(""), "session.setCADPortNumber(CADName='TALVO V6', Port=" + port + ")END");

  std::optional<std::string> name = FirstLengthParameter(parameters);
  ASSERT_TRUE(name) << zeptest::ReadFile(parameters);
  zeptest::ProcessResult update =
      zeptest::RunProcess({"/usr/bin/env", "python3", kSourceDir + "/tools/zepkio-cae-peer", "update", "--port", port,
                           "--file", parameters, "--set", *name + "=37.5mm", "--timeout", "60"},
                          env);
  EXPECT_EQ(update.exitCode, 0) << update.out << update.err;
  EXPECT_NE(update.out.find("WORKING"), std::string::npos) << update.out;
  EXPECT_NE(update.out.find(" --Updated."), std::string::npos) << update.out;
  EXPECT_NE(update.out.find("result: " + eaf), std::string::npos) << update.out;

  // The re-export's parameter file and the saved working copy show the value.
  EXPECT_EQ(ParameterValue(parameters, *name).value_or(""), "37.5mm");
  EXPECT_NE(zeptest::ReadFile(root / "Bracket_Assy_Database.json").find("37.5"), std::string::npos);
  EXPECT_FALSE(cae.HasPending(100));  // the re-export sends no import command

  EXPECT_EQ(serve.Stop(SIGTERM), 0) << serve.Err();
  // The bundled example itself is never written.
  EXPECT_EQ(zeptest::ReadFile(kSourceDir + "/examples/Bracket_Assy.json").find("37.5"), std::string::npos);
}

TEST(RoundTrip, ServeNeedsARootDirectory) {
  zeptest::TempDir settings;
  zeptest::ProcessResult run = zeptest::RunProcess({kBinDir + "/zepkio-export", "serve"},
                                                   {"ZEPKIO_SETTINGS_DIR=" + settings.Str()});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("root directory"), std::string::npos) << run.err;
}

}  // namespace
