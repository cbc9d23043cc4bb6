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

// The FETCH lines of one attempt, each in the buffer the reply reader
// filled for it, with their tokens. News lines are let go at once, so
// nothing but the answer is held, and no two messages share a buffer.
class FetchedLines {
 public:
  void Clear() {
    parsed_ = FetchReply();  // before the texts it points into go
    texts_.clear();
    any_line_ = false;
  }

  core::Error Take(ReplyLine& line) {
    any_line_ = true;
    auto text = std::make_shared<const std::string>(std::move(line.text));
    core::Result<bool> fetch = ParseFetchLine(*text, line.literals, parsed_);
    if (!fetch.ok()) return fetch.error();
    if (*fetch) texts_.push_back(std::move(text));
    return core::Ok();
  }

  // Whether the server sent any untagged line at all.
  bool any_line() const { return any_line_; }
  const FetchReply& parsed() const { return parsed_; }

  // Gives each record its raw message, a view of the buffer of the line
  // that carried it: no message is copied.
  void TakeRawMessages(const MessageBodies& bodies, MessageMap& records) const {
    for (const auto& [uid, raw] : bodies) {
      MessageBytes& message = records[uid].RawMessage;
      message = MessageBytes();
      if (!raw) continue;
      for (const std::shared_ptr<const std::string>& text : texts_) {
        const char* const start = text->data();
        if (raw->data() >= start && raw->data() <= start + text->size()) {
          message = MessageBytes(text, static_cast<size_t>(raw->data() - start),
                                 raw->size());
          break;
        }
      }
    }
  }

 private:
  FetchReply parsed_;
  std::vector<std::shared_ptr<const std::string>> texts_;
  bool any_line_ = false;
};

// The steps of a FETCH command: each untagged line taken into `lines` as
// it completes, what they hold read by `read_lines` once the server said
// OK, and each failed attempt reported in bold red, whether or not the
// conversation log is on.
CommandSteps FetchSteps(FetchedLines& lines,
                        std::function<ReadFailure()> read_lines) {
  CommandSteps steps;
  steps.on_attempt_start = [&lines] { lines.Clear(); };
  steps.take_response = [&lines](ReplyLine& line) { return lines.Take(line); };
  steps.read_reply = [read = std::move(read_lines)](std::string&) {
    return read();
  };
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
  FetchedLines lines;
  core::Result<std::string> fetched =
      ExecuteCommand(connection, command, connection.Options.command_retries,
                     FetchSteps(lines, [] { return ReadFailure(); }));
  if (!fetched.ok()) return fetched.error();

  // Shape errors here are the server's answer, not a failed attempt: they
  // end the fetch without a retry.
  const std::set<int32_t> asked(uids.begin(), uids.end());
  return ReadOverviewReply(ContextOf(connection), lines.parsed(), asked);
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
  FetchedLines lines;
  const auto read_bodies = [&]() -> ReadFailure {
    if (!lines.any_line()) {
      return without_message(core::Error("unable to parse Fetch line \"\""));
    }
    const ReplyContext where = ContextOf(connection);
    core::Result<MessageBodies> answered =
        ReadBodyReply(where, lines.parsed(), asked);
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
    lines.TakeRawMessages(*answered, records);
    return core::Ok();
  };
  core::Result<std::string> fetched =
      ExecuteCommand(connection, command, connection.Options.command_retries,
                     FetchSteps(lines, read_bodies));
  if (!fetched.ok()) return fetched.error();
  return records;
}

}  // namespace tessaline::imap
