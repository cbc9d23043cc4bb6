/*
 * Splits a path at its slashes into a stack of elements, lets ".." pop the one before it, and
 * joins what is left.
 */
#include "application/core/clean_path.h"

#include <vector>

namespace tessaline::core {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> elements;
  // Leading ".." elements of a relative path cannot be removed.
  size_t fixed = 0;
  size_t position = 0;
  while (position < path.size()) {
    size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(position, end - position);
    position = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // Kept ".." elements lie below `fixed` and are not popped: in "a/../../b" the first ".."
      // removes "a", the second is kept, and the result is "../b".
      if (elements.size() > fixed) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++fixed;
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += elements[i];
  }
  return cleaned.empty() ? "." : cleaned;
}

}  // namespace tessaline::core
