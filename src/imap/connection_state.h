// The data of one signed-in IMAP connection: its stream, what a
// reopening needs, and what the run has learnt of it. The operations on
// it are in connection.h; the commands go through ExecuteCommand.
#ifndef TESSALINE_IMAP_CONNECTION_STATE_H_
#define TESSALINE_IMAP_CONNECTION_STATE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "application/core/result.h"
#include "imap/account_loss.h"
#include "imap/byte_stream.h"
#include "imap/connection_options.h"
#include "imap/mailbox_status.h"

namespace tessaline::imap {

struct ImapConnection {
  std::unique_ptr<ByteStream> Stream;
  // The mailbox last examined successfully, as it was passed in; examined
  // again after every reopening.
  std::string ExaminedMailbox;
  // What its EXAMINE said; a reopening that finds another UIDVALIDITY has
  // lost the mailbox the UIDs were read in.
  MailboxStatus ExaminedStatus;
  // Set when a reopening found the examined mailbox changed: every
  // command fails with it (kind kMailboxChanged) until the next EXAMINE.
  core::Error MailboxChange;
  std::string LoginName;
  std::string LoginPassword;
  std::string ServerHost;  // also the name the certificate must carry
  int ServerPort = 0;
  // The tokenizer state of NextToken.
  size_t TokenPosition = 0;
  std::string TokenText;
  bool IsOpen = false;
  int ConnectionNumber = 0;
  // Set once the account is lost; from then on every command fails at
  // once with an error of kind kAccountLost.
  AccountLoss LostAccount = AccountLoss::kNone;
  // Kept across reopenings.
  ConnectionOptions Options;
};

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_CONNECTION_STATE_H_
