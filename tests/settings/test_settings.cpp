// Settings repository: typed values in memory, saved on request to one
// JSON file per repository, whole or not at all.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "KRNSettingRepository.h"

#include "ZEPCapturedWarnings.h"
#include "ZEPTestSupport.h"

namespace fs = std::filesystem;

namespace {

using zeptest::Listing;
using zeptest::ReadFile;
using zeptest::ScopedEnv;
using zeptest::WriteFile;

// Drives KRNSettingRepository against a throwaway folder: values are written in memory, saved, and
// read back through a freshly made object, while the JSON on disk is also looked at directly. The
// fixture points ZEPKIO_SETTINGS_DIR below a new temporary folder and clears the repositories the
// process holds, so a test starts with neither file nor object. Reload plays the part of a
// restart; the environment and any prepared file must be in place before it, because the file is
// loaded, and its warnings given, during that call. Later tests cover unreadable files, failing
// saves, the choice of folder and names with path characters.
constexpr const char* kName = "ZEPKioExportOptions";
// An int setting is an array even for a single number. The corrupt-file test cuts this text after
// 40 characters, which ends it inside the type name, at "type":"in, so a change to the beginning
// moves that cut.
constexpr const char* kValid =
    R"({"format":1,"values":{"Port":{"type":"int","value":[49182]},"rootDir":{"type":"KRNUnicodeString","value":"/x"}}})";

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zepkio-settings-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable array and
    // not a pointer to a literal.
    m_Root = ::mkdtemp(pattern);
    // Only the path is formed here. The folder is left uncreated so that tests can see whether a
    // save creates it; tests that prepare a file call create_directories themselves.
    m_Dir = m_Root + "/settings";
    m_Env.emplace("ZEPKIO_SETTINGS_DIR", m_Dir.c_str());
    // Runs after the variable is set, so a repository kept from an earlier test, with that test's
    // path and values, cannot be handed out again.
    KRNSettingRepository::ResetAll();
  }
  void TearDown() override {
    KRNSettingRepository::ResetAll();
    m_Env.reset();
    ::chmod(m_Dir.c_str(), 0700);
    // The error_code overload does not throw, so a failed clean-up does not turn a finished test
    // into a failure. The folder gets its write permission back first, because one test leaves it
    // at 0555 and its file could not be deleted then.
    std::error_code ignored;
    fs::remove_all(m_Root, ignored);
  }
  // The repository as a fresh process would see it.
  KRNSettingRepository* Reload(const char* name = kName) {
    // Without the reset, GetRepository would return the object already held for this name, and a
    // test would read back its own memory instead of the file.
    KRNSettingRepository::ResetAll();
    return KRNSettingRepository::GetRepository(name, 0, 1, nullptr);
  }
  std::string File() const { return m_Dir + "/" + kName + ".json"; }

  std::string m_Root, m_Dir;
  // Optional because the value depends on the path that SetUp makes; the variable cannot be set
  // when the fixture is constructed.
  std::optional<ScopedEnv> m_Env;
};

TEST_F(Settings, OneRepositoryPerName) {
  KRNSettingRepository* a = KRNSettingRepository::GetRepository(kName, 0, 1, nullptr);
  ASSERT_NE(a, nullptr);
  // The short form finds the object made with the long form, so the other arguments take no part
  // in telling repositories apart.
  EXPECT_EQ(KRNSettingRepository::GetRepository(kName), a);
  EXPECT_NE(KRNSettingRepository::GetRepository("Other"), a);
  EXPECT_EQ(a->GetName(), kName);
  EXPECT_EQ(a->GetFilePath(), File().c_str());
  EXPECT_EQ(KRNSettingRepository::GetRepository(""), nullptr);
  EXPECT_EQ(KRNSettingRepository::GetRepository(nullptr), nullptr);
}

