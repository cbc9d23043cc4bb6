// Small ASCII helpers for header field texts (bytes from 0x80 up are
// never letters or white space here).
#ifndef TESSALINE_MIME_ASCII_TEXT_H_
#define TESSALINE_MIME_ASCII_TEXT_H_

#include <array>
#include <string>
#include <string_view>

namespace tessaline::mime {

// A set of bytes, for character classes such as the RFC 2045 tspecials.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view bytes) {
    for (char c : bytes) members_[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool Contains(char c) const {
    return members_[static_cast<unsigned char>(c)];
  }

 private:
  std::array<bool, 256> members_{};
};

inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The value of a hexadecimal digit of either case, or -1.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte written as two hexadecimal digits at `pos`, or -1 when there
// are no two digits there.
inline int HexByteAt(std::string_view text, size_t pos) {
  if (pos >= text.size() || text.size() - pos < 2) return -1;
  const int high = HexValue(text[pos]);
  const int low = HexValue(text[pos + 1]);
  return high < 0 || low < 0 ? -1 : high << 4 | low;
}

inline std::string_view TrimAsciiSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_ASCII_TEXT_H_
