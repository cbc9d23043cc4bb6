// What one retrieved message gives the filing run.
#ifndef TESSALINE_IMAP_MESSAGE_RECORD_H_
#define TESSALINE_IMAP_MESSAGE_RECORD_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// Address in lower case -> display name (empty when the address has none).
using AddressMap = std::map<std::string, std::string>;

struct AttachmentRecord {
  std::string AttachmentName;  // as decoded; may be empty, may hold "/"
  std::string TypeAndSubtype;  // lower case, without parameters
  std::string ContentBytes;    // after transfer decoding
  // Why the content could not be decoded (corrupt base64, say); empty when
  // ContentBytes is the attachment. Such an attachment is never written.
  std::string ContentError;
};

struct MessageRecord {
  std::vector<std::string> FlagNames;
  Instant ReceivedTime;
  Instant SentTime;
  uint64_t ByteSize = 0;
  std::string SubjectLine;
  int32_t MessageUid = 0;
  std::string MessageIdHeader;
  AddressMap FromAddresses;
  AddressMap ToAddresses;
  AddressMap ReplyToAddresses;
  AddressMap CcAddresses;
  AddressMap BccAddresses;
  std::string PlainText;
  std::string HtmlText;
  std::vector<AttachmentRecord> AttachmentList;
};

// FetchMessages' result: UID -> record. Callers must not rely on an order.
using MessageMap = std::map<int32_t, MessageRecord>;

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_MESSAGE_RECORD_H_
