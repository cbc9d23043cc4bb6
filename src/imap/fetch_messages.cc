#include "imap/fetch_messages.h"

#include <optional>
#include <set>

#include "application/core/format.h"
#include "imap/conversation_log.h"
#include "imap/envelope_words.h"
#include "imap/execute_command.h"
#include "imap/fetch_reply.h"
#include "imap/message_contents.h"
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

  // Shape and decoding errors here are the server's answer, not a failed
  // attempt: they end the fetch without a retry.
  MessageMap records;
  const ReplyContext where = ContextOf(connection);
  const std::set<int32_t> asked(uids.begin(), uids.end());
  for (const TokenList& line : parsed.lines) {
    if (!AnswersUids(line, asked)) continue;
    // A UID that is not a number fails the reading below.
    const ReplyToken* uid = FindUidValue(line);
    MessageRecord& record = records[uid->Number];
    if (core::Error error =
            ReadOverviewItems(where, line, DecodeEnvelopeWords, record)) {
      return error;
    }
  }
  return records;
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

  std::optional<core::Error> rejected;
  // An OK without the message (a calendar item on Exchange, now and then
  // Gmail) is the server's answer; one fresh connection gets a second
  // chance, not ten.
  const auto without_message = [](core::Error error) {
    return ReadFailure(std::move(error), RetryVerdict::kOneMore);
  };
  const auto read_bodies = [&](std::string& reply) -> ReadFailure {
    rejected.reset();
    core::Result<FetchReply> parsed = ParseFetchReply(reply);
    if (!parsed.ok()) {
      if (reply.empty()) return without_message(parsed.error());
      return parsed.error();
    }
    const ReplyContext where = ContextOf(connection);
    std::set<int32_t> answered;
    std::set<int32_t> with_body;
    for (const TokenList& line : parsed->lines) {
      if (!AnswersUids(line, asked)) continue;
      core::Result<BodyItems> body = ReadBodyItems(where, line);
      if (!body.ok()) return body.error();
      auto record = records.find(body->uid);
      if (record == records.end()) {
        return core::Errorf("IMAP%d:%s: body for UID %d, which has no overview",
                            where.connection_number, where.mailbox, body->uid);
      }
      answered.insert(body->uid);
      if (!body->has_body) continue;
      with_body.insert(body->uid);
      if (core::Error decode = ReadMessageContents(body->raw, record->second)) {
        rejected =
            core::Errorf("message UID %d: %s", body->uid, decode.message());
      }
    }
    // Nothing but news: the message went away between the two commands,
    // as when the reply is empty.
    if (answered.empty()) {
      return without_message(
          core::Errorf("IMAP%d:%s: no FETCH line for UID %s in the reply",
                       where.connection_number, where.mailbox, body_uids));
    }
    // Answered without the message: its own parts are empty.
    for (const int32_t uid : answered) {
      if (!with_body.contains(uid)) ClearMessageContents(records[uid]);
    }
    return core::Ok();
  };
  core::Result<std::string> fetched =
      ExecuteCommand(connection, command, connection.Options.command_retries,
                     FetchSteps(read_bodies));
  if (!fetched.ok()) return fetched.error();
  if (rejected) return *rejected;
  return records;
}

}  // namespace tessaline::imap
