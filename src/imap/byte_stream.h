// The byte streams a command exchange reads from and writes to. Replies
// are read through ByteSource so the reader works on a TLS connection and
// on bytes held in memory alike.
#ifndef TESSALINE_IMAP_BYTE_STREAM_H_
#define TESSALINE_IMAP_BYTE_STREAM_H_

#include <cstddef>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::imap {

// The error text of a stream that ended.
inline constexpr std::string_view kEndOfStream = "EOF";

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at least one and at most `capacity` bytes into `buffer`. Fails
  // with kEndOfStream when the stream has ended, or with the transport's
  // error.
  virtual core::Result<size_t> Read(char* buffer, size_t capacity) = 0;
};

class ByteStream : public ByteSource {
 public:
  // Writes all of `bytes` or fails.
  virtual core::Error Write(std::string_view bytes) = 0;
  // Ends the stream in an orderly way. Afterwards reads and writes fail;
  // closing again does nothing.
  virtual core::Error Close() = 0;
};

// A source over bytes in memory, handed out in pieces of at most
// `piece_size` bytes (so tests and fuzzing can exercise every split).
class MemoryByteSource : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes, size_t piece_size = 4096)
      : bytes_(bytes), piece_size_(piece_size == 0 ? 1 : piece_size) {}

  core::Result<size_t> Read(char* buffer, size_t capacity) override;

 private:
  std::string_view bytes_;
  size_t piece_size_;
};

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_BYTE_STREAM_H_
