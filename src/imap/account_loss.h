// Why the account was lost for the rest of a run. Whether a failure lost
// it is the error's kind (core::ErrorKind::kAccountLost); this says only
// what happened, for the words of the walk's last entry.
#ifndef TESSALINE_IMAP_ACCOUNT_LOSS_H_
#define TESSALINE_IMAP_ACCOUNT_LOSS_H_

namespace tessaline::imap {

enum class AccountLoss {
  kNone,          // the account is still served
  kUnreachable,   // a reopening failed all its attempts
  kOverQuota,     // a command was refused with [OVERQUOTA]
  kLoginRefused,  // a reopening's sign-in was refused for good
};

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_ACCOUNT_LOSS_H_
