// FETCH replies as a hostile server might send them, news between the
// lines included: split into items, then read as overview and body
// replies.
#include "fuzz_target.h"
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
    (void)ReadOverviewItems(where, line, record);
    core::Result<BodyItems> body = ReadBodyItems(where, line);
    if (body.ok() && body->raw.size() > input.size()) {
      return core::Error("a message body is longer than the reply");
    }
  }
  for (const std::set<int32_t>& asked :
       {std::set<int32_t>{}, std::set<int32_t>{1}}) {
    (void)ReadOverviewReply(where, *parsed, asked);
    core::Result<MessageBodies> bodies = ReadBodyReply(where, *parsed, asked);
    if (!bodies.ok()) continue;
    for (const auto& [uid, raw] : *bodies) {
      if (raw && !raw->empty() &&
          (raw->data() < input.data() ||
           raw->data() + raw->size() > input.data() + input.size())) {
        return core::Error("a message body is not a view of the reply");
      }
    }
  }
  return core::Ok();
}

}  // namespace tessaline::fuzz
