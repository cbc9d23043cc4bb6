// ParseContentField on arbitrary field values.
#include "fuzz_target.h"
#include "mime/content_field/content_field.h"

namespace tessaline::fuzz {

core::Error FuzzContentField(std::string_view input) {
  (void)mime::ParseContentField(input);
  return core::Ok();
}

}  // namespace tessaline::fuzz
