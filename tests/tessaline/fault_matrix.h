// An account of two mailboxes and three messages on a scripted server, the
// faults a server or network can inflict on any one command of a walk
// over it, and what a run must show when one strikes: which commands the
// server then sees, what is logged and what is filed.
#ifndef TESSALINE_TESTS_TESSALINE_FAULT_MATRIX_H_
#define TESSALINE_TESTS_TESSALINE_FAULT_MATRIX_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/mail_builder.h"
#include "support/scripted_imap_server.h"
#include "tessaline/run_output.h"

namespace tessaline::testing {

inline constexpr char kFaultUser[] = "tessa";
inline constexpr char kFaultPassword[] = "secret";

enum class Fault {
  kHangUpBefore,     // the command arrives, the stream ends, no reply
  kHangUpAfter,      // the whole reply, then the stream ends
  kResetBefore,      // the command arrives, the connection is reset
  kByeBefore,        // BYE and a TLS close notification instead of the reply
  kHangUpInLiteral,  // the reply breaks off halfway through its literal
  kAlert,            // a fatal TLS alert instead of the reply
  kNo,               // a tagged NO
  kBad,              // a tagged BAD
  kSilence,          // no reply and no end: the read limit must fire
};

inline const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kHangUpBefore:
      return "HangUpBefore";
    case Fault::kHangUpAfter:
      return "HangUpAfter";
    case Fault::kResetBefore:
      return "ResetBefore";
    case Fault::kByeBefore:
      return "ByeBefore";
    case Fault::kHangUpInLiteral:
      return "HangUpInLiteral";
    case Fault::kAlert:
      return "Alert";
    case Fault::kNo:
      return "No";
    case Fault::kBad:
      return "Bad";
    case Fault::kSilence:
      return "Silence";
  }
  return "?";
}

// A fault at one command of the walk.
struct FaultAt {
  size_t command;  // index into FaultAccount::commands()
  Fault fault;
};

inline void PrintTo(const FaultAt& at, std::ostream* out) {
  *out << FaultName(at.fault) << " at command " << at.command;
}

// "BodyAlert" and the like, for parameterised tests.
inline std::string FaultCaseName(
    const ::testing::TestParamInfo<FaultAt>& info) {
  static const char* const kCommands[] = {"Login",  "List",     "Examine",
                                          "Search", "Overview", "Body"};
  const size_t index = info.param.command;
  const std::string command = index < std::size(kCommands)
                                  ? kCommands[index]
                                  : "Command" + std::to_string(index);
  return command + FaultName(info.param.fault);
}

// What the server sends in place of `clean_reply` for the fault.
inline ScriptedReply FaultReply(Fault fault, const std::string& clean_reply) {
  switch (fault) {
    case Fault::kHangUpBefore:
      return {"", ScriptedReply::kEndOfStream};
    case Fault::kHangUpAfter:
      return {clean_reply, ScriptedReply::kEndOfStream};
    case Fault::kResetBefore:
      return {"", ScriptedReply::kReset};
    case Fault::kByeBefore:
      return {"* BYE shutting down\r\n", ScriptedReply::kCloseNotify};
    case Fault::kHangUpInLiteral: {
      // Up to the middle of the first literal's bytes.
      const size_t close = clean_reply.find("}\r\n");
      const size_t open = clean_reply.rfind('{', close);
      const size_t count = std::stoul(clean_reply.substr(open + 1));
      return {clean_reply.substr(0, close + 3 + count / 2),
              ScriptedReply::kEndOfStream};
    }
    case Fault::kAlert:
      return {"", ScriptedReply::kAlert};
    case Fault::kNo:
      return {"$TAG NO [UNAVAILABLE] try later\r\n"};
    case Fault::kBad:
      return {"$TAG BAD command unknown\r\n"};
    case Fault::kSilence:
      return {"", ScriptedReply::kSilence};
  }
  return {};
}

// The error a failed attempt reports for the fault (silence: with a read
// limit of `read_limit_ms`).
inline std::string FaultError(Fault fault, int read_limit_ms = 0) {
  switch (fault) {
    case Fault::kHangUpBefore:
    case Fault::kHangUpAfter:
    case Fault::kHangUpInLiteral:
    case Fault::kByeBefore:
      return "EOF";
    case Fault::kResetBefore:
      return "read: connection reset by peer";
    case Fault::kAlert:
      return "read: sslv3 alert bad record mac";
    case Fault::kNo:
      return "imap command failed: [UNAVAILABLE] try later\r\n";
    case Fault::kBad:
      // The text starts with the space after BAD.
      return "imap command failed:  command unknown\r\n";
    case Fault::kSilence:
      return "read: timed out after " + std::to_string(read_limit_ms) + " ms";
  }
  return "";
}

// One command of a clean walk, in the order the server receives them.
struct AccountCommand {
  std::string text;     // as received, without tag and CR LF
  std::string prefix;   // the script that answers it
  std::string mailbox;  // that script's mailbox; empty for any
  std::string reply;    // the clean reply
};

