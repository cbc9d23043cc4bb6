// Proof Key for Code Exchange (RFC 7636) with S256, and the state value
// that ties a redirect to the sign-in that asked for it.
#ifndef TESSALINE_TOKEN_PKCE_H_
#define TESSALINE_TOKEN_PKCE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "application/core/secret.h"

namespace tessaline::token {

// `bytes` random bytes from the kernel, base64url without padding.
core::Result<core::Secret> RandomToken(size_t bytes);

// base64url(SHA-256(verifier)), without padding: the code_challenge.
std::string CodeChallenge(std::string_view verifier);

// base64url without padding (RFC 4648 section 5).
std::string Base64Url(std::string_view bytes);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_PKCE_H_
