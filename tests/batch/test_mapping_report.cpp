// Reading a mapping report entry by entry.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <set>

#include "BatchTestSupport.h"
#include "batch/ZEPBatchFiles.h"
#include "batch/ZEPBatchReports.h"

namespace {

namespace fs = std::filesystem;
using zephost::batch::MappingEntry;

// Reads mapping reports from a temporary folder through KRNPLMBatchXMLToolBox, one entry at a time
// and whole, and then checks StagedFile. ReadEntry turns one toolbox call into a Read, with the
// paths as plain strings the tests can compare. The fixture gives each report test a single report
// path, and rewriting it between reads shows whether a later read follows the file or an earlier
// reading. The BatchFiles tests need no fixture: they judge StagedFile by what lies in a folder
// before Commit, after it and without it.
struct Read {
  HRESULT hr;
  KRNIAdpPLMIdentificator_var identifier;
  std::vector<std::string> paths;
};

// The list is taken by value, so paths appended by a read stay in this copy. That lets a test pass
// the same list to several reads and find just its own "kept" in it each time.
Read ReadEntry(const std::string& report, int32_t entry, KRNListValKRNUnicodeString paths = {}) {
  // Starts as null, so a failing read that sets nothing shows up as an empty identifier in the
  // tests.
  KRNIAdpPLMIdentificator* identifier = nullptr;
  Read read;
  read.hr = KRNPLMBatchXMLToolBox::ReadQueryPathMappingFile(report, entry, identifier, paths);
  read.identifier = KRNIAdpPLMIdentificator_var::Adopt(identifier);
  for (const KRNUnicodeString& path : paths) read.paths.push_back(path.Str());
  return read;
}

class MappingReportTest : public ::testing::Test {
 protected:
  // Goes through WriteFileAtomically, which puts a new file in place of the old one, whereas
  // zeptest::WriteFile rewrites the existing file. The tests rely on that difference.
  void Write(const std::vector<MappingEntry>& entries) {
    ASSERT_EQ(zephost::WriteFileAtomically(m_Report, zephost::batch::WriteMappingReportText(entries)), 0);
  }
  // Must stay declared before m_Report, whose initialiser uses it.
  zeptest::TempDir m_Dir;
  std::string m_Report = m_Dir / "R_Mapping.xml";
};

TEST_F(MappingReportTest, GivesEachEntryThenFailsPastTheLast) {
  // One, no and two paths, so that an entry without paths lies between two that have some.
  Write({{"rep:Plate", {"/w/Plate.KRNPart"}}, {"prd:Assy", {}}, {"rep:Two", {"/w/a", "/w/b"}}});

  // Entries count from 1.
  Read first = ReadEntry(m_Report, 1);
  ASSERT_EQ(first.hr, S_OK);
  EXPECT_EQ(first.identifier->GetIdentifierText(), "rep:Plate");
  // An identifier created separately from the same text must have the same key; the objects
  // themselves are not compared.
  KRNIAdpPLMIdentificator_var same = KRNIAdpPLMIdentificator_var::Adopt(KRNCreatePLMIdentificator("rep:Plate"));
  EXPECT_EQ(first.identifier->GetKey(), same->GetKey());
  EXPECT_EQ(first.paths, std::vector<std::string>{"/w/Plate.KRNPart"});
  EXPECT_EQ(ReadEntry(m_Report, 2).paths, std::vector<std::string>{});
  // The entry's paths are appended to what the list holds.
  KRNListValKRNUnicodeString held;
  held.Append("kept");
  EXPECT_EQ(ReadEntry(m_Report, 3, held).paths, (std::vector<std::string>{"kept", "/w/a", "/w/b"}));
  // The host form of the report path works too.
  EXPECT_EQ(ReadEntry(m_Dir.Str() + "\\R_Mapping.xml", 1).hr, S_OK);

  // With three entries, 4 is the first number past the end, 0 the one just before the first entry,
  // and -1 is negative. Each must fail without touching the list.
  for (int32_t entry : {4, 0, -1}) {
    SCOPED_TRACE(entry);
    Read past = ReadEntry(m_Report, entry, held);
    EXPECT_EQ(past.hr, E_FAIL);
    EXPECT_FALSE(past.identifier);
    EXPECT_EQ(past.paths, std::vector<std::string>{"kept"});
  }
}

TEST_F(MappingReportTest, MissingOrMalformedReportFails) {
  // Among these are an Entry and root left unclosed, another root element, another format number,
  // an Entry without its identifier, a Path with nothing in it and an unknown child element.
  const char* const texts[] = {
      "",
      "<MappingReport format=\"1\"><Entry identifier=\"x\">",
      "<GlobalReport format=\"1\"/>",
      "<MappingReport format=\"2\"/>",
      "<MappingReport format=\"1\"><Entry/></MappingReport>",
      "<MappingReport format=\"1\"><Entry identifier=\"x\"><Path/></Entry></MappingReport>",
      "<MappingReport format=\"1\"><Other/></MappingReport>",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    zeptest::WriteFile(m_Report, text);
    Read read = ReadEntry(m_Report, 1);
    EXPECT_EQ(read.hr, E_FAIL);
    EXPECT_FALSE(read.identifier);
  }
  fs::remove(m_Report);
  EXPECT_EQ(ReadEntry(m_Report, 1).hr, E_FAIL);
  EXPECT_EQ(ReadEntry("", 1).hr, E_FAIL);
  EXPECT_EQ(ReadEntry(m_Dir.Str(), 1).hr, E_FAIL);  // a folder
}

TEST_F(MappingReportTest, ModifiedReportIsReadAgain) {
  Write({{"rep:A", {"/w/A.KRNPart"}}});
  // This read has to come before the replacement: only then could a reading kept from it wrongly
  // answer the next one.
  ASSERT_EQ(ReadEntry(m_Report, 1).identifier->GetIdentifierText(), "rep:A");

  // Replaced by a new file (a new inode).
  Write({{"rep:B", {"/w/B.KRNPart"}}, {"rep:C", {"/w/C.KRNPart"}}});
  EXPECT_EQ(ReadEntry(m_Report, 1).identifier->GetIdentifierText(), "rep:B");
  EXPECT_EQ(ReadEntry(m_Report, 2).hr, S_OK);

  // Rewritten in place (same inode, another size).
  zeptest::WriteFile(m_Report, zephost::batch::WriteMappingReportText({{"rep:Dee", {"/w/D.KRNPart"}}}));
  EXPECT_EQ(ReadEntry(m_Report, 1).identifier->GetIdentifierText(), "rep:Dee");
  // Entry 2 could be read a moment ago, but the rewritten report has a single entry.
  EXPECT_EQ(ReadEntry(m_Report, 2).hr, E_FAIL);

  // Rewritten in place with the same size: the modification time tells.
  std::string text = zephost::batch::WriteMappingReportText({{"rep:Eee", {"/w/D.KRNPart"}}});
  zeptest::WriteFile(m_Report, text);
  // UTIME_OMIT leaves the access time alone; the second element pins the modification time to a
  // known value, so that the next rewrite can differ from it by a chosen amount.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, m_Report.c_str(), times, 0), 0);
  EXPECT_EQ(ReadEntry(m_Report, 1).identifier->GetIdentifierText(), "rep:Eee");
  std::string same = text;
  // Both identifiers have seven characters, so the file keeps its size.
  same.replace(same.find("rep:Eee"), 7, "rep:Fff");
  zeptest::WriteFile(m_Report, same);
  // In whole microseconds both times are 123456, so only a comparison down to the nanosecond tells
  // them apart.
  times[1].tv_nsec = 123456790;  // one nanosecond later
  ASSERT_EQ(::utimensat(AT_FDCWD, m_Report.c_str(), times, 0), 0);
  EXPECT_EQ(ReadEntry(m_Report, 1).identifier->GetIdentifierText(), "rep:Fff");
}

// The whole report at one reading, and a version that stays while the file
// does and changes with it.
TEST_F(MappingReportTest, WholeReportAtOneReadingWithItsVersion) {
  Write({{"rep:Plate", {"/w/Plate.KRNPart"}}, {"prd:Assy", {}}, {"rep:Two", {"/w/a", "/w/b"}}});
  KRNListValKRNPLMMappingEntry entries;
  uint64_t version = 0;
  ASSERT_EQ(KRNPLMBatchXMLToolBox::ReadPathMappingFile(m_Report, entries, version), S_OK);
  ASSERT_EQ(entries.Size(), 3);
  // The list counts from 1 as well, so i names the same entry in both ways of reading.
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    Read read = ReadEntry(m_Report, i);
    EXPECT_EQ(entries[i].identifier->GetKey(), read.identifier->GetKey());
    std::vector<std::string> paths;
    for (const KRNUnicodeString& path : entries[i].paths) paths.push_back(path.Str());
    EXPECT_EQ(paths, read.paths);
  }
  EXPECT_NE(version, 0u);
  // Asking for the version alone gives the number the full read handed out, so a caller can
  // compare the two to learn whether its entries are still current.
  EXPECT_EQ(KRNPLMBatchXMLToolBox::GetPathMappingFileVersion(m_Report), version);
  EXPECT_EQ(KRNPLMBatchXMLToolBox::GetPathMappingFileVersion(m_Dir.Str() + "\\R_Mapping.xml"), version);

