// ParseContentField on arbitrary field values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mime/content_field.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  tessaline::mime::ParseContentField(value);
  return 0;
}
