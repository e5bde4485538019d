// The live parameter round trip with every side as its own process: the
// host's front end serving, the stand-in CAE peer sending an update.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "ZEPTestSupport.h"

namespace {

// Each test starts the front end's serve command as a background process on temporary folders of
// its own and waits for the "listening on port" line, which tells that the first export is written
// and gives the port for updates. A peer then sends an update to that port, and the test checks
// the peer's output and the parameter file serve has written again. The helpers build the command
// lines and the environment and read single values out of that file. One further test covers serve
// without its root directory, which ends at once.
const std::string kSourceDir = ZEPKIO_SOURCE_DIR;
const std::string kBinDir = ZEPKIO_BIN_DIR;

// The value of a parameter of the parameter file, or nothing.
std::optional<std::string> ParameterValue(const std::string& file, const std::string& name) {
  // Value and unit are joined without a space, so Value="37.5" Unit="mm" reads "37.5mm", the same
  // form the updates pass to --set. The name is put between single quotes in the query, so it must
  // not hold one itself. The first match in document order is taken.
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
  // Assembly blocks are skipped by their File, which names a .KRNProduct. Only File and Type
  // decide; the name is returned as it stands.
  pugi::xpath_node found = document.select_node("/Parts/Part[not(contains(@File,'.KRNProduct'))]/Parameter[@Type='LENGTH']");
  if (!found) return std::nullopt;
  return std::string(found.node().attribute("Name").value());
}

TEST(RoundTrip, ServeAppliesAParameterChangeFromThePeerAndExportsAgain) {
  // Declared before the serve process, the folders are destroyed after it, so it never runs on a
  // root that is already gone.
  zeptest::TempDir settings, root;
  zeptest::LoopbackPeer cae;
  std::vector<std::string> env = {"ZEPKIO_SETTINGS_DIR=" + settings.Str(), "ZEPKIO_HOSTNAME=localhost",
                                  "ZEPKIO_BATCH_STARTER=" + kBinDir + "/KRNBatchStarter", "LC_ALL=C"};
  // This port is the one serve sends its commands to. The port it takes updates on is a different
  // one, read from its output below.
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
  // The order of the two messages matters: the import command first, then the port. value_or turns
  // a message that does not arrive into a failed comparison instead of a throw.
  EXPECT_NE(cae.ReceiveOne().value_or("").find("importEafFile(filename='" + eaf + "')END"), std::string::npos);
  EXPECT_EQ(cae.ReceiveOne().value_or(""), "session.setCADPortNumber(CADName='TALVO V6', Port=" + port + ")END");

  // The parameter is looked up in the export, so the test does not depend on the names in the
  // example. This works only after the listening line, when the file is there.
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
  // The number is searched for without its unit, since only the changed value matters here, not
  // how the JSON lays it out.
  EXPECT_NE(zeptest::ReadFile(root / "Bracket_Assy_Database.json").find("37.5"), std::string::npos);
  EXPECT_FALSE(cae.HasPending(100));  // the re-export sends no import command

  EXPECT_EQ(serve.Stop(SIGTERM), 0) << serve.Err();
  // The bundled example itself is never written.
  EXPECT_EQ(zeptest::ReadFile(kSourceDir + "/examples/Bracket_Assy.json").find("37.5"), std::string::npos);
}

// The environment of serve and the peer; a bare name removes the variable.
std::vector<std::string> Environment(const zeptest::TempDir& settings, const std::string& hostName) {
  return {"ZEPKIO_SETTINGS_DIR=" + settings.Str(), hostName.empty() ? "ZEPKIO_HOSTNAME" : "ZEPKIO_HOSTNAME=" + hostName,
          "ZEPKIO_BATCH_STARTER=" + kBinDir + "/KRNBatchStarter", "LC_ALL=C"};
}

// env finds python3 through PATH. The arguments are taken by value, so the prefix goes into a copy
// and the caller's list stays as it was.
std::vector<std::string> Peer(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/env", "python3", kSourceDir + "/tools/zepkio-cae-peer"});
  return args;
}

// Extra options such as --fresh go after the fixed ones.
std::vector<std::string> Serve(const zeptest::TempDir& root, const std::string& caePort,
                               std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {kBinDir + "/zepkio-export", "serve", "--out", root.Str(), "--set", "Port=" + caePort};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The host and the peer find each other whatever the host name gives: no
// name set (the system's), "localhost", and an address of the loopback
// network other than 127.0.0.1, as some systems give their host name.
class HostNameTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HostNameTest, PeerReachesServeWhereItAnnouncedItself) {
  zeptest::TempDir settings, root, state;
  std::vector<std::string> env = Environment(settings, GetParam());
  // Port 0 lets the system choose a free port, so the real one has to be read from the line the
  // peer prints. The state file is shared with the update further down, which is given no --port.
  zeptest::BackgroundProcess cae(Peer({"listen", "--port", "0", "--state", state / "peer.json"}), env);
  std::optional<std::string> peerListening = cae.WaitForLine("listening on ");
  ASSERT_TRUE(peerListening) << cae.Err();
  // "listening on " has 13 characters; what follows is passed on as serve's Port setting.
  zeptest::BackgroundProcess serve(Serve(root, peerListening->substr(13)), env);
  ASSERT_TRUE(serve.WaitForLine("listening on port ")) << serve.Err();
  // The update relies on the state file for serve's port, so it must not start before the
  // listening peer has been told that port.
  ASSERT_TRUE(cae.WaitForLine("announced port: ", 10000)) << serve.Err() << cae.Out();