  // Replaced by a report of the same size, and rewritten in place: each is
  // another version.
  std::set<uint64_t> versions{version};
  // "rep:Plaat" is as long as "rep:Plate", so the size cannot give the change away.
  Write({{"rep:Plaat", {"/w/Plate.KRNPart"}}, {"prd:Assy", {}}, {"rep:Two", {"/w/a", "/w/b"}}});
  // No read comes between the change and this call: the version must follow the file by itself.
  versions.insert(KRNPLMBatchXMLToolBox::GetPathMappingFileVersion(m_Report));
  zeptest::WriteFile(m_Report, zephost::batch::WriteMappingReportText({{"rep:D", {"/w/D.KRNPart"}}}));
  versions.insert(KRNPLMBatchXMLToolBox::GetPathMappingFileVersion(m_Report));
  // A set drops duplicates, so three members mean that the original, the replacement and the
  // rewrite all had different versions.
  EXPECT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions.count(0), 0u);

  // Missing or malformed: E_FAIL, version 0, nothing appended.
  KRNListValKRNPLMMappingEntry kept;
  // One entry is already there, so anything a failing read appended would raise the size to 2.
  kept.Append(KRNPLMMappingEntry());
  for (const std::string& path : {std::string(m_Dir / "none_Mapping.xml"), m_Dir.Str(), std::string()}) {
    // Any value but 0 would do: it shows that the failing call itself sets the version to 0.
    version = 7;
    EXPECT_EQ(KRNPLMBatchXMLToolBox::ReadPathMappingFile(path, kept, version), E_FAIL) << path;
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(kept.Size(), 1);
    EXPECT_EQ(KRNPLMBatchXMLToolBox::GetPathMappingFileVersion(path), 0u);
  }
  // No entry number is asked for here, so the failure comes from the report and not from a missing
  // entry.
  zeptest::WriteFile(m_Report, "<MappingReport format=\"2\"/>");
  EXPECT_EQ(KRNPLMBatchXMLToolBox::ReadPathMappingFile(m_Report, kept, version), E_FAIL);
  EXPECT_EQ(KRNPLMBatchXMLToolBox::GetPathMappingFileVersion(m_Report), 0u);
}

