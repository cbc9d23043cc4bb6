/*
 * Checks the token store as a file: its mode when written, the modes accepted when read, the
 * errors for a missing or broken file, and the lock beside it. Each test works in its own
 * temporary directory, and the modes are changed with chmod after the file is written. Reading
 * looks at the mode as well as the text, so a test of one has to keep the other valid.
 */
#include "token/store_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace tessaline::token {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

TokenStore GoogleStore() {
  TokenStore store;
  store.provider = "google";
  store.client_id = "client-1.apps.googleusercontent.com";
  store.client_secret = core::Secret(std::string("g-secret"));
  store.scope = "https://mail.google.com/";
  store.authorization_endpoint = "https://accounts.example/auth";
  store.token_endpoint = "https://accounts.example/token";
  store.access_token = core::Secret(std::string("at-1"));
  store.expires_at = 100;
  store.refresh_token = core::Secret(std::string("rt-1"));
  return store;
}

TEST(StoreFileTest, WrittenStoreHasMode0600AndReadsBack) {
  TempDir directory;
  const std::string path = directory.Join("token");
  ASSERT_OK(WriteStore(path, GoogleStore()));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear as
  // well.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  core::Result<TokenStore> read = ReadStore(path);
  ASSERT_OK(read) << read.error().message();
  EXPECT_EQ(read->refresh_token.view(), "rt-1");
}

// As ssh refuses a key others can read: any bit for the group or others.
TEST(StoreFileTest, StoreOthersMayReadOrWriteIsRefused) {
  TempDir directory;
  const std::string path = directory.Join("token");
  ASSERT_OK(WriteStore(path, GoogleStore()));
  for (mode_t mode : {0644, 0640, 0602, 0660}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    core::Result<TokenStore> read = ReadStore(path);
    ASSERT_FALSE(read.ok()) << mode;
    // The message gives the mode in octal, rebuilt here digit by digit: 0644 is 420, and 420 / 64
    // = 6, 420 / 8 % 8 = 4, 420 % 8 = 4.
    EXPECT_THAT(read.error().message(),
                HasSubstr(path + " has mode 0" + std::to_string(mode / 64) +
                          std::to_string(mode / 8 % 8) +
                          std::to_string(mode % 8) + ": "));
    EXPECT_THAT(read.error().message(), HasSubstr("(chmod 600 " + path + ")"));
  }
  // An owner's read-only store is accepted, so the check is not a comparison with 0600.
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  EXPECT_OK(ReadStore(path));
}

TEST(StoreFileTest, MissingStoreIsNonexistentAndABrokenOneNamesThePath) {
  TempDir directory;
  core::Result<TokenStore> missing = ReadStore(directory.Join("token"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), core::ErrorKind::kNonexistent);
  const std::string broken = directory.WriteFile("broken", "{\"format\":1");
  // With mode 0600 the refusal can come only from the text.
  ASSERT_EQ(::chmod(broken.c_str(), 0600), 0);
  EXPECT_EQ(ReadStore(broken).error().message(), broken + ": store: not JSON");
}

TEST(StoreFileTest, SecondLockWaitsForTheFirst) {
  TempDir directory;
  const std::string path = directory.Join("token");
  {
    // Both locks are taken in one process, so the lock must also hold between two openings there,
    // not just between processes. The inner block ends the first lock's life, which frees the path
    // for the last Acquire.
    core::Result<StoreLock> first =
        StoreLock::Acquire(path, std::chrono::milliseconds(0));
    ASSERT_OK(first);
    core::Result<StoreLock> second =
        StoreLock::Acquire(path, std::chrono::milliseconds(50));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(),
              path + ".lock is locked by another run");
  }
  EXPECT_OK(StoreLock::Acquire(path, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace tessaline::token
