// The mailbox name of an untagged LIST line, for any bytes a server sends.
#include <optional>
#include <string>

#include "fuzz_target.h"
#include "imap/list_line.h"

namespace tessaline::fuzz {

Error FuzzListLine(std::string_view input) {
  const std::optional<std::string> name = imap::MailboxNameFromListLine(input);
  if (name && name->size() > input.size()) {
    return Error("the mailbox name is longer than its LIST line");
  }
  return Ok();
}

}  // namespace tessaline::fuzz
