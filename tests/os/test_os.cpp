// Host operating-system services: files, temporary folder, time, processes,
// the fatal error, the host name and client sockets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KRNSockets.h"
#include "KRNSystem.h"

#include "ZEPTestSupport.h"

namespace fs = std::filesystem;

namespace {

using zeptest::Gone;
using zeptest::ReadFile;
using zeptest::ScopedEnv;
using zeptest::TempDir;

// The temporary stream is flushed and closed at the end of its own statement, so a script written
// here is complete before it is started. The explicit chmod sets the mode exactly, whatever the
// umask is.
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// ---------------------------------------------------------------- files

TEST(FileAccess, AnswersThroughSlashAndBackslashPaths) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  WriteFile(dir / "sub/file.txt", "x");
  // Only the tail uses backslashes; the folder keeps its slashes, so the path mixes both
  // separators.
  std::string backslashed = dir.Str() + "\\sub\\file.txt";
  struct Case {
    std::string path;
    int mode;
    bool allowed;
  } cases[] = {
      {dir / "sub/file.txt", F_OK, true},
      {backslashed, F_OK, true},
      {backslashed, R_OK | W_OK, true},
      {backslashed, X_OK, false},  // no execute bit, even for root
      {dir.Str() + "\\sub\\missing.txt", F_OK, false},
      {"", F_OK, false},
  };
  for (const Case& c : cases) EXPECT_EQ(_KRNFileAccess(c.path.c_str(), c.mode, 0) >= 0, c.allowed) << c.path;
}

TEST(DeleteFile, DeletesThroughBackslashPathAndFailsOnMissingFile) {
  TempDir dir;
  WriteFile(dir / "old.model", "x");
  KRNUnicodeString path = (dir.Str() + "\\old.model").c_str();
  EXPECT_EQ(_KRNDeleteFile(path), 0);
  EXPECT_FALSE(fs::exists(dir / "old.model"));
  // The same path is now the missing file, so this check depends on the deletion above having
  // worked.
  EXPECT_LT(_KRNDeleteFile(path), 0);
  EXPECT_LT(_KRNDeleteFile(""), 0);
}

