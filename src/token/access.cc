/*
 * Hands out an access token from the store file and asks the token endpoint for a new one only
 * when the stored one is close to its end. CurrentAccessToken locks and reads the store, then
 * either returns at once or sends one grant, merges the answer into the store and writes that back
 * before it returns. When the provider refuses the grant itself, the error carries the command
 * line that AuthorizeCommand rebuilds from the store, quoted for pasting into a shell.
 */
#include "token/access.h"

#include <ctime>

#include "application/core/format.h"
#include "token/grants.h"
#include "token/providers.h"
#include "token/store_file.h"

namespace tessaline::token {
namespace {

// Quoted for a POSIX shell when it needs to be.
std::string ShellWord(std::string_view word) {
  // The empty word must be quoted too: bare, it would vanish and the next option would be taken as
  // the value.
  if (!word.empty() &&
      word.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
          "0123456789@%+=:,./_-") == std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote closes the string, adds an
      // escaped quote and opens it again: a'b becomes 'a'\''b'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::string AuthorizeCommand(const std::string& store_path,
                             const TokenStore& store) {
  std::string command = "tessaline-token -store " + ShellWord(store_path) +
                        " -authorize -provider " + ShellWord(store.provider) +
                        " -client-id " + ShellWord(store.client_id);
  const Provider* provider = FindProvider(store.provider);
  if (provider != nullptr && provider->needs_client_secret) {
    // FILE is for the user to replace; the secret itself stays out of a line that is shown as an
    // error.
    command += " -client-secret-file FILE";
  }
  // An unknown provider has no default tenant to compare with, so a tenant in the store is then
  // named in any case.
  if (!store.tenant.empty() &&
      (provider == nullptr || store.tenant != provider->default_tenant)) {
    command += " -tenant " + ShellWord(store.tenant);
  }
  if (!store.login.empty()) command += " -login " + ShellWord(store.login);
  if (provider != nullptr) {
    // Same order as `defaults` below, since the loop pairs the two arrays by index.
    const std::pair<const char*, const std::string*> endpoints[] = {
        {"-authorization-endpoint", &store.authorization_endpoint},
        {"-device-endpoint", &store.device_endpoint},
        {"-token-endpoint", &store.token_endpoint}};
    const std::string_view defaults[] = {provider->authorization_endpoint,
                                         provider->device_endpoint,
                                         provider->token_endpoint};
    for (size_t i = 0; i < 3; ++i) {
      const std::string& value = *endpoints[i].second;
      // The default is compared with the store's tenant applied, so an endpoint that differs only
      // by that is not repeated.
      if (!value.empty() && value != WithTenant(defaults[i], store.tenant)) {
        command += core::Format(" %s %s", endpoints[i].first, ShellWord(value));
      }
    }
  }
  return command;
}

core::Result<core::Secret> CurrentAccessToken(const std::string& store_path) {
  // Taken before the lock, so waiting counts: after the full 15 s, 10 of the 25 s are left for the
  // request.
  const Clock::time_point deadline = Clock::now() + kAccessTime;
  // A run that refreshes holds the lock; the wait leaves time for a
  // refresh of our own should its token not do.
  core::Result<StoreLock> lock =
      StoreLock::Acquire(store_path, std::chrono::seconds(15));
  if (!lock) return lock.error();
  core::Result<TokenStore> store = ReadStore(store_path);
  if (!store) {
    if (store.error().kind() == core::ErrorKind::kNonexistent) {
      return core::Errorf(
          "no token store at %s: authorize first (tessaline-token -store %s "
          "-authorize -provider ...)",
          store_path, store_path);
    }
    return store.error();
  }
  const int64_t now = std::time(nullptr);
  // With the margin of 300 s, a token with 301 s left is returned and one with 300 s left is
  // replaced.
  if (store->expires_at - now > kRefreshMargin.count()) {
    return std::move(store->access_token);
  }
  const Provider* provider = FindProvider(store->provider);
  const bool credentials = provider->grant == Grant::kClientCredentials;
  core::Result<HttpReply> reply =
      credentials ? RequestClientCredentials(*store, deadline)
                  : RequestRefresh(*store, deadline);
  if (!reply) return reply.error().Wrap("refresh");
  const std::optional<ProviderError> refusal = ErrorOf(*reply);
  // A rejected client ends the sign-in only where the client's own credentials are the grant.
  // Other refusals go on to ParseTokenAnswer.
  if (refusal && (refusal->code == "invalid_grant" ||
                  (credentials && refusal->code == "invalid_client"))) {
    return core::Errorf(
        "the sign-in must be authorized again (%s); as the user this runs "
        "as: %s",
        RefusalError(*reply), AuthorizeCommand(store_path, *store));
  }
  core::Result<TokenAnswer> answer = ParseTokenAnswer(*reply);
  if (!answer) return answer.error().Wrap("refresh");
  // The clock is read again because the token's lifetime counts from the answer, not from the
  // check above.
  if (core::Error error =
          TakeAnswer(std::move(*answer), std::time(nullptr), *store)) {
    return error.Wrap("refresh");
  }
  // Written before the token is handed out: a rotated refresh token lost
  // now would end the sign-in.
  if (core::Error error = WriteStore(store_path, *store)) {
    return error.Wrap("refresh: the new token could not be stored");
  }
  return std::move(store->access_token);
}

}  // namespace tessaline::token
