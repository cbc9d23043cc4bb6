// Runs the built program and checks what each start-up path prints on
// standard output and standard error, and its exit status.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "application/core/file_tree.h"
#include "application/core/flags.h"
#include "application/core/option_set.h"
#include "support/result_matchers.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tessaline/run_options.h"

namespace tessaline {
namespace {

using testing::ProgramResult;
using testing::RunProgram;

// Run passes this path as the first argument and ExpectedUsage repeats it, so the usage text must
// name the program exactly as it was started.
constexpr char kBinary[] = TESSALINE_BINARY;
// The header of every log line: local date and time.
constexpr char kStamp[] = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// The option listing the program prints, built from the same declarations.
std::string ExpectedListing() {
  // The notice text can be empty because only the option listing is taken from this set; no notice
  // is printed here.
  static const core::EmbeddedFile kAny[] = {{"legal-notices/LICENSE.txt", ""}};
  core::EmbeddedFileTree notices(kAny, "legal-notices");
  core::OptionSet set("");
  RunOptions options;
  core::Flags flags;
  flags.version = "1.1.1";
  flags.legal_notices = &notices;
  // Fatal gtest assertions need a function that returns void, so a failed declaration is recorded
  // here and the listing is still returned.
  EXPECT_OK(DeclareRunOptions(set, options));
  EXPECT_OK(flags.Set(set));
  return set.Listing();
}

std::string ExpectedUsage() {
  return std::string("Usage of ") + kBinary + ":\n" + ExpectedListing();
}

// regex_match needs the pattern to cover the whole text, so an extra line before or after the
// expected one also fails a test.
bool Matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// Quotes a text for a regular expression.
std::string Literal(const std::string& text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement, $& stands for the matched character and the backslash is plain text, so
  // "a.conf" becomes "a\.conf".
  return std::regex_replace(text, kSpecial, R"(\$&)");
}

class StartupTest : public ::testing::Test {
 protected:
  // Runs tessaline with HOME in a fresh directory, so no netrc or
  // configuration of the machine is seen.
  ProgramResult Run(std::vector<std::string> arguments) {
    // The vector is this method's own copy, so putting the program's path in front leaves the case
    // tables of the tests unchanged.
    arguments.insert(arguments.begin(), kBinary);
    return RunProgram(arguments, {"HOME=" + home_.path(), "TZ=UTC"});
  }

  // gtest builds a new fixture for each test, so tests share no files, while several runs within
  // one test see the same home directory.
  testing::TempDir home_;
};

TEST_F(StartupTest, NoArgumentsListsOptionsThenServerIsRequired) {
  ProgramResult result = Run({});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "");
  const std::string listing = ExpectedListing();
  // The test must stop on a mismatch: the next check cuts the text at listing.size(), and substr
  // throws if the output is shorter than that.
  ASSERT_EQ(result.standard_error.substr(0, listing.size()), listing);
  EXPECT_TRUE(Matches(result.standard_error.substr(listing.size()),
                      std::string(kStamp) + "server is required\n"))
      << result.standard_error;
}

TEST_F(StartupTest, HelpPrintsTheUsageText) {
  // Each spelling is paired with -version, so the test also fixes the order of choice: the usage
  // text must appear and not the version.
  for (const char* help : {"-h", "-help", "--help", "-h=true"}) {
    ProgramResult result = Run({help, "-version"});
    EXPECT_EQ(result.exit_status, 0) << help;
    EXPECT_EQ(result.standard_output, "") << help;
    EXPECT_EQ(result.standard_error, ExpectedUsage()) << help;
  }
}

TEST_F(StartupTest, VersionWinsOverLegalAndNeedsNoServer) {
  // The second case takes the short spelling and adds -legal; comparing the whole output shows
  // that no notice follows the version line.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"-version"}, {"-v", "-legal"}}) {
    ProgramResult result = Run(arguments);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "1.1.1\n");
  }
}