// Unset and empty both fall back to /tmp. Every trailing slash goes, so "/var/scratch//" gives
// "/var/scratch", but "/" stays because stripping it would leave no path.
TEST(TempDirectory, ComesFromTmpdirWithoutTrailingSeparator) {
  struct Case {
    const char* tmpdir;
    const char* expected;
  } cases[] = {
      {nullptr, "/tmp"}, {"", "/tmp"}, {"/var/scratch", "/var/scratch"}, {"/var/scratch//", "/var/scratch"}, {"/", "/"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("TMPDIR", c.tmpdir);
    KRNUnicodeString dir;
    EXPECT_EQ(KRNGetTempDirectory(dir), S_OK);
    EXPECT_EQ(dir, c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

// ---------------------------------------------------------------- time

constexpr const char* kStamp = "%a %b %d %H:%M:%S %Z %Y";

// The fixed time stays set across both blocks while the zone changes, so a zone change inside the
// running process must take effect on the next conversion.
TEST(Time, FixedTimeIsFormattedInLocalTime) {
  ScopedEnv fixed("ZEPKIO_FIXED_TIME", "1700000000");
  {
    ScopedEnv tz("TZ", "UTC");
    EXPECT_EQ(KRNTime::GetCurrentLocalTime().GetSeconds(), 1700000000);
    EXPECT_EQ(KRNTime().ConvertToString(kStamp), "Tue Nov 14 22:13:20 UTC 2023");
  }
  {
    // A zone two hours east moves the stamp past midnight.
    ScopedEnv tz("TZ", "XYZ-2");
    // POSIX zone strings count hours west of UTC, so "-2" means ahead of it: 22:13:20 plus two
    // hours is 00:13:20 on the next day.
    EXPECT_EQ(KRNTime().ConvertToString(kStamp), "Wed Nov 15 00:13:20 XYZ 2023");
  }
}

TEST(Time, MalformedFixedTimeFallsBackToTheClock) {
  // The whole text must be a number. A leading space or plus sign, which strtoll would accept, is
  // refused like trailing letters and a value too large for the type.
  for (const char* text : {"abc", "12x", "", " 5", "+5", "99999999999999999999999"}) {
    ScopedEnv fixed("ZEPKIO_FIXED_TIME", text);
    EXPECT_LT(std::llabs(static_cast<long long>(KRNTime().GetSeconds() - std::time(nullptr))), 60) << text;
  }
  // Zero and -1 are valid times, so neither can serve as a mark for "not set", although time()
  // itself returns -1 on failure.
  for (auto [text, seconds] : {std::pair<const char*, time_t>{"0", 0}, {"-1", -1}}) {
    ScopedEnv fixed("ZEPKIO_FIXED_TIME", text);
    EXPECT_EQ(KRNTime().GetSeconds(), seconds) << text;
  }
}

// The 900 character pattern expands to 300 times "1970-", which is 1500 characters, so the result
// may not be cut at a fixed size. An empty pattern matters because strftime returns 0 both for an
// empty result and for a buffer that is too small.
TEST(Time, EmptyAndLongPatterns) {
  ScopedEnv tz("TZ", "UTC");
  KRNTime t(0);
  EXPECT_EQ(t.ConvertToString(""), "");
  EXPECT_EQ(t.ConvertToString(nullptr), "");
  std::string pattern, expected;
  for (int i = 0; i < 300; ++i) {
    pattern += "%Y-";
    expected += "1970-";
  }
  EXPECT_EQ(t.ConvertToString(pattern.c_str()), expected.c_str());
}

// ---------------------------------------------------------------- processes

struct Outcome {
  int result;
  int pid;
  int exitCode;
};

// Takes argv by value so that the closing null can be added here, and waits for the program to
// end. The strings behind the pointers stay with the caller and must live until this returns.
Outcome Start(const char* program, std::vector<const char*> argv) {
  argv.push_back(nullptr);
  Outcome run{};
  run.result = KRNStartProcess(program, argv.data(), 1, &run.pid, &run.exitCode);
  return run;
}

// Exit codes follow the shell: 128 plus the signal for a killed program (SIGTERM is 15, so 143),
// 127 when nothing is found and 126 when the file is there but cannot be run.
TEST(StartProcess, ResultAndExitCode) {
  TempDir dir;
  WriteFile(dir / "not-executable", "#!/bin/sh\nexit 0\n", 0644);
  WriteFile(dir / "no-interpreter-line", "exit 0\n", 0755);
  std::string notExecutable = dir / "not-executable";
  std::string noInterpreter = dir / "no-interpreter-line";
  struct Case {
    const char* what;
    const char* program;
    std::vector<const char*> argv;
    bool ran;  // the program started
    int exitCode;
  } cases[] = {
      {"exit 0", "/bin/true", {"true"}, true, 0},
      {"found on PATH", "true", {"true"}, true, 0},
      {"exit 1", "/bin/false", {"false"}, true, 1},
      {"exit 3", "/bin/sh", {"sh", "-c", "exit 3"}, true, 3},
      {"killed by SIGTERM", "/bin/sh", {"sh", "-c", "kill -TERM $$"}, true, 128 + SIGTERM},
      {"missing path", "/nonexistent/zepkio-tool", {"zepkio-tool"}, false, 127},
      {"missing on PATH", "zepkio-no-such-program", {"zepkio-no-such-program"}, false, 127},
      {"not executable", notExecutable.c_str(), {"x"}, false, 126},
      // Never handed to a shell, so a file without "#!" does not run.
      {"no interpreter line", noInterpreter.c_str(), {"x"}, false, 126},
      {"no name", "", {"x"}, false, 127},
  };
  for (const Case& c : cases) {
    Outcome run = Start(c.program, c.argv);
    EXPECT_EQ(run.result == 0, c.exitCode == 0 && c.ran) << c.what;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
    // A program that could not be executed reports no pid, so a positive pid together with a
    // failing exit code means that the program itself failed.
    EXPECT_EQ(run.pid > 0, c.ran) << c.what;
  }
}

TEST(StartProcess, ArgumentsArriveVerbatim) {
  TempDir dir;
  std::string out = dir / "args.out";
  ScopedEnv outVar("ZEPKIO_TEST_OUT", out.c_str());
  // The script ends each argument with a NUL, the one byte an argument cannot contain. A newline
  // as separator would blur "two\nlines", and the empty argument still shows as a lone NUL.
  WriteFile(dir / "echo-args", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ZEPKIO_TEST_OUT\"\n",
            0755);
  std::vector<std::string> args = {
      "-input", "\"/tmp/with space/DWCInputFile.xml\"", "it's", "$HOME", "*", "a\\b", "", "two\nlines", "; rm -rf x",
  };
  std::vector<const char*> argv = {"echo-args"};
  // These pointers refer to the strings in args, which must not change before Start returns.
  for (const std::string& a : args) argv.push_back(a.c_str());
  Outcome run = Start((dir / "echo-args").c_str(), argv);
  ASSERT_EQ(run.result, 0);
  std::string expected;
  for (const std::string& a : args) expected += a + '\0';
  EXPECT_EQ(ReadFile(out), expected);

  // argv[0] too is passed as given.
  Outcome zero = Start("/bin/sh", {"custom-zero", "-c", "printf %s \"$0\" > \"$ZEPKIO_TEST_OUT\""});
  // Nothing follows the script after -c, so the shell takes $0 from its own argv[0].
  ASSERT_EQ(zero.result, 0);
  EXPECT_EQ(ReadFile(out), "custom-zero");
}

TEST(StartProcess, BatchStarterComesFromItsVariable) {
  TempDir dir;
  std::string out = dir / "batch.out";
  ScopedEnv outVar("ZEPKIO_TEST_OUT", out.c_str());
  WriteFile(dir / "starter", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$ZEPKIO_TEST_OUT\"\nexit 0\n", 0755);
  {
    ScopedEnv starter("ZEPKIO_BATCH_STARTER", (dir / "starter").c_str());
    Outcome run = Start("KRNBatchStarter", {"KRNBatchStarter", "-input", "\"/r d/DWCInputFile.xml\"", "-allow_visu"});
    EXPECT_EQ(run.result, 0);
    // The program name is swapped for the one in the variable while the arguments stay as they
    // are. "$@" leaves out argv[0], so the output begins with "-input", its quotes intact.
    EXPECT_EQ(ReadFile(out), "-input|\"/r d/DWCInputFile.xml\"|-allow_visu|");
  }
  {
    ScopedEnv starter("ZEPKIO_BATCH_STARTER", "/bin/true");
    EXPECT_EQ(Start("KRNBatchStarter", {"KRNBatchStarter"}).result, 0);
  }
  {
    // A wrong setting fails rather than running some other converter.
    ScopedEnv starter("ZEPKIO_BATCH_STARTER", (dir / "missing-starter").c_str());
    Outcome run = Start("KRNBatchStarter", {"KRNBatchStarter"});
    EXPECT_NE(run.result, 0);
    // The same code as for any missing path: the setting is not skipped in favour of a search on
    // PATH.
    EXPECT_EQ(run.exitCode, 127);
  }
}

TEST(StartProcess, OtherNamesAreFoundOnPath) {
  TempDir dir;
  WriteFile(dir / "zepkio-tool", "#!/bin/sh\nexit 7\n", 0755);
  ScopedEnv path("PATH", (dir.Str() + ":/usr/bin:/bin").c_str());
  Outcome run = Start("zepkio-tool", {"zepkio-tool"});
  // The result carries the exit code of a program that ran and failed, not just a general failure
  // value.
  EXPECT_EQ(run.result, 7);
  EXPECT_EQ(run.exitCode, 7);
}

TEST(StartProcess, TimeLimitAndInterruptionStopTheProgramAndWhatItStarted) {
  TempDir dir;
  std::string out = dir / "child.pid";
  ScopedEnv outVar("ZEPKIO_TEST_OUT", out.c_str());
  struct sigaction request {}, old {};
  // The test process stands in for the host: without this handler the SIGTERM sent in the second
  // case would end the test itself.
  request.sa_handler = &KRNRequestInterrupt;
  sigemptyset(&request.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &request, &old), 0);
  struct Case {
    const char* what;
    int timeoutSeconds;
    const char* then;  // after starting a long child
  } cases[] = {
      {"time limit", 1, "true"},
      {"SIGTERM to the host", 0, "kill -TERM $PPID"},
  };
  for (const Case& c : cases) {
    // The shell starts a long sleep, records its pid and then waits for it, so left alone it would
    // run for a minute. $PPID reaches the host only because the shell is its direct child.
    std::string script = std::string("sleep 60 & echo $! > \"$ZEPKIO_TEST_OUT\"; ") + c.then + "; wait";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    int pid = 0, exitCode = 0;
    EXPECT_LT(KRNRunProcess("/bin/sh", argv, c.timeoutSeconds, &pid, &exitCode), 0) << c.what;
    // Both cases end with SIGKILL (128 + 9 = 137), also when the host was asked to stop by
    // SIGTERM.
    EXPECT_EQ(exitCode, 128 + SIGKILL) << c.what;
    // The request set by the handler must be cleared here, so that it does not carry over into
    // later runs.
    KRNClearInterrupt();
    pid_t sleeper = static_cast<pid_t>(std::stol(ReadFile(out)));
    // The sleep is a grandchild, so killing the shell alone would leave it running.
    EXPECT_TRUE(Gone(sleeper)) << c.what;
  }
  ::sigaction(SIGTERM, &old, nullptr);
}

TEST(StartProcess, WithoutWaitingGivesThePid) {
  const char* argv[] = {"sh", "-c", "exit 4", nullptr};
  int pid = 0;
  ASSERT_EQ(KRNStartProcess("/bin/sh", argv, 0, &pid, nullptr), 0);
  ASSERT_GT(pid, 0);
  int status = 0;
  // Without waiting, the child is left for the caller to reap; waitpid finds it only because the
  // start call has not already done so.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  // Null outputs are allowed.
  const char* ok[] = {"true", nullptr};
  EXPECT_EQ(KRNStartProcess("/bin/true", ok, 1, nullptr, nullptr), 0);
}

TEST(StartProcess, ChildGetsNoDescriptorsAndDefaultSignals) {
  // A socket of the caller opened without close-on-exec.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  std::string check = "test ! -e /proc/self/fd/" + std::to_string(listener);
  EXPECT_EQ(Start("/bin/sh", {"sh", "-c", check.c_str()}).result, 0);
  ::close(listener);

  // The host ignores SIGPIPE; the converter must not inherit that.
  struct sigaction ignore {
  }, old{};
  // An ignored signal stays ignored across exec, unlike a handler, so the start must set it back
  // to the default for the child.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  // With SIGPIPE still ignored the shell would survive its own kill and exit with 0; by default it
  // dies with 128 + 13 = 141.
  Outcome run = Start("/bin/sh", {"sh", "-c", "kill -PIPE $$; exit 0"});
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(run.exitCode, 128 + SIGPIPE);
}

TEST(FatalErrorDeathTest, PrintsWhereAndAborts) {
  // This style runs the test binary again for the child instead of only forking, which matters
  // when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(KRNFatalError("broken promise", "ZEPKioExportInfo.cpp", 42),
               "fatal error: broken promise \\(ZEPKioExportInfo\\.cpp:42\\)");
}

// ---------------------------------------------------------------- host name

TEST(HostName, OverrideIsCutSafelyLikeGethostname) {
  // The size counts the closing NUL: 8 holds the whole name, 7 leaves "caehos" and 1 leaves only
  // the NUL. A cut name is still terminated but returns -1.
  ScopedEnv name("ZEPKIO_HOSTNAME", "caehost");  // 7 characters
  struct Case {
    size_t size;
    int result;
    const char* text;
  } cases[] = {{80, 0, "caehost"}, {8, 0, "caehost"}, {7, -1, "caehos"}, {1, -1, ""}};
  for (const Case& c : cases) {
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    // Success need not reset errno, so it is cleared before the call, and it is copied right after
    // it because the checks may change it.
    errno = 0;
    int result = KRNGetHostName(buffer, c.size);
    int error = errno;
    EXPECT_EQ(result, c.result) << c.size;
    EXPECT_STREQ(buffer, c.text) << c.size;
    EXPECT_EQ(error, c.result == 0 ? 0 : ENAMETOOLONG) << c.size;
  }
  char untouched = '#';
  // With size 0 there is no room even for the NUL, so nothing may be written.
  EXPECT_EQ(KRNGetHostName(&untouched, 0), -1);
  EXPECT_EQ(untouched, '#');
}

TEST(HostName, SystemNameWithoutOverride) {
  // An empty override counts as none.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv name("ZEPKIO_HOSTNAME", value);
    char system[256] = {}, ours[256] = {};
    ASSERT_EQ(::gethostname(system, sizeof system - 1), 0);
    ASSERT_EQ(KRNGetHostName(ours, sizeof ours), 0);
    EXPECT_STREQ(ours, system);
  }
}

// ---------------------------------------------------------------- sockets

// A loopback listener on a free port.
class Listener {
 public:
  explicit Listener(bool listening = true) {
    zeptest::LoopbackSocket bound = zeptest::BindLoopback(listening);
    m_Fd = bound.fd;
    m_Port = static_cast<uint16_t>(bound.port);
  }
  ~Listener() {
    if (m_Fd >= 0) ::close(m_Fd);
  }
  uint16_t Port() const { return m_Port; }
  // Blocks until a client connects; the caller must close the descriptor it gets.
  int Accept() const { return ::accept(m_Fd, nullptr, nullptr); }

 private:
  int m_Fd;
  uint16_t m_Port;
};

// Returns only at the end of the stream or on an error, so the other side has to close its socket
// first.
std::string ReadAll(int fd) {
  std::string bytes;
  char chunk[65536];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(got));
  return bytes;
}

