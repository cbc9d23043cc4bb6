/*
 * Checks the life of temporary files in a directory: the shape of their names, their creation or
 * linking under a held lock, and the removal of those that nobody holds. The lock is what tells a
 * live file from a stale one. An flock lock belongs to the open file description and ends when its
 * last descriptor closes, also when the process dies. The tests therefore play a running program
 * by keeping a descriptor open or forking a LockHolder, and a killed one by closing the descriptor
 * or writing a plain file.
 */
#include "tessaline/temporary_files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tessaline/posix_file_system.h"
#include "tessaline/run_output.h"

namespace tessaline {
namespace {

using ::testing::ElementsAre;
using testing::EntryNames;
using testing::TempDir;

// True when another open file description can take the file's lock now.
bool Unlocked(const std::string& path) {
  // A new open has its own file description, so flock conflicts even with a lock held by this same
  // process. A file that cannot be opened counts as not unlocked.
  core::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return file.valid() && flock(file.get(), LOCK_EX | LOCK_NB) == 0;
}

// A child process that holds the lock on `path` until it is let go.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    // The child reports one byte through "ready". Nothing is ever written to "release"; closing it
    // is the signal to let go.
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // If the child kept its copy of this write end, its read below would never see the end of
      // the pipe.
      close(release[1]);
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const char locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
      (void)!write(ready[1], &locked, 1);
      char byte;
      (void)!read(release[0], &byte, 1);  // returns when the parent closes
      // _exit skips the exit handlers and buffered output that the child inherited from the test
      // process.
      _exit(0);
    }
    // With the parent's copy closed, the read below returns 0 instead of hanging if the child dies
    // before it reports.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char locked = 0;
    // The read waits until the child has tried the lock, so locked() is settled once the
    // constructor returns.
    locked_ = pid_ > 0 && read(ready[0], &locked, 1) == 1 && locked;
    close(ready[0]);
  }
  ~LockHolder() {
    // This must come before waitpid, or parent and child would wait for each other forever.
    if (release_ >= 0) close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool locked() const { return locked_; }

 private:
  // The -1 values mean there is nothing to release, so the destructor does nothing if a pipe could
  // not be made.
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST(TemporaryFilesTest, NamesHaveOneShape) {
  EXPECT_TRUE(IsTemporaryName(".tessaline-Ab12Cd"));
  EXPECT_TRUE(IsTemporaryName(".tessaline-XXXXXX"));
  EXPECT_FALSE(IsTemporaryName(".tessaline-Ab12C"));
  EXPECT_FALSE(IsTemporaryName(".tessaline-Ab12Cde"));
  EXPECT_FALSE(IsTemporaryName(".tessaline-Ab.2Cd"));
  EXPECT_FALSE(IsTemporaryName("tessaline-Ab12Cd"));
  EXPECT_FALSE(IsTemporaryName("receipt.storereceipt"));
}

TEST(TemporaryFilesTest, CreatedTemporaryIsPrivateAndHeld) {
  TempDir dir;
  std::string path;
  core::UniqueFd file;
  ASSERT_EQ(CreateLockedTemporary(dir.path(), path, file), 0);
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(path.substr(0, dir.path().size() + 1), dir.path() + "/");
  EXPECT_TRUE(IsTemporaryName(path.substr(dir.path().size() + 1)));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask picks the group and other bits: mode 0600 gives 0, while 0640 would give 0040 and
  // fail.
  EXPECT_EQ(info.st_mode & 0077, 0u);
  EXPECT_FALSE(Unlocked(path));

  RemoveStaleTemporaries(dir.path());  // held: stays
  EXPECT_EQ(EntryNames(dir.path()).size(), 1u);
  file.reset();  // as if its run had been killed
  RemoveStaleTemporaries(dir.path());
  EXPECT_TRUE(EntryNames(dir.path()).empty());
}

TEST(TemporaryFilesTest, UnnamedFileGetsAHeldTemporaryName) {
  TempDir dir;
  PosixFileSystem files;
  core::UniqueFd file;
  if (files.OpenUnnamed(dir.path(), file) != 0) {
    GTEST_SKIP() << "no unnamed files on this file system";
  }
  ASSERT_EQ(files.Write(file.get(), "whole"), 0);
  std::string path;
  ASSERT_EQ(LinkLockedTemporary(file.get(), dir.path(), path), 0);
  EXPECT_EQ(testing::ReadFileOrEmpty(path), "whole");
  EXPECT_FALSE(Unlocked(path));
  RemoveStaleTemporaries(dir.path());
  EXPECT_EQ(EntryNames(dir.path()).size(), 1u);

  // The name of an existing file is never taken.
  EXPECT_EQ(LinkUnnamedFile(file.get(), path), EEXIST);
}

// Stale temporaries go; those another process or another open file holds,
// and everything not shaped like a temporary, stay.
TEST(TemporaryFilesTest, RemovesOnlyTemporariesNobodyHolds) {
  TempDir dir;
  dir.WriteFile(".tessaline-Stale1", "left by a killed run");
  dir.WriteFile(".tessaline-Stale2", "");
  const std::string by_child = dir.WriteFile(".tessaline-Child1", "c");
  const std::string by_us = dir.WriteFile(".tessaline-Ours01", "o");
  dir.WriteFile(".tessaline-longer-name", "not ours");
  dir.WriteFile("receipt.storereceipt", "an attachment");
  ASSERT_EQ(mkdir(dir.Join(".tessaline-Dir123").c_str(), 0700), 0);
  // The link has a temporary's name and points to an unlocked file; both the link and its target
  // must survive.
  ASSERT_EQ(
      symlink("receipt.storereceipt", dir.Join(".tessaline-Link12").c_str()),
      0);

  LockHolder child(by_child);
  ASSERT_TRUE(child.locked());
  core::UniqueFd ours(open(by_us.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(ours.get(), LOCK_EX | LOCK_NB), 0);

  RemoveStaleTemporaries(dir.path());
  // ElementsAre also compares the order, so the names are listed by byte value, capitals before
  // small letters.
  EXPECT_THAT(EntryNames(dir.path()),
              ElementsAre(".tessaline-Child1", ".tessaline-Dir123",
                          ".tessaline-Link12", ".tessaline-Ours01",
                          ".tessaline-longer-name", "receipt.storereceipt"));
  EXPECT_EQ(testing::ReadFileOrEmpty(dir.Join("receipt.storereceipt")),
            "an attachment");
}

}  // namespace
}  // namespace tessaline
