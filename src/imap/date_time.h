// The date-time of INTERNALDATE items, read into a UTC instant.
#ifndef TESSALINE_IMAP_DATE_TIME_H_
#define TESSALINE_IMAP_DATE_TIME_H_

#include <string_view>

#include "application/core/result.h"
#include "imap/message_record.h"

namespace tessaline::imap {

// INTERNALDATE: "[ ]D-Mon-YYYY H:MM:SS +ZZZZ" (day and hour of one or two
// digits, month names in any case), nothing before or after.
core::Result<Instant> ParseInternalDate(std::string_view text);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_DATE_TIME_H_
