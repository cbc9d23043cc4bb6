// Reading the items of FETCH replies into message records.
#ifndef TESSALINE_IMAP_OVERVIEW_H_
#define TESSALINE_IMAP_OVERVIEW_H_

#include <functional>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "imap/fetch_reply.h"
#include "imap/message_record.h"

namespace tessaline::imap {

// Decodes the RFC 2047 words of an envelope text; a charset that cannot be
// converted is an error here, not a reason to keep the words.
using EnvelopeWordDecoder =
    std::function<core::Result<std::string>(std::string_view)>;

// Sets the record's fields from the items of one line of a "UID FETCH ...
// ALL" reply: UID, FLAGS, RFC822.SIZE, INTERNALDATE and ENVELOPE. Other keys
// are passed over one token at a time. Fields whose item the line lacks
// keep their values, as a server may spread one message's items over
// several lines (a flag change arrives as a line of FLAGS alone).
core::Error ReadOverviewItems(const ReplyContext& where, const TokenList& line,
                              const EnvelopeWordDecoder& decode,
                              MessageRecord& record);

// The UID and raw message of one line of a "UID FETCH ... BODY.PEEK[]"
// reply. `uid` stays 0 and `raw` empty when the line lacks them. A FLAGS
// item is read and passed over.
struct BodyItems {
  int32_t uid = 0;
  bool has_body = false;
  std::string_view raw;
};
core::Result<BodyItems> ReadBodyItems(const ReplyContext& where,
                                      const TokenList& line);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_OVERVIEW_H_
