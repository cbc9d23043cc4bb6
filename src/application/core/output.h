// Where the application shell writes: usage listings, versions, legal
// notices and parse errors.
#ifndef TESSALINE_APPLICATION_CORE_OUTPUT_H_
#define TESSALINE_APPLICATION_CORE_OUTPUT_H_

#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::core {

class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `bytes` or fails.
  virtual Error Write(std::string_view bytes) = 0;
};

// Writes straight to a file descriptor with write(2), so nothing is held
// back in a buffer when the process ends with _exit.
class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  Error Write(std::string_view bytes) override;

 private:
  int fd_;
};

// Collects everything written; for tests and for callers that discard.
class StringOutput : public Output {
 public:
  Error Write(std::string_view bytes) override;
  const std::string& text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

// Standard error, the shell's default output.
Output& StandardErrorOutput();

// Writes all of `bytes` to `fd`, retrying after interruptions and short
// writes. Fails with the operating system's text.
Error WriteAll(int fd, std::string_view bytes);

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_OUTPUT_H_
