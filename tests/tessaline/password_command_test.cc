#include "tessaline/password_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "application/core/read_file.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

using std::chrono::milliseconds;

std::string SecretOf(std::string_view command,
                     const PasswordCommandLimits& limits = {}) {
  core::Result<core::Secret> secret = RunPasswordCommand(command, limits);
  EXPECT_OK(secret);
  return secret.ok() ? std::string(secret->view()) : "";
}

TEST(PasswordCommandTest, TheFirstLineWithoutItsEndIsTheSecret) {
  EXPECT_EQ(SecretOf("echo 'ya29.token with spaces'"),
            "ya29.token with spaces");
  EXPECT_EQ(SecretOf("printf 'crlf\\r\\nsecond line\\n'"), "crlf");
  EXPECT_EQ(SecretOf("printf 'no line end'"), "no line end");
  // The rest of the output, far more than a pipe holds, is read and
  // dropped, so the command is never stuck writing it.
  EXPECT_EQ(SecretOf("echo first; head -c 3000000 /dev/zero"), "first");
}

TEST(PasswordCommandTest, RunsWithTheProgramsEnvironmentAndNoInput) {
  setenv("TESSALINE_TEST_TOKEN", "from-the-environment", 1);
  EXPECT_EQ(SecretOf("printf '%s\\n' \"$TESSALINE_TEST_TOKEN\""),
            "from-the-environment");
  unsetenv("TESSALINE_TEST_TOKEN");
  // Standard input is at its end at once: nothing waits on it.
  EXPECT_EQ(SecretOf("read line; echo \"read:$line:$?\""), "read::1");
}

// Each failure names the command by its first line and never shows what
// it printed.
TEST(PasswordCommandTest, FailuresQuoteTheCommandNeverItsOutput) {
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"echo leaked-secret; exit 3",
       "password command \"echo leaked-secret; exit 3\" exited with status 3"},
      {"echo leaked-secret; kill -KILL $$",
       "password command \"echo leaked-secret; kill -KILL $$\" was ended by "
       "signal 9"},
      {"true", "password command \"true\" printed no password or token"},
      {"echo; echo leaked-secret",
       "password command \"echo; echo leaked-secret\" printed no password or "
       "token"},
      {"printf '\\r\\n'",
       "password command \"printf '\\\\r\\\\n'\" printed no password or "
       "token"},
      {"echo leaked-secret\nexit 4\n",
       "password command \"echo leaked-secret\" exited with status 4"},
      {"exit 1 # \x1b[2J",
       "password command \"exit 1 # \\x1b[2J\" exited with status 1"},
      {"/nonexistent/helper",
       "password command \"/nonexistent/helper\" exited with status 127"},
  };
  for (const auto& c : cases) {
    core::Result<core::Secret> secret = RunPasswordCommand(c.command);
    ASSERT_FALSE(secret.ok()) << c.command;
    EXPECT_EQ(secret.error().message(), c.error);
  }
}

TEST(PasswordCommandTest, FirstLineLongerThanTheLimitIsRefused) {
  PasswordCommandLimits limits;
  limits.max_line = 16;
  EXPECT_EQ(SecretOf("echo 0123456789abcde", limits), "0123456789abcde");
  core::Result<core::Secret> secret =
      RunPasswordCommand("echo 0123456789abcdef", limits);
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().message(),
            "password command \"echo 0123456789abcdef\" printed a first line "
            "longer than 16 bytes");
}

// A command that hangs is bounded: at the limit its whole process group is
// killed, whatever it started, and the shell is reaped.
TEST(PasswordCommandTest, HangingCommandIsKilledWithItsProcessGroup) {
  TempDir directory;
  const std::string pid_file = directory.Join("sleeper");
  PasswordCommandLimits limits;
  limits.time_limit = milliseconds(500);
  const std::string command =
      "sleep 300 & echo $! >" + pid_file + "; echo token-never-ends; wait";
  const auto start = std::chrono::steady_clock::now();
  core::Result<core::Secret> secret = RunPasswordCommand(command, limits);
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().message(), "password command \"" + command +
                                          "\" did not finish within 500 ms");
  // A generous bound: the limit, not the sleep, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const pid_t sleeper = std::stoi(testing::ReadFileOrEmpty(pid_file));
  // Killed; it may stay a zombie until its new parent reaps it.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    const std::string stat =
        testing::ReadFileOrEmpty("/proc/" + std::to_string(sleeper) + "/stat");
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

// A shell that has printed its line and exited is not waited on for what
// it left running, even while that holds the output open.
TEST(PasswordCommandTest, ExitedShellIsNotHeldUpByWhatItLeftRunning) {
  TempDir directory;
  const std::string pid_file = directory.Join("sleeper");
  PasswordCommandLimits limits;
  limits.time_limit = std::chrono::seconds(20);
  EXPECT_EQ(SecretOf("echo token; sleep 300 & echo $! >" + pid_file, limits),
            "token");
  const std::string pid = testing::ReadFileOrEmpty(pid_file);
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
}

}  // namespace
}  // namespace tessaline
