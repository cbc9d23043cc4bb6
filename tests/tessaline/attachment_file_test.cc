/*
 * Checks how an attachment gets its path and its file: joining destination and name, making
 * directories, and writing so that a failed write leaves no partial file under the target's name.
 * The writer tests run twice, with unnamed files and with the file system refusing them, since the
 * writer reaches the final name by a different route in each. The fault-injecting file system
 * under the writer records the steps taken and fails chosen ones. Write leaves the directory
 * unsynced; SyncDirectories, called afterwards, settles that for the names taken so far.
 */
#include "tessaline/attachment_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "application/core/system_error.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "tessaline/attachment_name.h"
#include "tessaline/fault_injecting_file_system.h"
#include "tessaline/run_output.h"
#include "tessaline/temporary_files.h"

namespace tessaline {
namespace {

using ::testing::ElementsAre;
using testing::EntryNames;
using testing::FaultInjectingFileSystem;
using testing::FileStep;
using ::testing::IsEmpty;
using testing::ModeOf;
using testing::ReadFileOrEmpty;
using testing::StepName;
using testing::TempDir;

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string Basename(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

TEST(AttachmentTargetPathTest, StaysInsideTheDestination) {
  EXPECT_EQ(AttachmentTargetPath("out", "a.storereceipt"),
            "out/a.storereceipt");
  // An empty destination adds no slash: "/a.storereceipt" would land in the root directory instead
  // of the current one.
  EXPECT_EQ(AttachmentTargetPath("", "a.storereceipt"), "a.storereceipt");
  EXPECT_EQ(AttachmentTargetPath("out/", ""), "out");
  EXPECT_EQ(AttachmentTargetPath("out", "."), "out");
  EXPECT_EQ(AttachmentTargetPath("~/r", "x"), "~/r/x");

  EXPECT_TRUE(IsWritableAttachmentName("receipt.storereceipt"));
  // One dot and two dots have a meaning to the file system; three make an ordinary name.
  EXPECT_TRUE(IsWritableAttachmentName("..."));
  EXPECT_TRUE(IsWritableAttachmentName(".hidden"));
  EXPECT_TRUE(IsWritableAttachmentName(" "));
  // The destination itself and its parent.
  EXPECT_FALSE(IsWritableAttachmentName(""));
  EXPECT_FALSE(IsWritableAttachmentName("."));
  EXPECT_FALSE(IsWritableAttachmentName(".."));
  // Separators and NUL are gone before the check: the name stays one file
  // inside the destination.
  EXPECT_EQ(AttachmentTargetPath("out", FileNameFor("../etc/passwd")),
            "out/.._etc_passwd");
  EXPECT_EQ(AttachmentTargetPath("out", FileNameFor("a/b")), "out/a_b");
  // The length is given because a plain literal would end at the NUL and leave just "a".
  EXPECT_EQ(AttachmentTargetPath("out", FileNameFor(std::string("a\0b", 3))),
            std::string("out/a_b"));
}

TEST(CreateDirectoriesTest, CreatesMissingParentsPrivately) {
  PosixFileSystem files;
  TempDir dir;
  const std::string nested = dir.Join("a/b/c");
  ASSERT_OK(CreateDirectories(files, nested));
  EXPECT_EQ(ModeOf(dir.Join("a")) & 0077, 0u);
  EXPECT_EQ(ModeOf(nested) & 0700, 0700u);
  EXPECT_TRUE(CreateDirectories(files, nested).ok());  // existing is fine

  dir.WriteFile("plain", "x");
  // An entry that already exists counts as success only if it is a directory.
  const core::Error error = CreateDirectories(files, dir.Join("plain"));
  EXPECT_EQ(error.message(),
            "mkdir " + dir.Join("plain") + ": not a directory");
  EXPECT_FALSE(CreateDirectories(files, dir.Join("plain/sub")).ok());
  EXPECT_FALSE(CreateDirectories(files, "").ok());
}

// The writer on the real file system, with and without unnamed files.
class AttachmentWriterTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter is true for unnamed files. That case first opens one in the test directory,
  // because O_TMPFILE depends on the kernel and the file system, and skips where it fails. The
  // probe has no name, so it adds no entry to the listings checked later.
  void SetUp() override {
    if (!GetParam()) {
      files_.RefuseUnnamedFiles();
    } else if (!core::UniqueFd(open(dir_.path().c_str(),
                                    O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600))
                    .valid()) {
      GTEST_SKIP() << "no unnamed files on this file system";
    }
  }

  WriteFailure Write(const std::string& target, std::string_view content) {
    return writer_.Write(target, content);
  }

  TempDir dir_;
  // The order matters: the writer is built on files_, so files_ must be constructed before it and
  // destroyed after it.
  FaultInjectingFileSystem files_;
  AttachmentWriter writer_{files_};
};

INSTANTIATE_TEST_SUITE_P(UnnamedOrNamed, AttachmentWriterTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unnamed" : "Named";
                         });

TEST_P(AttachmentWriterTest, WritesNewFileWithPrivateMode) {
  const std::string target = dir_.Join("r.storereceipt");
  // Eleven bytes with a NUL and 0xff among them: a writer that took the content for C text would
  // stop after "PDF".
  const std::string content("PDF\0\xff bytes", 11);
  const WriteFailure failure = Write(target, content);
  ASSERT_OK(failure.error);
  EXPECT_EQ(ReadFileOrEmpty(target), content);
  EXPECT_EQ(ModeOf(target) & 0077, 0u);
  EXPECT_EQ(EntryNames(dir_.path()),
            std::vector<std::string>{"r.storereceipt"});
}

TEST_P(AttachmentWriterTest, ReplacesExistingFileKeepingItsMode) {
  const std::string target = dir_.WriteFile("r.storereceipt", "old and longer");
  // 0644 differs from the private mode a new file gets, so the check below shows that the old
  // file's mode is carried over.
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_OK(Write(target, "new").error);
  EXPECT_EQ(ReadFileOrEmpty(target), "new");
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_EQ(EntryNames(dir_.path()).size(), 1u);
}

TEST_P(AttachmentWriterTest, NamesTheFileSystemRefusesLeaveNothing) {
  // 300 bytes exceed the usual limit of 255 for a name. The content is written before the target's
  // name is tried, so the refusal comes at the last step, reported as "rename" in both modes.
  const std::string target = dir_.Join(std::string(300, 'n'));
  const WriteFailure failure = Write(target, "x");
  EXPECT_EQ(failure.error.message(),
            "rename " + target + ": file name too long");
  EXPECT_TRUE(failure.name_refused);
  EXPECT_TRUE(EntryNames(dir_.path()).empty());

  // A directory where the file should go: the write fails, nothing stays.
  ASSERT_OK(CreateDirectories(files_, dir_.Join("taken")));
  const WriteFailure taken = Write(dir_.Join("taken"), "x");
  EXPECT_EQ(taken.error.message(),
            "rename " + dir_.Join("taken") + ": is a directory");
  EXPECT_TRUE(taken.name_refused);
  EXPECT_EQ(EntryNames(dir_.path()), std::vector<std::string>{"taken"});
  EXPECT_TRUE(EntryNames(dir_.Join("taken")).empty());
}

TEST_P(AttachmentWriterTest, DestinationProblemsAreNotNameRefusals) {
  // The write fails at opening, before the target's name is tried. The message therefore carries
  // the temporary's pattern, and name_refused stays false: another name in the same directory
  // would fare no better.
  const WriteFailure missing = Write(dir_.Join("no/x"), "x");
  EXPECT_EQ(missing.error.message(), "open " +
                                         dir_.Join("no/.tessaline-XXXXXX") +
                                         ": no such file or directory");
  EXPECT_FALSE(missing.name_refused);

  dir_.WriteFile("plain", "x");
  const WriteFailure not_directory = Write(dir_.Join("plain/x"), "x");
  EXPECT_FALSE(not_directory.error.ok());
  EXPECT_FALSE(not_directory.name_refused);
}

// The bytes are on the disk before the file takes its name, and the
// directory is synced once for all the names since the last sync.
TEST_P(AttachmentWriterTest, SyncsDataBeforeTheNameAndTheDirectoryAfter) {
  dir_.WriteFile("old", "before");
  ASSERT_OK(Write(dir_.Join("new"), "N").error);
  ASSERT_OK(Write(dir_.Join("old"), "O").error);
  EXPECT_EQ(files_.Count(FileStep::kSyncDirectory), 0);
  ASSERT_OK(writer_.SyncDirectories());
  ASSERT_TRUE(writer_.SyncDirectories().ok());  // nothing new: no sync

  std::vector<std::string> steps;
  for (const auto& call : files_.calls()) {
    if (call.step == FileStep::kSyncData || call.step == FileStep::kLink ||
        call.step == FileStep::kRename ||
        call.step == FileStep::kSyncDirectory) {
      // A data sync is recorded with an empty path, hence the trailing space in the expected
      // "SyncData ".
      steps.push_back(std::string(StepName(call.step)) + " " +
                      (call.path.empty() ? "" : Basename(call.path)));
    }
  }
  const std::string directory = Basename(dir_.path());
  // An unnamed file can be linked straight to a new target, but a link cannot replace an existing
  // entry, so "old" goes through a rename. The link that first gives it a temporary name is
  // kLinkTemporary, which the filter above leaves out.
  if (GetParam()) {
    EXPECT_THAT(steps, ElementsAre("SyncData ", "Link new", "SyncData ",
                                   "Rename old", "SyncDirectory " + directory));
  } else {
    EXPECT_THAT(steps, ElementsAre("SyncData ", "Rename new", "SyncData ",
                                   "Rename old", "SyncDirectory " + directory));
  }
  EXPECT_EQ(ReadFileOrEmpty(dir_.Join("new")), "N");
  EXPECT_EQ(ReadFileOrEmpty(dir_.Join("old")), "O");
}

struct StepFault {
  FileStep step;
  int error_number;
  const char* operation;  // as the message names it
  // True where the errno blames the name itself, as ENAMETOOLONG and EILSEQ do; a full disk or a
  // read-only file system would stop other names as well.
  bool name_refused;
};

// Every step fails in turn, with a new target and over an existing one.
// Whatever fails, the target's name holds the old file or nothing, no
// temporary stays, and the failure says what went wrong.
TEST_P(AttachmentWriterTest, EveryFailedStepLeavesNoPartialFileBehind) {
  // A failed kLink is expected as "rename", the same word as the other way of taking the final
  // name.
  const StepFault faults[] = {
      {FileStep::kOpenUnnamed, EACCES, "open", false},
      {FileStep::kOpenUnnamed, EMFILE, "open", false},
      {FileStep::kCreateTemporary, ENOSPC, "open", false},
      {FileStep::kWrite, ENOSPC, "write", false},
      {FileStep::kWrite, EDQUOT, "write", false},
      {FileStep::kWrite, EIO, "write", false},
      {FileStep::kSetMode, EPERM, "chmod", false},
      {FileStep::kSyncData, EIO, "fdatasync", false},
      {FileStep::kSyncData, ENOSPC, "fdatasync", false},
      {FileStep::kLink, EACCES, "rename", false},
      {FileStep::kLink, ENOSPC, "rename", false},
      {FileStep::kLink, ENAMETOOLONG, "rename", true},
      {FileStep::kLinkTemporary, EDQUOT, "link", false},
      {FileStep::kRename, EXDEV, "rename", false},
      {FileStep::kRename, EIO, "rename", false},
      {FileStep::kRename, EROFS, "rename", false},
      {FileStep::kRename, ENAMETOOLONG, "rename", true},
      {FileStep::kRename, EILSEQ, "rename", true},
  };
  const std::string content(64 * 1024, 'n');
  for (const StepFault& fault : faults) {
    int fired = 0;
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(StepName(fault.step)) + " " +
                   core::ErrnoText(fault.error_number) +
                   (existing ? ", existing target" : ", new target"));
      // Each pass gets its own directory, file system and writer, so no armed fault or unsynced
      // name carries over.
      TempDir dir;
      const std::string target = dir.Join("r.storereceipt");
      if (existing) dir.WriteFile("r.storereceipt", "old");
      FaultInjectingFileSystem files;
      if (!GetParam()) files.RefuseUnnamedFiles();
      AttachmentWriter writer(files);
      files.FailAt(fault.step, fault.error_number);
      const WriteFailure failure = writer.Write(target, content);
      // With unnamed files, for example, a new target is linked and a kRename fault stays unused;
      // the write must then succeed in full.
      if (!files.fired()) {  // a step this way of writing does not take
        EXPECT_OK(failure.error);
        EXPECT_EQ(ReadFileOrEmpty(target), content);
        continue;
      }
      ++fired;
      // The path is compared only up to the directory, since the rest may be a temporary's name,
      // not known beforehand.
      EXPECT_THAT(failure.error.message(),
                  ::testing::StartsWith(std::string(fault.operation) + " " +
                                        dir.path() + "/"));
      EXPECT_THAT(
          failure.error.message(),
          ::testing::EndsWith(": " + core::ErrnoText(fault.error_number)));
      EXPECT_EQ(failure.name_refused, fault.name_refused);
      if (existing) {
        EXPECT_EQ(EntryNames(dir.path()),
                  std::vector<std::string>{"r.storereceipt"});
        EXPECT_EQ(ReadFileOrEmpty(target), "old");
      } else {
        EXPECT_THAT(EntryNames(dir.path()), IsEmpty());
      }
      // A failed write took no name, so it must leave no directory waiting for a sync.
      EXPECT_OK(writer.SyncDirectories());
      EXPECT_EQ(files.Count(FileStep::kSyncDirectory), 0);
    }
    // Named temporaries are never linked; unnamed files need none.
    const bool taken = GetParam() ? fault.step != FileStep::kCreateTemporary
                                  : fault.step != FileStep::kLink &&
                                        fault.step != FileStep::kLinkTemporary;
    // Catches a row that tests nothing. With unnamed files a kRename fault fires once, for the
    // existing target; with named ones it fires for both. kOpenUnnamed must fire in both modes:
    // the writer tries it first, and EACCES or EMFILE there ends the write instead of leading to a
    // named temporary.
    EXPECT_EQ(fired > 0, taken) << StepName(fault.step);
  }
}

