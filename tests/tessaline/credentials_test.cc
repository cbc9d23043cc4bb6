/*
 * Runs netrc credential lookups against a real file in a temporary home directory and checks the
 * user, the password, the error text and the progress lines. Each test writes a .netrc, calls the
 * lookup through the fixture, then inspects the result and the lines collected by the logging
 * callback. HOME is process-wide state, so the fixture swaps it for the length of one test, and
 * "~/.netrc" resolves inside the temporary directory.
 */
#include "tessaline/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Points HOME at a fresh directory for the test and restores it after.
class CredentialsTest : public ::testing::Test {
 protected:
  CredentialsTest() {
    // The value is copied into a string before setenv, which may invalidate the pointer that
    // getenv returned.
    if (const char* home = getenv("HOME")) saved_home_ = home;
    setenv("HOME", home_.path().c_str(), 1);
  }
  ~CredentialsTest() override {
    if (saved_home_.has_value()) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      // A HOME that was unset at the start is removed again, since an empty value would be a
      // different environment.
      unsetenv("HOME");
    }
  }

  void WriteNetrc(std::string_view content) {
    home_.WriteFile(".netrc", content);
  }

  core::Result<Credentials> Lookup(std::string_view netrc,
                                   std::string_view machine,
                                   std::string_view server) {
    // The callback copies each line into logged_, so the checks don't depend on how long the
    // viewed text lives.
    return LookupCredentials(
        netrc, machine, server,
        [this](std::string_view line) { logged_.emplace_back(line); });
  }

  testing::TempDir home_;
  std::optional<std::string> saved_home_;
  std::vector<std::string> logged_;
};

constexpr char kServerThenDefault[] =
    "machine imap.example.com login alice password s3cret\n"
    "default login anon password guest\n";

TEST_F(CredentialsTest, ServerEntryComesFirstAndLinesAreLogged) {
  WriteNetrc(kServerThenDefault);
  const core::Result<Credentials> found =
      Lookup("~/.netrc", "", "imap.example.com");
  ASSERT_OK(found);
  EXPECT_EQ(found->user, "alice");
  EXPECT_EQ(found->password, "s3cret");
  EXPECT_THAT(logged_,
              ElementsAre("Reading netrc: \"~/.netrc\"",
                          "Looking for credentials for: \"imap.example.com\""));
}

// "other.example" has no entry, so the default line answers with anon/guest although the server's
// own entry is in the file. The path is logged as given: absolute here, with its tilde in the test
// above.
TEST_F(CredentialsTest, MachineOptionOverridesServerAndFallsBackToDefault) {
  WriteNetrc(kServerThenDefault);
  const core::Result<Credentials> found =
      Lookup(home_.Join(".netrc"), "other.example", "imap.example.com");
  ASSERT_OK(found);
  EXPECT_EQ(found->user, "anon");
  EXPECT_EQ(found->password, "guest");
  EXPECT_THAT(logged_,
              ElementsAre("Reading netrc: \"" + home_.Join(".netrc") + "\"",
                          "Looking for credentials for: "
                          "\"other.example\""));
}

// Matching is case-sensitive: the IMAP entry is passed over, and of the two exact matches the
// earlier gives first/p1.
TEST_F(CredentialsTest, FirstExactMatchWins) {
  WriteNetrc(
      "machine IMAP.example.com login upper\n"
      "machine imap.example.com login first password p1\n"
      "machine imap.example.com login second password p2\n");
  const core::Result<Credentials> found =
      Lookup("~/.netrc", "", "imap.example.com");
  ASSERT_OK(found);
  EXPECT_EQ(found->user, "first");
  EXPECT_EQ(found->password, "p1");
}

// Neither a nor b matches "c", yet the nameless last entry makes the lookup succeed with empty
// fields instead of reporting missing credentials.
TEST_F(CredentialsTest, MachineWithoutNameAtEndActsAsDefault) {
  WriteNetrc("machine a login x\nmachine b login y password q\nmachine");
  const core::Result<Credentials> found = Lookup("~/.netrc", "", "c");
  ASSERT_OK(found);
  EXPECT_EQ(found->user, "");
  EXPECT_EQ(found->password, "");
}

TEST_F(CredentialsTest, EntryWithoutLoginGivesEmptyUser) {
  WriteNetrc("machine h password only");
  const core::Result<Credentials> found = Lookup("~/.netrc", "", "h");
  ASSERT_OK(found);
  EXPECT_EQ(found->user, "");
  EXPECT_EQ(found->password, "only");
}

// The content is not valid netrc, so a successful result shows that the file was not parsed, even
// with a machine name given.
TEST_F(CredentialsTest, EmptyNetrcOptionReadsAndLogsNothing) {
  WriteNetrc("this file would not parse");
  const core::Result<Credentials> found =
      Lookup("", "machine", "imap.example.com");
  ASSERT_OK(found);
  EXPECT_EQ(found->user, "");
  EXPECT_EQ(found->password, "");
  EXPECT_THAT(logged_, IsEmpty());
}

struct FailureCase {
  const char* content;  // nullptr: no file at all
  const char* error;    // "%s" stands for the expanded path
};

TEST_F(CredentialsTest, FailuresGiveTheFatalLineAfterBothProgressLines) {
  const FailureCase cases[] = {
      {nullptr, "open %s: no such file or directory"},
      {"", "missing netrc credentials for \"Imap.Example.com\""},
      {"# nothing here\n",
       "missing netrc credentials for \"Imap.Example.com\""},
      {"machine imap.example.com login u password p",
       "missing netrc credentials for \"Imap.Example.com\""},
      {"machine Imap.Example.com login u password s3cret\nlogin v",
       "line 2: unexpected token login "},
  };
  const std::string path = home_.Join(".netrc");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.error);
    logged_.clear();
    // Removes the previous case's file so that a nullptr case finds none; on the first pass there
    // is nothing to remove and the failure is ignored.
    unlink(path.c_str());
    if (c.content != nullptr) WriteNetrc(c.content);
    const core::Result<Credentials> found =
        Lookup("~/.netrc", "", "Imap.Example.com");
    ASSERT_FALSE(found.ok());
    std::string expected = c.error;
    if (const size_t at = expected.find("%s"); at != std::string::npos) {
      expected.replace(at, 2, path);
    }
    EXPECT_EQ(found.error().message(), expected);
    // Only the last case contains this password; its parse error must name the token without
    // quoting the secret.
    EXPECT_THAT(found.error().message(), Not(HasSubstr("s3cret")));
    EXPECT_EQ(logged_.size(), 2u);
  }
}

TEST_F(CredentialsTest, UnsetHomeFailsBeforeAnyLine) {
  // The fixture's destructor puts HOME back, so later tests are unaffected.
  unsetenv("HOME");
  const core::Result<Credentials> found = Lookup("~/.netrc", "", "h");
  ASSERT_FALSE(found.ok());
  EXPECT_THAT(found.error().message(), HasSubstr("$HOME"));
  EXPECT_THAT(logged_, IsEmpty());
}

}  // namespace
}  // namespace tessaline
