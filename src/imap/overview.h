// Reading the items of FETCH replies into message records.
#ifndef TESSALINE_IMAP_OVERVIEW_H_
#define TESSALINE_IMAP_OVERVIEW_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "application/core/result.h"
#include "imap/fetch_reply.h"
#include "imap/message_record.h"

namespace tessaline::imap {

// Sets the record's UID and received time from the items of one line of a
// "UID FETCH ... ALL" reply. Only the UID must read right: an INTERNALDATE
// that cannot be read is the zero instant, and every other item is passed
// over whole. A field whose item the line lacks keeps its value, as a
// server may spread one message's items over several lines.
core::Error ReadOverviewItems(const ReplyContext& where, const TokenList& line,
                              MessageRecord& record);

// One record per UID of `asked` (every UID when empty) that the reply's
// lines answer; lines of other messages are passed over.
core::Result<MessageMap> ReadOverviewReply(const ReplyContext& where,
                                           const FetchReply& reply,
                                           const std::set<int32_t>& asked);

// The UID and raw message of one line of a "UID FETCH ... BODY.PEEK[]"
// reply. `uid` stays 0 and `raw` empty when the line lacks them. Every
// other item is passed over whole.
struct BodyItems {
  int32_t uid = 0;
  bool has_body = false;
  std::string_view raw;
};
core::Result<BodyItems> ReadBodyItems(const ReplyContext& where,
                                      const TokenList& line);

// The raw message of each UID of `asked` that the body reply answers, a
// view of the reply; none for a UID answered without the message.
using MessageBodies = std::map<int32_t, std::optional<std::string_view>>;
core::Result<MessageBodies> ReadBodyReply(const ReplyContext& where,
                                          const FetchReply& reply,
                                          const std::set<int32_t>& asked);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_OVERVIEW_H_
