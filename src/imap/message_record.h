// What the server hands over of one retrieved message.
#ifndef TESSALINE_IMAP_MESSAGE_RECORD_H_
#define TESSALINE_IMAP_MESSAGE_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "application/core/result.h"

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

// A message's bytes, left where they arrived: in the buffer of the FETCH
// response that carried them, which every copy shares, so a large message
// is never copied.
class MessageBytes {
 public:
  MessageBytes() = default;
  // The whole of `bytes`.
  explicit MessageBytes(std::string bytes)
      : buffer_(std::make_shared<const std::string>(std::move(bytes))),
        view_(*buffer_) {}
  // The `length` bytes of `*buffer` from `offset` on.
  MessageBytes(std::shared_ptr<const std::string> buffer, size_t offset,
               size_t length)
      : buffer_(std::move(buffer)),
        view_(std::string_view(*buffer_).substr(offset, length)) {}

  std::string_view view() const { return view_; }
  // The bytes this copy keeps alive: the whole buffer it shares.
  size_t held_bytes() const { return buffer_ ? buffer_->size() : 0; }
  // Lets go of this copy's share of the buffer.
  void Release() { *this = MessageBytes(); }

 private:
  std::shared_ptr<const std::string> buffer_;
  std::string_view view_;
};

// What the server hands over of one message. Decoding the raw bytes is
// the caller's business: this library knows nothing of MIME.
struct MessageRecord {
  int32_t MessageUid = 0;
  // INTERNALDATE; the zero instant when the server sent none, or one that
  // cannot be read.
  Instant ReceivedTime;
  // The whole message as the server sent it; empty when the server
  // answered the body fetch without it.
  MessageBytes RawMessage;
};

// FetchMessages' result: UID -> record. Callers must not rely on an order.
using MessageMap = std::map<int32_t, MessageRecord>;

// Receives the outcome of one UID's fetch: its record, nullopt when the
// server no longer has the UID, or the error the fetch ended with.
// Returns false to stop: nothing more is handed over.
using MessageSink = std::function<bool(
    int32_t uid, core::Result<std::optional<MessageRecord>> message)>;

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_MESSAGE_RECORD_H_
