// Trimming bytes from both ends of a text.
#ifndef TESSALINE_APPLICATION_CORE_TRIM_H_
#define TESSALINE_APPLICATION_CORE_TRIM_H_

#include <string_view>

namespace tessaline::core {

// `text` without the bytes of `set` at its start and end.
inline std::string_view TrimBytes(std::string_view text, std::string_view set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_TRIM_H_
