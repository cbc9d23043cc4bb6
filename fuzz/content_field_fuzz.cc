// ParseContentField on arbitrary field values.
#include "fuzz_target.h"
#include "mime/content_field.h"

namespace tessaline::fuzz {

Error FuzzContentField(std::string_view input) {
  (void)mime::ParseContentField(input);
  return Ok();
}

}  // namespace tessaline::fuzz
