/*
 * Builds the form for each kind of grant, posts it to the store's token endpoint and, through
 * TakeAnswer, merges a granted token into the store. The request functions only read the store and
 * return the raw reply, refusals included; the caller parses it and then passes the result to
 * TakeAnswer. TakeAnswer changes the store in memory only, so writing it to disk is left to the
 * caller.
 */
#include "token/grants.h"

#include "application/core/format.h"
#include "token/providers.h"

namespace tessaline::token {
namespace {

// The client authenticates with its secret in the form
// (client_secret_post), which both providers take.
void AddClient(const TokenStore& store, FormFields& fields) {
  // The fields are views into the store, which must stay unchanged until the form has been posted.
  fields.emplace_back("client_id", store.client_id);
  // A public client has no secret and identifies itself by its id alone; an empty client_secret
  // field is not sent.
  if (!store.client_secret.empty()) {
    fields.emplace_back("client_secret", store.client_secret.view());
  }
}

}  // namespace

core::Result<HttpReply> RequestRefresh(const TokenStore& store,
                                       Clock::time_point deadline) {
  FormFields fields = {{"grant_type", "refresh_token"},
                       {"refresh_token", store.refresh_token.view()},
                       {"scope", store.scope}};
  AddClient(store, fields);
  return PostFormRetrying(store.token_endpoint, fields, deadline);
}

core::Result<HttpReply> RequestClientCredentials(const TokenStore& store,
                                                 Clock::time_point deadline) {
  // No user and no refresh token take part: the client's own id and secret, added below, are what
  // earns the token.
  FormFields fields = {{"grant_type", "client_credentials"},
                       {"scope", store.scope}};
  AddClient(store, fields);
  return PostFormRetrying(store.token_endpoint, fields, deadline);
}

core::Result<HttpReply> RequestCodeExchange(const TokenStore& store,
                                            std::string_view code,
                                            std::string_view verifier,
                                            std::string_view redirect_uri,
                                            Clock::time_point deadline) {
  // The provider hashes the verifier and compares it with the challenge from the authorization
  // address, so a code without its verifier is worthless.
  FormFields fields = {{"grant_type", "authorization_code"},
                       {"code", code},
                       {"code_verifier", verifier},
                       {"redirect_uri", redirect_uri}};
  AddClient(store, fields);
  return PostFormRetrying(store.token_endpoint, fields, deadline);
}

core::Result<HttpReply> RequestDeviceToken(const TokenStore& store,
                                           std::string_view device_code,
                                           Clock::time_point deadline) {
  // No scope here: it was fixed when the device code was requested.
  FormFields fields = {
      {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
      {"device_code", device_code}};
  AddClient(store, fields);
  return PostFormRetrying(store.token_endpoint, fields, deadline);
}

core::Error TakeAnswer(TokenAnswer answer, int64_t now, TokenStore& store) {
  // A provider may leave the scope out when it grants just what was asked, so an empty one passes.
  // The check precedes every assignment, so a refused answer leaves the store as it was.
  if (!answer.scope.empty() && !GrantedScopeCovers(answer.scope, store.scope)) {
    return core::Errorf(
        "the provider granted the scope %q, which lacks some of %q that the "
        "mailbox needs (was a permission left out on the consent page, or is "
        "it missing from the app registration?)",
        answer.scope, store.scope);
  }
  store.access_token = std::move(answer.access_token);
  // Kept as an absolute time so that later runs can compare it with their clock: granted at 1000
  // for 3600 s gives 4600, and CurrentAccessToken replaces the token from 4300 on.
  store.expires_at = now + answer.expires_in;
  // An answer without a refresh token means that the old one stays valid; clearing it would end
  // the sign-in.
  if (!answer.refresh_token.empty()) {
    store.refresh_token = std::move(answer.refresh_token);
  }
  return core::Ok();
}

}  // namespace tessaline::token
