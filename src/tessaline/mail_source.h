// The server operations the filing walk drives, behind an interface so the
// walk can be exercised without a server.
#ifndef TESSALINE_TESSALINE_MAIL_SOURCE_H_
#define TESSALINE_TESSALINE_MAIL_SOURCE_H_

#include <cstdint>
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
