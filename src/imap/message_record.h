// What the server hands over of one retrieved message.
#ifndef TESSALINE_IMAP_MESSAGE_RECORD_H_
#define TESSALINE_IMAP_MESSAGE_RECORD_H_

#include <cstdint>
#include <map>
#include <string>

namespace tessaline::imap {

// A point in time: seconds since 1970-01-01 00:00:00 UTC plus nanoseconds.
// The zero instant, 0001-01-01 00:00:00 UTC, stands for a time that was
// not given, and is what a default-constructed Instant holds.
struct Instant {
  static constexpr int64_t kZeroSeconds = -62135596800;
  int64_t unix_seconds = kZeroSeconds;
  int32_t nanoseconds = 0;

  bool IsZero() const {
    return unix_seconds == kZeroSeconds && nanoseconds == 0;
  }
  friend bool operator==(const Instant&, const Instant&) = default;
};

// "2024-01-05T07:01:02Z": the instant in UTC, no fraction of a second.
std::string FormatInstant(const Instant& instant);

// What the server hands over of one message. Decoding the raw bytes is
// the caller's business: this library knows nothing of MIME.
struct MessageRecord {
  int32_t MessageUid = 0;
  // INTERNALDATE; the zero instant when the server sent none, or one that
  // cannot be read.
  Instant ReceivedTime;
  // The whole message as the server sent it; empty when the server
  // answered the body fetch without it.
  std::string RawMessage;
};

// FetchMessages' result: UID -> record. Callers must not rely on an order.
using MessageMap = std::map<int32_t, MessageRecord>;

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_MESSAGE_RECORD_H_
