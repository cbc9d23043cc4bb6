// The token store: what -authorize learned (the provider, the client, its
// endpoints and scope) and the tokens it got, so that a later call needs
// nothing but the store's path. Its text is a JSON object:
//
//   {"format":1,"provider":"microsoft","client_id":"...","tenant":"common",
//    "scope":"...","token_endpoint":"https://...","access_token":"...",
//    "expires_at":1767350000,"refresh_token":"..."}
//
// with "client_secret", "login", "authorization_endpoint" and
// "device_endpoint" where the grant has them.
#ifndef TESSALINE_TOKEN_STORE_H_
#define TESSALINE_TOKEN_STORE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "application/core/secret.h"

namespace tessaline::token {

// A store is a few kilobytes; anything much longer is not one.
inline constexpr size_t kMaxStoreSize = 64 * 1024;

struct TokenStore {
  std::string provider;  // "microsoft", "google" or "microsoft-app"
  std::string client_id;
  core::Secret client_secret;  // empty for a public client
  std::string tenant;
  std::string scope;
  std::string login;
  std::string authorization_endpoint;
  std::string device_endpoint;
  std::string token_endpoint;
  core::Secret access_token;
  int64_t expires_at = 0;      // seconds since the epoch
  core::Secret refresh_token;  // empty for client credentials
};

// Parses a store's text. Fails with "store: ..." naming what is missing or
// malformed, never quoting a value.
core::Result<TokenStore> ParseStore(std::string_view text);

// The store's text, ending in a newline.
core::Result<core::Secret> StoreText(const TokenStore& store);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_STORE_H_