TEST_F(StartupTest, LegalPrintsEveryNoticeUnderItsHeading) {
  ProgramResult result = Run({"-legal"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_output, "");
  const std::string& text = result.standard_error;
  std::string own = testing::ReadFileOrEmpty(std::string(TESSALINE_SOURCE_DIR) +
                                             "/LICENSE.txt");
  // With an empty text the next comparison would check little more than the heading, so the test
  // stops here.
  ASSERT_FALSE(own.empty());
  // The 16 extra characters are "# LICENSE.txt" (13), the two newlines after it and the one
  // newline that follows the notice.
  ASSERT_EQ(text.substr(0, own.size() + 16), "# LICENSE.txt\n\n" + own + "\n");

  // Headings stand at the start of the output or after a notice's closing
  // empty line; the notice texts themselves may hold lines with "# ".
  const std::regex heading(
      R"((?:^|\n\n)# (LICENSE\.txt|libstdc\+\+/LICENSE|vendor/[^/\n ]+(?:/[^/\n ]+){1,2}/LICENSE)\n\n)");
  // The three vectors grow together, so one index names the same notice in each. The path is the
  // pattern's first capture, without the "# " and the newlines.
  std::vector<std::string> paths;
  std::vector<size_t> heading_starts;  // where each match begins
  std::vector<size_t> body_starts;     // just after each heading
  // For the first heading the match starts at 0 and is 15 characters long, so its body starts at
  // 15. A later match includes the two newlines before its "# ", so its start lies two characters
  // before the heading line.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), heading);
       it != std::sregex_iterator(); ++it) {
    paths.push_back((*it)[1]);
    heading_starts.push_back(it->position());
    body_starts.push_back(it->position() + it->length());
  }
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths[0], "LICENSE.txt");
  EXPECT_EQ(paths[1], "libstdc++/LICENSE");
  // Strings compare by byte, so the capital L of "LICENSE.txt" sorts before "libstdc++", and the
  // vendor paths come last.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // adjacent_find sees only neighbouring duplicates, which is enough because the paths have just
  // been checked to be sorted.
  EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
  // The TLS library is always among those the program loads.
  EXPECT_NE(std::find(paths.begin(), paths.end(),
                      "vendor/www.openssl.org/openssl/LICENSE"),
            paths.end());
  // Each notice is printed whole, then one more newline; the "\n\n" that
  // a heading match begins with is that ending.
  for (size_t i = 0; i < paths.size(); ++i) {
    // Adding 2 takes in the two newlines that open the next match: if that match starts at 40,
    // this notice ends at 42 and characters 40 and 41 are compared. The last notice runs to the
    // end of the output.
    size_t end = i + 1 < paths.size() ? heading_starts[i + 1] + 2 : text.size();
    // At least one character must stand between the heading and the closing newlines, so a heading
    // with no text under it fails. It also keeps end - 2 from reaching back into the heading.
    ASSERT_GT(end, body_starts[i] + 2) << paths[i];
    EXPECT_EQ(text.substr(end - 2, 2), "\n\n") << paths[i];
  }
}

TEST_F(StartupTest, MalformedCommandLinesPrintTheMessageAndUsage) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"-port", "x"}, "invalid value \"x\" for flag -port: parse error"},
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-server"}, "flag needs an argument: -server"},
      {{"-quiet=maybe"},
       "invalid boolean value \"maybe\" for -quiet: parse error"},
      {{"---server=x"}, "bad flag syntax: ---server=x"},
  };
  for (const auto& c : cases) {
    ProgramResult result = Run(c.arguments);
    // A bad command line exits with 2 and prints its message without a time stamp, followed by the
    // usage. The fatal errors in the other tests exit with 1 and print a stamped line.
    EXPECT_EQ(result.exit_status, 2) << c.message;
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, c.message + "\n" + ExpectedUsage());
  }
}

