#include "imap/fetch_messages.h"

#include <memory>
#include <set>

#include "application/core/format.h"
#include "imap/execute_command.h"
#include "imap/fetch_reply.h"
#include "imap/overview.h"
#include "imap/retry.h"

namespace tessaline::imap {
namespace {

ReplyContext ContextOf(const ImapConnection& connection) {
  return ReplyContext{connection.ConnectionNumber, connection.ExaminedMailbox};
}

// The steps of a FETCH command: its reply collected and read by
// `read_reply` in each attempt, and each failed attempt reported in bold
// red, whether or not the conversation log is on.
CommandSteps FetchSteps(
    std::function<ReadFailure(std::string& reply)> read_reply) {
  CommandSteps steps;
  steps.collect_reply = true;
  steps.read_reply = std::move(read_reply);
  steps.show_failed_attempts = true;
  return steps;
}

// Gives each record its raw message, a view of `reply`: the records keep
// the reply's own buffer, so no message is copied.
void TakeRawMessages(std::string& reply, const MessageBodies& bodies,
                     MessageMap& records) {
  const char* const start = reply.data();
  auto shared = std::make_shared<const std::string>(std::move(reply));
  for (const auto& [uid, raw] : bodies) {
    MessageBytes& message = records[uid].RawMessage;
    if (!raw) {
      message = MessageBytes();
    } else {
      message = MessageBytes(shared, static_cast<size_t>(raw->data() - start),
                             raw->size());
    }
  }
}

}  // namespace

std::string UidListText(const std::vector<int32_t>& uids) {
  if (uids.empty()) return "1:*";
  std::string text;
  for (const int32_t uid : uids) {
    if (uid == 0) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(uid);
  }
  return text;
}

core::Result<MessageMap> FetchOverviews(ImapConnection& connection,
                                        const std::vector<int32_t>& uids) {
  const std::string command = "UID FETCH " + UidListText(uids) + " ALL";
  std::string reply;
  FetchReply parsed;
  const auto read_overviews = [&](std::string& text) -> ReadFailure {
    parsed = FetchReply();  // before the text it may point into goes
    reply = std::move(text);
    if (reply.empty()) return core::Ok();
    core::Result<FetchReply> lines = ParseFetchReply(reply);
    if (!lines.ok()) return lines.error();
    parsed = std::move(lines).value();
    return core::Ok();
  };
  core::Result<std::string> fetched =
      ExecuteCommand(connection, command, connection.Options.command_retries,
                     FetchSteps(read_overviews));
  if (!fetched.ok()) return fetched.error();

  // Shape errors here are the server's answer, not a failed attempt: they
  // end the fetch without a retry.
  const std::set<int32_t> asked(uids.begin(), uids.end());
  return ReadOverviewReply(ContextOf(connection), parsed, asked);
}

core::Result<MessageMap> FetchMessages(ImapConnection& connection,
                                       const std::vector<int32_t>& uids) {
  core::Result<MessageMap> overviews = FetchOverviews(connection, uids);
  if (!overviews.ok()) return overviews.error();
  MessageMap records = std::move(overviews).value();
  if (records.empty()) return records;

  std::vector<int32_t> found;
  std::set<int32_t> asked;
  for (const auto& [uid, record] : records) {
    found.push_back(uid);
    asked.insert(uid);
  }
  const std::string body_uids = uids.empty() ? "1:*" : UidListText(found);
  const std::string command = "UID FETCH " + body_uids + " BODY.PEEK[]";

  const auto without_message = [](core::Error error) {
    return ReadFailure(std::move(error), RetryVerdict::kOneMore);
  };
  const auto read_bodies = [&](std::string& reply) -> ReadFailure {
    core::Result<FetchReply> parsed = ParseFetchReply(reply);
    if (!parsed.ok()) {
      if (reply.empty()) return without_message(parsed.error());
      return parsed.error();
    }
    const ReplyContext where = ContextOf(connection);
    core::Result<MessageBodies> answered = ReadBodyReply(where, *parsed, asked);
    if (!answered.ok()) return answered.error();
    for (const auto& [uid, raw] : *answered) {
      if (!records.contains(uid)) {
        return core::Errorf("IMAP%d:%s: body for UID %d, which has no overview",
                            where.connection_number, where.mailbox, uid);
      }
    }
    if (answered->empty()) {
      return without_message(
          core::Errorf("IMAP%d:%s: no FETCH line for UID %s in the reply",
                       where.connection_number, where.mailbox, body_uids));
    }
    // A FETCH line with the UID but without BODY[] (iCloud now and then,
    // Courier for a message it cannot open) is no message either: taken
    // as an empty one, its receipts would never be filed, without a word.
    for (const auto& [uid, raw] : *answered) {
      if (!raw) {
        return without_message(
            core::Errorf("IMAP%d:%s: no BODY[] for UID %d in the reply",
                         where.connection_number, where.mailbox, uid));
      }
    }
    TakeRawMessages(reply, *answered, records);
    return core::Ok();
  };
  core::Result<std::string> fetched =
      ExecuteCommand(connection, command, connection.Options.command_retries,
                     FetchSteps(read_bodies));
  if (!fetched.ok()) return fetched.error();
  return records;
}

}  // namespace tessaline::imap
