// The identity providers tessaline-token knows: how each grants a token
// for IMAP, and where.
#ifndef TESSALINE_TOKEN_PROVIDERS_H_
#define TESSALINE_TOKEN_PROVIDERS_H_

#include <string>
#include <string_view>

namespace tessaline::token {

enum class Grant {
  kDeviceCode,         // RFC 8628, then refresh tokens
  kAuthorizationCode,  // with PKCE and a loopback redirect, RFC 8252
  kClientCredentials,  // the application's own secret, no refresh token
};

struct Provider {
  std::string_view name;
  Grant grant;
  bool needs_client_secret;
  bool needs_tenant;
  std::string_view default_tenant;  // empty: no tenant
  std::string_view scope;
  // "{tenant}" stands for the tenant.
  std::string_view authorization_endpoint;
  std::string_view device_endpoint;
  std::string_view token_endpoint;
};

// nullptr for a name that is none of "microsoft", "google",
// "microsoft-app".
const Provider* FindProvider(std::string_view name);

// `pattern` with "{tenant}" replaced.
std::string WithTenant(std::string_view pattern, std::string_view tenant);

// The scopes of a space-separated list the token must carry for the
// mailbox: every one but "offline_access" (which asks for the refresh
// token) and "<resource>/.default" (which names every permission granted,
// listed by their own names in the answer). A granted scope matches
// without regard to ASCII case, and with or without its resource
// ("IMAP.AccessAsUser.All" for "https://outlook.office.com/...").
bool GrantedScopeCovers(std::string_view granted, std::string_view asked);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_PROVIDERS_H_
