#include "tessaline/attachment_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/result_matchers.h"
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
  EXPECT_TRUE(IsWritableAttachmentName(""));
  EXPECT_TRUE(IsWritableAttachmentName("..."));
  EXPECT_FALSE(IsWritableAttachmentName(".."));
  EXPECT_FALSE(IsWritableAttachmentName("../etc/passwd"));
  EXPECT_FALSE(IsWritableAttachmentName("a/b"));
  EXPECT_FALSE(IsWritableAttachmentName(std::string("a\0b", 3)));
}

TEST(CreateDirectoriesTest, CreatesMissingParentsPrivately) {
  TempDir dir;
  const std::string nested = dir.Join("a/b/c");
  ASSERT_OK(CreateDirectories(nested));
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
  ASSERT_OK(failure.error);
  EXPECT_EQ(ReadFileOrEmpty(target), content);
  EXPECT_EQ(ModeOf(target) & 0077, 0u);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"r.storereceipt"});
}

TEST(WriteFileAtomicallyTest, ReplacesExistingFileKeepingItsMode) {
  TempDir dir;
  const std::string target = dir.WriteFile("r.storereceipt", "old and longer");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_OK(WriteFileAtomically(target, "new").error);
  EXPECT_EQ(ReadFileOrEmpty(target), "new");
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_EQ(Entries(dir.path()).size(), 1u);
}

TEST(WriteFileAtomicallyTest, TooLongNameIsRefusedWithoutLeftovers) {
  TempDir dir;
  const std::string target = dir.Join(std::string(300, 'n'));
  const WriteFailure failure = WriteFileAtomically(target, "x");
  EXPECT_FALSE(failure.error.ok());
  EXPECT_TRUE(failure.name_refused);
  EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(WriteFileAtomicallyTest, DestinationProblemsAreNotNameRefusals) {
  TempDir dir;
  const WriteFailure missing = WriteFileAtomically(dir.Join("no/x"), "x");
  EXPECT_FALSE(missing.error.ok());
  EXPECT_FALSE(missing.name_refused);

  // A directory where the file should go: the write fails, nothing stays.
  ASSERT_OK(CreateDirectories(dir.Join("taken")));
  const WriteFailure taken = WriteFileAtomically(dir.Join("taken"), "x");
  EXPECT_FALSE(taken.error.ok());
  EXPECT_FALSE(taken.name_refused);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace tessaline
