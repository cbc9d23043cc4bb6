// DecodeEncodedWords and DecodeParameterWords on arbitrary values.
#include "fuzz_target.h"
#include "mime/encoded_words.h"

namespace tessaline::fuzz {

Error FuzzEncodedWords(std::string_view input) {
  (void)mime::DecodeEncodedWords(input);
  (void)mime::DecodeParameterWords(input);
  return Ok();
}

}  // namespace tessaline::fuzz
