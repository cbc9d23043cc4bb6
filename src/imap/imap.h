// The public interface of the server conversation, the one header other
// libraries include: open a verified TLS connection and log in, list
// mailboxes, examine one, search its UIDs, fetch messages, close, all
// through a Session. Each operation retries failed attempts on a reopened
// connection. Every other header of this directory is internal to it.
#ifndef TESSALINE_IMAP_IMAP_H_
#define TESSALINE_IMAP_IMAP_H_

#include "imap/account_loss.h"        // IWYU pragma: export
#include "imap/byte_stream.h"         // IWYU pragma: export
#include "imap/connection_event.h"    // IWYU pragma: export
#include "imap/connection_options.h"  // IWYU pragma: export
#include "imap/listed_mailbox.h"      // IWYU pragma: export
#include "imap/mailbox_status.h"      // IWYU pragma: export
#include "imap/message_record.h"      // IWYU pragma: export
#include "imap/retry_environment.h"   // IWYU pragma: export
#include "imap/session.h"             // IWYU pragma: export
#include "imap/stream_opener.h"       // IWYU pragma: export

#endif  // TESSALINE_IMAP_IMAP_H_
