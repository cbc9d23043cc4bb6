// The status of a token refusal, for any challenge a server sends: the
// bytes as the challenge itself, and as the JSON inside a well-formed one.
#include <optional>
#include <string>

#include "fuzz_target.h"
#include "imap/sasl.h"

namespace tessaline::fuzz {

core::Error FuzzSaslRefusal(std::string_view input) {
  const std::optional<std::string> status = imap::RefusalStatus(input);
  if (status && status->size() > input.size()) {
    return core::Error("the status is longer than its challenge");
  }
  const std::string encoded = imap::EncodeBase64(input);
  if (imap::DecodeBase64(encoded) != std::string(input)) {
    return core::Error("base64 does not give the bytes back");
  }
  const std::optional<std::string> inner = imap::RefusalStatus(encoded);
  // An escape turns six bytes into at most four of UTF-8.
  if (inner && inner->size() > input.size()) {
    return core::Error("the status is longer than its JSON");
  }
  return core::Ok();
}

}  // namespace tessaline::fuzz
