// Retrieving the messages of many UIDs in order, each handed over as its
// fetch ends, with several commands in flight when asked.
#ifndef TESSALINE_IMAP_FETCH_IN_ORDER_H_
#define TESSALINE_IMAP_FETCH_IN_ORDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "imap/connection_state.h"
#include "imap/message_record.h"

namespace tessaline::imap {

// "UID FETCH <uid> (UID INTERNALDATE BODY.PEEK[])": everything of a message
// that is read, in one command.
std::string PipelinedFetchCommand(int32_t uid);

// Whether a reply line tells the client to slow down: a BYE, a response
// code [THROTTLED] or [UNAVAILABLE], or Exchange's "Request is throttled".
bool AsksToSlowDown(std::string_view line);

// Calls `sink` once for each UID, in the order given, until it returns
// false: with the UID's record, nullopt when the server no longer has the
// UID, or the error its fetch ended with (kinds as FetchMessages').
// With `window` 1 (or less) each UID is FetchMessages({uid}), command for
// command. With more, one PipelinedFetchCommand per UID, up to `window`
// of them sent before their replies are read; each reply is handed over
// as it completes, so one message is held at a time. A UID whose reply is
// not clean (a refusal, no message, a shape error) is fetched again the
// one-command way, which gives it the same outcome, lines and retries as
// with a window of 1. A BYE, a drop or a timeout loses the commands in
// flight: the failed attempt is reported as a FETCH attempt's, the
// connection is reopened (after the wait of a first retry) and the
// unfinished UIDs are sent again; nothing is handed over twice. After a
// reply that asks to slow down (AsksToSlowDown), `throttled` is set and
// the rest goes one command at a time.
void FetchMessagesInOrder(ImapConnection& connection,
                          const std::vector<int32_t>& uids, int window,
                          bool& throttled, const MessageSink& sink);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_FETCH_IN_ORDER_H_
