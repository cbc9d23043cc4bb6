// Retrieving messages by UID: their overview, then their raw text.
#ifndef TESSALINE_IMAP_FETCH_MESSAGES_H_
#define TESSALINE_IMAP_FETCH_MESSAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "application/core/result.h"
#include "imap/connection_state.h"
#include "imap/message_record.h"

namespace tessaline::imap {

// "7,9": decimal UIDs joined by commas, 0 left out; "1:*" for no UIDs.
std::string UidListText(const std::vector<int32_t>& uids);

// Sends "UID FETCH <uids> ALL" (with the retries of the conversation) and
// builds one record per UID the reply answers, with its internal date. A
// UID the server no longer has yields no record; lines the server sends
// unasked (EXISTS, another client's flag change) are passed over.
core::Result<MessageMap> FetchOverviews(ImapConnection& connection,
                                        const std::vector<int32_t>& uids);

// The overviews, then "UID FETCH <uids> BODY.PEEK[]" for the UIDs found,
// each record taking its raw message as the server sent it.
core::Result<MessageMap> FetchMessages(ImapConnection& connection,
                                       const std::vector<int32_t>& uids);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_FETCH_MESSAGES_H_
