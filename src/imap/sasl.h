// The SASL messages of the two OAuth 2.0 sign-in mechanisms, XOAUTH2 (as
// Google and Microsoft document it) and OAUTHBEARER (RFC 7628), and the
// error a server sends when it refuses a token.
#ifndef TESSALINE_IMAP_SASL_H_
#define TESSALINE_IMAP_SASL_H_

#include <optional>
#include <string>
#include <string_view>

namespace tessaline::imap {

// "user=" user ^A "auth=Bearer " token ^A ^A. The result holds the token:
// the caller wipes it.
std::string Xoauth2Message(std::string_view user, std::string_view token);

// The GS2 header "n,a=" user "," (no "a=" part for an empty user; "," and
// "=" in the user written "=2C" and "=3D"), then ^A "host=" host ^A
// "port=" port ^A "auth=Bearer " token ^A ^A. The result holds the token:
// the caller wipes it.
std::string OauthBearerMessage(std::string_view user, std::string_view host,
                               int port, std::string_view token);

// Base64 without line breaks, written into a buffer sized once, so growing
// leaves no copy of a secret behind.
std::string EncodeBase64(std::string_view bytes);

// The bytes of base64 text; padding may be left out. nullopt when the text
// is not base64.
std::optional<std::string> DecodeBase64(std::string_view text);

// The "status" member of the JSON object a server sends, base64 encoded,
// in its continuation request when it refuses a token
// ({"status":"401","schemes":"bearer","scope":"..."}): the member's text
// when it is a string, its literal when it is a number. nullopt when the
// challenge is not base64, not a JSON object, has no such member, or is
// longer than anything a server sends.
std::optional<std::string> RefusalStatus(std::string_view challenge);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_SASL_H_