TEST_F(Settings, PresenceDependsOnTheStoredType) {
  KRNSettingRepository* repo = Reload();
  int port = 49182;
  EXPECT_EQ(repo->WriteSetting("Port", &port, 1, 0), 1);
  EXPECT_EQ(repo->WriteSetting("rootDir", KRNUnicodeString("/r d"), 0), 1);
  // A setting is present only under the exact key and the exact type name: "port" does not find
  // "Port", and a null key or type gives false instead of failing.
  struct Case {
    const char* key;
    const char* type;
    bool present;
  } cases[] = {
      {"Port", "int", true},
      {"Port", "KRNUnicodeString", false},
      {"rootDir", "KRNUnicodeString", true},
      {"rootDir", "int", false},
      {"Port", "double", false},
      {"Missing", "int", false},
      {"port", "int", false},
      {"Port", nullptr, false},
      {nullptr, "int", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(repo->IsPresent(c.key, c.type) != 0, c.present)
        << (c.key ? c.key : "null") << " " << (c.type ? c.type : "null");

  // Reading under the wrong type gives nothing and leaves the target alone.
  int value = -7;
  // A read under the wrong type returns 0 and must not touch the target. The -7 would show a
  // partial write, just as "keep" does for the text below.
  EXPECT_EQ(repo->ReadSetting("rootDir", &value, 1), 0);
  EXPECT_EQ(value, -7);
  KRNUnicodeString text("keep");
  EXPECT_EQ(repo->ReadSetting("Port", text), 0);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(repo->ReadSetting("rootDir", text), 1);
  EXPECT_EQ(text, "/r d");
}

TEST_F(Settings, IntArraysReadUpToTheCount) {
  KRNSettingRepository* repo = Reload();
  const int stored[] = {1, -2, 3};
  EXPECT_EQ(repo->WriteSetting("Triple", stored, 3), 3);
  struct Case {
    int count;
    // The result is the smaller of the stored and the requested count: asking for 5 of 3 stored
    // values gives 3, asking for 2 gives 2.
    int read;
  } cases[] = {{5, 3}, {3, 3}, {2, 2}, {1, 1}, {0, 0}};
  for (const Case& c : cases) {
    // The nines mark untouched places. With count 2 the array must end as 1, -2, 9, 9, 9, so a
    // write beyond the count or beyond the stored values shows up.
    int values[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(repo->ReadSetting("Triple", values, c.count), c.read) << c.count;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i], i < c.read ? stored[i] : 9) << c.count << " at " << i;
  }
  // Both calls here return 0 but mean different things: an array of no values is stored and
  // present, while a null pointer with a count of 2 stores nothing. The return value alone does
  // not tell them apart.
  EXPECT_EQ(repo->WriteSetting("Empty", stored, 0), 0);
  EXPECT_TRUE(repo->IsPresent("Empty", "int"));
  EXPECT_EQ(repo->WriteSetting("Bad", nullptr, 2), 0);
  EXPECT_FALSE(repo->IsPresent("Bad", "int"));
}

TEST_F(Settings, WritingAnotherTypeReplacesTheValue) {
  KRNSettingRepository* repo = Reload();
  int port = 1;
  repo->WriteSetting("Port", &port, 1);
  repo->WriteSetting("Port", KRNUnicodeString("49182"));
  EXPECT_FALSE(repo->IsPresent("Port", "int"));
  EXPECT_TRUE(repo->IsPresent("Port", "KRNUnicodeString"));
  // A new number, so that the read at the end cannot be satisfied by the 1 stored before the text
  // replaced it.
  port = 2;
  repo->WriteSetting("Port", &port, 1);
  EXPECT_TRUE(repo->IsPresent("Port", "int"));
  EXPECT_FALSE(repo->IsPresent("Port", "KRNUnicodeString"));
  int read = 0;
  EXPECT_EQ(repo->ReadSetting("Port", &read, 1), 1);
  EXPECT_EQ(read, 2);
}

TEST_F(Settings, NothingReachesDiskBeforeSave) {
  KRNSettingRepository* repo = Reload();
  int port = 4000;
  repo->WriteSetting("Port", &port, 1);
  repo->WriteSetting("rootDir", KRNUnicodeString("/x"));
  // Not even the folder exists yet, so the save below has to create it as well as the file.
  EXPECT_FALSE(fs::exists(m_Dir));
  ASSERT_EQ(repo->SaveRepository(nullptr), S_OK);
  ASSERT_TRUE(fs::exists(File()));
  // The folder must be open to its owner only (0700), whatever else the temporary folder allows.
  EXPECT_EQ(fs::status(m_Dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(Listing(m_Dir), std::vector<std::string>{std::string(kName) + ".json"});  // no temporary left
}

TEST_F(Settings, SaveAndReloadRoundTrip) {
  KRNSettingRepository* repo = Reload();
  // Both ends of the int range, to catch a value that passes through a narrower or unsigned type
  // on its way to the file and back.
  const int extremes[] = {INT_MIN, -1, 0, INT_MAX};
  // Keys go through the same escaping as values, so some of them hold a space or an accented
  // letter too.
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"rootDir", "/home/u/CAE runs/\"quoted\" \\ back"},
      {"multi line", "a\nb\tc"},
      {"caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"bytes", std::string("\xFF\xFE", 2)},  // not UTF-8, still kept
      {"empty", ""},
  };
  repo->WriteSetting("Port", extremes, 4);
  repo->WriteSetting("None", extremes, 0);
  for (const auto& [key, text] : texts) repo->WriteSetting(key, KRNUnicodeString(text));
  ASSERT_EQ(repo->SaveRepository(nullptr), S_OK);

  KRNSettingRepository* again = Reload();
  // The old object is still alive, so a different address proves that the values below were loaded
  // and not remembered.
  ASSERT_NE(again, repo);
  int values[4] = {};
  EXPECT_EQ(again->ReadSetting("Port", values, 4), 4);
  EXPECT_EQ(std::vector<int>(values, values + 4), std::vector<int>(extremes, extremes + 4));
  EXPECT_TRUE(again->IsPresent("None", "int"));
  for (const auto& [key, text] : texts) {
    KRNUnicodeString read;
    EXPECT_EQ(again->ReadSetting(key, read), 1) << key;
    // Compared as std::string, by length and bytes, so an altered byte in the text that is not
    // UTF-8 would be noticed.
    EXPECT_EQ(read.Str(), text) << key;
  }
  // A repository forgotten by ResetAll is still usable by whoever holds it.
  EXPECT_TRUE(repo->IsPresent("Port", "int"));

  // The file is in the documented format.
  boost::json::value file = boost::json::parse(ReadFile(File()), {}, {.max_depth = 32, .allow_invalid_utf8 = true});
  // A separate parser looks at the file here, because a mistake made alike in writing and in
  // reading would pass the round trip above.
  EXPECT_EQ(file.at("format").as_int64(), 1);
  EXPECT_EQ(file.at("values").at("Port").at("type").as_string(), "int");
  EXPECT_EQ(file.at("values").at("Port").at("value").as_array().size(), 4u);
  EXPECT_EQ(file.at("values").at("rootDir").at("type").as_string(), "KRNUnicodeString");
}

TEST_F(Settings, ReadsTheDocumentedFormat) {
  fs::create_directories(m_Dir);
  // Starts from fixed text instead of a saved file, so a change of format that the repository
  // could still read back from itself fails here.
  WriteFile(File(), kValid);
  KRNSettingRepository* repo = Reload();
  int port = 0;
  EXPECT_EQ(repo->ReadSetting("Port", &port, 1), 1);
  EXPECT_EQ(port, 49182);
  KRNUnicodeString root;
  EXPECT_EQ(repo->ReadSetting("rootDir", root), 1);
  EXPECT_EQ(root, "/x");
}

// A key given twice is read, as the rest of the file, with its last value,
// and each such key is named once in a warning.
TEST_F(Settings, KeyGivenTwiceIsReadWithAWarningNamingIt) {
  fs::create_directories(m_Dir);
  // Port is given three times, and its second entry gives "value" twice. The last entry wins, so
  // the port reads as 4, yet the repetition inside the overridden entry is still reported.
  WriteFile(File(), R"({"format": 1, "format": 1, "values": {)"
                    R"("Port": {"type": "int", "value": [1]}, "rootDir": {"type": "KRNUnicodeString", "value": "/x"},)"
                    R"("Port": {"type": "int", "value": [2], "value": [3]}, "Port": {"type": "int", "value": [4]}}})");
  // Must exist before Reload, since the warnings come while the file is loaded.
  zeptest::CapturedWarnings warnings;
  KRNSettingRepository* repo = Reload();
  int port = 0;
  EXPECT_EQ(repo->ReadSetting("Port", &port, 1), 1);
  EXPECT_EQ(port, 4);
  KRNUnicodeString root;
  EXPECT_EQ(repo->ReadSetting("rootDir", root), 1);
  EXPECT_EQ(root, "/x");
  const std::string file = "settings file " + File() + " gives ";
  // Three lines in this order: Port is named once although it occurs three times.
  EXPECT_EQ(warnings.m_Lines, (std::vector<std::string>{
                          "settings-duplicate-key: " + file + "\"format\" more than once; the last one is used",
                          "settings-duplicate-key: " + file + "setting \"Port\" more than once; the last one is used",
                          "settings-duplicate-key: " + file +
                              "\"value\" of setting \"Port\" more than once; the last one is used",
                      }));
  // Saved, the file holds each key once, and reads back without a word.
  ASSERT_EQ(repo->SaveRepository(), S_OK);
  warnings.m_Lines.clear();
  Reload();
  EXPECT_TRUE(warnings.m_Lines.empty());
}

TEST_F(Settings, CorruptFileReadsEmptyAndIsKeptOnSave) {
  // One fault is enough to refuse the whole file. The "format 2" case holds a perfectly good Port
  // and must still read as empty, and 2147483648 is one more than an int can hold. The deep
  // nesting is balanced JSON, 200000 levels deep, which a parser recursing without a limit would
  // not survive.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty file", ""},
      {"not JSON", "Port=49182"},
      {"truncated", std::string(kValid).substr(0, 40)},
      {"not an object", "[1,2]"},
      {"format 2", R"({"format":2,"values":{"Port":{"type":"int","value":[1]}}})"},
      {"format as text", R"({"format":"1","values":{}})"},
      {"no values", R"({"format":1})"},
      {"int as text", R"({"format":1,"values":{"Port":{"type":"int","value":"49182"}}})"},
      {"int not in an array", R"({"format":1,"values":{"Port":{"type":"int","value":49182}}})"},
      {"fraction", R"({"format":1,"values":{"Port":{"type":"int","value":[1.5]}}})"},
      {"out of range", R"({"format":1,"values":{"Port":{"type":"int","value":[2147483648]}}})"},
      {"text as number", R"({"format":1,"values":{"Port":{"type":"KRNUnicodeString","value":3}}})"},
      {"unknown type", R"({"format":1,"values":{"Port":{"type":"double","value":[1]}}})"},
      {"unknown member", R"({"format":1,"values":{},"extra":0})"},
      {"deep nesting", std::string(200000, '[') + std::string(200000, ']')},
  };
  fs::create_directories(m_Dir);
  for (const auto& [what, bytes] : cases) {
    // Removes the copy left by the previous case; otherwise the check that loading alone keeps no
    // copy would fail from the second case on.
    fs::remove(File() + ".corrupt");
    WriteFile(File(), bytes);
    testing::internal::CaptureStderr();
    KRNSettingRepository* repo = Reload();
    std::string warning = testing::internal::GetCapturedStderr();
    ASSERT_NE(repo, nullptr) << what;
    EXPECT_FALSE(repo->IsPresent("Port", "int")) << what;
    EXPECT_NE(warning.find(File()), std::string::npos) << what << ": " << warning;
    // Exactly one line for each bad file, however many things are wrong with it.
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << what << ": " << warning;
    EXPECT_FALSE(fs::exists(File() + ".corrupt")) << what << ": kept before any save";

    int port = 5000;
    repo->WriteSetting("Port", &port, 1);
    ASSERT_EQ(repo->SaveRepository(nullptr), S_OK) << what;
    // The unreadable bytes are set aside unchanged by the save, not by the load, so a program that
    // only reads leaves the folder as it found it.
    EXPECT_EQ(ReadFile(File() + ".corrupt"), bytes) << what;
    // Cleared so that the 5000 below can only come from the new file.
    port = 0;
    EXPECT_EQ(Reload()->ReadSetting("Port", &port, 1), 1) << what;
    EXPECT_EQ(port, 5000) << what;
  }
}

TEST_F(Settings, UnwritableFolderFailsAndKeepsTheOldFile) {
  fs::create_directories(m_Dir);
  WriteFile(File(), kValid);
  ::chmod(m_Root.c_str(), 0755);
  ::chmod(File().c_str(), 0644);
  ::chmod(m_Dir.c_str(), 0555);
  // Root writes anywhere: the save runs in a child without privileges.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups go first and the user last: once the user is changed, the process may no longer
    // change its groups. Exit code 2 tells the parent that this could not be done here.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
    KRNSettingRepository* repo = Reload();
    int port = 1;
    if (!repo->IsPresent("Port", "int")) _exit(3);  // the old file must still be readable
    repo->WriteSetting("Port", &port, 1);
    // _exit ends the child without returning into the test runner, which would otherwise go on to
    // TearDown and the remaining tests a second time. Code 0 means the save reported its failure,
    // 1 that it claimed success, 3 above that the old file was not read.
    _exit(FAILED(repo->SaveRepository(nullptr)) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save must report a failure";
  EXPECT_EQ(ReadFile(File()), kValid);
  // The exact listing also rules out a temporary file left by the failed save.
  EXPECT_EQ(Listing(m_Dir), std::vector<std::string>{std::string(kName) + ".json"});
}

TEST_F(Settings, SettingsFolderThatCannotBeCreatedFails) {
  // A plain file where a parent folder is needed makes the creation fail for root too, so no child
  // process is required here.
  WriteFile(m_Root + "/plain-file", "x");
  ScopedEnv dir("ZEPKIO_SETTINGS_DIR", (m_Root + "/plain-file/settings").c_str());
  KRNSettingRepository* repo = Reload();
  ASSERT_NE(repo, nullptr);
  int port = 1;
  repo->WriteSetting("Port", &port, 1);
  EXPECT_TRUE(FAILED(repo->SaveRepository(nullptr)));
  EXPECT_EQ(ReadFile(m_Root + "/plain-file"), "x");
}

TEST_F(Settings, FolderComesFromTheEnvironment) {
  std::string home = m_Root + "/home", xdg = m_Root + "/xdg";
  // The first usable entry wins: ZEPKIO_SETTINGS_DIR as it stands, then XDG_CONFIG_HOME with
  // /zepkio added, then .config/zepkio below HOME. A relative XDG_CONFIG_HOME is passed over, as
  // the last case shows.
  struct Case {
    const char* settingsDir;
    const char* xdgConfigHome;
    std::string expectedFolder;
  } cases[] = {
      {m_Dir.c_str(), xdg.c_str(), m_Dir},
      {nullptr, xdg.c_str(), xdg + "/zepkio"},
      {"", nullptr, home + "/.config/zepkio"},
      {nullptr, "relative/config", home + "/.config/zepkio"},
  };
  for (const Case& c : cases) {
    std::string expected = c.expectedFolder + "/" + kName + ".json";
    ScopedEnv homeVar("HOME", home.c_str());
    ScopedEnv xdgVar("XDG_CONFIG_HOME", c.xdgConfigHome);
    ScopedEnv dirVar("ZEPKIO_SETTINGS_DIR", c.settingsDir);
    EXPECT_EQ(Reload()->GetFilePath().Str(), expected);
  }
}

TEST_F(Settings, NameCannotLeaveTheFolder) {
  // The name holds both kinds of separator and a step upwards. It must end up as one file name
  // directly in the settings folder.
  KRNSettingRepository* repo = Reload("../escape/x\\y");
  ASSERT_NE(repo, nullptr);
  EXPECT_EQ(fs::path(repo->GetFilePath().Str()).parent_path(), fs::path(m_Dir));
  ASSERT_EQ(repo->SaveRepository(nullptr), S_OK);
  // Looks one level higher, where a name taken as a path would have left an "escape" folder.
  EXPECT_EQ(Listing(m_Root), std::vector<std::string>{"settings"});
  EXPECT_EQ(Listing(m_Dir).size(), 1u);
}

TEST_F(Settings, SaveToAnotherFileLeavesTheOwnFileAlone) {
  KRNSettingRepository* repo = Reload();
  int port = 7;
  repo->WriteSetting("Port", &port, 1);
  // The backslash has to be taken as a separator: the file lands in the folder "export" under the
  // name copy.json, which the save creates and which the repository "copy" then finds.
  std::string other = m_Root + "/export\\copy.json";  // the host's backslash form
  ASSERT_EQ(repo->SaveRepository(other.c_str()), S_OK);
  EXPECT_FALSE(fs::exists(File()));
  ScopedEnv dir("ZEPKIO_SETTINGS_DIR", (m_Root + "/export").c_str());
  KRNSettingRepository* copy = Reload("copy");
  port = 0;
  EXPECT_EQ(copy->ReadSetting("Port", &port, 1), 1);
  EXPECT_EQ(port, 7);
}

}  // namespace
