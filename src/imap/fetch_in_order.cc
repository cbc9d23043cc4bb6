#include "imap/fetch_in_order.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "application/core/format.h"
#include "imap/command_tag.h"
#include "imap/connection.h"
#include "imap/fetch_messages.h"
#include "imap/fetch_reply.h"
#include "imap/overview.h"
#include "imap/refusal.h"
#include "imap/reply_reader.h"
#include "imap/retry.h"

namespace tessaline::imap {
namespace {

// The one-command way: the same commands, lines and retries as ever.
core::Result<std::optional<MessageRecord>> FetchOne(ImapConnection& connection,
                                                    int32_t uid) {
  core::Result<MessageMap> fetched = FetchMessages(connection, {uid});
  if (!fetched.ok()) return fetched.error();
  const auto found = fetched->find(uid);
  if (found == fetched->end()) return std::optional<MessageRecord>();
  return std::optional<MessageRecord>(std::move(found->second));
}

// What ReadRecord says of a reply with the UID but without the message.
constexpr std::string_view kNoMessage = "no message in the reply";

// One pipelined command: its UID, its tag, and what its reply brought.
struct InFlight {
  int32_t uid = 0;
  std::string tag;
  bool completed = false;
  bool ok = false;
  std::string refusal_text;  // a completion line other than OK, after its tag
  Refusal refusal;
};

// Why a window ended before its commands were all answered.
struct Interruption {
  core::Error error;  // the stream's, as a failed attempt reports it
};

class Pipeline {
  // An answering FETCH line in its own buffer, with its tokens.
  struct KeptLine {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<FetchReply> parsed;
  };

 public:
  Pipeline(ImapConnection& connection, const std::vector<int32_t>& uids,
           int window, bool& throttled, const MessageSink& sink)
      : connection_(connection),
        uids_(uids),
        window_(window),
        throttled_(throttled),
        sink_(sink) {}

  void Run() {
    while (next_ < uids_.size()) {
      if (singly_next_) {
        // The UID whose window was lost: the one-command way, with the
        // attempts the lost one left, so a fault that lasts ends as it
        // would one command at a time.
        singly_next_ = false;
        if (!sink_(uids_[next_], FetchOneMore(uids_[next_]))) return;
        ++next_;
        continue;
      }
      if (throttled_ || connection_.LostAccount != AccountLoss::kNone ||
          connection_.MailboxChange || !connection_.IsOpen) {
        // One command at a time from here; a closed connection is reopened
        // by the ordinary retries.
        if (!sink_(uids_[next_], FetchOne(connection_, uids_[next_]))) return;
        ++next_;
        continue;
      }
      std::optional<Interruption> interrupted = RunWindow();
      if (stopped_) return;
      if (interrupted && !Recover(*interrupted)) return;
    }
  }

