/*
 * Checks the two pieces of start-up that need no server: how command-line options end up in a
 * RunOptions record, and what the text of a log entry looks like. The option tests bind a record
 * to an OptionSet through DeclareRunOptions, which has to come before the usage text is asked for
 * or arguments are parsed. The logger tests format entries for a fixed time first, then write
 * through a Logger into a string, where the time is the clock's and only the text behind it can be
 * compared.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "application/core/flags.h"
#include "application/core/format.h"
#include "application/core/option_set.h"
#include "application/core/output.h"
#include "support/result_matchers.h"
#include "tessaline/logger.h"
#include "tessaline/run_options.h"

namespace tessaline {
namespace {

const core::EmbeddedFile kNotice[] = {{"legal-notices/LICENSE.txt", "terms\n"}};

// Compares the usage text as a whole, so a new option, a changed default or a reworded description
// fails here until the text below is changed with it. The options come from two places,
// DeclareRunOptions and Flags, yet are listed as one run sorted by name.
TEST(RunOptionsTest, ListsTheProgramsAndTheShellsOptions) {
  core::OptionSet set("tessaline");
  RunOptions options;
  ASSERT_OK(DeclareRunOptions(set, options));
  core::EmbeddedFileTree notices(kNotice, "legal-notices");
  core::Flags flags;
  flags.version = "1.1.1";
  // Flags is given only the address of the tree, so the tree is declared first and outlives it.
  flags.legal_notices = &notices;
  ASSERT_OK(flags.Set(set));
  // One-letter options carry their description on their own line; longer names put it on the next.
  // A default is printed only where it is not empty, zero or false: -quiet shows none,
  // -skip-existing shows true, and strings are quoted where numbers are not.
  EXPECT_EQ(set.UsageText(),
            "Usage of tessaline:\n"
            "  -auth string\n"
            "    \tSign-in mechanism: login, xoauth2 or oauthbearer. (default "
            "\"login\")\n"
            "  -config string\n"
            "    \tFile path to configuration.\n"
            "  -destination string\n"
            "    \tPath to directory to write attachments.\n"
            "  -h\tShow this help message and exit. (shorthand)\n"
            "  -help\n"
            "    \tShow this help message and exit.\n"
            "  -legal\n"
            "    \tShow legal notices and exit.\n"
            "  -mailbox string\n"
            "    \tMailbox name filter pattern.\n"
            "  -name string\n"
            "    \tAttachment file name filter pattern. (default "
            "\"*.storereceipt\")\n"
            "  -netrc string\n"
            "    \tPath to netrc file for authentication. (default "
            "\"~/.netrc\")\n"
            "  -netrc-machine string\n"
            "    \tMachine name of netrc credentials to use.\n"
            "  -password-command string\n"
            "    \tShell command that prints the password or access token "
            "(such as tessaline-token -store FILE); run before every "
            "sign-in.\n"
            "  -pipeline int\n"
            "    \tMessages requested ahead of the one being filed; 1 keeps "
            "one command at a time. (default 1)\n"
            "  -port int\n"
            "    \tTCP/IP port of the IMAP server (default 993)\n"
            "  -quiet\n"
            "    \tQuieten non-critical output.\n"
            "  -server string\n"
            "    \tHost of the IMAP server\n"
            "  -skip-existing\n"
            "    \tDo not overwrite existing files with attachments. "
            "(default true)\n"
            "  -state string\n"
            "    \tFile that remembers which messages were filed, so a run "
            "fetches only new mail.\n"
            "  -v\tShow version details and exit. (shorthand)\n"
            "  -version\n"
            "    \tShow version details and exit.\n");
}

TEST(RunOptionsTest, CommandLineFillsTheRecord) {
  core::OptionSet set("tessaline");
  RunOptions options;
  ASSERT_OK(DeclareRunOptions(set, options));
  // These four hold before Parse has run; the arguments below then replace each of them.
  EXPECT_EQ(options.port, 993);
  EXPECT_EQ(options.netrc, "~/.netrc");
  EXPECT_EQ(options.name, "*.storereceipt");
  EXPECT_TRUE(options.skip_existing);
  core::StringOutput output;
  // Redirected so that whatever the set prints about a bad argument shows up in the failure
  // message of the Parse check.
  set.set_output(output);
  // The empty string after -netrc is a value of its own and must replace the default rather than
  // count as missing. A boolean takes its value behind an equals sign, as -skip-existing does, or
  // stands alone for true, as -quiet does.
  std::vector<std::string_view> arguments = {"-server",
                                             "imap.example.org",
                                             "-port",
                                             "143",
                                             "-netrc",
                                             "",
                                             "-netrc-machine",
                                             "m",
                                             "-name",
                                             "*.pdf",
                                             "-mailbox",
                                             "INBOX",
                                             "-destination",
                                             "~/out",
                                             "-skip-existing=false",
                                             "-quiet"};
  ASSERT_TRUE(set.Parse(arguments).ok()) << output.text();
  EXPECT_EQ(options.server, "imap.example.org");
  EXPECT_EQ(options.port, 143);
  EXPECT_EQ(options.netrc, "");
  EXPECT_EQ(options.netrc_machine, "m");
  EXPECT_EQ(options.name, "*.pdf");
  EXPECT_EQ(options.mailbox, "INBOX");
  EXPECT_EQ(options.destination, "~/out");  // never expanded
  EXPECT_FALSE(options.skip_existing);
  EXPECT_TRUE(options.quiet);
}

TEST(RunOptionsTest, AuthNamesAMechanismInAnyCase) {
  EXPECT_EQ(*ParseSignInMechanism("login"), imap::SignInMechanism::kLogin);
  EXPECT_EQ(*ParseSignInMechanism("XOAuth2"), imap::SignInMechanism::kXoauth2);
  EXPECT_EQ(*ParseSignInMechanism("oauthbearer"),
            imap::SignInMechanism::kOauthBearer);
  // The whole name has to match: an empty name does not fall back to login, "xoauth" is not
  // completed to xoauth2, and a trailing space is not trimmed.
  for (const char* name : {"", "plain", "xoauth", "login "}) {
    core::Result<imap::SignInMechanism> parsed = ParseSignInMechanism(name);
    ASSERT_FALSE(parsed.ok()) << name;
    EXPECT_EQ(parsed.error().message(),
              core::Format("unknown sign-in mechanism %q for -auth: use "
                           "login, xoauth2 or oauthbearer",
                           name));
  }
}

TEST(LoggerTest, FormatsEntriesWithDateTimeAndPrefix) {
  std::tm time{};
  // std::tm counts years from 1900 and months from 0, so month 4 prints as 05.
  time.tm_year = 2024 - 1900;
  time.tm_mon = 4;
  time.tm_mday = 1;
  time.tm_hour = 3;
  time.tm_min = 5;
  time.tm_sec = 7;
  EXPECT_EQ(FormatLogEntry(time, "tessaline: ", "Finished"),
            "2024/05/01 03:05:07 tessaline: Finished\n");
  // An entry ends in exactly one newline: one is added only where the message lacks it. Newlines
  // inside a message stay, and the lines after them get neither time nor prefix. An empty message
  // still makes an entry.
  EXPECT_EQ(FormatLogEntry(time, "", "ends with newline\n"),
            "2024/05/01 03:05:07 ends with newline\n");
  EXPECT_EQ(FormatLogEntry(time, "p: ", "Encountered 2 errors:\na\nb"),
            "2024/05/01 03:05:07 p: Encountered 2 errors:\na\nb\n");
  EXPECT_EQ(FormatLogEntry(time, "p: ", ""), "2024/05/01 03:05:07 p: \n");
  // A tm_year of -1899 is the year 1, which must still fill four digits to keep the time stamp at
  // its fixed width.
  time.tm_year = 1 - 1900;
  time.tm_hour = 23;
  EXPECT_EQ(FormatLogEntry(time, "", "x"), "0001/05/01 23:05:07 x\n");
}

TEST(LoggerTest, WritesOneEntryPerMessageOrNothing) {
  core::StringOutput output;
  Logger logger(&output, "tessaline: ");
  logger.Logf("Connecting to: %s@%s:%d", "me", "host", 993);
  logger.Log("Finished\n");
  // "YYYY/MM/DD HH:MM:SS " is 20 bytes.
  const std::string& text = output.text();
  const std::string first = "tessaline: Connecting to: me@host:993\n";
  const std::string second = "tessaline: Finished\n";
  // With 38 bytes in first and 20 in second the total is 98, and the second text starts at 78. The
  // size is asserted before the substr calls, which throw when they start past the end.
  ASSERT_EQ(text.size(), 20 + first.size() + 20 + second.size());
  EXPECT_EQ(text.substr(20, first.size()), first);
  EXPECT_EQ(text.substr(40 + first.size()), second);
  Logger::Discarding().Log("dropped");
  ProgressLogger(true).Log("dropped as well");
}

}  // namespace
}  // namespace tessaline
