// Appending code points to UTF-8 text.
#ifndef TESSALINE_MIME_CHARSET_UTF8_APPEND_H_
#define TESSALINE_MIME_CHARSET_UTF8_APPEND_H_

#include <string>

namespace tessaline::mime {

// Writes `code_point` (at most U+10FFFF, not a surrogate) as UTF-8 at
// `dst` and returns the number of bytes written, 1 to 4.
inline int WriteUtf8(char32_t code_point, char* dst) {
  if (code_point < 0x80) {
    dst[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    dst[0] = static_cast<char>(0xC0 | code_point >> 6);
    dst[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    dst[0] = static_cast<char>(0xE0 | code_point >> 12);
    dst[1] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    dst[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  dst[0] = static_cast<char>(0xF0 | code_point >> 18);
  dst[1] = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
  dst[2] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
  dst[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

inline void AppendUtf8(char32_t code_point, std::string* out) {
  char buffer[4];
  out->append(buffer, WriteUtf8(code_point, buffer));
}

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CHARSET_UTF8_APPEND_H_
