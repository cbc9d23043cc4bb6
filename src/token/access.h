// The call a password command makes: a valid access token from the store,
// refreshed when it is about to expire.
#ifndef TESSALINE_TOKEN_ACCESS_H_
#define TESSALINE_TOKEN_ACCESS_H_

#include <chrono>
#include <string>

#include "application/core/result.h"
#include "application/core/secret.h"
#include "token/store.h"

namespace tessaline::token {

// Stays within the password command's 30 s, with room to spare.
inline constexpr std::chrono::seconds kAccessTime{25};
// A token with this much life left or less is replaced first.
inline constexpr std::chrono::seconds kRefreshMargin{5 * 60};

// Under the store's lock: the stored access token while it has more than
// kRefreshMargin left; else a new one (refresh token, or client
// credentials for microsoft-app), with a rotated refresh token, written to
// the store before it is returned. A refused refresh ("invalid_grant")
// fails with one line that says the sign-in must be authorized again and
// the command that does it.
core::Result<core::Secret> CurrentAccessToken(const std::string& store_path);

// The -authorize command for the store's sign-in, secrets left out.
std::string AuthorizeCommand(const std::string& store_path,
                             const TokenStore& store);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_ACCESS_H_
