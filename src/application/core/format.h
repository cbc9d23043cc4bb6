// printf-style message formatting with the placeholders every message of
// the program uses:
//   %s  the text of a string, or of an error its message
//   %d  a decimal integer, "-" in front when negative
//   %q  a string quoted like a Go string literal (see Quote)
//   %v  the text of a value: a string as %s, an integer as %d
//   %c  a byte as a single-quoted character literal (see QuoteByte)
//   %%  a percent sign
// A placeholder without an argument prints "%!x(MISSING)"; surplus
// arguments are ignored.
#ifndef TESSALINE_APPLICATION_CORE_FORMAT_H_
#define TESSALINE_APPLICATION_CORE_FORMAT_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "application/core/result.h"

namespace tessaline::core {

// One formatting argument: a view of text or an integer. Build these
// implicitly from strings, errors and integers.
class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text) {}  // NOLINT
  FormatArg(const std::string& text) : text_(text) {}  // NOLINT
  FormatArg(const char* text) : text_(text) {}  // NOLINT
  FormatArg(const Error& error) : text_(error.message()) {}  // NOLINT
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  FormatArg(I number)  // NOLINT
      : is_number_(true), number_(static_cast<int64_t>(number)) {}

  bool is_number() const { return is_number_; }
  std::string_view text() const { return text_; }
  int64_t number() const { return number_; }

 private:
  bool is_number_ = false;
  std::string_view text_;
  int64_t number_ = 0;
};

std::string FormatList(std::string_view format,
                       std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}

// An Error whose message is built by Format.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return Error(FormatList(format, {FormatArg(args)...}));
}

// The text in double quotes: '"' and '\' escaped with a backslash; \a \b
// \f \n \r \t \v for those controls; other bytes below 0x20, 0x7F and
// bytes that are not part of valid UTF-8 as \xhh; other non-printable
// code points as \uhhhh or \Uhhhhhhhh; printable characters unchanged.
std::string Quote(std::string_view text);

// `text` with the characters a terminal obeys written as Quote writes
// them: the C0 controls but tab (\n, \r, \x1b...), DEL (\x7f), the C1
// controls (U+0080 to U+009F as \u0080...) and bytes 0x80 to 0x9F outside
// valid UTF-8 (\x9b...). Everything else, quotes and backslashes included,
// is left as it is. For texts that carry bytes from strangers.
std::string EscapeControlCharacters(std::string_view text);

// A byte as a single-quoted character literal: 'a', '\n', '\'', '\x00';
// a byte of 0x80 or more stands for that code point ('é' for 0xE9).
std::string QuoteByte(unsigned char byte);

// True for the code points that Quote leaves unchanged: letters, marks,
// numbers, punctuation and symbols of any script, and the ASCII space.
bool IsPrintableCodePoint(char32_t code_point);

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_FORMAT_H_
