#include "application/core/config.h"

#include <errno.h>
#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "application/core/system_error.h"
#include "application/core/unique_fd.h"

namespace tessaline::core {
namespace {

// Longer lines cannot be read; reading stops at the first one.
constexpr size_t kMaxLineLength = 65535;

bool IsSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Drops white space (any Unicode White_Space character) at both ends.
std::string_view TrimSpace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!IsSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (!IsSpace(c)) break;
    end = previous;
  }
  return text.substr(start, end - start);
}

// One pair of double quotes around the whole value goes; a value that is a
// lone double quote becomes empty.
std::string_view Unquote(std::string_view value) {
  if (!value.empty() && value.front() == '"' && value.back() == '"') {
    value.remove_prefix(1);
    if (!value.empty()) value.remove_suffix(1);
  }
  return value;
}

Error Fail(ConfigError error, ConfigError* config_error) {
  Error result = error.ToError();
  if (config_error != nullptr) *config_error = std::move(error);
  return result;
}

// Applies one line; comments and blank lines do nothing.
Error ApplyLine(OptionSet& options, bool was_parsed, std::string_view line,
                int64_t line_number, ConfigError* config_error) {
  std::string_view trimmed = TrimSpace(line);
  if (trimmed.empty() || trimmed.front() == '#') return Ok();
  size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) {
    return Fail({"missing equals: " + std::string(trimmed), line_number},
                config_error);
  }
  std::string_view key = TrimSpace(trimmed.substr(0, equals));
  std::string_view value = Unquote(TrimSpace(trimmed.substr(equals + 1)));
  // What the command line set (anything but the default) wins.
  if (was_parsed) {
    const Option* option = options.Find(key);
    if (option != nullptr && option->CurrentText() != option->default_text) {
      return Ok();
    }
  }
  return options.SetByName(key, value);
}

}  // namespace

Error ApplyConfigFlag(OptionSet& options, std::string_view option_name,
                      ConfigError* config_error) {
  const Option* option = options.Find(option_name);
  if (option == nullptr) {
    return Fail({"missing flag: " + std::string(option_name), 0}, config_error);
  }
  std::string path = option->CurrentText();
  if (path.empty()) return Ok();
  return ApplyConfigFile(options, path, option->default_text, config_error);
}

Error ApplyConfigFile(OptionSet& options, const std::string& path,
                      std::string_view default_path,
                      ConfigError* config_error) {
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    // The tool's own default file is optional.
    if (errno == ENOENT && path == default_path) return Ok();
    return PathError("open", path, errno);
  }
  FdReader reader(file.get());
  return ApplyConfig(options, reader, config_error);
}

Error ApplyConfig(OptionSet& options, ByteReader& input,
                  ConfigError* config_error) {
  const bool was_parsed = options.parsed();
  std::string buffer;
  size_t start = 0;    // first byte of buffer not yet consumed
  size_t scanned = 0;  // bytes from start known to hold no newline
  // 64 bits: an endless stream of empty lines must not overflow it.
  int64_t line_number = 0;
  char chunk[16384];
  while (true) {
    size_t newline = buffer.find('\n', start + scanned);
    if (newline != std::string::npos) {
      std::string_view line(buffer.data() + start, newline - start);
      if (line.size() > kMaxLineLength) return Ok();
      if (Error error = ApplyLine(options, was_parsed, line, ++line_number,
                                  config_error)) {
        return error;
      }
      start = newline + 1;
      scanned = 0;
      continue;
    }
    scanned = buffer.size() - start;
    if (scanned > kMaxLineLength) return Ok();
    long count = input.Read(chunk, sizeof chunk);
    // A read failure ends the reading like the end does, but the partial
    // line it cut off is not applied.
    if (count < 0) return Ok();
    if (count == 0) {
      if (scanned == 0) return Ok();
      std::string_view last(buffer.data() + start, scanned);
      return ApplyLine(options, was_parsed, last, ++line_number, config_error);
    }
    buffer.erase(0, start);
    start = 0;
    buffer.append(chunk, static_cast<size_t>(count));
  }
}

}  // namespace tessaline::core
