// The mailbox of an untagged LIST line, for any bytes a server sends.
#include <optional>
#include <string>

#include "fuzz_target.h"
#include "imap/list_line.h"

namespace tessaline::fuzz {

core::Error FuzzListLine(std::string_view input) {
  const std::optional<std::string> name = imap::MailboxNameFromListLine(input);
  if (name && name->size() > input.size()) {
    return core::Error("the mailbox name is longer than its LIST line");
  }
  const std::optional<imap::ListedMailbox> listed =
      imap::ReadListResponse(input);
  // A line this reader turns down ends the check, even if MailboxNameFromListLine found a name in
  // it.
  if (!listed) return core::Ok();
  // `name` is still optional here: if it is empty while the listing carries a name, the two
  // compare unequal and the input fails.
  if (listed->name != name) {
    return core::Error("a LIST response names another mailbox than its line");
  }
  size_t attribute_bytes = 0;
  for (const std::string& attribute : listed->attributes) {
    if (attribute.empty()) return core::Error("an empty attribute");
    // Sizes are summed, so bytes handed out twice show up: two 5-byte attributes from an 8-byte
    // line give 10 and fail.
    attribute_bytes += attribute.size();
  }
  if (attribute_bytes > input.size()) {
    return core::Error("the attributes are longer than their LIST line");
  }
  return core::Ok();
}

}  // namespace tessaline::fuzz
