// Sources of bytes read in chunks, so a reader can stop early without
// holding a whole file in memory.
#ifndef TESSALINE_APPLICATION_CORE_BYTE_READER_H_
#define TESSALINE_APPLICATION_CORE_BYTE_READER_H_

#include <cstddef>
#include <string_view>

namespace tessaline::core {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `size` bytes into `buffer`. Returns the count, 0 at the
  // end, or -1 when reading failed.
  virtual long Read(char* buffer, size_t size) = 0;
};

// Reads from an open file descriptor (not closed here).
class FdReader : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  long Read(char* buffer, size_t size) override;

 private:
  int fd_;
};

// Reads from text that outlives the reader.
class StringReader : public ByteReader {
 public:
  explicit StringReader(std::string_view text) : rest_(text) {}
  long Read(char* buffer, size_t size) override;

 private:
  std::string_view rest_;
};

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_BYTE_READER_H_