TEST(Sockets, BytesArriveExactly) {
  std::string big(3 << 20, '\0');
  // The values repeat every 251 bytes (0, 131, 11, ...), which does not line up with usual buffer
  // sizes, so a lost or doubled block shows. Zero bytes occur too, so sending must go by length.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  struct Case {
    const char* host;
    std::string command;
  } cases[] = {{"127.0.0.1", "ImportEAF(\"/r d/model.eaf\")"}, {"localhost", ""}, {"127.0.0.1", big}};
  for (const Case& c : cases) {
    Listener listener;
    KRNSockets client(-1, nullptr);
    // This succeeds before anyone accepts, since the kernel completes connections to a listening
    // socket by itself.
    ASSERT_EQ(client.Connect(listener.Port(), c.host), 0) << c.host;
    ASSERT_GE(client.GetSocket(), 0);
    EXPECT_TRUE(::fcntl(client.GetSocket(), F_GETFD) & FD_CLOEXEC);
    std::string received;
    // Read while sending: a large command does not fit the socket buffers.
    std::thread peer([&] {
      int fd = listener.Accept();
      received = ReadAll(fd);
      ::close(fd);
    });
    EXPECT_EQ(client.Send(c.command.data(), static_cast<int>(c.command.size())), static_cast<int>(c.command.size()));
    EXPECT_EQ(client.Send("END", 3), 3);
    // Closing has to come before the join: the peer reads until the stream ends and would
    // otherwise never finish.
    client.Close();
    peer.join();
    EXPECT_EQ(client.GetSocket(), -1);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of data.
    EXPECT_TRUE(received == c.command + "END") << c.host << ", " << received.size() << " bytes";
  }
}

