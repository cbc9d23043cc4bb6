// DecodeEncodedWords and DecodeParameterWords on arbitrary values.
#include "fuzz_target.h"
#include "mime/encoded_words.h"

namespace tessaline::fuzz {

core::Error FuzzEncodedWords(std::string_view input) {
  (void)mime::DecodeEncodedWords(input);
  (void)mime::DecodeParameterWords(input);
  return core::Ok();
}

}  // namespace tessaline::fuzz