// When the directory sync fails, the file already has its name and content. The error is reported,
// but the file is not taken back.
TEST_P(AttachmentWriterTest, FailedDirectorySyncIsReportedAfterWholeFiles) {
  ASSERT_OK(Write(dir_.Join("a"), "AAA").error);
  files_.FailAt(FileStep::kSyncDirectory, EIO);
  EXPECT_EQ(writer_.SyncDirectories().message(),
            "fsync " + dir_.path() + ": input/output error");
  EXPECT_EQ(ReadFileOrEmpty(dir_.Join("a")), "AAA");
  EXPECT_EQ(EntryNames(dir_.path()), std::vector<std::string>{"a"});
}

// A temporary that cannot be removed after a failure is the next run's
// to remove; the failure reported is the one that stopped the write.
TEST(AttachmentWriterFaultTest, TemporaryThatCannotBeRemovedIsCleanedLater) {
  TempDir dir;
  FaultInjectingFileSystem files;
  // Only a named temporary can stay behind; an unnamed file disappears once it is closed.
  files.RefuseUnnamedFiles();
  // Both faults are armed at once: the write fails first, then the removal that follows it.
  files.FailAt(FileStep::kWrite, ENOSPC);
  files.FailAt(FileStep::kRemove, EBUSY);
  AttachmentWriter writer(files);
  const WriteFailure failure = writer.Write(dir.Join("a"), "AAAA");
  EXPECT_THAT(failure.error.message(), ::testing::StartsWith("write "));
  EXPECT_THAT(failure.error.message(),
              ::testing::EndsWith(": no space left on device"));
  const std::vector<std::string> left = EntryNames(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(IsTemporaryName(left[0])) << left[0];

  // A file system without the armed faults plays the next run.
  PosixFileSystem().RemoveStaleTemporaries(dir.path());
  EXPECT_THAT(EntryNames(dir.path()), IsEmpty());
}

}  // namespace
}  // namespace tessaline
