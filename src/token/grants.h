// The token endpoint's grants (RFC 6749): a refresh, client credentials,
// an authorization code with its PKCE verifier, a device code; and what a
// granted token changes in the store.
#ifndef TESSALINE_TOKEN_GRANTS_H_
#define TESSALINE_TOKEN_GRANTS_H_

#include <cstdint>
#include <string_view>

#include "application/core/result.h"
#include "token/http_client.h"
#include "token/store.h"
#include "token/token_reply.h"

namespace tessaline::token {

// grant_type=refresh_token with the store's scope (Microsoft requires it).
core::Result<HttpReply> RequestRefresh(const TokenStore& store,
                                       Clock::time_point deadline);
// grant_type=client_credentials.
core::Result<HttpReply> RequestClientCredentials(const TokenStore& store,
                                                 Clock::time_point deadline);
// grant_type=authorization_code.
core::Result<HttpReply> RequestCodeExchange(const TokenStore& store,
                                            std::string_view code,
                                            std::string_view verifier,
                                            std::string_view redirect_uri,
                                            Clock::time_point deadline);
// grant_type=urn:ietf:params:oauth:grant-type:device_code, once: the
// device flow polls with it.
core::Result<HttpReply> RequestDeviceToken(const TokenStore& store,
                                           std::string_view device_code,
                                           Clock::time_point deadline);

// Puts a granted token into the store: the access token and when it
// expires (`now` is seconds since the epoch), and a rotated refresh token
// when the answer has one (else the old one stays). Refuses an answer
// whose granted scope lacks a scope the mailbox needs.
core::Error TakeAnswer(TokenAnswer answer, int64_t now, TokenStore& store);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_GRANTS_H_
