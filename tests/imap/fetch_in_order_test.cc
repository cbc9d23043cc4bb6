// Messages fetched in order with several commands in flight, on a
// scripted server in memory: every outcome, and every failed attempt
// shown, the same as one command at a time.
#include "imap/fetch_in_order.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "application/core/parse_number.h"
#include "imap/connection.h"
#include "imap/imap.h"
#include "imap/mailboxes.h"
#include "support/result_matchers.h"
#include "support/scripted_imap_server.h"

namespace tessaline::imap {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ReceivedCommand;
using testing::ScriptedImapServer;
using testing::ScriptedReply;

std::string Body(int32_t uid) {
  return core::Format("Subject: message %d\r\n\r\nbody of %d\r\n", uid, uid);
}

// Connection numbers come from a counter of the whole process.
std::string WithoutConnectionNumbers(const std::string& text) {
  static const std::regex kNumber("IMAP[0-9]+:");
  return std::regex_replace(text, kNumber, "IMAPn:");
}

// The UID a FETCH command names, and whether it asks for the overview,
// the body or both.
struct Asked {
  int32_t uid = 0;
  bool overview = false;
  bool body = false;
};

Asked ReadAsked(const std::string& text) {
  Asked asked;
  const size_t start = std::string("UID FETCH ").size();
  const size_t end = text.find(' ', start);
  int32_t uid = 0;
  (void)core::ParseDigitsInt32(text.substr(start, end - start), uid);
  asked.uid = uid;
  asked.overview =
      text.ends_with(" ALL") || text.find("INTERNALDATE") != std::string::npos;
  asked.body = text.find("BODY.PEEK[]") != std::string::npos;
  return asked;
}

// The clean answer to a FETCH command of either shape.
std::string CleanReply(const Asked& asked) {
  std::string items = core::Format("UID %d", asked.uid);
  if (asked.overview) items += " INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\"";
  if (asked.body) {
    const std::string body = Body(asked.uid);
    items += core::Format(" BODY[] {%d}\r\n", body.size()) + body;
  }
  return "* 1 FETCH (" + items + ")\r\n$TAG OK done\r\n";
}

// A fault for a command, or nullopt for the clean answer.
using Fault = std::function<std::optional<ScriptedReply>(
    const ReceivedCommand& command, const Asked& asked)>;

struct FetchRun {
  std::vector<std::string> outcomes;  // "<uid> <body or error>"
  std::vector<std::string> failed_attempts;
  std::vector<std::string> fetches;  // the FETCH commands the server got
  int connections = 0;
};

FetchRun FetchAll(int window, const std::vector<int32_t>& uids,
                  const Fault& fault, int retries = 2) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  server.Handle("UID FETCH", [&fault](const ReceivedCommand& command) {
    const Asked asked = ReadAsked(command.text);
    if (std::optional<ScriptedReply> faulty = fault(command, asked)) {
      return *faulty;
    }
    return ScriptedReply{CleanReply(asked)};
  });
  FetchRun run;
  ConnectionOptions options;
  options.open_stream = server.Opener();
  options.command_retries = retries;
  options.retry_environment.sleep = [](std::chrono::milliseconds) {};
  options.event_sink = [&run](const ConnectionEvent& event) {
    if (event.kind == ConnectionEventKind::kFetchAttemptFailed) {
      run.failed_attempts.push_back(
          WithoutConnectionNumbers(std::string(event.text)));
    }
  };
  core::Result<std::unique_ptr<ImapConnection>> connection =
      OpenConnection("tessa", "secret", "127.0.0.1", server.port(), options);
  EXPECT_OK(connection);
  if (!connection.ok()) return run;
  EXPECT_OK(ExamineMailbox(**connection, "INBOX"));
  bool throttled = false;
  FetchMessagesInOrder(
      **connection, uids, window, throttled,
      [&run](int32_t uid, core::Result<std::optional<MessageRecord>> message) {
        std::string outcome = std::to_string(uid) + " ";
        if (!message.ok()) {
          outcome += "error: " + message.error().message();
        } else if (!message->has_value()) {
          outcome += "gone";
        } else {
          outcome += std::string((*message)->RawMessage.view());
          outcome += " @" + FormatInstant((*message)->ReceivedTime);
        }
        run.outcomes.push_back(WithoutConnectionNumbers(outcome));
        return true;
      });
  for (const std::string& text : server.ReceivedTexts()) {
    if (text.starts_with("UID FETCH")) run.fetches.push_back(text);
  }
  run.connections = server.connections_accepted();
  return run;
}

std::vector<int32_t> Uids(int32_t from, int32_t to) {
  std::vector<int32_t> uids;
  for (int32_t uid = from; uid <= to; ++uid) uids.push_back(uid);
  return uids;
}

