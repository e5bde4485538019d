// The parameter-update listener as the tests use it: one listener per
// process, as in the host (ctest runs each test in a process of its own),
// served by the host's main loop on this thread, and loopback clients.
#pragma once
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <string>

#include "KRNApplication.h"
#include "ZEPExportFixture.h"
#include "ZEPKioImportParameter.h"
#include "update/ZEPSaveServices.h"

namespace zeptest {

// Shared by every test of the process: the application object, the CAE
// peer that receives announcements, and the listener.
struct Listener {
  Listener() {
    ::setenv("ZEPKIO_HOSTNAME", "localhost", 1);
    application = KRNApplication::Create();
    // The first port is taken: the listener must go on to the next.
    blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(3346);
    firstPortBlocked = ::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(blocker, 1) == 0;
  }
  ~Listener() {
    KRNApplication::Destroy();
    ::close(blocker);
  }
  KRNApplication* application;
  ZEPKioImportParameter command;
  int blocker = -1;
  bool firstPortBlocked = false;
};

inline Listener& Shared() {
  static Listener listener;
  return listener;
}

class ListenerTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    Shared();
    Info().SetPort(m_Cae.Port());
    // A request saves the session before it exports again.
    zephost::SetDatabaseFile(m_Dir / "session.json");
    Open(zeptest::DemoBuilder());
    if (ZEPKioImportParameter::GetServSocket() == -1) {
      Shared().command.StartTALVOListening();
      m_FirstAnnouncement = m_Cae.ReceiveOne(2000);
    }
    ASSERT_NE(ZEPKioImportParameter::GetServSocket(), -1);
  }

  // Connects to the listener and sends the bytes; `closeSending` ends the
  // request at once instead of after the listener's wait.
  int Connect() {
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(ZEPKioImportParameter::GetServPort()));
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return client;
  }
  static void SendAll(int client, const std::string& bytes) {
    EXPECT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void TearDown() override {
    zephost::SetDatabaseFile("");
    ExportTest::TearDown();
  }
  // Serves one round of the main loop.
  void Serve() { EXPECT_GE(Shared().application->RunOnce(5000), 1); }
  // What the listener sent so far (it keeps the connection open).
  static std::string Replies(int client) {
    std::string replies;
    char buffer[4096];
    for (;;) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 300) != 1) break;
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      replies.append(buffer, static_cast<size_t>(got));
    }
    return replies;
  }
  std::string Exchange(const std::string& request) {
    int client = Connect();
    SendAll(client, request);
    ::shutdown(client, SHUT_WR);
    Serve();
    std::string replies = Replies(client);
    ::close(client);
    return replies;
  }
  std::string Request(const std::string& file) { return "PARAMETER_READ\nzepkio-test\n" + file + "\napply\n"; }
  std::string Eaf() { return m_Out + "/Bracket_Assy.eaf"; }

  zeptest::LoopbackPeer m_Cae;
  std::optional<std::string> m_FirstAnnouncement;
};

}  // namespace zeptest