 private:
  // Sends and reads until every UID is handed over, the sink stops, or
  // the stream fails.
  std::optional<Interruption> RunWindow() {
    reader_.emplace(*connection_.Stream);
    write_failed_ = core::Ok();
    in_flight_.clear();
    lines_.clear();
    size_t sent = next_;
    while (next_ < uids_.size()) {
      while (!throttled_ && !write_failed_ && sent < uids_.size() &&
             in_flight_.size() < static_cast<size_t>(window_)) {
        if (core::Error error = Send(uids_[sent])) {
          // What the server sent before it went away says more than the
          // write's failure: it is read first.
          if (in_flight_.empty()) return Interruption{error};
          write_failed_ = error;
          break;
        }
        ++sent;
      }
      if (in_flight_.empty()) {
        if (write_failed_) return Interruption{write_failed_};
        return std::nullopt;  // throttled: go singly
      }
      if (std::optional<Interruption> failed = ReadUntilHeadCompletes()) {
        return failed;
      }
      InFlight head = std::move(in_flight_.front());
      in_flight_.pop_front();
      switch (HandOver(head)) {
        case Handed::kYes:
          ++next_;
          if (close_after_) {
            close_after_ = false;
            Drain();
            (void)CloseConnection(connection_);  // the attempt failed
            return std::nullopt;
          }
          // A lost account answers nothing more: what is in flight is let
          // go, and the rest fails at once, as one command at a time.
          if (connection_.LostAccount != AccountLoss::kNone) {
            Drain();
            return std::nullopt;
          }
          continue;
        case Handed::kStop:
          stopped_ = true;
          Drain();
          return std::nullopt;
        case Handed::kNotClean:
          // The rest of the window is read and let go (it is sent again),
          // so the UID goes the one-command way on a quiet connection.
          Drain();
          if (!sink_(head.uid, FetchOneMore(head.uid))) {
            stopped_ = true;
            return std::nullopt;
          }
          ++next_;
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  core::Error Send(int32_t uid) {
    InFlight command;
    command.uid = uid;
    command.tag = NewCommandTag();
    const std::string text = PipelinedFetchCommand(uid);
    std::string line = command.tag + " " + text + "\r\n";
    LogConnectionEvent(connection_, ConnectionEventKind::kCommandSent,
                       WithoutLineEnd(line));
    if (core::Error error = connection_.Stream->Write(line)) return error;
    in_flight_.push_back(std::move(command));
    return core::Ok();
  }

  // Reads lines until the first command in flight is completed. FETCH
  // lines are kept by the UID they answer (a server answers in order, so
  // this is the head's); completions of later commands are noted.
  std::optional<Interruption> ReadUntilHeadCompletes() {
    while (!in_flight_.front().completed) {
      std::string line;
      const ReplyReader::Outcome read = reader_->ReadLine(line);
      if (read.error) {
        if (read.partial_line && AsksToSlowDown(line)) throttled_ = true;
        return Interruption{read.error};
      }
      if (!connection_.Options.conversation_log_omit_replies) {
        LogConnectionEvent(connection_, ConnectionEventKind::kReplyLine,
                           WithoutLineEnd(line));
      }
      if (AsksToSlowDown(line)) throttled_ = true;
      if (InFlight* completed = CompletedBy(line)) {
        completed->completed = true;
        const std::string_view after_tag =
            std::string_view(line).substr(completed->tag.size() + 1);
        completed->ok = after_tag.starts_with("OK");
        if (!completed->ok) {
          completed->refusal = ReadRefusal(after_tag);
          completed->refusal_text = line.size() > completed->tag.size() + 4
                                        ? line.substr(completed->tag.size() + 4)
                                        : std::string();
        }
        reader_->StartReply();
        continue;
      }
      if (core::Error error = Keep(line, reader_->literals())) {
        // Unreadable: the UID it belongs to goes the one-command way.
        broken_ = true;
      }
    }
    return std::nullopt;
  }

  // The command in flight whose completion line this is.
  InFlight* CompletedBy(const std::string& line) {
    for (InFlight& command : in_flight_) {
      if (line.size() >= command.tag.size() + 3 &&
          line.compare(0, command.tag.size(), command.tag) == 0) {
        return &command;
      }
    }
    return nullptr;
  }

  core::Error Keep(std::string& line, const std::vector<LiteralSpan>& spans) {
    auto text = std::make_shared<const std::string>(std::move(line));
    auto parsed = std::make_shared<FetchReply>();
    core::Result<bool> fetch = ParseFetchLine(*text, spans, *parsed);
    if (!fetch.ok()) return fetch.error();
    if (!*fetch) return core::Ok();  // news
    const ReplyToken* uid = FindUidValue(parsed->lines.front());
    // A line without a UID (another client's flag change) is news too.
    if (uid == nullptr) return core::Ok();
    if (uid->Kind != TokenKind::kNumber) return core::Error("unreadable UID");
    lines_[uid->Number].push_back(KeptLine{std::move(text), std::move(parsed)});
    return core::Ok();
  }

  enum class Handed { kYes, kStop, kNotClean };

  // Hands the head's outcome to the sink when its reply was clean.
  Handed HandOver(const InFlight& head) {
    const auto handed = [](bool go_on) {
      return go_on ? Handed::kYes : Handed::kStop;
    };
    std::vector<KeptLine> kept;
    if (auto found = lines_.find(head.uid); found != lines_.end()) {
      kept = std::move(found->second);
      lines_.erase(found);
    }
    const bool broken = broken_;
    broken_ = false;
    if (!head.ok) {
      const core::Error refused = core::Errorf(
          "imap command failed: %s", std::string_view(head.refusal_text));
      if (IsThrottling(head.refusal.code)) throttled_ = true;
      // The attempt is shown as the one-command way shows it.
      ReportConnectionEvent(connection_,
                            ConnectionEventKind::kFetchAttemptFailed,
                            refused.message());
      switch (WeighCommandRefusal(head.refusal)) {
        case RefusalWeight::kAccountGone:
          // The account is lost; nothing is sent again.
          connection_.LostAccount = AccountLoss::kOverQuota;
          return handed(
              sink_(head.uid, refused.WithKind(core::ErrorKind::kAccountLost)));
        case RefusalWeight::kFinal:
          // A failed attempt's connection is not used again, as one
          // command at a time: the rest in flight is let go with it.
          close_after_ = true;
          return handed(sink_(
              head.uid, refused.WithKind(head.refusal.code == "NONEXISTENT"
                                             ? core::ErrorKind::kNonexistent
                                             : core::ErrorKind::kOrdinary)));
        case RefusalWeight::kRetry:
          retries_left_ = connection_.Options.command_retries - 1;
          return Handed::kNotClean;
      }
    }
    if (broken) return Handed::kNotClean;
    core::Result<std::optional<MessageRecord>> record = ReadRecord(head, kept);
    if (!record.ok()) {
      if (record.error().message() == kNoMessage) {
        // As a body fetch answered without the message: shown, and one
        // more attempt.
        ReportConnectionEvent(
            connection_, ConnectionEventKind::kFetchAttemptFailed,
            core::Format("IMAP%d:%s: no BODY[] for UID %d in the reply",
                         connection_.ConnectionNumber,
                         connection_.ExaminedMailbox, head.uid));
        retries_left_ = 0;
      }
      return Handed::kNotClean;
    }
    return handed(sink_(head.uid, std::move(record)));
  }

  // The record of a clean reply: nullopt without a FETCH line (the UID is
  // gone); an error for anything the one-command way must look at again.
  core::Result<std::optional<MessageRecord>> ReadRecord(
      const InFlight& head, const std::vector<KeptLine>& kept) {
    if (kept.empty()) return std::optional<MessageRecord>();
    const ReplyContext where{connection_.ConnectionNumber,
                             connection_.ExaminedMailbox};
    MessageRecord record;
    bool has_body = false;
    for (const KeptLine& line : kept) {
      const TokenList& tokens = line.parsed->lines.front();
      if (core::Error error = ReadOverviewItems(where, tokens, record)) {
        return error;
      }
      core::Result<BodyItems> body = ReadBodyItems(where, tokens);
      if (!body.ok()) return body.error();
      if (body->has_body) {
        has_body = true;
        record.RawMessage = MessageBytes(
            line.text,
            static_cast<size_t>(body->raw.data() - line.text->data()),
            body->raw.size());
      }
    }
    if (record.MessageUid != head.uid) return core::Error("another UID");
    if (!has_body) return core::Error(std::string(kNoMessage));
    return std::optional<MessageRecord>(std::move(record));
  }

  // The one-command way for a UID whose pipelined attempt failed: with the
  // retries that attempt left (all of them when it was not shown).
  core::Result<std::optional<MessageRecord>> FetchOneMore(int32_t uid) {
    const int saved = connection_.Options.command_retries;
    if (retries_left_) {
      connection_.Options.command_retries = std::max(*retries_left_, 0);
    }
    retries_left_.reset();
    core::Result<std::optional<MessageRecord>> outcome =
        FetchOne(connection_, uid);
    // A reopening copies the options it found.
    connection_.Options.command_retries = saved;
    return outcome;
  }

  // Reads the replies still in flight and lets them go.
  void Drain() {
    while (!in_flight_.empty()) {
      if (ReadUntilHeadCompletes()) {
        (void)CloseConnection(connection_);  // the next command reopens
        return;
      }
      in_flight_.pop_front();
    }
    lines_.clear();
  }

  // After a lost stream: the failed attempt shown as a FETCH attempt's,
  // the wait of a first retry, a reopening; false when the walk must
  // stop.
  bool Recover(const Interruption& interrupted) {
    ReportConnectionEvent(connection_, ConnectionEventKind::kFetchAttemptFailed,
                          interrupted.error.message());
    (void)CloseConnection(connection_);  // it failed already
    in_flight_.clear();
    lines_.clear();
    broken_ = false;
    const RetryEnvironment& environment = connection_.Options.retry_environment;
    core::Result<int64_t> wait = RetryWaitMilliseconds(0, environment);
    if (wait.ok() && *wait > 0) {
      environment.sleep(std::chrono::milliseconds(*wait));
    }
    retries_left_ = connection_.Options.command_retries - 1;
    singly_next_ = true;
    RetryDeadline deadline;
    if (core::Error error = ReopenConnection(connection_, &deadline)) {
      singly_next_ = false;
      retries_left_.reset();
      // As a retry that could not start: the UID under way gets the error.
      if (!sink_(uids_[next_], error.Wrap("retry before function"))) {
        return false;
      }
      ++next_;
    }
    return true;
  }

  static bool IsThrottling(std::string_view code) {
    return code == "THROTTLED" || code == "UNAVAILABLE";
  }

  ImapConnection& connection_;
  const std::vector<int32_t>& uids_;
  const int window_;
  bool& throttled_;
  const MessageSink& sink_;
  size_t next_ = 0;  // the first UID not handed over
  bool stopped_ = false;
  bool broken_ = false;
  std::optional<int> retries_left_;
  bool close_after_ = false;
  bool singly_next_ = false;
  core::Error write_failed_;
  std::optional<ReplyReader> reader_;
  std::deque<InFlight> in_flight_;
  std::map<int32_t, std::vector<KeptLine>> lines_;
};

}  // namespace

std::string PipelinedFetchCommand(int32_t uid) {
  return core::Format("UID FETCH %d (UID INTERNALDATE BODY.PEEK[])", uid);
}

bool AsksToSlowDown(std::string_view line) {
  if (line.starts_with("* BYE")) return true;
  if (line.find("Request is throttled") != std::string_view::npos) return true;
  for (std::string_view code : {"[THROTTLED", "[UNAVAILABLE"}) {
    if (line.find(code) != std::string_view::npos) return true;
  }
  return false;
}

void FetchMessagesInOrder(ImapConnection& connection,
                          const std::vector<int32_t>& uids, int window,
                          bool& throttled, const MessageSink& sink) {
  if (window <= 1) {
    for (const int32_t uid : uids) {
      if (!sink(uid, FetchOne(connection, uid))) return;
    }
    return;
  }
  Pipeline(connection, uids, window, throttled, sink).Run();
}

}  // namespace tessaline::imap
