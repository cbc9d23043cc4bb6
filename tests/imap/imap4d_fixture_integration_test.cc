// Checks the test imap4d itself with a plain TLS client: that it serves
// the loaded account as given, lets in only its own test user, runs
// without privileges on loopback only, and is gone after Stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/imap4d_server.h"
#include "support/mail_builder.h"
#include "support/result_matchers.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/tls_test_client.h"

namespace tessaline::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Gives nullptr both when the TLS connection fails and when no greeting line comes, so a test can
// use nullptr to mean that nothing serves that address. "localhost" is passed whichever address is
// dialled.
std::unique_ptr<TlsTestClient> Connect(
    const Imap4dServer& server, const std::string& address = "127.0.0.1") {
  core::Result<std::unique_ptr<TlsTestClient>> client = TlsTestClient::Connect(
      address, server.port(), server.ca_file(), "localhost");
  if (!client.ok()) return nullptr;
  // The greeting has to be read off here. Left in the stream, it would come before the first
  // reply, and a check such as StartsWith("a OK") on the login would fail.
  if (!(*client)->ReadLine().ok()) return nullptr;  // greeting
  return std::move(*client);
}

// Folds success and failure into one string: the reply with its untagged lines, or the error's
// message. A matcher can then run on either, and a broken connection shows up as readable text in
// the failed expectation.
std::string Send(TlsTestClient& client, const std::string& tag,
                 const std::string& command) {
  core::Result<std::string> reply = client.Command(tag, command);
  return reply.ok() ? *reply : reply.error().message();
}

// The real, effective, saved and file-system ids of a process, and its
// supplementary groups, from /proc.
struct ProcessIds {
  // Four ids separated by tabs, in the order real, effective, saved, file-system.
  std::string uids;
  std::string gids;
  std::string groups;
};