// INBOX holds UIDs 1 (a receipt and a filtered note) and 2, Archive UID 3.
// Archive is listed as a literal, so the LIST reply has one to break.
class FaultAccount {
 public:
  struct Message {
    std::string mailbox;
    int uid;
    std::string subject;
    // (name, content) in the message's order.
    std::vector<std::pair<std::string, std::string>> attachments;
  };

  FaultAccount() {
    messages_ = {
        {"INBOX",
         1,
         "First",
         {{"a.storereceipt", Bytes(3000, 1)}, {"notes.txt", "not filed"}}},
        {"INBOX", 2, "Second", {{"b.storereceipt", Bytes(700, 2)}}},
        {"Archive", 3, "Third", {{"c.storereceipt", Bytes(1500, 3)}}},
    };
    const std::string ok = "$TAG OK done\r\n";
    commands_.push_back(
        {"LOGIN \"tessa\" \"secret\"", "LOGIN", "", "$TAG OK logged in\r\n"});
    commands_.push_back({"LIST \"\" \"*\"", "LIST", "",
                         "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                         "* LIST (\\HasNoChildren) \"/\" {7}\r\nArchive\r\n" +
                             ok});
    for (const std::string mailbox : {"INBOX", "Archive"}) {
      const std::string examine = "EXAMINE \"" + mailbox + "\"";
      commands_.push_back(
          {examine, examine, "",
           "* OK [UIDVALIDITY 7] ok\r\n$TAG OK [READ-ONLY] done\r\n"});
      std::string search = "* SEARCH";
      for (const Message& message : messages_) {
        if (message.mailbox == mailbox) {
          search += ' ';
          search += std::to_string(message.uid);
        }
      }
      commands_.push_back(
          {"UID SEARCH ALL", "UID SEARCH", mailbox, search + "\r\n" + ok});
      for (const Message& message : messages_) {
        if (message.mailbox != mailbox) continue;
        const std::string fetch = "UID FETCH " + std::to_string(message.uid);
        commands_.push_back(
            {fetch + " ALL", fetch + " ALL", mailbox, Overview(message) + ok});
        commands_.push_back({fetch + " BODY.PEEK[]", fetch + " BODY", mailbox,
                             Body(message) + ok});
      }
    }
  }

  const std::vector<AccountCommand>& commands() const { return commands_; }
  const std::vector<Message>& messages() const { return messages_; }

  // The texts of commands(), as a clean walk sends them.
  std::vector<std::string> CommandTexts() const {
    std::vector<std::string> texts;
    for (const AccountCommand& command : commands_) {
      texts.push_back(command.text);
    }
    return texts;
  }

  // The position of the first command with this text.
  size_t IndexOf(std::string_view text) const {
    for (size_t i = 0; i < commands_.size(); ++i) {
      if (commands_[i].text == text) return i;
    }
    return commands_.size();
  }

  // Scripts the clean replies; the command at `index` gets `replies`
  // instead (one per attempt, the last repeating).
  void Install(ScriptedImapServer& server, size_t index = SIZE_MAX,
               std::vector<ScriptedReply> replies = {}) const {
    for (size_t i = 0; i < commands_.size(); ++i) {
      const AccountCommand& command = commands_[i];
      if (i == index) {
        server.On(command.prefix, replies, command.mailbox);
      } else if (index >= commands_.size() ||
                 command.prefix != commands_[index].prefix ||
                 command.mailbox != commands_[index].mailbox) {
        server.On(command.prefix, {{command.reply}}, command.mailbox);
      }
    }
    // -pipeline's one command per message, answered as the two would be.
    for (const Message& message : messages_) {
      const std::string fetch = "UID FETCH " + std::to_string(message.uid);
      server.Handle(fetch + " (",
                    OverviewThenBody(server, fetch, message.mailbox),
                    message.mailbox);
    }
  }

  // The progress messages of a walk that reads every message but those of
  // `lost_uids`, up to "Finished" (which is included).
  std::vector<std::string> Progress(const std::set<int>& lost_uids = {}) const {
    std::vector<std::string> lines;
    for (const Message& message : messages_) {
      if (lost_uids.contains(message.uid)) continue;
      lines.push_back(
          "Reading e-mail[T]: " + std::to_string(message.attachments.size()) +
          " attachments; \"" + message.subject + "\"");
      for (const auto& [name, content] : message.attachments) {
        if (!IsFiled(name)) {
          lines.push_back("Skipping filtered attachment: \"" + name + "\"");
          continue;
        }
        lines.push_back("Writing attachment: \"" + name + "\"");
        lines.push_back("New attachment: \"" + name + "\"");
      }
    }
    lines.push_back("Finished");
    return lines;
  }

  // The files such a walk leaves in the destination.
  std::map<std::string, std::string> Files(
      const std::set<int>& lost_uids = {}) const {
    std::map<std::string, std::string> files;
    for (const Message& message : messages_) {
      if (lost_uids.contains(message.uid)) continue;
      for (const auto& [name, content] : message.attachments) {
        if (IsFiled(name)) files[name] = content;
      }
    }
    return files;
  }