TEST(Sockets, ConnectFailures) {
  Listener notListening(false);  // bound, so no one else takes the port
  KRNSockets client;
  EXPECT_EQ(client.Connect(notListening.Port(), "127.0.0.1"), -1);
  EXPECT_EQ(client.GetSocket(), -1);
  EXPECT_EQ(client.Connect(notListening.Port(), ""), -1);
  EXPECT_EQ(client.Connect(notListening.Port(), nullptr), -1);
  EXPECT_EQ(client.Send("END", 3), -1);  // not connected
}

TEST(Sockets, SendAfterPeerClosedFailsWithoutSignal) {
  Listener listener;
  KRNSockets client;
  ASSERT_EQ(client.Connect(listener.Port(), "127.0.0.1"), 0);
  int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  // Close with a reset, as a crashed peer would.
  struct linger reset {
    // Lingering switched on with a time of zero makes close send a reset instead of an orderly
    // end.
    1, 0
  };
  ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(accepted);
  // The reset reaches the client asynchronously; a bounded number of sends.
  int result = 0;
  std::string chunk(1024, 'x');
  // At most 200 tries, 5 ms apart, so the wait is about one second.
  for (int attempt = 0; attempt < 200 && result != -1; ++attempt) {
    result = client.Send(chunk.data(), static_cast<int>(chunk.size()));
    if (result != -1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, -1);
  // Later sends on the broken connection fail the same way (EPIPE, where a
  // plain send would raise SIGPIPE and end the process).
  EXPECT_EQ(client.Send(chunk.data(), static_cast<int>(chunk.size())), -1);
  EXPECT_EQ(client.Send("END", 3), -1);
}

TEST(Sockets, CloseIsIdempotentAndTheDestructorCloses) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  {
    KRNSockets adopted(fd);
    EXPECT_EQ(adopted.GetSocket(), fd);
  }
  // Asking for the flags of a closed descriptor fails with EBADF. The check follows at once
  // because the system hands a freed number to the next file opened.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  KRNSockets client;
  client.Close();
  client.Close();
  EXPECT_EQ(client.GetSocket(), -1);
}

}  // namespace
