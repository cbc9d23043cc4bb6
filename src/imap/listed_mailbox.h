// A mailbox as the LIST reply names it.
#ifndef TESSALINE_IMAP_LISTED_MAILBOX_H_
#define TESSALINE_IMAP_LISTED_MAILBOX_H_

#include <string>
#include <vector>

namespace tessaline::imap {

struct ListedMailbox {
  std::string name;  // the server's wire form (modified UTF-7 kept)
  // As listed, in the server's spelling: "\Noselect", "\HasChildren".
  std::vector<std::string> attributes;
};

// The server says the mailbox cannot be opened: \Noselect (a parent that
// exists only as a level of the hierarchy) or \NonExistent, in any letter
// case. Examining it would fail on every attempt.
bool IsUnselectable(const ListedMailbox& mailbox);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_LISTED_MAILBOX_H_