const Fault kNoFault = [](const ReceivedCommand&, const Asked&) {
  return std::optional<ScriptedReply>();
};

TEST(FetchInOrderTest, OneCommandPerMessageWithTheWindowInFlight) {
  const FetchRun one = FetchAll(1, Uids(1, 10), kNoFault);
  const FetchRun eight = FetchAll(8, Uids(1, 10), kNoFault);
  EXPECT_EQ(eight.outcomes, one.outcomes);
  ASSERT_EQ(eight.outcomes.size(), 10u);
  EXPECT_EQ(eight.outcomes[2], "3 " + Body(3) + " @2024-01-05T07:01:02Z");
  EXPECT_EQ(one.fetches.size(), 20u);  // the overview, then the body
  EXPECT_EQ(one.fetches[0], "UID FETCH 1 ALL");
  EXPECT_EQ(one.fetches[1], "UID FETCH 1 BODY.PEEK[]");
  std::vector<std::string> pipelined;
  for (int32_t uid = 1; uid <= 10; ++uid) {
    pipelined.push_back(PipelinedFetchCommand(uid));
  }
  EXPECT_EQ(eight.fetches, pipelined);
  EXPECT_EQ(PipelinedFetchCommand(7),
            "UID FETCH 7 (UID INTERNALDATE BODY.PEEK[])");
  EXPECT_EQ(eight.connections, 1);
}

// The connection drops when the command for `uid` comes.
Fault DropAt(int32_t uid, bool only_first_connection) {
  return [=](const ReceivedCommand& command, const Asked& asked) {
    if (asked.uid == uid &&
        (!only_first_connection || command.connection == 0)) {
      return std::optional<ScriptedReply>(
          ScriptedReply{"", ScriptedReply::kDrop});
    }
    return std::optional<ScriptedReply>();
  };
}

// The connection drops with five commands in flight: the failed attempt
// is shown as with one command at a time, the connection reopened, the
// unfinished UIDs sent again; each message handed over once. A drop that
// lasts ends with the same attempts as one command at a time.
TEST(FetchInOrderTest, DropWithCommandsInFlightResendsTheUnfinished) {
  const Fault drop_at_3 = DropAt(3, /*only_first_connection=*/true);
  const FetchRun one = FetchAll(1, Uids(1, 8), drop_at_3);
  const FetchRun five = FetchAll(5, Uids(1, 8), drop_at_3);
  EXPECT_EQ(five.outcomes, one.outcomes);
  EXPECT_EQ(five.outcomes.size(), 8u);
  EXPECT_THAT(five.failed_attempts, ElementsAre("EOF"));
  EXPECT_EQ(five.failed_attempts, one.failed_attempts);
  EXPECT_EQ(five.connections, 2);
  // Five sent on the first connection; the server read none after the
  // third. On the second, the UID under way goes the one-command way,
  // with the attempts left, then the window again.
  std::vector<std::string> expected;
  for (int32_t uid : {1, 2, 3}) expected.push_back(PipelinedFetchCommand(uid));
  expected.push_back("UID FETCH 3 ALL");
  expected.push_back("UID FETCH 3 BODY.PEEK[]");
  for (int32_t uid : {4, 5, 6, 7, 8}) {
    expected.push_back(PipelinedFetchCommand(uid));
  }
  EXPECT_EQ(five.fetches, expected);

  const Fault always_drop_3 = DropAt(3, /*only_first_connection=*/false);
  const FetchRun lasting_one = FetchAll(1, Uids(1, 6), always_drop_3);
  const FetchRun lasting_five = FetchAll(5, Uids(1, 6), always_drop_3);
  EXPECT_EQ(lasting_five.outcomes, lasting_one.outcomes);
  EXPECT_EQ(lasting_five.failed_attempts, lasting_one.failed_attempts);
  EXPECT_EQ(lasting_five.outcomes.size(), 6u);
}

// A NO for one UID in the middle of a window is that UID's outcome, with
// the same attempts shown, as with one command at a time; the others are
// filed.
TEST(FetchInOrderTest, RefusalOfOneUidIsThatUidsOutcome) {
  for (const std::string refusal : {"NO [SERVERBUG] Internal error",
                                    "NO [NOPERM] Not yours", "BAD Invalid"}) {
    SCOPED_TRACE(refusal);
    const Fault refuse_4 = [&refusal](const ReceivedCommand&,
                                      const Asked& asked) {
      if (asked.uid == 4) {
        return std::optional<ScriptedReply>(
            ScriptedReply{"$TAG " + refusal + "\r\n"});
      }
      return std::optional<ScriptedReply>();
    };
    const FetchRun one = FetchAll(1, Uids(1, 7), refuse_4);
    const FetchRun four = FetchAll(4, Uids(1, 7), refuse_4);
    EXPECT_EQ(four.outcomes, one.outcomes);
    ASSERT_EQ(four.outcomes.size(), 7u);
    EXPECT_EQ(four.outcomes[3],
              "4 error: imap command failed: " + refusal.substr(3) + "\r\n");
    EXPECT_EQ(four.failed_attempts, one.failed_attempts);
  }
}

