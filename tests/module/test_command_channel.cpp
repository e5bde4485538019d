// The command channel to the CAE application: the bytes on the wire, the
// port's low 16 bits, an unreachable peer, and the import command's quoting.
#include <gtest/gtest.h>

#include "ZEPKioExportInfo.h"
#include "ZEPKioExportToCAE.h"
#include "ZEPKioExportUtils.h"
#include "ZEPModuleFixture.h"

namespace {

// Checks ZEPKioExportUtils::ExportToCAE against a loopback listener, and the import command as
// plain text. The connection tests put a port into the shared ZEPKioExportInfo object, export, and
// compare the result or the bytes the peer received. The host comes from ZEPKIO_HOSTNAME, which
// the fixture sets to localhost. The ImportCommand test needs no fixture, since it only builds
// strings.
class CommandChannelTest : public zeptest::ModuleTest {
 protected:
  zeptest::ScopedEnv m_Host{"ZEPKIO_HOSTNAME", std::string("localhost")};
};

TEST_F(CommandChannelTest, CommandIsFollowedByEndAndNothingElse) {
  zeptest::LoopbackPeer peer;
  ZEPKioExportInfo::GetInstance().SetPort(peer.Port());
  // The last wire text is split before END because a hex escape takes in every hex digit that
  // follows: \xA9END would be read as \xA9E.
  struct Case {
    const char* command;
    const char* wire;
  } cases[] = {{"print('hi')", "print('hi')END"}, {"", "END"}, {"caf\xC3\xA9", "caf\xC3\xA9" "END"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(ZEPKioExportUtils::ExportToCAE(c.command));
    std::optional<std::string> received = peer.ReceiveOne();
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, c.wire);
  }
}

TEST_F(CommandChannelTest, PortOutsideSixteenBitsUsesLowBits) {
  zeptest::LoopbackPeer peer;
  // Adding 65536 leaves the low 16 bits alone: port 50000 becomes 115536, which is 50000 again
  // modulo 65536.
  ZEPKioExportInfo::GetInstance().SetPort(peer.Port() + 65536);
  ASSERT_TRUE(ZEPKioExportUtils::ExportToCAE("x"));
  EXPECT_EQ(peer.ReceiveOne().value_or(""), "xEND");
}

TEST_F(CommandChannelTest, NoListenerGivesFalse) {
  int port = 0;
  {
    // The peer lives only in this block, so its port was a real one but has no listener when the
    // export connects.
    zeptest::LoopbackPeer closed;
    port = closed.Port();
  }
  ZEPKioExportInfo::GetInstance().SetPort(port);
  EXPECT_FALSE(ZEPKioExportUtils::ExportToCAE("anything"));
}

TEST_F(CommandChannelTest, UnresolvableHostGivesFalse) {
  zeptest::ScopedEnv host("ZEPKIO_HOSTNAME", std::string("no-such-host.invalid"));
  EXPECT_FALSE(ZEPKioExportUtils::ExportToCAE("anything"));
}

TEST_F(CommandChannelTest, HostAddressIsDotted) {
  char address[16] = "untouched";
  ZEPKioExportUtils::GetHostAddr(address);
  EXPECT_STREQ(address, "127.0.0.1");
}

TEST(ImportCommand, PathIsQuotedToReadBackExactly) {
  const std::string prefix =
      "mdb.models[session.sessionState[session.currentViewportName]['modelName']].rootAssembly.importEafFile("
      "filename='";
  struct Case {
    const char* path;
    const char* literal;
  } cases[] = {
      {"/w/out/Bracket_Assy.eaf", "/w/out/Bracket_Assy.eaf"},
      {"", ""},
      {"C:\\w\\a.eaf", "C:\\\\w\\\\a.eaf"},
      {"/w/it's.eaf", "/w/it\\'s.eaf"},
      {"/w/a\nb\rc\td.eaf", "/w/a\\nb\\rc\\td.eaf"},
      {"/w/\x01\x1f\x7f.eaf", "/w/\\x01\\x1f\\x7f.eaf"},
      {"/w/caf\xC3\xA9 dir/a.eaf", "/w/caf\xC3\xA9 dir/a.eaf"},
  };
  for (const Case& c : cases) {
    KRNUnicodeString command = ZEPKioExportToCAE::BuildImportCommand(c.path);
    EXPECT_EQ(command.Str(), prefix + c.literal + "')") << c.path;
    // A raw line feed would end the quoted literal early, so it has to travel as a backslash and
    // an n.
    EXPECT_EQ(command.Str().find('\n'), std::string::npos);
  }
}

}  // namespace
