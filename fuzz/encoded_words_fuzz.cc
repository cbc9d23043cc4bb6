// DecodeEncodedWords and DecodeParameterWords on arbitrary values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mime/encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  tessaline::mime::DecodeEncodedWords(value);
  tessaline::mime::DecodeParameterWords(value);
  return 0;
}
