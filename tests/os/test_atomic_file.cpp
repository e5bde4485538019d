// Files replaced whole or not at all, as every writer of the host uses them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "ZEPFaultSupport.h"
#include "ZEPTestSupport.h"
#include "os/ZEPAtomicFile.h"

namespace {

TEST(AtomicFile, ReplacesTheTargetWholeWithItsMode) {
  zeptest::TempDir dir;
  const std::string target = dir / "file.txt";
  zeptest::WriteFile(target, "old");
  ASSERT_EQ(zephost::WriteFileAtomically(target, "new text", 0600), 0);
  EXPECT_EQ(zeptest::ReadFile(target), "new text");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(zeptest::Listing(dir.Path()), std::vector<std::string>{"file.txt"});
}

TEST(AtomicFile, AFailureLeavesTheOldFileAndNothingElse) {
  zeptest::TempDir dir;
  std::filesystem::create_directory(dir / "taken");
  struct Case {
    std::string target;
    int error;
  } cases[] = {
      {dir / "missing/file.txt", ENOENT},
      {dir / "taken", EISDIR},  // the rename fails once everything is written
      {dir / "", EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zephost::WriteFileAtomically(c.target, "text"), c.error) << c.target;
    EXPECT_EQ(zeptest::Listing(dir.Path()), std::vector<std::string>{"taken"}) << c.target;
    EXPECT_TRUE(zeptest::Listing(dir / "taken").empty());
  }
  // Given up before its commit: the temporary goes, the target stays.
  zeptest::WriteFile(dir / "kept.txt", "old");
  {
    zephost::AtomicFile file;
    ASSERT_EQ(file.Create(dir / "kept.txt"), 0);
    ASSERT_EQ(file.Write("half"), 0);
  }
  EXPECT_EQ(zeptest::ReadFile(dir / "kept.txt"), "old");
  EXPECT_EQ(zeptest::Listing(dir.Path()), (std::vector<std::string>{"kept.txt", "taken"}));
}

}  // namespace
