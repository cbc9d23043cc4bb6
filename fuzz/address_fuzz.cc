// ParseAddressField (with its comma repair) on arbitrary field values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mime/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  tessaline::mime::ParseAddressField(value);
  tessaline::mime::InsertAddressCommas(value);
  return 0;
}
