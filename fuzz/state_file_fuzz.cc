// ParseState on arbitrary bytes, and on the same bytes given a checksum
// line of their own so that the grammar behind the checksum is reached.
#include <string>

#include "fuzz_target.h"
#include "tessaline/state_format.h"

namespace tessaline::fuzz {

namespace {

// Only what the program writes is read, so whatever reads back must be
// written again byte for byte, and nothing is kept from a file refused.
core::Error CheckRead(std::string_view bytes) {
  const StateFileRead read = ParseState(bytes);
  switch (read.status) {
    case StateFileStatus::kOk:
      if (SerializeState(read.state) != bytes) {
        return core::Error("a state read back is not written the same");
      }
      if (ReadStateFor(bytes, read.state.account).status !=
          StateFileStatus::kOk) {
        return core::Error("a state is not of its own account");
      }
      return core::Ok();
    case StateFileStatus::kCorrupt:
    case StateFileStatus::kNewerVersion:
      if (read.reason.ok() || !read.state.mailboxes.empty()) {
        return core::Error("a refused state keeps mailboxes or no reason");
      }
      return core::Ok();
    case StateFileStatus::kOtherAccount:
      return core::Error("ParseState knows no account to compare");
  }
  return core::Ok();
}

}  // namespace

core::Error FuzzStateFile(std::string_view input) {
  if (core::Error error = CheckRead(input)) return error;
  std::string checked(input);
  checked += StateChecksumLine(input);
  return CheckRead(checked);
}

}  // namespace tessaline::fuzz
