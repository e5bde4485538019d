// The front end under faults and bad input, as processes: a conversion
// program that fails, an output folder that is read-only or full, writes cut
// short, settings files that are corrupt, unreadable or cannot be replaced,
// folder names that are not UTF-8, a CAE application that goes away, and a
// listener whose ports are all taken. Each failure is reported with exit
// status 1 (or ends the process) and the previous files stay as they were.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "ZEPFaultSupport.h"
#include "ZEPHostSession.h"
#include "plm/ZEPModelBuilder.h"

namespace {

namespace fs = std::filesystem;
using zeptest::ReadFile;
using zeptest::Gone;

const std::string kBinDir = ZEPKIO_BIN_DIR;
const std::string kFrontEnd = kBinDir + "/zepkio-export";
const std::string kConverter = kBinDir + "/KRNBatchStarter";

class FrontEndFaultTest : public ::testing::Test {
 protected:
  // Runs the command line (the front end, or a wrapper around it) with a
  // private settings folder, loopback host name and the time pinned.
  zeptest::ProcessResult Run(const std::vector<std::string>& line, std::vector<std::string> env = {}) {
    env.push_back("ZEPKIO_SETTINGS_DIR=" + m_Settings.Str());
    env.push_back("ZEPKIO_HOSTNAME=localhost");
    env.push_back("ZEPKIO_FIXED_TIME=1700000000");
    bool starterGiven = false;
    for (const std::string& e : env) starterGiven |= e.rfind("ZEPKIO_BATCH_STARTER=", 0) == 0;
    if (!starterGiven) env.push_back("ZEPKIO_BATCH_STARTER=" + kConverter);
    return zeptest::RunProcess(line, env);
  }
  zeptest::ProcessResult Export(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {kFrontEnd, "export", "--out", m_Out.Str(), "--set", "Method=0"});
    return Run(args, env);
  }
  // A first export whose files the faults must leave as they are.
  void ExportOnce(std::vector<std::string> args = {}) {
    zeptest::ProcessResult first = Export(args);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    m_Eaf = ReadFile(m_Out / "Bracket_Assy.eaf");
    m_Parameters = ReadFile(m_Out / "Bracket_Assy.par_kld");
    ASSERT_FALSE(m_Eaf.empty());
  }
  void ExpectPreviousFiles() {
    EXPECT_EQ(ReadFile(m_Out / "Bracket_Assy.eaf"), m_Eaf);
    EXPECT_EQ(ReadFile(m_Out / "Bracket_Assy.par_kld"), m_Parameters);
  }
  std::string SettingsFile() { return m_Settings / "ZEPKioExportOptions.json"; }

  zeptest::TempDir m_Settings;
  zeptest::TempDir m_Out;
  zeptest::TempDir m_Scratch;
  std::string m_Eaf, m_Parameters;
};

