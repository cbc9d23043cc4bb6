/*
 * Runs CompareWithFile on real entries of a temporary directory, first through a table of outcomes
 * that leave the error unset, then on one path whose query fails.
 */
#include "tessaline/same_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "tessaline/posix_file_system.h"

namespace tessaline {
namespace {

using testing::TempDir;

// Only a regular file of the very bytes is the same; a link is not
// followed, and a failed query says why.
TEST(CompareWithFileTest, OnlyARegularFileOfTheSameBytesIsTheSame) {
  PosixFileSystem files;
  TempDir dir;
  dir.WriteFile("file", "bytes");
  ASSERT_EQ(symlink(dir.Join("file").c_str(), dir.Join("link").c_str()), 0);
  // Nothing writes to this FIFO, so a comparison that opened it for a blocking read would hang.
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  // "BYTES" differs at equal length, "byte" is only a prefix; following the link would give
  // kSameBytes.
  const struct {
    std::string path;
    std::string content;
    FileAtPath expected;
  } cases[] = {
      {dir.Join("file"), "bytes", FileAtPath::kSameBytes},
      {dir.Join("file"), "BYTES", FileAtPath::kOtherBytes},
      {dir.Join("file"), "byte", FileAtPath::kOtherBytes},
      {dir.Join("file"), "", FileAtPath::kOtherBytes},
      {dir.Join("link"), "bytes", FileAtPath::kOtherBytes},
      {dir.Join("fifo"), "", FileAtPath::kOtherBytes},
      {dir.path(), "", FileAtPath::kOtherBytes},
      {dir.Join("none"), "bytes", FileAtPath::kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.content);
    core::Error error;
    EXPECT_EQ(CompareWithFile(files, c.path, c.content, error), c.expected);
    // A missing file is an answer too, not an error.
    EXPECT_TRUE(error.ok());
  }
  core::Error error;
  // "file" is no directory, so the query fails with ENOTDIR instead of ENOENT: kFailed, not
  // kMissing.
  EXPECT_EQ(CompareWithFile(files, dir.Join("file/below"), "x", error),
            FileAtPath::kFailed);
  EXPECT_EQ(error.message(),
            "stat " + dir.Join("file/below") + ": not a directory");
}

}  // namespace
}  // namespace tessaline
