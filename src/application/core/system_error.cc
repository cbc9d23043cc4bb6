#include "application/core/system_error.h"

#include <string.h>

namespace tessaline::core {

std::string ErrnoText(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in the buffer.
  std::string text = strerror_r(error_number, buffer, sizeof buffer);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error PathError(std::string_view operation, std::string_view path,
                int error_number) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(error_number);
  return Error(std::move(text));
}

}  // namespace tessaline::core
