// The provider's answers, as RFC 6749 section 5 and RFC 8628 section 3.2
// shape them: a token, a device code, or an error.
#ifndef TESSALINE_TOKEN_TOKEN_REPLY_H_
#define TESSALINE_TOKEN_TOKEN_REPLY_H_

#include <cstdint>
#include <optional>
#include <string>

#include "application/core/result.h"
#include "application/core/secret.h"
#include "token/http_client.h"

namespace tessaline::token {

// An error answer: "invalid_grant", "authorization_pending" and so on,
// with the provider's description made safe for a log line.
struct ProviderError {
  std::string code;
  std::string description;
};

struct TokenAnswer {
  core::Secret access_token;
  core::Secret refresh_token;  // empty when none was sent
  int64_t expires_in = 0;
  std::string scope;  // empty when not sent
};

struct DeviceAnswer {
  core::Secret device_code;
  std::string user_code;
  std::string verification_uri;
  std::string message;  // the provider's own instruction, if any
  int64_t expires_in = 0;
  std::optional<int64_t> interval;
};

// A reply that is an error in the shape of RFC 6749 section 5.2: a JSON
// object with "error". nullopt for any other reply.
std::optional<ProviderError> ErrorOf(const HttpReply& reply);

// "the provider refused: invalid_grant (AADSTS70000: ...)"; for an error
// without a JSON body "the provider answered with HTTP status 503".
core::Error RefusalError(const HttpReply& reply);

// A successful token answer; a refusal as RefusalError.
core::Result<TokenAnswer> ParseTokenAnswer(const HttpReply& reply);
core::Result<DeviceAnswer> ParseDeviceAnswer(const HttpReply& reply);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_TOKEN_REPLY_H_
