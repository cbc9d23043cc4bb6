/*
 * Checks how a server's refusal is read, weighed and shown to the user. The text after a reply's
 * tag becomes a status and a code, and that pair gives two separate answers: how a refused command
 * should be retried, and whether a refused sign-in is final. Alert lines take another path: they
 * are recognised by their form, collected as they arrive, and added to the error that is finally
 * reported.
 */
#include "imap/refusal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tessaline::imap {
namespace {

TEST(RefusalTest, ReadsStatusAndCode) {
  // Status and code come out in upper case whatever the server sent, so later comparisons can be
  // exact. The code is the first word in the brackets: WEBALERT loses its URL here. A bracket that
  // is never closed, as in "NO [", gives an empty code instead of an error.
  const struct {
    std::string after_tag;
    std::string status;
    std::string code;
  } cases[] = {
      {"NO [NONEXISTENT] Mailbox does not exist\r\n", "NO", "NONEXISTENT"},
      {"NO [overquota] Slow down\r\n", "NO", "OVERQUOTA"},
      {"NO [WEBALERT https://example.com/x] Sign in\r\n", "NO", "WEBALERT"},
      {"NO [ALERT]\r\n", "NO", "ALERT"},
      {"NO LOGIN failed.\r\n", "NO", ""},
      {"NO\r\n", "NO", ""},
      {"no [NOPERM] x\r\n", "NO", "NOPERM"},
      {"BAD [CLIENTBUG] Bad syntax\r\n", "BAD", "CLIENTBUG"},
      // A code must follow the status word and one space.
      {"NO  [NOPERM] x\r\n", "NO", ""},
      {"NO [", "NO", ""},
  };
  for (const auto& c : cases) {
    const Refusal refusal = ReadRefusal(c.after_tag);
    EXPECT_EQ(refusal.status, c.status) << c.after_tag;
    EXPECT_EQ(refusal.code, c.code) << c.after_tag;
  }
}

TEST(RefusalTest, OnlyCodesThatCannotChangeEndTheRetries) {
  // Each refusal is weighed twice because the answers can differ: AUTHENTICATIONFAILED lets a
  // command be retried but ends a sign-in. The status counts before the code, so NONEXISTENT is
  // final after NO and not after BAD.
  const struct {
    Refusal refusal;
    RefusalWeight command;
    bool sign_in_refused_for_good;
  } cases[] = {
      {{"NO", "NONEXISTENT"}, RefusalWeight::kFinal, true},
      {{"NO", "NOPERM"}, RefusalWeight::kFinal, true},
      {{"NO", "CANNOT"}, RefusalWeight::kFinal, true},
      {{"NO", "CLIENTBUG"}, RefusalWeight::kFinal, true},
      {{"NO", "LIMIT"}, RefusalWeight::kFinal, true},
      {{"NO", "AUTHORIZATIONFAILED"}, RefusalWeight::kFinal, true},
      {{"NO", "EXPIRED"}, RefusalWeight::kFinal, true},
      {{"NO", "PRIVACYREQUIRED"}, RefusalWeight::kFinal, true},
      {{"NO", "CONTACTADMIN"}, RefusalWeight::kFinal, true},
      {{"NO", "OVERQUOTA"}, RefusalWeight::kAccountGone, true},
      // A sign-in refused for good; another command may just be unlucky.
      {{"NO", "AUTHENTICATIONFAILED"}, RefusalWeight::kRetry, true},
      {{"NO", "ALERT"}, RefusalWeight::kRetry, true},
      {{"NO", ""}, RefusalWeight::kRetry, true},
      {{"NO", "SERVERBUG"}, RefusalWeight::kRetry, true},
      // Said to pass.
      {{"NO", "UNAVAILABLE"}, RefusalWeight::kRetry, false},
      {{"NO", "INUSE"}, RefusalWeight::kRetry, false},
      // Not a refusal of the request: the client may have erred.
      {{"BAD", "NONEXISTENT"}, RefusalWeight::kRetry, false},
      {{"BAD", ""}, RefusalWeight::kRetry, false},
      // A broken stream or a timeout.
      {{"", ""}, RefusalWeight::kRetry, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal.status + " [" + c.refusal.code + "]");
    EXPECT_EQ(WeighCommandRefusal(c.refusal), c.command);
    EXPECT_EQ(IsSignInRefusedForGood(c.refusal), c.sign_in_refused_for_good);
  }
}

TEST(RefusalTest, AlertLinesAreUntaggedStatusLinesWithAlertCodes) {
  for (const char* line :
       {"* NO [ALERT] Disk full\r\n", "* OK [ALERT] Password expires soon\r\n",
        "* BYE [ALERT] Going down\r\n", "* NO [WEBALERT https://x/y] Go\r\n",
        "* ok [alert] lower case\r\n", "* OK [ALERT]\r\n"}) {
    EXPECT_TRUE(IsAlertLine(line)) << line;
  }
  // Near misses: ALERTS shows that the whole code is compared, not its beginning, and the last two
  // lines are too short to hold a status.
  for (const char* line :
       {"* NO [ALERTS] close\r\n", "* OK [UIDNEXT 3] ready\r\n",
        "* OK ready\r\n", "A1 NO [ALERT] tagged\r\n", "* [ALERT] no status\r\n",
        "* 3 EXISTS\r\n", "*  NO [ALERT] two spaces\r\n", "", "* "}) {
    EXPECT_FALSE(IsAlertLine(line)) << line;
  }
}

TEST(RefusalTest, AlertsFollowTheErrorEscapedAndBounded) {
  AlertLines alerts;
  const core::Error error("imap command failed: [AUTHENTICATIONFAILED] x\r\n");
  // With no alerts collected, the error passes through unchanged.
  EXPECT_EQ(alerts.AddTo(error).message(), error.message());

  // Take filters for itself, so it can be given lines that are not alerts.
  alerts.Take("* OK [UIDNEXT 3] not an alert\r\n");
  // The \x1b escape ends at the bracket, which is not a hex digit, so this is one ESC byte. It
  // must come out as the four visible characters \x1b, or the server could steer the terminal that
  // shows the error.
  alerts.Take("* NO [ALERT] Use an \x1b[1mapp\x1b[0m password\r\n");
  alerts.Take("* OK [WEBALERT https://example.com/?a=1&b=2] Sign in\r\n");
  // This error already ends in CRLF, so no further break is put before the first alert. Alerts are
  // separated by a single newline, with none after the last.
  EXPECT_EQ(alerts.AddTo(error).message(),
            "imap command failed: [AUTHENTICATIONFAILED] x\r\n"
            "server alert: [ALERT] Use an \\x1b[1mapp\\x1b[0m password\n"
            "server alert: [WEBALERT https://example.com/?a=1&b=2] Sign in");
  // An error cut short of its line end gets one before the alerts.
  EXPECT_EQ(alerts.AddTo(core::Error("EOF")).message(),
            "EOF\nserver alert: [ALERT] Use an \\x1b[1mapp\\x1b[0m password\n"
            "server alert: [WEBALERT https://example.com/?a=1&b=2] Sign in");
  // Collected alerts must not turn a success into an error.
  EXPECT_TRUE(alerts.AddTo(core::Ok()).ok());

  // A server cannot grow them without end.
  AlertLines flood;
  for (int i = 0; i < 1000; ++i) {
    flood.Take("* NO [ALERT] " + std::string(100000, 'x') + "\r\n");
  }
  const std::string shown = flood.AddTo(core::Error("no")).message();
  // Both the number and the length of alerts are bounded: a single line of this flood is already
  // far longer than 8000 bytes.
  EXPECT_LT(shown.size(), 8000u);
  // "no" has no line end, so each of the four newlines starts an added line: a thousand alerts
  // leave four lines.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 4);
}

}  // namespace
}  // namespace tessaline::imap
