// The walk's view of a live server conversation: each MailSource call is
// the imap operation of the same name on one connection.
#ifndef TESSALINE_TESSALINE_IMAP_MAIL_SOURCE_H_
#define TESSALINE_TESSALINE_IMAP_MAIL_SOURCE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap.h"
#include "tessaline/mail_source.h"

namespace tessaline {

class ImapMailSource : public MailSource {
 public:
  explicit ImapMailSource(imap::ImapConnection& connection)
      : connection_(connection) {}

  core::Result<std::vector<imap::ListedMailbox>> ListMailboxes() override {
    return imap::ListMailboxes(connection_);
  }
  core::Error ExamineMailbox(const std::string& mailbox) override {
    return imap::ExamineMailbox(connection_, mailbox);
  }
  core::Result<std::vector<int32_t>> SearchUids(
      std::string_view criterion) override {
    return imap::SearchUids(connection_, criterion);
  }
  core::Result<imap::MessageMap> FetchMessages(
      const std::vector<int32_t>& uids) override {
    return imap::FetchMessages(connection_, uids);
  }
  // The run has succeeded by now; a failed close does not change that.
  void CloseConnection() override { (void)imap::CloseConnection(connection_); }
  imap::FailureKind LastFailure() const override {
    return connection_.LastFailure;
  }

 private:
  imap::ImapConnection& connection_;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_IMAP_MAIL_SOURCE_H_
