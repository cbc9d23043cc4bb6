// FETCH replies as a hostile server might send them: split into items,
// then read as overview and body lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imap/envelope_words.h"
#include "imap/fetch_reply.h"
#include "imap/overview.h"

using tessaline::Result;
using namespace tessaline::imap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input, so a read past its end is caught.
  const std::string reply(reinterpret_cast<const char*>(data), size);
  Result<FetchReply> parsed = ParseFetchReply(reply);
  if (!parsed.ok()) return 0;
  const ReplyContext where{1, "INBOX"};
  for (const TokenList& line : parsed->lines) {
    (void)ReadOverviewItems(where, line, DecodeEnvelopeWords);
    Result<BodyItems> body = ReadBodyItems(where, line);
    // The raw message is a view of the reply's own bytes.
    if (body.ok() && body->raw.size() > size) std::abort();
  }
  return 0;
}
