// The parameter-update listener over loopback: the request's four lines, the
// replies, the port announcement and the port search, and the release of
// answered connections. The listener is set up once per process, as in the
// host, so the tests share it.
#include <gtest/gtest.h>

#include <thread>

#include "ZEPListenerFixture.h"

namespace {

using zeptest::ListenerTest;
using zeptest::Shared;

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
