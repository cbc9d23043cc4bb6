// The server operations the filing walk drives, behind an interface so the
// walk can be exercised without a server.
#ifndef TESSALINE_TESSALINE_MAIL_SOURCE_H_
#define TESSALINE_TESSALINE_MAIL_SOURCE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "imap/imap.h"

namespace tessaline {

class MailSource {
 public:
  virtual ~MailSource() = default;
  virtual core::Result<std::vector<imap::ListedMailbox>> ListMailboxes() = 0;
  // The mailbox's UIDVALIDITY and UIDNEXT (0 for what the server did not
  // send).
  virtual core::Result<imap::MailboxStatus> ExamineMailbox(
      const std::string& mailbox) = 0;
  virtual core::Result<std::vector<int32_t>> SearchUids(
      std::string_view criterion) = 0;
  // Per UID, its received time and raw message; the walk decodes them.
  virtual core::Result<imap::MessageMap> FetchMessages(
      const std::vector<int32_t>& uids) = 0;
  // Each UID's record (nullopt: the server no longer has it) or error,
  // handed to `sink` in order until it returns false, with up to `window`
  // commands in flight (Session::FetchMessagesInOrder). Without a server
  // behind it: FetchMessages({uid}) for each.
  virtual void FetchMessagesInOrder(const std::vector<int32_t>& uids,
                                    int window, const imap::MessageSink& sink) {
    (void)window;  // one at a time is all a source without a wire has
    for (const int32_t uid : uids) {
      core::Result<imap::MessageMap> fetched = FetchMessages({uid});
      core::Result<std::optional<imap::MessageRecord>> outcome =
          fetched.ok() ? core::Result<std::optional<imap::MessageRecord>>(
                             std::optional<imap::MessageRecord>())
                       : core::Result<std::optional<imap::MessageRecord>>(
                             fetched.error());
      if (fetched.ok()) {
        if (auto found = fetched->find(uid); found != fetched->end()) {
          outcome =
              std::optional<imap::MessageRecord>(std::move(found->second));
        }
      }
      if (!sink(uid, std::move(outcome))) return;
    }
  }
  virtual void CloseConnection() = 0;
  // What a failure means is its error's kind (kNonexistent, kAccountLost).
  // After one of kind kAccountLost, why the account was lost, for the
  // walk's last entry.
  virtual imap::AccountLoss AccountLost() const {
    return imap::AccountLoss::kNone;
  }
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_MAIL_SOURCE_H_
