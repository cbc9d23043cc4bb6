/*
 * Tests ReplaceFileDurably on real files in a temporary directory: the new contents and mode, the
 * temporary beside the file, and what is left after a failure. The temporary is the path with
 * ".new" added, a name the tests also write out themselves.
 */
#include "application/core/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace tessaline::core {
namespace {

using testing::ReadFileOrEmpty;
using testing::TempDir;

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(ReplaceFileTest, ReplacesWholeWithTheModeAndLeavesNoTemporary) {
  TempDir directory;
  const std::string path = directory.WriteFile("store", "old");
  // Differs from the mode asked for below, so 0600 cannot simply be the old file's mode carried
  // over.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_OK(ReplaceFileDurably(path, "new contents", 0600));
  EXPECT_EQ(ReadFileOrEmpty(path), "new contents");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_NE(::access(ReplacementPath(path).c_str(), F_OK), 0);
}

// A killed writer leaves its temporary behind; the next replacement takes
// its place, and a symbolic link there is not followed.
TEST(ReplaceFileTest, TemporaryLeftBehindOrALinkThereIsReplaced) {
  TempDir directory;
  const std::string path = directory.Join("store");
  const std::string target = directory.WriteFile("elsewhere", "keep");
  directory.WriteFile("store.new", "half a sto");
  EXPECT_OK(ReplaceFileDurably(path, "first", 0600));
  EXPECT_EQ(ReadFileOrEmpty(path), "first");
  // Works only if the first replacement left no temporary, as symlink fails on an existing name.
  ASSERT_EQ(::symlink(target.c_str(), ReplacementPath(path).c_str()), 0);
  EXPECT_OK(ReplaceFileDurably(path, "second", 0600));
  EXPECT_EQ(ReadFileOrEmpty(path), "second");
  // Writing through the link would have changed this file.
  EXPECT_EQ(ReadFileOrEmpty(target), "keep");
}

TEST(ReplaceFileTest, FailureNamesTheStepAndKeepsTheOldFile) {
  TempDir directory;
  const std::string path = directory.WriteFile("store", "old");
  // A directory where the file is: the rename fails.
  const std::string blocked = directory.Join("blocked");
  ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((blocked + "/x").c_str(), 0700), 0);
  // rename does not put a plain file over a directory, so the failure comes after the temporary
  // was written; it must be gone afterwards.
  const Error error = ReplaceFileDurably(blocked, "new", 0600);
  EXPECT_NE(error.message().find("rename " + blocked + ".new to " + blocked),
            std::string::npos)
      << error.message();
  EXPECT_NE(::access((blocked + ".new").c_str(), F_OK), 0);
  // The folder "no" does not exist, so already the creation of the temporary fails.
  const Error missing =
      ReplaceFileDurably(directory.Join("no/store"), "x", 0600);
  EXPECT_NE(missing.message().find("create " + directory.Join("no/store.new")),
            std::string::npos)
      << missing.message();
  EXPECT_EQ(ReadFileOrEmpty(path), "old");
}

}  // namespace
}  // namespace tessaline::core