// A message answered without its body, or a UID the server no longer
// has, comes out as with one command at a time.
TEST(FetchInOrderTest, OddAnswersComeOutAsWithOneCommandAtATime) {
  const Fault odd = [](const ReceivedCommand&, const Asked& asked) {
    if (asked.uid == 2) {
      return std::optional<ScriptedReply>(ScriptedReply{"$TAG OK gone\r\n"});
    }
    if (asked.uid == 5 && asked.body) {
      return std::optional<ScriptedReply>(
          ScriptedReply{"* 1 FETCH (UID 5)\r\n$TAG OK empty\r\n"});
    }
    if (asked.uid == 6) {
      // News before and after the answer.
      ScriptedReply reply{"* 9 EXISTS\r\n* 1 FETCH (FLAGS (\\Seen))\r\n" +
                          CleanReply(asked)};
      reply.text.insert(reply.text.find("$TAG"), "* 1 EXPUNGE\r\n");
      return std::optional<ScriptedReply>(reply);
    }
    return std::optional<ScriptedReply>();
  };
  const FetchRun one = FetchAll(1, Uids(1, 7), odd);
  const FetchRun three = FetchAll(3, Uids(1, 7), odd);
  EXPECT_EQ(three.outcomes, one.outcomes);
  EXPECT_EQ(three.outcomes[1], "2 gone");
  EXPECT_THAT(three.outcomes[4], ::testing::StartsWith("5 error: "));
  EXPECT_EQ(three.failed_attempts, one.failed_attempts);
}

// A BYE [THROTTLED] loses the window: the rest goes one command at a
// time, each message once.
TEST(FetchInOrderTest, ThrottlingBringsTheWindowDownToOne) {
  const Fault bye_at_3 = [](const ReceivedCommand& command,
                            const Asked& asked) {
    if (command.connection == 0 && asked.uid == 3) {
      return std::optional<ScriptedReply>(
          ScriptedReply{"* BYE [THROTTLED] Too many commands\r\n",
                        ScriptedReply::kEndOfStream});
    }
    return std::optional<ScriptedReply>();
  };
  const FetchRun one = FetchAll(1, Uids(1, 6), bye_at_3);
  const FetchRun eight = FetchAll(8, Uids(1, 6), bye_at_3);
  EXPECT_EQ(eight.outcomes, one.outcomes);
  EXPECT_EQ(eight.outcomes.size(), 6u);
  EXPECT_EQ(eight.failed_attempts, one.failed_attempts);
  // After the reopening, the overview and the body of each.
  std::vector<std::string> after(eight.fetches.begin() + 3,
                                 eight.fetches.end());
  EXPECT_THAT(after, ElementsAre("UID FETCH 3 ALL", "UID FETCH 3 BODY.PEEK[]",
                                 "UID FETCH 4 ALL", "UID FETCH 4 BODY.PEEK[]",
                                 "UID FETCH 5 ALL", "UID FETCH 5 BODY.PEEK[]",
                                 "UID FETCH 6 ALL", "UID FETCH 6 BODY.PEEK[]"));
}

// [OVERQUOTA] in a window loses the account as it would one command at a
// time: shown once, nothing more sent for the UIDs after it.
TEST(FetchInOrderTest, OverQuotaLosesTheAccount) {
  const Fault over_at_2 = [](const ReceivedCommand&, const Asked& asked) {
    if (asked.uid >= 2) {
      return std::optional<ScriptedReply>(ScriptedReply{
          "$TAG NO [OVERQUOTA] Account exceeded bandwidth limits.\r\n"});
    }
    return std::optional<ScriptedReply>();
  };
  const FetchRun one = FetchAll(1, Uids(1, 4), over_at_2);
  const FetchRun four = FetchAll(4, Uids(1, 4), over_at_2);
  EXPECT_EQ(four.outcomes, one.outcomes);
  EXPECT_EQ(four.failed_attempts, one.failed_attempts);
  EXPECT_THAT(four.outcomes[2],
              "3 error: not sent: the account was lost earlier in this run");
}

}  // namespace
}  // namespace tessaline::imap
