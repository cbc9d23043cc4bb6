// Address fields: parsing with comma repair, and lookup by field name.
#include <array>
#include <string>

#include "application/core/format.h"
#include "mime/address_list_parser.h"
#include "mime/ascii_text.h"
#include "mime/encoded_words.h"
#include "mime/address.h"

namespace tessaline::mime {
namespace {

// The entries must stay in lower case, since HeaderAddresses compares them with a lowered name.
constexpr std::array<std::string_view, 13> kAddressHeaderNames = {
    "bcc",          "cc",          "delivered-to",    "from",
    "reply-to",     "to",          "sender",          "resent-bcc",
    "resent-cc",    "resent-from", "resent-reply-to", "resent-to",
    "resent-sender"};

// Runs of white space become one space; none at either end.
std::string CollapseSpace(std::string_view text) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool in_space = false;
  for (char c : text) {
    if (IsAsciiSpace(c)) {
      in_space = true;
      continue;
    }
    // The space is written when the next non-space byte arrives, so a run at the end is dropped,
    // and the emptiness test drops one at the start: " a \r\n b " gives "a b".
    if (in_space && !collapsed.empty()) collapsed += ' ';
    in_space = false;
    collapsed += c;
  }
  return collapsed;
}

}  // namespace

std::span<const std::string_view> AddressHeaderNames() {
  return kAddressHeaderNames;
}

std::string InsertAddressCommas(std::string_view value) {
  const std::string text = CollapseSpace(value);
  std::string repaired;
  repaired.reserve(text.size() + 8);
  bool quoted = false;
  bool in_domain = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tested first, so that an escaped quote does not end the quoted string.
    if (escaped) {
      repaired += c;
      escaped = false;
    } else if (c == '"') {
      repaired += c;
      quoted = !quoted;
    } else if (quoted) {
      repaired += c;
      escaped = c == '\\';
    } else if (c == '@') {
      repaired += c;
      in_domain = true;
    } else if (in_domain && c == ';') {
      // A semicolon closing the field is dropped, not turned into a comma.
      if (i + 1 < text.size()) repaired += ',';
      in_domain = false;
    } else if (in_domain && c == ',') {
      repaired += c;
      // Leaving the domain here keeps the blank after an existing comma from adding a second
      // comma.
      in_domain = false;
    } else if (in_domain && c == ' ') {
      repaired += ", ";
      in_domain = false;
    } else {
      repaired += c;
    }
  }
  return repaired;
}

core::Result<std::vector<Address>> ParseAddressField(std::string_view value) {
  AddressListParse parse = ParseAddressList(value);
  if (!parse.addresses.ok() && parse.missing_comma) {
    parse = ParseAddressList(InsertAddressCommas(value));
  }
  if (!parse.addresses.ok()) return parse.addresses.error();
  std::vector<Address> addresses = std::move(parse.addresses).value();
  for (Address& address : addresses) {
    address.display_name = DecodeEncodedWords(address.display_name);
    // The parser leaves this text encoded, so it is decoded after the field is split, and a
    // decoded comma or at sign cannot move a boundary.
    address.address = DecodeEncodedWords(address.address);
  }
  return addresses;
}

core::Result<std::vector<Address>> HeaderAddresses(const HeaderFields* fields,
                                                   std::string_view name) {
  // Checked before the name, so null `fields` give this error even for an unknown name.
  if (fields == nullptr) return core::Error("no headers available");
  const std::string lower = AsciiLower(name);
  bool known = false;
  for (std::string_view address_name : kAddressHeaderNames) {
    known = known || address_name == lower;
  }
  if (!known) return core::Errorf("%s is not an address header", name);
  return ParseAddressField(fields->Get(name));
}

}  // namespace tessaline::mime
