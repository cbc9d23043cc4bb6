// FETCH replies as a hostile server might send them, news between the
// lines included: split into items, then read as overview and body lines.
#include "fuzz_target.h"
#include "imap/envelope_words.h"
#include "imap/fetch_reply.h"
#include "imap/overview.h"

namespace tessaline::fuzz {

core::Error FuzzFetchReply(std::string_view input) {
  using namespace imap;
  core::Result<FetchReply> parsed = ParseFetchReply(input);
  if (!parsed.ok()) return core::Ok();
  const ReplyContext where{1, "INBOX"};
  for (const TokenList& line : parsed->lines) {
    // Lines are read whether or not they answer, as the items of an
    // answering line are read.
    (void)AnswersUids(line, {1});
    MessageRecord record;
    (void)ReadOverviewItems(where, line, DecodeEnvelopeWords, record);
    core::Result<BodyItems> body = ReadBodyItems(where, line);
    if (body.ok() && body->raw.size() > input.size()) {
      return core::Error("a message body is longer than the reply");
    }
  }
  return core::Ok();
}

}  // namespace tessaline::fuzz