TEST_F(FrontEndFaultTest, FailingConversionProgramIsReportedAndKeepsThePreviousFiles) {
  // A missing program: FrontEndTest.FailuresGiveAClearMessageAndStatus.
  ExportOnce();
  const std::pair<std::string, std::string> programs[] = {
      {"exit 3", "exited with status 3"},
      {"kill -KILL $$", "killed by signal 9"},
      // Ends well, but the mapping report is the first export's.
      {"exit 0", "wrote no mapping report for this conversion"},
      {"sleep 60 & wait", "did not finish within 1 seconds"},
  };
  for (const auto& [body, message] : programs) {
    std::string program = zeptest::WriteScript(m_Scratch, "converter", body);
    zeptest::ProcessResult run = Export({"--set", "ConversionTimeout=1"}, {"ZEPKIO_BATCH_STARTER=" + program});
    EXPECT_EQ(run.exitCode, 1) << body;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("export failed"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    ExpectPreviousFiles();
  }
}

TEST_F(FrontEndFaultTest, InterruptionStopsTheConversionAndEndsTheCommand) {
  ExportOnce();
  // The program starts a long child of its own, then the host is told to stop.
  const std::string pidFile = m_Scratch / "child.pid";
  const std::string program = zeptest::WriteScript(
      m_Scratch, "converter", "sleep 60 >/dev/null 2>&1 &\necho $! > '" + pidFile + "'\nkill -TERM $PPID\nwait");
  for (const char* command : {"export", "serve"}) {
    zeptest::ProcessResult run =
        Run({kFrontEnd, command, "--out", m_Out.Str(), "--set", "Method=0"}, {"ZEPKIO_BATCH_STARTER=" + program});
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << command << "\n" << run.err;
    EXPECT_NE(run.err.find("interrupted by signal 15"), std::string::npos) << run.err;
    EXPECT_TRUE(Gone(static_cast<pid_t>(std::stol(ReadFile(pidFile))))) << command;
    ExpectPreviousFiles();
  }
}

TEST_F(FrontEndFaultTest, LongRootNameIsShortenedAndBothFilesAreWritten) {
  const std::string name(260, 'L');
  zephost::ModelBuilder b;
  b.DefaultUnits();
  b.Product("Root").Attributes({{"PLM_ExternalID", name}}).Instance("P.1", "P");
  b.Product("P").Part();
  const std::string model = m_Scratch / "long.json";
  zeptest::WriteFile(model, zephost::SaveModelText(*b.Build()));
  zeptest::ProcessResult run = Export({"--model", model});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string stem = m_Out / std::string(200, 'L');
  EXPECT_EQ(run.out, stem + ".eaf\n" + stem + ".par_kld\n");
  EXPECT_TRUE(fs::exists(stem + ".eaf"));
  EXPECT_TRUE(fs::exists(stem + ".par_kld"));
}

TEST_F(FrontEndFaultTest, ReadOnlyOutputFolderIsReportedAndKeepsThePreviousFiles) {
  if (!zeptest::NobodyCanRun(kFrontEnd) || !zeptest::NobodyCanRun(kConverter))
    GTEST_SKIP() << "the unprivileged user cannot run the programs of " << kBinDir;
  // The conversion writes into a root folder of its own; only the output folder is read-only.
  zeptest::TempDir root;
  const std::vector<std::string> rootDir = {"--set", "rootDir=" + root.Str()};
  ExportOnce(rootDir);
  zeptest::OpenFolder(root.Path(), true);
  for (const auto& entry : fs::directory_iterator(root.Path())) ::chmod(entry.path().c_str(), 0666);
  zeptest::OpenFolder(m_Settings.Path(), false);
  zeptest::OpenFolder(m_Out.Path(), false);
  std::vector<std::string> args = {kFrontEnd, "export", "--out", m_Out.Str(), "--set", "Method=0"};
  args.insert(args.end(), rootDir.begin(), rootDir.end());
  zeptest::ProcessResult run = Run(zeptest::Confined(args, -1, false, true));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("could not be written: " + std::string(std::strerror(EACCES))), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  ExpectPreviousFiles();
  EXPECT_EQ(zeptest::Listing(m_Out.Path()), (std::vector<std::string>{"Bracket_Assy.eaf", "Bracket_Assy.par_kld"}));
}

TEST_F(FrontEndFaultTest, FullOrCutShortWritesKeepThePreviousFiles) {
  // 300 instances: the EAF file is far larger than any file the export
  // writes before it; the conversion program lifts the limit for itself.
  zephost::ModelBuilder wide;
  wide.DefaultUnits();
  for (int i = 0; i < 300; ++i) wide.Product("Bracket_Assy").Instance("P." + std::to_string(i), "P");
  wide.Product("P").Part();
  const std::string model = m_Scratch / "wide.json";
  zeptest::WriteFile(model, zephost::SaveModelText(*wide.Build()));
  const std::vector<std::string> modelArgs = {"--model", model, "--set", "rootDir=" + m_Scratch.Str()};
  ExportOnce(modelArgs);
  constexpr long kLimit = 30000;
  ASSERT_GT(m_Eaf.size(), 2u * kLimit);
  const std::string converter = zeptest::UnlimitedConverter(m_Scratch, kConverter);

  std::vector<std::string> args = {kFrontEnd, "export", "--out", m_Out.Str(), "--set", "Method=0"};
  args.insert(args.end(), modelArgs.begin(), modelArgs.end());
  // The disk is full: the write fails and says so.
  zeptest::ProcessResult full = Run(zeptest::Confined(args, kLimit, true, false), {"ZEPKIO_BATCH_STARTER=" + converter});
  EXPECT_EQ(full.exitCode, 1) << full.err;
  // With the system's reason.
  EXPECT_NE(full.err.find("could not be written: " + std::string(std::strerror(EFBIG))), std::string::npos) << full.err;
  ExpectPreviousFiles();
  for (const std::string& name : zeptest::Listing(m_Out.Path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  // The process ends in the middle of the write.
  zeptest::ProcessResult cut = Run(zeptest::Confined(args, kLimit, false, false), {"ZEPKIO_BATCH_STARTER=" + converter});
  EXPECT_EQ(cut.exitCode, 128 + SIGXFSZ) << cut.err;
  ExpectPreviousFiles();
}

TEST_F(FrontEndFaultTest, SettingsFileIsReplacedWholeOrNotAtAll) {
  ASSERT_EQ(Run({kFrontEnd, "options", "--set", "Port=50100"}).exitCode, 0);
  const std::string saved = ReadFile(SettingsFile());
  ASSERT_NE(saved.find("50100"), std::string::npos);
  // Larger than the limit, which the messages on standard error stay within.
  const std::vector<std::string> change = {kFrontEnd, "options", "--set", "Port=50200", "--set",
                                           "rootDir=/" + std::string(4000, 'r')};
  zeptest::ProcessResult full = Run(zeptest::Confined(change, 2000, true, false));
  EXPECT_EQ(full.exitCode, 1) << full.err;
  EXPECT_NE(full.err.find("cannot save the options"), std::string::npos) << full.err;
  EXPECT_EQ(ReadFile(SettingsFile()), saved);
  zeptest::ProcessResult cut = Run(zeptest::Confined(change, 2000, false, false));
  EXPECT_EQ(cut.exitCode, 128 + SIGXFSZ) << cut.err;
  EXPECT_EQ(ReadFile(SettingsFile()), saved);
  EXPECT_NE(Run({kFrontEnd, "options"}).out.find("Port=50100\n"), std::string::npos);
}

TEST_F(FrontEndFaultTest, CorruptOrUnreadableSettingsFileGivesDefaultsAndIsKept) {
  // The repository's own cases: Settings.CorruptFileReadsEmptyAndIsKeptOnSave.
  const std::string garbage = "{\"format\": 1, \"values\": {\"Port\": \x01\xff";
  zeptest::WriteFile(SettingsFile(), garbage);
  zeptest::ProcessResult shown = Run({kFrontEnd, "options"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("Port=49182\n"), std::string::npos) << shown.out;
  ASSERT_EQ(Run({kFrontEnd, "options", "--set", "Port=50300"}).exitCode, 0);
  EXPECT_EQ(ReadFile(SettingsFile() + ".corrupt"), garbage);
  EXPECT_NE(Run({kFrontEnd, "options"}).out.find("Port=50300\n"), std::string::npos);
  ExportOnce();  // an export reads the options and goes on

  if (!zeptest::NobodyCanRun(kFrontEnd)) GTEST_SKIP() << "the unprivileged user cannot run " << kFrontEnd;
  zeptest::OpenFolder(m_Settings.Path(), false);
  ::chmod(SettingsFile().c_str(), 0600);  // root's alone
  zeptest::ProcessResult unreadable = Run(zeptest::Confined({kFrontEnd, "options"}, -1, false, true));
  EXPECT_EQ(unreadable.exitCode, 0) << unreadable.err;
  EXPECT_NE(unreadable.out.find("Port=49182\n"), std::string::npos) << unreadable.out;
}

TEST_F(FrontEndFaultTest, FolderNamesThatAreNotUtf8AreRefused) {
  const std::string folder = m_Scratch / "out\xff\xfe";
  zeptest::ProcessResult run = Run({kFrontEnd, "export", "--out", folder, "--set", "Method=0"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("not UTF-8"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(folder));
  zeptest::ProcessResult stored = Run({kFrontEnd, "options", "--set", "rootDir=/tmp/r\xc3("});
  EXPECT_EQ(stored.exitCode, 2) << stored.err;
  EXPECT_NE(stored.err.find("UTF-8"), std::string::npos) << stored.err;
  EXPECT_FALSE(fs::exists(SettingsFile()));
}

// A folder name is taken as it is, but the EAF file names the converted
// files by it: a control character in it fails the writing, with the
// reason, and leaves no EAF file. A model file with one is refused.
TEST_F(FrontEndFaultTest, ControlCharactersNeverReachAWrittenFile) {
  const std::string folder = m_Scratch / "out\x07";
  fs::create_directory(folder);
  zeptest::ProcessResult run = Run({kFrontEnd, "export", "--out", folder, "--set", "Method=0"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(folder + "/Bracket_Assy.eaf could not be written: the attribute \"Name\" of element"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("holds U+0007, a character that XML cannot carry"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(folder + "/Bracket_Assy.eaf"));
  EXPECT_FALSE(fs::exists(folder + "/Bracket_Assy.par_kld"));

  std::string model = ReadFile(std::string(ZEPKIO_SOURCE_DIR) + "/examples/Bracket_Assy.json");
  model.replace(model.find("\"Bracket_Assy\""), 14, "\"Bracket\\u0007Assy\"");
  const std::string modelPath = m_Scratch / "bell.json";
  zeptest::WriteFile(modelPath, model);
  zeptest::ProcessResult refused = Export({"--model", modelPath});
  EXPECT_EQ(refused.exitCode, 1) << refused.err;
  EXPECT_NE(refused.err.find("holds U+0007, a character that XML cannot carry"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(m_Out / "Bracket_Assy.eaf"));
}

// A named pipe in place of the model or of the last mapping report: refused
// or passed over at once, never waited for.
TEST_F(FrontEndFaultTest, NamedPipesAreNeverWaitedFor) {
  const std::string model = m_Scratch / "model.json";
  ASSERT_EQ(::mkfifo(model.c_str(), 0600), 0);
  zeptest::ProcessResult run = Export({"--model", model});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(model + ": cannot open the file: a named pipe (FIFO), not a regular file"), std::string::npos)
      << run.err;
  const std::string report = m_Out / "DownwardCompatibility_GlobalReport_Mapping.xml";
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  run = Export({});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("cannot read " + report + ": a named pipe (FIFO), not a regular file"), std::string::npos)
      << run.err;
}

TEST_F(FrontEndFaultTest, CaeApplicationThatGoesAwayDoesNotEndTheHost) {
  // It takes the connection of the import command and resets it at once.
  int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 8), 0);
  ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
  std::atomic<bool> done{false};
  std::thread rude([&] {
    while (!done) {
      pollfd waiting{listening, POLLIN, 0};
      if (::poll(&waiting, 1, 100) != 1) continue;
      int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      linger abort{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(connection);
    }
  });
  for (int attempt = 0; attempt < 5; ++attempt) {
    zeptest::ProcessResult run = Run({kFrontEnd, "export", "--out", m_Out.Str(), "--set", "Method=1", "--set",
                                      "Port=" + std::to_string(ntohs(address.sin_port))});
    // Told to import, or (when the reset came first) written to disk only: never ended by a signal.
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.exitCode << "\n" << run.err;
  }
  done = true;
  rude.join();
  ::close(listening);
}

TEST_F(FrontEndFaultTest, ServeWithEveryListenerPortTakenAnnouncesAndFails) {
  std::vector<int> blockers;
  for (int port = 3346; port <= 3355; ++port) {
    int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int reuse = 1;
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A port another program holds is taken as well.
    if (::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ::listen(blocker, 1);
    blockers.push_back(blocker);
  }
  zeptest::LoopbackPeer cae;
  zeptest::ProcessResult run = Run({kFrontEnd, "serve", "--out", m_Out.Str(), "--set", "Method=0", "--set",
                                    "Port=" + std::to_string(cae.Port())});
  for (int blocker : blockers) ::close(blocker);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // With the address, the ports and the system's reason.
  EXPECT_NE(run.err.find("cannot listen for parameter updates: cannot listen on 127.0.0.1 (port 3346 to 3355): "
                         "Address already in use"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("listening on port"), std::string::npos) << run.out;
  // The announcement went out all the same, with the port it stopped at.
  EXPECT_EQ(cae.ReceiveOne(2000).value_or(""), "session.setCADPortNumber(CADName='TALVO V6', Port=3356)END");
}

}  // namespace