TEST_F(StartupTest, MalformedPatternsAreFatalBeforeAnyCredentialLine) {
  // Both cases name a server, so the missing-server error cannot be what ends the run. Each line
  // is already a regular expression: the mailbox filter is a single "a\", the message shows its
  // backslash doubled, and the pattern escapes each of those two.
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"-server", "s", "-name", "["},
       R"(invalid attachment file name filter "\[": syntax error in pattern)"},
      {{"-server", "s", "-mailbox", "a\\"},
       R"(invalid mailbox filter "a\\\\": syntax error in pattern)"},
  };
  for (const auto& c : cases) {
    ProgramResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_status, 1);
    // Progress lines go to standard output, so an empty one shows that the netrc lookup had not
    // begun.
    EXPECT_EQ(result.standard_output, "");
    EXPECT_TRUE(Matches(result.standard_error, kStamp + c.line + "\n"))
        << result.standard_error;
  }
}

// -auth, from the command line or the configuration file like any option,
// must name a known mechanism; the run ends before any credential line.
TEST_F(StartupTest, UnknownSignInMechanismIsFatalBeforeAnyCredentialLine) {
  // The file also gives a server and a password command, which leaves the mechanism's name as the
  // one thing to reject.
  const std::string config = home_.WriteFile(
      "auth.conf", "server = s\nauth = xoauth3\npassword-command = echo x\n");
  const struct {
    std::vector<std::string> arguments;
    std::string name;
  } cases[] = {
      {{"-server", "s", "-auth", "plain"}, "plain"},
      {{"-config", config}, "xoauth3"},
  };
  for (const auto& c : cases) {
    ProgramResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_TRUE(Matches(result.standard_error,
                        kStamp +
                            Literal("unknown sign-in mechanism \"" + c.name +
                                    "\" for -auth: use login, xoauth2 "
                                    "or oauthbearer") +
                            "\n"))
        << result.standard_error;
  }
}

TEST_F(StartupTest, ConfigurationFileMaySupplyTheServer) {
  // Nothing is written at this path, so the run must end when it opens the file, before it could
  // connect to the configured host.
  std::string netrc = home_.Join("no-netrc");
  std::string config = home_.WriteFile(
      "tessaline.conf",
      "# filing receipts\nserver = imap.example.test\nnetrc = " + netrc + "\n");
  ProgramResult result = Run({"-config", config});
  EXPECT_EQ(result.exit_status, 1);
  // Start-up went past the server check to the credential lookup.
  const std::string progress = std::string(kStamp) + "tessaline: ";
  // The two streams are captured apart, so this fixes the order of the progress lines but not
  // their order relative to the fatal line.
  EXPECT_TRUE(
      Matches(result.standard_output, progress + "Reading netrc: \"" +
                                          Literal(netrc) + "\"\n" + progress +
                                          "Looking for credentials for: "
                                          "\"imap\\.example\\.test\"\n"))
      << result.standard_output;
  EXPECT_TRUE(Matches(
      result.standard_error,
      kStamp + Literal("open " + netrc + ": no such file or directory") + "\n"))
      << result.standard_error;

  // -quiet silences the progress lines only.
  ProgramResult quiet = Run({"-config", config, "-quiet"});
  EXPECT_EQ(quiet.exit_status, 1);
  EXPECT_EQ(quiet.standard_output, "");
  EXPECT_TRUE(Matches(
      quiet.standard_error,
      kStamp + Literal("open " + netrc + ": no such file or directory") +
          "\n"));
}

TEST_F(StartupTest, ConfigurationErrorsAreFatalEvenForHelp) {
  std::string missing = home_.Join("missing.conf");
  std::string bad = home_.WriteFile("bad.conf", "port = many\n");
  // The first case shows that the file is read before help is acted on. The second names a server,
  // so only the unreadable port can end the run.
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"-config", missing, "-help"},
       "open " + missing + ": no such file or directory"},
      {{"-config", bad, "-server", "s"}, "parse error"},
  };
  for (const auto& c : cases) {
    ProgramResult result = Run(c.arguments);
    // A bad value in the file exits with 1 and no usage text, whereas a bad -port on the command
    // line exits with 2.
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_TRUE(Matches(result.standard_error, kStamp + Literal(c.line) + "\n"))
        << result.standard_error;
  }
}

}  // namespace
}  // namespace tessaline
