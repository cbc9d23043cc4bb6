// The mailbox name of an untagged LIST line, for any bytes a server sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "imap/list_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> name =
      tessaline::imap::MailboxNameFromListLine(line);
  // A name is cut from the line: never longer than it.
  if (name && name->size() > size) std::abort();
  return 0;
}
