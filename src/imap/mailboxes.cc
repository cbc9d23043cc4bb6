#include "imap/mailboxes.h"

#include <utility>

#include "application/core/format.h"
#include "application/core/parse_number.h"
#include "imap/commands.h"
#include "imap/connection.h"
#include "imap/examine_reply.h"
#include "imap/execute_command.h"
#include "imap/list_line.h"
#include "imap/quoted_string.h"
#include "imap/tokenizer.h"

namespace tessaline::imap {
namespace {

// "* SEARCH ..." as the tokenizer sees it.
bool IsSearchLine(std::string_view line) {
  size_t position = 0;
  return NextTokenIn(line, position, kTokenDelimiters) == "*" &&
         NextTokenIn(line, position, kTokenDelimiters) == "SEARCH";
}

}  // namespace

core::Result<std::vector<ListedMailbox>> ListMailboxes(
    ImapConnection& connection) {
  std::vector<ListedMailbox> mailboxes;
  core::Result<std::string> listed = ExecuteCommand(
      connection, kListCommand, false, connection.Options.command_retries,
      [&mailboxes](std::string_view line) {
        if (std::optional<ListedMailbox> mailbox = ReadListResponse(line)) {
          mailboxes.push_back(std::move(*mailbox));
        }
        return core::Ok();
      },
      // A failed attempt's names are not the listing.
      [&mailboxes] { mailboxes.clear(); });
  if (!listed.ok()) return listed.error();
  return mailboxes;
}

core::Result<MailboxStatus> ExamineMailbox(ImapConnection& connection,
                                           std::string_view mailbox) {
  // A name the server sent as a literal can hold bytes that would end the
  // command line and let the rest act as a command of the server's choice.
  if (!CanSendQuoted(mailbox)) {
    return core::Errorf(
        "imap examine %q: the mailbox name holds CR, LF or NUL and cannot be "
        "sent",
        mailbox);
  }
  // Examining another mailbox (or the same one afresh) starts over.
  connection.MailboxChange = core::Ok();
  MailboxStatus status;
  core::Result<std::string> examined = ExecuteCommand(
      connection, ExamineCommand(mailbox), false,
      connection.Options.command_retries, ExamineLineHandler(status),
      [&status] { status = MailboxStatus(); });
  if (!examined.ok()) return examined.error();
  connection.ExaminedMailbox = mailbox;
  connection.ExaminedStatus = status;
  return status;
}

core::Result<std::vector<int32_t>> SearchUids(ImapConnection& connection,
                                              std::string_view criterion) {
  // Only the SEARCH line carries UIDs; notices such as EXISTS or EXPUNGE
  // may come before or after it and are passed over.
  std::vector<std::string> search_lines;
  core::Result<std::string> searched = ExecuteCommand(
      connection, SearchCommand(criterion), false,
      connection.Options.command_retries,
      [&search_lines](std::string_view line) {
        if (IsSearchLine(line)) search_lines.emplace_back(line);
        return core::Ok();
      },
      [&search_lines] { search_lines.clear(); });
  if (!searched.ok()) return searched.error();

  std::vector<int32_t> uids;
  for (std::string& line : search_lines) {
    connection.TokenText = std::move(line);
    connection.TokenPosition = 0;
    NextToken(connection, kTokenDelimiters);  // "*"
    NextToken(connection, kTokenDelimiters);  // "SEARCH"
    for (std::string_view token = NextToken(connection, kTokenDelimiters);
         !token.empty(); token = NextToken(connection, kTokenDelimiters)) {
      core::Result<int32_t> uid = core::ParseInt32(token);
      if (!uid.ok()) return uid.error();
      uids.push_back(*uid);
    }
  }
  return uids;
}

}  // namespace tessaline::imap
