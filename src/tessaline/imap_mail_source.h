// The walk's view of a live server conversation: each MailSource call is
// the Session operation of the same name.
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
  explicit ImapMailSource(imap::Session& session) : session_(session) {}

  core::Result<std::vector<imap::ListedMailbox>> ListMailboxes() override {
    return session_.ListMailboxes();
  }
  core::Result<imap::MailboxStatus> ExamineMailbox(
      const std::string& mailbox) override {
    return session_.ExamineMailbox(mailbox);
  }
  core::Result<std::vector<int32_t>> SearchUids(
      std::string_view criterion) override {
    return session_.SearchUids(criterion);
  }
  core::Result<imap::MessageMap> FetchMessages(
      const std::vector<int32_t>& uids) override {
    return session_.FetchMessages(uids);
  }
  void FetchMessagesInOrder(const std::vector<int32_t>& uids, int window,
                            const imap::MessageSink& sink) override {
    session_.FetchMessagesInOrder(uids, window, sink);
  }
  // The run has succeeded by now; a failed close does not change that.
  void CloseConnection() override { (void)session_.Close(); }
  imap::AccountLoss AccountLost() const override {
    return session_.AccountLost();
  }

 private:
  imap::Session& session_;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_IMAP_MAIL_SOURCE_H_
