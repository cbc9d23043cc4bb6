// Address fields: the addresses and display names of From, To, cc and
// the like, read the way mail clients write them, broken or not.
#ifndef TESSALINE_MIME_ADDRESS_H_
#define TESSALINE_MIME_ADDRESS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "mime/header_fields.h"

namespace tessaline::mime {
// One address of an address field, both texts decoded.
struct Address {
  std::string display_name;  // may be empty
  std::string address;       // local part, "@", domain
};

// The 13 lower-case names of the fields that hold address lists.
std::span<const std::string_view> AddressHeaderNames();

// The addresses of an address field value (RFC 5322 address list), in
// order. Addresses separated by blanks or semicolons instead of commas
// are repaired by InsertAddressCommas. Fails with "mail: header not in
// message" when the value holds no address.
core::Result<std::vector<Address>> ParseAddressField(std::string_view value);

// The addresses of the first `name` field of `fields`. Fails with "no
// headers available" for null `fields` and with "<name> is not an address
// header" for a name outside AddressHeaderNames.
core::Result<std::vector<Address>> HeaderAddresses(const HeaderFields* fields,
                                                   std::string_view name);

// Ends each address at the first blank or semicolon after its at sign by
// a comma, outside quoted strings, after collapsing white space.
std::string InsertAddressCommas(std::string_view value);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_ADDRESS_H_
