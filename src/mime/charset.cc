#include "mime/charset.h"

#include "application/core/format.h"

namespace tessaline::mime {

// Placeholder until the charset tables land: only UTF-8 is known.
Result<std::string> ConvertToUtf8Text(std::string_view label,
                                      std::string_view bytes) {
  if (label == "utf-8" || label == "UTF-8") return std::string(bytes);
  return Errorf("unsupported charset %q", label);
}

}  // namespace tessaline::mime
