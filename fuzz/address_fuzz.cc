// ParseAddressField (with its comma repair) on arbitrary field values.
#include "fuzz_target.h"
#include "mime/mime.h"

namespace tessaline::fuzz {

core::Error FuzzAddress(std::string_view input) {
  (void)mime::ParseAddressField(input);
  (void)mime::InsertAddressCommas(input);
  return core::Ok();
}

}  // namespace tessaline::fuzz