  std::string parameters = root / "Bracket_Assy.par_kld";
  std::optional<std::string> name = FirstLengthParameter(parameters);
  ASSERT_TRUE(name);
  zeptest::ProcessResult update = zeptest::RunProcess(
      Peer({"update", "--state", state / "peer.json", "--file", parameters, "--set", *name + "=37.5mm"}), env);
  EXPECT_EQ(update.exitCode, 0) << update.out << update.err;
  EXPECT_NE(update.out.find("result: " + root / "Bracket_Assy.eaf"), std::string::npos) << update.out;
  EXPECT_EQ(serve.Stop(SIGTERM), 0) << serve.Err();
}

// The empty string stands for the variable being removed, not for one set to nothing.
INSTANTIATE_TEST_SUITE_P(RoundTrip, HostNameTest, ::testing::Values("", "localhost", "127.0.1.1"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("SystemName")
                                                     : info.param == "localhost" ? std::string("Localhost")
                                                                                 : std::string("OtherLoopback");
                         });

TEST(RoundTrip, HostNameWithoutAddressListensOnLoopbackAndSaysSo) {
  zeptest::TempDir settings, root;
  // Too long a label for any name server: it fails without leaving the machine.
  const std::string unresolvable = std::string(64, 'x') + ".invalid";
  // A DNS label holds at most 63 bytes, so 64 of them cannot be looked up. No CAE peer runs in
  // this test: serve has to listen even though its commands reach nobody.
  zeptest::BackgroundProcess serve(Serve(root, zeptest::ClosedPort()), Environment(settings, unresolvable));
  std::optional<std::string> listening = serve.WaitForLine("listening on port ");
  ASSERT_TRUE(listening) << serve.Err();
  // Stderr is read right after the listening line came, so serve has to write this warning before
  // it announces the port.
  EXPECT_NE(serve.Err().find("the host name \"" + unresolvable + "\" gives no IPv4 address: the parameter listener "
                             "listens on the loopback address 127.0.0.1 only"),
            std::string::npos)
      << serve.Err();
  // The peer runs with the same unresolvable name and must still reach the loopback address.
  // Without --set it sends the file as it stands, which has to succeed too. 18 is the length of
  // "listening on port ".
  zeptest::ProcessResult update = zeptest::RunProcess(
      Peer({"update", "--port", listening->substr(18), "--file", root / "Bracket_Assy.par_kld"}),
      Environment(settings, unresolvable));
  EXPECT_EQ(update.exitCode, 0) << update.out << update.err;
  EXPECT_EQ(serve.Stop(SIGTERM), 0) << serve.Err();
}

// Three runs of serve share one root, each in its own block so that it has ended before the next
// one starts. The first makes an edit, the second must keep it, the third must drop it.
TEST(RoundTrip, RestartedServeKeepsTheSessionsEditsUnlessFresh) {
  zeptest::TempDir settings, root;
  std::vector<std::string> env = Environment(settings, "localhost");
  std::string parameters = root / "Bracket_Assy.par_kld";
  std::string copy = root / "Bracket_Assy_Database.json";
  std::optional<std::string> name, original;
  {
    zeptest::BackgroundProcess serve(Serve(root, zeptest::ClosedPort()), env);
    std::optional<std::string> listening = serve.WaitForLine("listening on port ");
    ASSERT_TRUE(listening) << serve.Err();
    name = FirstLengthParameter(parameters);
    ASSERT_TRUE(name);
    // Read before the update, as the third run is compared with it.
    original = ParameterValue(parameters, *name);
    zeptest::ProcessResult update = zeptest::RunProcess(
        Peer({"update", "--port", listening->substr(18), "--file", parameters, "--set", *name + "=37.5mm"}), env);
    // An assertion, because both later runs rest on this edit having been saved.
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    EXPECT_EQ(serve.Stop(SIGTERM), 0) << serve.Err();
  }
  {
    // Started again: the working copy, edits included, is what it exports.
    zeptest::BackgroundProcess serve(Serve(root, zeptest::ClosedPort()), env);
    ASSERT_TRUE(serve.WaitForLine("listening on port ")) << serve.Err();
    // No update is sent in this run. The file left by the first run holds the value too, so it is
    // the message on stderr that shows the working copy was reused.
    EXPECT_EQ(ParameterValue(parameters, *name).value_or(""), "37.5mm");
    EXPECT_NE(serve.Err().find("reusing the working copy " + copy), std::string::npos) << serve.Err();
    EXPECT_EQ(serve.Stop(SIGTERM), 0) << serve.Err();
  }
  {
    // --fresh starts from the model and keeps the edited copy aside.
    zeptest::BackgroundProcess serve(Serve(root, zeptest::ClosedPort(), {"--fresh"}), env);
    ASSERT_TRUE(serve.WaitForLine("listening on port ")) << serve.Err();
    // The file held 37.5mm until now, so the original value shows that --fresh wrote it again.
    EXPECT_EQ(ParameterValue(parameters, *name), original);
    EXPECT_NE(serve.Err().find("the previous working copy is " + copy + ".bak"), std::string::npos) << serve.Err();
    EXPECT_NE(zeptest::ReadFile(copy + ".bak").find("37.5"), std::string::npos);
    // Both sides are checked: the edit is in the .bak file and no longer in the new working copy.
    EXPECT_EQ(zeptest::ReadFile(copy).find("37.5"), std::string::npos);
    EXPECT_EQ(serve.Stop(SIGTERM), 0) << serve.Err();
  }
}

TEST(RoundTrip, ServeNeedsARootDirectory) {
  zeptest::TempDir settings;
  zeptest::ProcessResult run = zeptest::RunProcess({kBinDir + "/zepkio-export", "serve"},
                                                   {"ZEPKIO_SETTINGS_DIR=" + settings.Str()});
  // Status 2 stands for bad usage, and the message has to say what is lacking.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("root directory"), std::string::npos) << run.err;
}

}  // namespace
