// The listener against bad input and load: hostile parameter files (external
// and nested entities, deep nesting, bytes that are not UTF-8), requests
// longer than its buffer, peers that send nothing, and a burst of valid,
// garbage and silent connections, after which it still serves and holds no
// more descriptors than before.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "KRNSettingRepository.h"
#include "ZEPListenerFixture.h"

namespace {

using zeptest::ListenerTest;
using zeptest::Shared;

// Open descriptors of this process.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Closes a connection with a reset instead of an orderly end.
void Reset(int client) {
  linger abort{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(client);
}

class ListenerInputTest : public ListenerTest {
 protected:
  // A parameter file whose only part is the root assembly, with a value the
  // root's literal refuses: the name and the value come back in the reply,
  // so the reply shows what the parser made of them.
  std::string AssemblyFile(const std::string& prolog, const std::string& name, const std::string& value) {
    return prolog + "<Parts><Part Name=\"" + name + "\" File=\"" + m_Dir / "Bracket_Assy.KRNProduct" +
           "\"><Parameter Modified=\"True\" Name=\"Bracket_KLD_Gap\" Value=\"" + value + "\" Unit=\"mm\"/></Part></Parts>\n";
  }
  std::string Put(const std::string& name, const std::string& content) {
    std::string path = m_Dir / name;
    zeptest::WriteFile(path, content);
    return path;
  }
  // The reply to a request for that parameter file: "WORKING", the part's
  // report, the EAF path; empty when the request was not taken.
  std::string Apply(const std::string& path) { return Exchange(Request(path)); }
};

TEST_F(ListenerInputTest, EntitiesOfAParameterFileAreNeitherLoadedNorExpanded) {
  const std::string secret = Put("secret.txt", "SECRET");
  const std::string dtd = Put("evil.dtd", "<!ENTITY inside \"FROM-DTD\">");
  std::string laughs = "<!DOCTYPE Parts [<!ENTITY l0 \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    laughs += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) laughs += "&l" + std::to_string(level - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>";
  const std::string cases[][2] = {
      {"<!DOCTYPE Parts [<!ENTITY x SYSTEM \"file://" + secret + "\">]>", "&x;"},
      {"<!DOCTYPE Parts [<!ENTITY x SYSTEM \"" + secret + "\">]>", "&x;"},
      {"<!DOCTYPE Parts SYSTEM \"" + dtd + "\">", "&inside;"},
      {"<!DOCTYPE Parts [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]>", "&inside;"},
      {laughs, "&l9;"},
  };
  for (const auto& [prolog, reference] : cases) {
    std::string reply = Apply(Put("hostile.par_kld", AssemblyFile(prolog, reference, reference)));
    ASSERT_EQ(reply.rfind("WORKING", 0), 0u) << prolog;
    // The reference stays as it was written, and nothing of the files comes back.
    EXPECT_NE(reply.find(reference + " --Update"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("SECRET"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("FROM-DTD"), std::string::npos) << reply;
    EXPECT_LT(reply.size(), 600u) << prolog;
    EXPECT_EQ(reply.substr(reply.size() - Eaf().size()), Eaf());
  }
}

TEST_F(ListenerInputTest, DeeplyNestedParameterFileIsServed) {
  constexpr int kDepth = 100000;
  std::string nested;
  nested.reserve(kDepth * 30);
  for (int i = 0; i < kDepth; ++i) nested += "<Parameter Modified=\"True\">";
  for (int i = 0; i < kDepth; ++i) nested += "</Parameter>";
  std::string file = "<Parts><Part Name=\"Bracket_Assy\" File=\"" + m_Dir / "Bracket_Assy.KRNProduct" + "\">" + nested +
                     "</Part></Parts>";
  std::string reply = Apply(Put("deep.par_kld", file));
  // Children without a name change nothing: nothing to report.
  EXPECT_EQ(reply, "WORKING" + Eaf());
}

TEST_F(ListenerInputTest, BytesThatAreNotUtf8InNamesAndPathsAreCarriedThrough) {
  const std::string name = "Br\xff\xfe" "acket\xc3(";
  std::string path = Put("upd\xe9\x80te\xff.par_kld", AssemblyFile("", name, "\x80"));
  EXPECT_EQ(Apply(path), "WORKINGPARAMETER_READ|\n" + name + ": Bracket_KLD_Gap = \x80mm refused (not a number)\n" +
                             name + " --Update Failed.\n" + Eaf());
  // A part file name the conversion never wrote matches no part.
  std::string unknownPart = "<Parts><Part Name=\"N\xff\" File=\"/x/\xfe.KRNPart\"><Parameter Modified=\"True\" Name=\"\xc0\xaf\""
                            " Value=\"1\" Unit=\"mm\"/></Part></Parts>";
  EXPECT_EQ(Apply(Put("part\xff.par_kld", unknownPart)), "WORKING" + Eaf());
}

// The file's bytes are parsed as a file is: by the encoding it declares.
TEST_F(ListenerInputTest, DeclaredEncodingOfAParameterFileIsHonoured) {
  std::string path = Put("latin.par_kld", AssemblyFile("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", "Br\xe9", "x"));
  EXPECT_EQ(Apply(path), "WORKINGPARAMETER_READ|\nBr\xc3\xa9: Bracket_KLD_Gap = xmm refused (not a number)\nBr\xc3\xa9"
                         " --Update Failed.\n" + Eaf());
}

TEST_F(ListenerInputTest, RequestIsReadNoFurtherThanTheBuffer) {
  const std::string longLine(2100, 'x');
  const std::string fourLines = Request(m_Dir / "none.par_kld");
  struct Case {
    std::string request;
    bool answered;
  } cases[] = {
      // The third line runs past the buffer: the request has no fourth line.
      {"PARAMETER_READ\nzepkio-test\n/" + longLine + "\napply\n", false},
      {std::string(3000, '\n'), false},
      // Four lines, then more than the buffer holds without a line break: never read.
      {fourLines + std::string(3000, 'y'), true},
      {fourLines + std::string(2048 - fourLines.size(), 'y') + "\nmore\n", true},
  };
  for (const Case& c : cases) {
    std::string reply = Exchange(c.request);
    EXPECT_EQ(reply, c.answered ? "WORKING" + Eaf() : "") << c.request.size();
  }
  EXPECT_EQ(Apply(m_Dir / "none.par_kld"), "WORKING" + Eaf());
}

TEST_F(ListenerInputTest, PathWithANulByteIsRefused) {
  // Cut at the NUL, the path would name this file, which applies.
  std::string file = Put("marked.par_kld", AssemblyFile("", "Bracket_Assy", "2"));
  EXPECT_EQ(Exchange("PARAMETER_READ\nx\n" + file + std::string(1, '\0') + ".other\napply\n"), "");
}

// Sets a setting of the options repository for one test.
class StoredSetting {
 public:
  StoredSetting(const char* key, int value) : m_Key(key) {
    int stored = value;
    Repository()->WriteSetting(m_Key, &stored, 1, 0);
  }
  ~StoredSetting() {
    int none = 0;  // below 1: the listener's default
    Repository()->WriteSetting(m_Key, &none, 1, 0);
  }
  static KRNSettingRepository* Repository() { return KRNSettingRepository::GetRepository("ZEPKioExportOptions"); }

 private:
  const char* m_Key;
};

TEST_F(ListenerInputTest, RequestTrickledPastItsDeadlineIsClosedWithoutAReply) {
  StoredSetting deadline("RequestTimeout", 1);
  std::string request = Request(m_Dir / "none.par_kld");
  int client = Connect();
  std::thread trickle([client, request] {
    // A byte well within the 2 s between bytes, for longer than the deadline.
    for (char byte : request) {
      if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(request.size() > 0 ? 3000 / request.size() : 0));
    }
    ::shutdown(client, SHUT_WR);
  });
  Serve();
  // No reply, and the connection ends (closed, or reset for the bytes sent after).
  pollfd readable{client, POLLIN, 0};
  EXPECT_EQ(::poll(&readable, 1, 2000), 1);
  char buffer[64];
  EXPECT_LE(::recv(client, buffer, sizeof buffer, 0), 0);
  trickle.join();
  ::close(client);
  // A request within the deadline is served as before.
  EXPECT_EQ(Apply(m_Dir / "none.par_kld"), "WORKING" + Eaf());
}

TEST_F(ListenerInputTest, ParameterFileOverTheLimitIsRefusedUnread) {
  StoredSetting limit("ParameterFileLimit", 1);
  // Well-formed and marked, with blanks after it up to one byte past 1 MiB.
  std::string file = Put("large.par_kld", AssemblyFile("", "Bracket_Assy", "2"));
  std::filesystem::resize_file(file, 1024 * 1024 + 1);
  std::string replies = Apply(file);
  EXPECT_EQ(replies, "WORKINGPARAMETER_READ|\nThe parameter file " + file +
                         " holds 1048577 bytes, more than the limit of 1 MiB (setting ParameterFileLimit): refused "
                         "unread, nothing applied.\nBracket_Assy --Update Failed.\n");
  std::filesystem::resize_file(file, 1024 * 1024);
  EXPECT_NE(Apply(file).find("Bracket_Assy --Updated."), std::string::npos);
}

// A file put in the place of the checked one cannot slip past the limit:
// the size is taken on the descriptor that is read. A symbolic link is
// swapped between a small file and one over the limit while requests name
// it; every reply is the small file's or the refusal.
TEST_F(ListenerInputTest, ParameterFileSwappedAfterItsCheckIsNeverReadUnchecked) {
  StoredSetting limit("ParameterFileLimit", 1);
  // Values the literal refuses, so that every reading is reported.
  const std::string small = Put("small.par_kld", AssemblyFile("", "SMALL-ENTRY", "x"));
  const std::string large = Put("large.par_kld", AssemblyFile("", "LARGE-ENTRY", "x"));
  std::filesystem::resize_file(large, 1024 * 1024 + 1);
  const std::string link = m_Dir / "swapped.par_kld";
  std::filesystem::create_symlink(small, link);
  std::atomic<bool> stop{false};
  std::thread swapper([&stop, small, large, link, spare = m_Dir / "spare.par_kld"] {
    for (bool toLarge = true; !stop; toLarge = !toLarge) {
      if (::symlink((toLarge ? large : small).c_str(), spare.c_str()) != 0) continue;
      ::rename(spare.c_str(), link.c_str());
    }
  });
  const std::string refusal = "WORKINGPARAMETER_READ|\nThe parameter file " + link +
                              " holds 1048577 bytes, more than the limit of 1 MiB (setting ParameterFileLimit): refused "
                              "unread, nothing applied.\nBracket_Assy --Update Failed.\n";
  for (int request = 0; request < 40; ++request) {
    int client = Connect();
    SendAll(client, Request(link));
    ::shutdown(client, SHUT_WR);
    Serve();
    // Until the EAF path or the end of the connection, without the fixture's
    // wait for more after the last reply.
    std::string reply;
    char buffer[4096];
    for (pollfd readable{client, POLLIN, 0}; ::poll(&readable, 1, 2000) == 1;) {
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      reply.append(buffer, static_cast<size_t>(got));
      if (reply.size() >= Eaf().size() && reply.compare(reply.size() - Eaf().size(), Eaf().size(), Eaf()) == 0) break;
    }
    ::close(client);
    ASSERT_EQ(reply.find("LARGE-ENTRY"), std::string::npos) << "read unchecked in request " << request << ": " << reply;
    if (reply != refusal) EXPECT_NE(reply.find("SMALL-ENTRY"), std::string::npos) << reply;
  }
  stop = true;
  swapper.join();
}

// Whatever names no regular file is refused, unread, with its own reply.
TEST_F(ListenerInputTest, ParameterFileThatIsNoRegularFileIsRefused) {
  const std::string fifo = m_Dir / "pipe.par_kld";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = m_Dir / "folder.par_kld";
  std::filesystem::create_directory(folder);
  const std::string socketPath = m_Dir / "socket.par_kld";
  int bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const std::string& path : {fifo, folder, socketPath, std::string("/dev/zero")}) {
    EXPECT_EQ(Apply(path), "WORKINGPARAMETER_READ|\nThe parameter file " + path +
                               " is not a regular file: refused, nothing applied.\nBracket_Assy --Update Failed.\n")
        << path;
  }
  ::close(bound);
  // A missing file applies nothing, and the model is exported as before.
  EXPECT_EQ(Apply(m_Dir / "none.par_kld"), "WORKING" + Eaf());
}

TEST_F(ListenerInputTest, PeerThatSendsNothingIsLeftAfterTheWait) {
  int silent = Connect();
  Serve();  // the listener's wait for the request runs out
  int closed = Connect();
  ::close(closed);
  Serve();
  EXPECT_EQ(Replies(silent), "");
  ::close(silent);
  EXPECT_EQ(Apply(m_Dir / "none.par_kld"), "WORKING" + Eaf());
}

TEST_F(ListenerInputTest, BurstOfValidGarbageAndSilentConnectionsIsServed) {
  constexpr int kConnections = 200;
  constexpr int kSilent = 3;  // each costs the listener's wait
  // The listener holds the last answered connection until the next comes:
  // count with one exchange behind, before and after.
  ASSERT_EQ(Apply(m_Dir / "none.par_kld"), "WORKING" + Eaf());
  const int descriptorsBefore = OpenDescriptors();

  enum Kind { Valid, Garbage, GarbageReset, Silent };
  std::vector<Kind> kinds(kConnections);
  for (int i = 0; i < kConnections; ++i) kinds[i] = i % 5 == 0 ? Valid : (i % 2 ? Garbage : GarbageReset);
  for (int i = 0; i < kSilent; ++i) kinds[7 + 61 * i] = Silent;
  std::vector<int> clients(kConnections, -1);
  const std::string request = Request(m_Dir / "none.par_kld");
  std::thread peers([&] {
    std::mt19937 random(20240611);
    for (int i = 0; i < kConnections; ++i) {
      clients[i] = Connect();
      if (kinds[i] == Silent) continue;
      std::string bytes = request;
      if (kinds[i] != Valid) {
        bytes.resize(random() % 3000 + 1);
        for (char& c : bytes) c = static_cast<char>(random());
      }
      ::send(clients[i], bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (kinds[i] == GarbageReset) {
        Reset(clients[i]);
        clients[i] = -1;
      } else {
        ::shutdown(clients[i], SHUT_WR);
      }
    }
  });
  // Served until nothing is left; bounded by the rounds.
  int served = 0;
  for (int round = 0; round < 4 * kConnections; ++round) {
    int callbacks = Shared().application->RunOnce(3000);
    served += callbacks;
    if (callbacks == 0 && served >= kConnections) break;
  }
  peers.join();
  EXPECT_EQ(served, kConnections);
  int answered = 0;
  for (int i = 0; i < kConnections; ++i) {
    if (clients[i] < 0) continue;
    std::string replies = Replies(clients[i]);
    if (kinds[i] == Valid) {
      EXPECT_EQ(replies, "WORKING" + Eaf()) << i;
      answered += replies == "WORKING" + Eaf();
    } else {
      EXPECT_EQ(replies, "") << i;
    }
    ::close(clients[i]);
  }
  EXPECT_EQ(answered, kConnections / 5);

  // Still serving, and every connection of the burst is released.
  EXPECT_EQ(Apply(m_Dir / "none.par_kld"), "WORKING" + Eaf());
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

}  // namespace
