// The parameter-update listener over loopback: the request's four lines, the
// replies, the port announcement and the port search, and the release of
// answered connections. The listener is set up once per process, as in the
// host, so the tests share it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "KRNApplication.h"
#include "ZEPExportFixture.h"
#include "ZEPKioImportParameter.h"

namespace {

using zeptest::ExportTest;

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

Listener& Shared() {
  static Listener listener;
  return listener;
}

class ListenerTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    Shared();
    Info().SetPort(m_Cae.Port());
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

TEST_F(ListenerTest, TakesTheNextPortWhenTheFirstIsBusyAndAnnouncesIt) {
  if (!m_FirstAnnouncement) {
    GTEST_SKIP() << "the listener was set up by an earlier test of this process";
  }
  int port = ZEPKioImportParameter::GetServPort();
  if (Shared().firstPortBlocked) {
    EXPECT_GT(port, 3346);
  }
  EXPECT_EQ(*m_FirstAnnouncement,
            "session.setCADPortNumber(CADName='TALVO V6', Port=" + std::to_string(port) + ")END");
  // A second call listens no more but announces again, with the same port.
  int socket = ZEPKioImportParameter::GetServSocket();
  Shared().command.StartTALVOListening();
  EXPECT_EQ(ZEPKioImportParameter::GetServSocket(), socket);
  EXPECT_EQ(m_Cae.ReceiveOne(2000).value_or(""),
            "session.setCADPortNumber(CADName='TALVO V6', Port=" + std::to_string(port) + ")END");
}

TEST_F(ListenerTest, FourLinesAreAnsweredWithWorkingAndTheNewEafPath) {
  std::filesystem::remove(Eaf());
  EXPECT_EQ(Exchange(Request(m_Dir / "no-such-file.par_kld")), "WORKING" + Eaf());
  EXPECT_TRUE(std::filesystem::exists(Eaf()));
  EXPECT_TRUE(std::filesystem::exists(m_Out + "/Bracket_Assy.par_kld"));
}

TEST_F(ListenerTest, AnythingButFourLinesWithTheKeywordIsIgnored) {
  const std::string cases[] = {
      "PARAMETER_READ\r\nx\r\n/f\r\ny\r\n",
      "PARAMETER_READ\nx\n/f\ny",
      "PARAMETER_READ\nx\n/f\ny\nz\n",
      "PARAMETER_WRITE\nx\n/f\ny\n",
      "parameter_read\nx\n/f\ny\n",
      std::string("\x01\xff\x00garbage\n\n\n\n", 15),
      "",
  };
  for (const std::string& request : cases) EXPECT_EQ(Exchange(request), "") << request;
}

TEST_F(ListenerTest, RequestSplitOverSegmentsIsReadWhole) {
  int client = Connect();
  std::thread late([client, this] {
    SendAll(client, "PARAMETER_READ\nzepkio-test\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SendAll(client, (m_Dir / "none.par_kld") + "\napply\n");
    ::shutdown(client, SHUT_WR);
  });
  Serve();
  late.join();
  EXPECT_EQ(Replies(client), "WORKING" + Eaf());
  ::close(client);
}

TEST_F(ListenerTest, ExportMethodIsRestoredAfterARequest) {
  for (int method : {0, 2}) {
    Info().SetExportType(static_cast<ZEPKioExportType>(method));
    EXPECT_EQ(Exchange(Request("/none")), "WORKING" + Eaf());
    EXPECT_EQ(Info().GetExportType(), method);
    EXPECT_FALSE(m_Cae.HasPending(100));  // a re-export never sends the import command
  }
  m_Current.reset();  // no session open: no root product
  EXPECT_EQ(Exchange(Request("/none")), "WORKING");
  EXPECT_EQ(Info().GetExportType(), 2);
}

TEST_F(ListenerTest, AnsweredConnectionIsReleasedWhenTheNextOneIsAccepted) {
  int first = Connect();
  SendAll(first, Request("/none"));
  ::shutdown(first, SHUT_WR);
  Serve();
  EXPECT_EQ(Replies(first), "WORKING" + Eaf());
  EXPECT_EQ(Exchange(Request("/none")), "WORKING" + Eaf());
  char byte;
  EXPECT_EQ(::recv(first, &byte, 1, 0), 0);  // closed by the host
  ::close(first);
}

TEST_F(ListenerTest, PeerThatWentAwayDoesNotStopTheHost) {
  int client = Connect();
  SendAll(client, Request("/none"));
  ::close(client);
  Serve();
  // Still serving.
  EXPECT_EQ(Exchange(Request("/none")), "WORKING" + Eaf());
}

}  // namespace