TEST(BatchFiles, StagedFileLeavesNothingUnlessCommitted) {
  zeptest::TempDir dir;
  const std::string target = dir / "out.xml";
  {
    // Goes out of scope without a Commit, which must remove whatever was written for it.
    zephost::batch::StagedFile staged(target, "new");
    EXPECT_FALSE(fs::exists(target));
  }
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  zephost::batch::StagedFile(target, "text").Commit();
  EXPECT_EQ(zeptest::ReadFile(target), "text");
  // Commit is not called, so it is the constructor that throws when the folder is missing.
  EXPECT_THROW(zephost::batch::StagedFile(dir / "missing/out.xml", "x"), zephost::batch::IoError);
  EXPECT_EQ(batchtest::FileNames(dir.Path()), std::vector<std::string>{"out.xml"});
}

// A conversion stages every file before it commits any: waiting files hold
// no descriptors, so thousands of them fit under any descriptor limit.
TEST(BatchFiles, StagedFilesWaitingForTheirCommitHoldNoDescriptors) {
  using zephost::batch::StagedFile;
  zeptest::TempDir dir;
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit low = before;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<StagedFile> staged;
  std::string failure;
  // The limit holds for the whole process, so an IoError is caught and kept as text until the old
  // limit is back; otherwise later tests would run under 64 descriptors.
  try {
    // Even numbers use InPlaceWhenNew and odd ones Beside, 100 files each. With 64 descriptors,
    // one held per waiting file would run out long before 200.
    for (int i = 0; i < 200; ++i)
      staged.emplace_back(dir / ("Part" + std::to_string(i) + ".KRNPart"), "part",
                          i % 2 == 0 ? StagedFile::Placing::InPlaceWhenNew : StagedFile::Placing::Beside);
    for (StagedFile& file : staged) file.Commit();
  } catch (const zephost::batch::IoError& error) {
    failure = error.what();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(batchtest::FileNames(dir.Path()).size(), 200u);
  // 199 is odd, so this checks a file that was staged with Beside.
  EXPECT_EQ(zeptest::ReadFile(dir / "Part199.KRNPart"), "part");
}

// A new file is written under its own name; an existing one is only
// replaced at the commit; either goes again when never committed.
TEST(BatchFiles, InPlaceWhenNewWritesNewFilesUnderTheirNameAndReplacesAtCommit) {
  using zephost::batch::StagedFile;
  zeptest::TempDir dir;
  const std::string target = dir / "Plate.KRNPart";
  {
    StagedFile staged(target, "first", StagedFile::Placing::InPlaceWhenNew);
    EXPECT_EQ(zeptest::ReadFile(target), "first");
  }
  EXPECT_TRUE(fs::is_empty(dir.Path()));

  {
    StagedFile staged(target, "first", StagedFile::Placing::InPlaceWhenNew);
    // The moved-from object is destroyed after the commit and must not take the committed file
    // with it.
    StagedFile moved = std::move(staged);
    moved.Commit();
  }
  EXPECT_EQ(batchtest::FileNames(dir.Path()), std::vector<std::string>{"Plate.KRNPart"});
  EXPECT_EQ(zeptest::ReadFile(target), "first");

  {
    // The target exists by now, so the new text has to wait elsewhere and the old text stays
    // readable under the name.
    StagedFile staged(target, "second", StagedFile::Placing::InPlaceWhenNew);
    EXPECT_EQ(zeptest::ReadFile(target), "first");
  }
  EXPECT_EQ(batchtest::FileNames(dir.Path()), std::vector<std::string>{"Plate.KRNPart"});
  EXPECT_EQ(zeptest::ReadFile(target), "first");
  {
    StagedFile staged(target, "second", StagedFile::Placing::InPlaceWhenNew);
    EXPECT_EQ(zeptest::ReadFile(target), "first");
    staged.Commit();
  }
  EXPECT_EQ(zeptest::ReadFile(target), "second");
  EXPECT_EQ(batchtest::FileNames(dir.Path()), std::vector<std::string>{"Plate.KRNPart"});
  EXPECT_THROW(StagedFile(dir / "missing/out.xml", "x", StagedFile::Placing::InPlaceWhenNew), zephost::batch::IoError);
}

}  // namespace