// Fields whose line is not found stay empty, so an empty status text makes the comparison with the
// expected ids fail rather than pass by accident.
ProcessIds IdsOf(pid_t pid) {
  std::istringstream status(
      ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/status"));
  ProcessIds ids;
  for (std::string line; std::getline(status, line);) {
    // Only the first tab is cut away, the one after the label. "Uid:\t8\t8\t8\t8" leaves
    // "8\t8\t8\t8", which is the form the test builds for comparison.
    const size_t tab = line.find('\t');
    const std::string value =
        tab == std::string::npos ? "" : line.substr(tab + 1);
    if (line.starts_with("Uid:")) ids.uids = value;
    if (line.starts_with("Gid:")) ids.gids = value;
    if (line.starts_with("Groups:")) ids.groups = value;
  }
  return ids;
}

TEST(Imap4dFixtureTest, ServesTheLoadedAccountAsGivenAndReadOnly) {
  // The explicit length of 4 keeps the leading NUL in the attachment; without it the string would
  // end before its first byte.
  const std::string first = MultipartMessage(
      "first", {{"filename=\"a.storereceipt\"", std::string("\0\r\n\xFF", 4)}});
  const std::string second = PlainMessage("second");
  // "Archive" is not in this list, only "Archive/2024" is. The listing below must show the parent
  // all the same.
  core::Result<std::unique_ptr<Imap4dServer>> server =
      Imap4dServer::Start({{"INBOX", {PlainMessage("inbox")}},
                           {"Archive/2024", {first, second}},
                           {"Empty", {}}});
  ASSERT_OK(server);
  std::unique_ptr<TlsTestClient> client = Connect(**server);
  ASSERT_NE(client, nullptr) << (*server)->Log();

  EXPECT_THAT(Send(*client, "a",
                   "LOGIN " + (*server)->user() + " " + (*server)->password()),
              StartsWith("a OK"));
  // Every level is a mailbox of its own: no parent is \NoSelect.
  const std::string listed = Send(*client, "b", "LIST \"\" \"*\"");
  // The CRLF after each name makes the match exact: "Archive\r\n" cannot be satisfied by the line
  // for "Archive/2024".
  EXPECT_THAT(listed,
              AllOf(HasSubstr(" INBOX\r\n"), HasSubstr("() \"/\" Archive\r\n"),
                    HasSubstr("() \"/\" Archive/2024\r\n"),
                    HasSubstr("() \"/\" Empty\r\n"), Not(HasSubstr("NoSelect")),
                    HasSubstr("b OK")));
  EXPECT_THAT(
      Send(*client, "c", "EXAMINE Archive/2024"),
      AllOf(HasSubstr("* 2 EXISTS\r\n"), HasSubstr("c OK [READ-ONLY]")));
  // Byte for byte, UIDs in the order given.
  EXPECT_THAT(Send(*client, "d", "UID FETCH 1:* (BODY.PEEK[])"),
              AllOf(HasSubstr("UID 1 BODY[] {" + std::to_string(first.size()) +
                              "}\r\n" + first + ")"),
                    HasSubstr("UID 2 BODY[] {" + std::to_string(second.size()) +
                              "}\r\n" + second + ")")));
  // Neither the read-only EXAMINE nor BODY.PEEK may mark a message as read, so the flags are
  // looked at after the bodies were fetched.
  EXPECT_THAT(Send(*client, "e", "FETCH 1:* (FLAGS)"),
              Not(HasSubstr("\\Seen")));
  // The same session moves on to another mailbox, and the count must follow it from 2 to 1.
  EXPECT_THAT(Send(*client, "f", "EXAMINE INBOX"), HasSubstr("* 1 EXISTS\r\n"));
}

// The first login has the right name with a wrong password. The other three carry the right
// password, so their refusal can rest only on the name: the local part alone, root, and root at
// the test user's domain.
TEST(Imap4dFixtureTest, LetsInOnlyItsOwnTestUser) {
  core::Result<std::unique_ptr<Imap4dServer>> server = Imap4dServer::Start({});
  ASSERT_OK(server);
  const std::string user = (*server)->user();
  const std::string password = (*server)->password();
  const std::string local = user.substr(0, user.find('@'));
  for (const std::string& login :
       {user + " wrong", local + " " + password, "root " + password,
        "root@" + user.substr(user.find('@') + 1) + " " + password}) {
    SCOPED_TRACE(login);
    // A fresh connection for each login keeps one refusal from influencing the next.
    std::unique_ptr<TlsTestClient> client = Connect(**server);
    ASSERT_NE(client, nullptr) << (*server)->Log();
    EXPECT_THAT(Send(*client, "a", "LOGIN " + login), HasSubstr("a NO"));
  }
}

TEST(Imap4dFixtureTest, RunsUnprivilegedOnLoopbackOnlyAndStopsWithItsSessions) {
  core::Result<std::unique_ptr<Imap4dServer>> server = Imap4dServer::Start({});
  ASSERT_OK(server);
  core::Result<ProcessUser> expected = MailServingUser();
  ASSERT_OK(expected);
  ASSERT_GT((*server)->pid(), 0);
  const ProcessIds ids = IdsOf((*server)->pid());
  const std::string uid = std::to_string(expected->uid);
  const std::string gid = std::to_string(expected->gid);
  // All four ids must match. A saved id of 0 would let the process take root back even though its
  // effective id looks harmless.
  EXPECT_EQ(ids.uids, uid + "\t" + uid + "\t" + uid + "\t" + uid);
  EXPECT_EQ(ids.gids, gid + "\t" + gid + "\t" + gid + "\t" + gid);
  // Dropping supplementary groups needs privileges, so an empty group list can be expected only
  // when the tests themselves run as root. The pattern accepts blanks because an empty list may
  // still leave spaces after the tab.
  if (geteuid() == 0) {
    EXPECT_NE(expected->uid, 0u);
    EXPECT_THAT(ids.groups, ::testing::MatchesRegex(" *"));
  }
  // Another loopback address reaches a server bound to 0.0.0.0.
  EXPECT_EQ(Connect(**server, "127.0.0.2"), nullptr);

  // This session is logged in before Stop and kept open across it, so that the checks below see
  // what happens to a connection already being served.
  std::unique_ptr<TlsTestClient> session = Connect(**server);
  ASSERT_NE(session, nullptr);
  ASSERT_THAT(Send(*session, "a",
                   "LOGIN " + (*server)->user() + " " + (*server)->password()),
              StartsWith("a OK"));
  EXPECT_TRUE((*server)->Stop().ok()) << (*server)->Log();
  EXPECT_EQ(Connect(**server), nullptr);
  // The session's process went with the daemon: its connection ends, at
  // most after a BYE, and does not wait for the read limit.
  core::Result<std::string> after = session->ReadLine();
  // One BYE line is allowed for; the read after it must fail.
  if (after.ok() && after->starts_with("* BYE")) after = session->ReadLine();
  ASSERT_FALSE(after.ok()) << *after;
  EXPECT_THAT(after.error().message(), Not(HasSubstr("timed out")));
  // Stop on a server that is already stopped succeeds again.
  EXPECT_OK((*server)->Stop());
}

// Start itself must fail, with a message naming the reason. A mailbox or message the server would
// alter or misread is thus reported before a test can depend on it.
TEST(Imap4dFixtureTest, RefusesWhatItWouldNotServeAsGiven) {
  // Header plus body forms a message that is accepted as it stands, so each case below differs
  // from it in one respect. "Subject: x" fills bytes 0 to 9, which puts the faulty line end at
  // byte 10.
  const std::string header = "Subject: x\r\n";
  const std::string body = "\r\nbody\r\n";
  const struct {
    std::string mailbox;
    std::string message;
    std::string reason;
  } cases[] = {
      {"INBOX",
       "From someone@example.com  Sun Jun 16 17:50:14 2013\r\n" + header + body,
       "begins with \"From \""},
      {"INBOX", " folded: first\r\n" + header + body, "first line is folded"},
      {"INBOX", "Subject: x\n\nbody\n", "line end at byte 10 is not CRLF"},
      {"INBOX", "Subject: x\r" + body, "line end at byte 10 is not CRLF"},
      {"INBOX", header + std::string("\r\nNUL\0", 6) + body, "NUL byte"},
      {"", header + body, "unusable mailbox name"},
      {"a//b", header + body, "unusable mailbox name"},
      {".hidden", header + body, "unusable mailbox name"},
      {"Archive/cur", header + body, "unusable mailbox name"},
      {"INBOX/below", header + body, "unusable mailbox name"},
      {"Re\xC3\xA7us", header + body, "unusable mailbox name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mailbox + ": " + c.reason);
    core::Result<std::unique_ptr<Imap4dServer>> server =
        Imap4dServer::Start({{c.mailbox, {c.message}}});
    ASSERT_FALSE(server.ok());
    EXPECT_THAT(server.error().message(), HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace tessaline::testing
