// What EXAMINE says about a mailbox that a later run can compare with.
#ifndef TESSALINE_IMAP_MAILBOX_STATUS_H_
#define TESSALINE_IMAP_MAILBOX_STATUS_H_

#include <cstdint>

namespace tessaline::imap {

// From the untagged OK [UIDVALIDITY n] and [UIDNEXT n] lines of the
// EXAMINE reply; 0 for a value the server did not send (or sent in a form
// that does not read as a 32-bit number).
struct MailboxStatus {
  // The same UID names the same message only while this stays the same.
  uint32_t uid_validity = 0;
  // Every message added from now on gets this UID or a higher one.
  uint32_t uid_next = 0;

  friend bool operator==(const MailboxStatus&, const MailboxStatus&) = default;
};

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_MAILBOX_STATUS_H_