  // The UIDs of a mailbox.
  std::set<int> UidsIn(std::string_view mailbox) const {
    std::set<int> uids;
    for (const Message& message : messages_) {
      if (message.mailbox == mailbox) uids.insert(message.uid);
    }
    return uids;
  }

 private:
  static bool IsFiled(const std::string& name) {
    return name.ends_with(".storereceipt");
  }

  // Bytes that differ from one attachment to the next and cover every
  // byte value.
  static std::string Bytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u;
    for (char& byte : bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    return bytes;
  }

  static std::string Overview(const Message& message) {
    const std::string uid = std::to_string(message.uid);
    return "* " + uid + " FETCH (UID " + uid +
           " FLAGS (\\Seen) INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\" "
           "RFC822.SIZE 100 ENVELOPE (NIL \"" +
           message.subject + "\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n";
  }

  static std::string Body(const Message& message) {
    std::vector<MailAttachment> attachments;
    for (const auto& [name, content] : message.attachments) {
      attachments.emplace_back("filename=\"" + name + "\"", content);
    }
    const std::string raw = MultipartMessage(message.subject, attachments);
    const std::string uid = std::to_string(message.uid);
    return "* " + uid + " FETCH (UID " + uid + " BODY[] {" +
           std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n";
  }

  std::vector<Message> messages_;
  std::vector<AccountCommand> commands_;
};

// Each of `faults` at each of the first six commands of the walk (LOGIN,
// LIST, EXAMINE, UID SEARCH and both FETCHes of the first message), then a
// break inside each reply that carries a literal: the listing and the
// message body.
inline std::vector<FaultAt> FaultsAtEveryCommand(
    std::initializer_list<Fault> faults) {
  std::vector<FaultAt> cases;
  for (size_t command = 0; command < 6; ++command) {
    for (const Fault fault : faults) cases.push_back({command, fault});
  }
  const FaultAccount account;
  cases.push_back(
      {account.IndexOf("LIST \"\" \"*\""), Fault::kHangUpInLiteral});
  cases.push_back(
      {account.IndexOf("UID FETCH 1 BODY.PEEK[]"), Fault::kHangUpInLiteral});
  return cases;
}

// The commands the server receives when the command at `index` meets
// `fault` once and every later attempt is clean: the failed attempt (if
// the command reached the server), then a fresh connection with LOGIN and
// the mailbox examined last, then the command again and the rest of the
// walk. A hang-up after a complete reply fails the next command instead,
// which never reaches the server.
inline std::vector<std::string> CommandsAfterOneFault(
    const FaultAccount& account, size_t index, Fault fault) {
  const std::vector<std::string> clean = account.CommandTexts();
  const size_t failed = fault == Fault::kHangUpAfter ? index + 1 : index;
  if (failed >= clean.size()) return clean;
  std::vector<std::string> received(clean.begin(), clean.begin() + failed);
  if (fault != Fault::kHangUpAfter) received.push_back(clean[failed]);
  if (failed > 0) {
    // A failed LOGIN is retried as a new connection anyway.
    received.push_back(clean[0]);
    for (size_t i = failed; i-- > 0;) {
      if (clean[i].starts_with("EXAMINE ")) {
        received.push_back(clean[i]);
        break;
      }
    }
  }
  received.insert(received.end(), clean.begin() + failed, clean.end());
  return received;
}

// A run's output, taken apart.
struct RunOutcome {
  int exit_status = -1;
  // Progress messages as ProgressMessages gives them, the start lines
  // removed.
  std::vector<std::string> progress;
  // The bold red messages of failed fetch attempts on standard output.
  std::vector<std::string> failed_fetches;
  // Standard error's messages, date and time removed.
  std::vector<std::string> standard_error;
  // Standard error as it was written.
  std::string standard_error_text;
};

// The error summary as ProgressMessages shows it.
inline std::string Summary(const std::vector<std::string>& entries) {
  std::string summary =
      "Encountered " + std::to_string(entries.size()) + " errors:";
  for (const std::string& entry : entries) summary += "\n" + entry;
  // The logger ends the entry with its newline; an error text that ends
  // in CR LF keeps its CR.
  if (summary.ends_with('\n')) summary.pop_back();
  return summary;
}

// A run that got over its faults: status 0, nothing on standard error,
// every message read, and the destination holding exactly the receipts,
// each whole: no temporary file, nothing cut short.
inline void ExpectCompleteRun(const FaultAccount& account,
                              const RunOutcome& outcome,
                              const std::string& destination) {
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_THAT(outcome.standard_error, ::testing::IsEmpty());
  EXPECT_THAT(outcome.progress,
              ::testing::ElementsAreArray(account.Progress()));
  EXPECT_EQ(FilesIn(destination), account.Files());
}

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_TESSALINE_FAULT_MATRIX_H_
