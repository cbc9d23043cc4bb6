#include "tessaline/attachment_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::ReadFileOrEmpty;
using testing::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

TEST(AttachmentTargetPathTest, StaysInsideTheDestination) {
  EXPECT_EQ(AttachmentTargetPath("out", "a.storereceipt"),
            "out/a.storereceipt");
  EXPECT_EQ(AttachmentTargetPath("", "a.storereceipt"), "a.storereceipt");
  EXPECT_EQ(AttachmentTargetPath("out/", ""), "out");
  EXPECT_EQ(AttachmentTargetPath("out", "."), "out");
  EXPECT_EQ(AttachmentTargetPath("~/r", "x"), "~/r/x");

  EXPECT_TRUE(IsWritableAttachmentName("receipt.storereceipt"));
  EXPECT_TRUE(IsWritableAttachmentName("..."));
  EXPECT_TRUE(IsWritableAttachmentName(".hidden"));
  EXPECT_TRUE(IsWritableAttachmentName(" "));
  // The destination itself and its parent.
  EXPECT_FALSE(IsWritableAttachmentName(""));
  EXPECT_FALSE(IsWritableAttachmentName("."));
  EXPECT_FALSE(IsWritableAttachmentName(".."));
  EXPECT_FALSE(IsWritableAttachmentName("../etc/passwd"));
  EXPECT_FALSE(IsWritableAttachmentName("a/b"));
  EXPECT_FALSE(IsWritableAttachmentName(std::string("a\0b", 3)));
}

TEST(CreateDirectoriesTest, CreatesMissingParentsPrivately) {
  TempDir dir;
  const std::string nested = dir.Join("a/b/c");
  ASSERT_TRUE(CreateDirectories(nested).ok());
  EXPECT_EQ(ModeOf(dir.Join("a")) & 0077, 0u);
  EXPECT_EQ(ModeOf(nested) & 0700, 0700u);
  EXPECT_TRUE(CreateDirectories(nested).ok());  // existing is fine

  dir.WriteFile("plain", "x");
  const Error error = CreateDirectories(dir.Join("plain"));
  EXPECT_EQ(error.message(),
            "mkdir " + dir.Join("plain") + ": not a directory");
  EXPECT_FALSE(CreateDirectories(dir.Join("plain/sub")).ok());
  EXPECT_FALSE(CreateDirectories("").ok());
}

TEST(QueryPathStatusTest, DistinguishesMissingFromFailure) {
  TempDir dir;
  dir.WriteFile("file", "x");
  Error error;
  EXPECT_EQ(QueryPathStatus(dir.Join("file"), error), PathStatus::kExists);
  EXPECT_EQ(QueryPathStatus(dir.path(), error), PathStatus::kExists);
  EXPECT_EQ(QueryPathStatus(dir.Join("none"), error), PathStatus::kMissing);
  EXPECT_EQ(QueryPathStatus(dir.Join("file/below"), error),
            PathStatus::kFailed);
  EXPECT_EQ(error.message(),
            "stat " + dir.Join("file/below") + ": not a directory");
}

TEST(WriteFileAtomicallyTest, WritesNewFileWithPrivateMode) {
  TempDir dir;
  const std::string target = dir.Join("r.storereceipt");
  const std::string content("PDF\0\xff bytes", 11);
  const WriteFailure failure = WriteFileAtomically(target, content);
  ASSERT_TRUE(failure.error.ok()) << failure.error.message();
  EXPECT_EQ(ReadFileOrEmpty(target), content);
  EXPECT_EQ(ModeOf(target) & 0077, 0u);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"r.storereceipt"});
}

TEST(WriteFileAtomicallyTest, ReplacesExistingFileKeepingItsMode) {
  TempDir dir;
  const std::string target = dir.WriteFile("r.storereceipt", "old and longer");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_TRUE(WriteFileAtomically(target, "new").error.ok());
  EXPECT_EQ(ReadFileOrEmpty(target), "new");
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_EQ(Entries(dir.path()).size(), 1u);
}

TEST(WriteFileAtomicallyTest, NamesTheFileSystemRefusesLeaveNothing) {
  TempDir dir;
  const WriteFailure too_long =
      WriteFileAtomically(dir.Join(std::string(300, 'n')), "x");
  EXPECT_TRUE(too_long.error.message().ends_with(": file name too long"))
      << too_long.error.message();
  EXPECT_TRUE(too_long.name_refused);
  EXPECT_TRUE(Entries(dir.path()).empty());

  // A directory of that name in the way: the write fails, nothing stays.
  ASSERT_TRUE(CreateDirectories(dir.Join("taken")).ok());
  const WriteFailure taken = WriteFileAtomically(dir.Join("taken"), "x");
  EXPECT_TRUE(taken.error.message().ends_with(": is a directory"))
      << taken.error.message();
  EXPECT_TRUE(taken.name_refused);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_TRUE(Entries(dir.Join("taken")).empty());
}

TEST(WriteFileAtomicallyTest, DestinationProblemsAreNotNameRefusals) {
  TempDir dir;
  const WriteFailure missing = WriteFileAtomically(dir.Join("no/x"), "x");
  EXPECT_FALSE(missing.error.ok());
  EXPECT_FALSE(missing.name_refused);

  dir.WriteFile("plain", "x");
  const WriteFailure not_directory =
      WriteFileAtomically(dir.Join("plain/x"), "x");
  EXPECT_FALSE(not_directory.error.ok());
  EXPECT_FALSE(not_directory.name_refused);
}

}  // namespace
}  // namespace tessaline
