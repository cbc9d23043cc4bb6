/*
 * Converts a token store between its JSON text and a TokenStore. ParseStore limits the size,
 * parses, and lets Fill move the members over and check them against the rules of the store's
 * provider; StoreText goes the other way. Both wipe the JSON tree in between before they look at
 * whether the work succeeded, so no way out skips it. An empty member and a missing one mean the
 * same in both directions.
 */
#include "token/store.h"

#include <optional>
#include <tuple>

#include "application/core/format.h"
#include "token/json_text.h"
#include "token/providers.h"

namespace tessaline::token {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

// Fills the store from the parsed object; `object` loses its strings.
core::Error Fill(json& object, TokenStore& store) {
  const std::optional<int64_t> format = NumberMember(object, "format");
  if (!format || *format != kFormat) {
    return core::Error("store: not format 1");
  }
  const auto text = [&object](std::string_view key, std::string& target,
                              bool required) -> core::Error {
    // A member that is not a string counts as missing. An optional one then leaves the target as
    // it was, and a required one fails, as does a required one that is present but empty.
    std::optional<std::string> value = TakeText(object, key);
    if (value) target = std::move(*value);
    if (required && target.empty()) {
      return core::Errorf("store: no %s", key);
    }
    return core::Ok();
  };
  // The provider has to come first, because its table entry decides which of the members below are
  // required.
  if (core::Error error = text("provider", store.provider, true)) return error;
  const Provider* provider = FindProvider(store.provider);
  if (provider == nullptr) {
    return core::Errorf("store: unknown provider %q", store.provider);
  }
  // A device-code store must name a device_endpoint but may lack an authorization_endpoint; for an
  // authorization-code store it is the other way round. Members that are not required are still
  // read when present, so that StoreText can write them back.
  for (const auto& [key, target, required] :
       {std::tuple<std::string_view, std::string*, bool>{
            "client_id", &store.client_id, true},
        {"tenant", &store.tenant, provider->needs_tenant},
        {"scope", &store.scope, true},
        {"login", &store.login, false},
        {"authorization_endpoint", &store.authorization_endpoint,
         provider->grant == Grant::kAuthorizationCode},
        {"device_endpoint", &store.device_endpoint,
         provider->grant == Grant::kDeviceCode},
        {"token_endpoint", &store.token_endpoint, true}}) {
    if (core::Error error = text(key, *target, required)) return error;
  }
  store.client_secret = TakeSecret(object, "client_secret");
  if (provider->needs_client_secret && store.client_secret.empty()) {
    return core::Error("store: no client_secret");
  }
  store.access_token = TakeSecret(object, "access_token");
  if (store.access_token.empty()) return core::Error("store: no access_token");
  // Zero is accepted here, and only a missing or non-integer value fails.
  const std::optional<int64_t> expires_at = NumberMember(object, "expires_at");
  if (!expires_at) return core::Error("store: no expires_at");
  store.expires_at = *expires_at;
  store.refresh_token = TakeSecret(object, "refresh_token");
  // With client credentials a new token is asked for with the client secret, so only the other two
  // grants need a refresh token.
  if (provider->grant != Grant::kClientCredentials &&
      store.refresh_token.empty()) {
    return core::Error("store: no refresh_token");
  }
  return core::Ok();
}

}  // namespace

core::Result<TokenStore> ParseStore(std::string_view text) {
  if (text.size() > kMaxStoreSize) {
    return core::Errorf("store: longer than %d bytes", kMaxStoreSize);
  }
  core::Result<json> object = ParseJsonObject(text);
  if (!object) return object.error().Wrap("store");
  TokenStore store;
  core::Error error = Fill(*object, store);
  // Fill may stop early, for instance at an unknown provider, and then the tokens are still in the
  // tree.
  WipeJson(*object);
  if (error) return error;
  return store;
}

core::Result<core::Secret> StoreText(const TokenStore& store) {
  json object = json::object();
  object["format"] = kFormat;
  const auto put = [&object](const char* key, std::string_view value) {
    // Leaving out empty values keeps members that a grant does not have out of the text. Fill
    // reads their absence as empty.
    if (!value.empty()) object[key] = value;
  };
  put("provider", store.provider);
  put("client_id", store.client_id);
  put("client_secret", store.client_secret.view());
  put("tenant", store.tenant);
  put("scope", store.scope);
  put("login", store.login);
  put("authorization_endpoint", store.authorization_endpoint);
  put("device_endpoint", store.device_endpoint);
  put("token_endpoint", store.token_endpoint);
  put("access_token", store.access_token.view());
  // Written directly and as a number, so that a value of 0 is kept too and the text form's 32-bit
  // limit in NumberMember does not apply.
  object["expires_at"] = store.expires_at;
  put("refresh_token", store.refresh_token.view());
  core::Result<core::Secret> dumped = DumpJson(object);
  WipeJson(object);
  if (!dumped) return dumped.error().Wrap("store");
  // The string is made at its final size, filled with newlines, and then overwritten except for
  // its last byte: a dump of 500 bytes gives 501. Appending the newline instead could reallocate
  // and leave a copy of the tokens in freed memory.
  std::string text(dumped->view().size() + 1, '\n');
  text.replace(0, dumped->view().size(), dumped->view());
  return core::Secret(std::move(text));
}

}  // namespace tessaline::token
