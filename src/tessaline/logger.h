// The run's two line loggers: progress on standard output, fatal and
// other critical lines on standard error.
#ifndef TESSALINE_TESSALINE_LOGGER_H_
#define TESSALINE_TESSALINE_LOGGER_H_

#include <ctime>
#include <string>
#include <string_view>

#include "application/core/format.h"
#include "application/core/output.h"

namespace tessaline {

// Writes each message as one entry: local date and time, the prefix, the
// message and a newline unless it already ends with one. Lines after the
// first of a message carry no header. Each entry is a single write.
class Logger {
 public:
  // `output` must outlive the logger; nullptr discards every entry.
  Logger(core::Output* output, std::string prefix)
      : output_(output), prefix_(std::move(prefix)) {}

  static Logger Discarding() { return Logger(nullptr, ""); }

  void Log(std::string_view message) const;

  template <typename... Args>
  void Logf(std::string_view format, const Args&... args) const {
    Log(core::Format(format, args...));
  }

  // Writes `line` as it is, for lines that bring their own header (the
  // server conversation's); dropped like every entry when discarding.
  void WriteLine(std::string_view line) const;

 private:
  core::Output* output_;
  std::string prefix_;
};

// "YYYY/MM/DD HH:MM:SS <prefix><message>" and a newline when missing.
std::string FormatLogEntry(const std::tm& local_time, std::string_view prefix,
                           std::string_view message);

// Standard output with the prefix "tessaline: ", or one that discards
// everything when `quiet`.
Logger ProgressLogger(bool quiet);

// Standard error, without prefix.
const Logger& StandardLogger();

// Writes `message` through the standard logger and ends the process at
// once with status 1; nothing is cleaned up.
[[noreturn]] void Fatal(std::string_view message);

template <typename... Args>
[[noreturn]] void Fatalf(std::string_view format, const Args&... args) {
  Fatal(core::Format(format, args...));
}

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_LOGGER_H_
