// An RFC 5322 address-list parser: mailboxes with or without display
// names, quoted strings, comments, groups and obsolete routes.
#ifndef TESSALINE_MIME_ADDRESS_LIST_PARSER_H_
#define TESSALINE_MIME_ADDRESS_LIST_PARSER_H_

#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "mime/address.h"

namespace tessaline::mime {

struct AddressListParse {
  core::Result<std::vector<Address>> addresses = core::Error("not parsed");
  // The parse stopped where an address was followed by something other
  // than a comma: the fault that comma repair mends.
  bool missing_comma = false;
};

// Parses `text` as an address list. Display names have their encoded words
// decoded; a mailbox without one takes the text of a comment after it, as
// in "user@example.com (User Name)". Group members are listed in place of
// their group. Fails with "mail: header not in message" when the list holds
// no address.
AddressListParse ParseAddressList(std::string_view text);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_ADDRESS_LIST_PARSER_H_
