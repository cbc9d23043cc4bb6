/*
 * Lowers each attribute to ASCII small letters and stops at the first that rules out opening the
 * mailbox; an empty list rules out nothing.
 */
#include "imap/listed_mailbox.h"

#include "application/core/text_case.h"

namespace tessaline::imap {

bool IsUnselectable(const ListedMailbox& mailbox) {
  for (const std::string& attribute : mailbox.attributes) {
    const std::string lower = core::ToLowerAscii(attribute);
    if (lower == "\\noselect" || lower == "\\nonexistent") return true;
  }
  return false;
}

}  // namespace tessaline::imap
