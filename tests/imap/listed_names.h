// The names of a listing, for tests that check names and order only.
#ifndef TESSALINE_TESTS_IMAP_LISTED_NAMES_H_
#define TESSALINE_TESTS_IMAP_LISTED_NAMES_H_

#include <string>
#include <vector>

#include "imap/listed_mailbox.h"

namespace tessaline::imap {

inline std::vector<std::string> NamesOf(
    const std::vector<ListedMailbox>& mailboxes) {
  std::vector<std::string> names;
  for (const ListedMailbox& mailbox : mailboxes) names.push_back(mailbox.name);
  return names;
}

}  // namespace tessaline::imap

#endif  // TESSALINE_TESTS_IMAP_LISTED_NAMES_H_
