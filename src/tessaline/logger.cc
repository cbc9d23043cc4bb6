/*
 * Turns messages into dated entries and hands each to an output in one write. Log builds its entry
 * through FormatLogEntry, while WriteLine passes the bytes on unchanged; both drop the text when
 * the output is null. Fatal logs through the shared standard-error logger before it ends the
 * process.
 */
#include "tessaline/logger.h"

#include <unistd.h>

#include <cstdio>

namespace tessaline {

std::string FormatLogEntry(const std::tm& local_time, std::string_view prefix,
                           std::string_view message) {
  char header[64];
  // std::tm counts years from 1900 and months from 0, so 124 and 0 print as 2024/01.
  std::snprintf(header, sizeof header, "%04d/%02d/%02d %02d:%02d:%02d ",
                local_time.tm_year + 1900, local_time.tm_mon + 1,
                local_time.tm_mday, local_time.tm_hour, local_time.tm_min,
                local_time.tm_sec);
  std::string entry(header);
  entry += prefix;
  entry += message;
  if (message.empty() || message.back() != '\n') entry += '\n';
  return entry;
}

void Logger::Log(std::string_view message) const {
  if (output_ == nullptr) return;
  std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  // A logger has nowhere to report its own failure.
  (void)output_->Write(FormatLogEntry(local_time, prefix_, message));
}

void Logger::WriteLine(std::string_view line) const {
  if (output_ == nullptr) return;
  (void)output_->Write(line);  // as for Log
}

Logger ProgressLogger(bool quiet) {
  // Static because the returned logger keeps only a pointer to it.
  static core::FdOutput standard_output(STDOUT_FILENO);
  if (quiet) return Logger::Discarding();
  return Logger(&standard_output, "tessaline: ");
}

const Logger& StandardLogger() {
  static const Logger logger(&core::StandardErrorOutput(), "");
  return logger;
}

void Fatal(std::string_view message) {
  StandardLogger().Log(message);
  _exit(1);
}

}  // namespace tessaline
