#include "tessaline/durable_file.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "tessaline/fault_injecting_file_system.h"
#include "tessaline/run_output.h"

namespace tessaline {
namespace {

using ::testing::ElementsAre;
using testing::EntryNames;
using testing::FaultInjectingFileSystem;
using testing::FileStep;
using testing::ModeOf;
using testing::ReadFileOrEmpty;
using ::testing::StartsWith;
using testing::StepName;
using testing::TempDir;

TEST(ReplaceFileDurablyTest, SyncsTheBytesBeforeTheRenameAndTheDirectoryAfter) {
  TempDir dir;
  const std::string path = dir.WriteFile("kept", "old");
  FaultInjectingFileSystem files;
  ASSERT_OK(ReplaceFileDurably(files, path, "new", 0640));
  EXPECT_EQ(ReadFileOrEmpty(path), "new");
  EXPECT_EQ(ModeOf(path) & 07777, 0640u);
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"kept"});

  std::vector<std::string> steps;
  for (const auto& call : files.calls()) steps.push_back(StepName(call.step));
  EXPECT_THAT(steps, ElementsAre("CreateTemporary", "Write", "SetMode",
                                 "SyncData", "Rename", "SyncDirectory"));
  EXPECT_EQ(files.calls().back().path, dir.path());

  // A file that was not there yet.
  ASSERT_OK(ReplaceFileDurably(files, dir.Join("fresh"), "", 0600));
  EXPECT_EQ(EntryNames(dir.path()),
            (std::vector<std::string>{"fresh", "kept"}));
}

// Whatever step fails, the old file stands whole and no temporary stays;
// only a failed directory sync comes after the new file took its name.
TEST(ReplaceFileDurablyTest, EveryFailedStepKeepsTheOldFile) {
  struct Case {
    FileStep step;
    int error_number;
    const char* operation;
  };
  const Case cases[] = {
      {FileStep::kCreateTemporary, EROFS, "open "},
      {FileStep::kCreateTemporary, EACCES, "open "},
      {FileStep::kWrite, ENOSPC, "write "},
      {FileStep::kWrite, EDQUOT, "write "},
      {FileStep::kSetMode, EPERM, "chmod "},
      {FileStep::kSyncData, EIO, "fdatasync "},
      {FileStep::kRename, EROFS, "rename "},
      {FileStep::kSyncDirectory, EIO, "fsync "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(StepName(test.step));
    TempDir dir;
    const std::string path = dir.WriteFile("kept", "old");
    FaultInjectingFileSystem files;
    files.FailAt(test.step, test.error_number);
    const core::Error error = ReplaceFileDurably(files, path, "new", 0600);
    EXPECT_TRUE(files.fired());
    EXPECT_THAT(error.message(), StartsWith(test.operation));
    EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"kept"});
    EXPECT_EQ(ReadFileOrEmpty(path),
              test.step == FileStep::kSyncDirectory ? "new" : "old");
  }
}

TEST(ReadKeptFileTest, ReadsWithinTheLimitAndNamesWhatFailed) {
  TempDir dir;
  const std::string path = dir.WriteFile("kept", "twelve bytes");
  FaultInjectingFileSystem files;

  const core::Result<std::string> read = ReadKeptFile(files, path, 12);
  ASSERT_OK(read.error());
  EXPECT_EQ(*read, "twelve bytes");

  const core::Result<std::string> too_long = ReadKeptFile(files, path, 11);
  EXPECT_EQ(too_long.error().message(), "read " + path + ": file too large");

  const core::Result<std::string> missing =
      ReadKeptFile(files, dir.Join("none"), 100);
  EXPECT_EQ(missing.error().kind(), core::ErrorKind::kNonexistent);

  files.FailAt(FileStep::kReadFile, EIO);
  const core::Result<std::string> failed = ReadKeptFile(files, path, 100);
  EXPECT_EQ(failed.error().message(), "read " + path + ": input/output error");
  EXPECT_EQ(failed.error().kind(), core::ErrorKind::kOrdinary);
}

}  // namespace
}  // namespace tessaline
