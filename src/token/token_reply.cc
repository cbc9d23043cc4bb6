/*
 * Turns a provider's HTTP replies into token answers, device code answers or errors. Both parsers
 * take the same path: a status outside 200 to 299 becomes a RefusalError, otherwise the JSON body
 * is parsed, its members are taken out and the JSON tree is wiped. The required members are
 * checked only after the wipe, so an incomplete answer does not return with its secrets still in
 * the tree.
 */
#include "token/token_reply.h"

#include "application/core/format.h"
#include "application/core/text_case.h"
#include "token/json_text.h"

namespace tessaline::token {
namespace {

using nlohmann::json;

// A provider's description fits on a line; longer ones are cut.
constexpr size_t kMaxDescription = 300;

// The limit counts bytes before escaping, so the result can be longer than 300. A text of 301
// bytes loses its last one and gains "...".
std::string LogSafe(std::string_view text) {
  std::string safe =
      core::EscapeControlCharacters(text.substr(0, kMaxDescription));
  if (text.size() > kMaxDescription) safe += "...";
  return safe;
}

bool Succeeded(const HttpReply& reply) {
  return reply.status >= 200 && reply.status < 300;
}

}  // namespace

// Does not look at the status. A body that is no JSON object, or has no text under "error", gives
// nullopt; a missing description becomes an empty one.
std::optional<ProviderError> ErrorOf(const HttpReply& reply) {
  core::Result<json> object = ParseJsonObject(reply.body.view());
  if (!object) return std::nullopt;
  std::optional<ProviderError> error;
  if (std::optional<std::string> code = TakeText(*object, "error")) {
    std::optional<std::string> description =
        TakeText(*object, "error_description");
    error = ProviderError{LogSafe(*code), LogSafe(description.value_or(""))};
  }
  WipeJson(*object);
  return error;
}

// Prefers the provider's own code, then adds the description if there is one, and falls back to
// the HTTP status.
core::Error RefusalError(const HttpReply& reply) {
  if (std::optional<ProviderError> error = ErrorOf(reply)) {
    if (error->description.empty()) {
      return core::Errorf("the provider refused: %s", error->code);
    }
    return core::Errorf("the provider refused: %s (%s)", error->code,
                        error->description);
  }
  return core::Errorf("the provider answered with HTTP status %d",
                      reply.status);
}

core::Result<TokenAnswer> ParseTokenAnswer(const HttpReply& reply) {
  if (!Succeeded(reply)) return RefusalError(reply);
  core::Result<json> object = ParseJsonObject(reply.body.view());
  if (!object) return object.error().Wrap("the provider's token answer");
  TokenAnswer answer;
  answer.access_token = TakeSecret(*object, "access_token");
  answer.refresh_token = TakeSecret(*object, "refresh_token");
  answer.scope = TakeText(*object, "scope").value_or("");
  const std::optional<int64_t> expires_in = NumberMember(*object, "expires_in");
  const std::optional<std::string> type = TakeText(*object, "token_type");
  WipeJson(*object);
  if (answer.access_token.empty()) {
    return core::Error("the provider's token answer holds no access_token");
  }
  // The type is required and compared without regard to case, so "Bearer" and "bearer" both pass.
  if (!type || core::ToLowerAscii(*type) != "bearer") {
    return core::Error("the provider's token answer is not a Bearer token");
  }
  // RFC 6749 makes expires_in optional; an hour is what both providers
  // give.
  answer.expires_in = expires_in.value_or(3600);
  // Catches a lifetime the provider sent as zero or negative; the default above cannot get here.
  if (answer.expires_in <= 0) {
    return core::Error("the provider's token answer has expired already");
  }
  return answer;
}

core::Result<DeviceAnswer> ParseDeviceAnswer(const HttpReply& reply) {
  if (!Succeeded(reply)) return RefusalError(reply);
  core::Result<json> object = ParseJsonObject(reply.body.view());
  if (!object) return object.error().Wrap("the provider's device code answer");
  DeviceAnswer answer;
  answer.device_code = TakeSecret(*object, "device_code");
  answer.user_code = LogSafe(TakeText(*object, "user_code").value_or(""));
  answer.verification_uri =
      LogSafe(TakeText(*object, "verification_uri").value_or(""));
  answer.message = LogSafe(TakeText(*object, "message").value_or(""));
  // Zero stands for a missing lifetime, so the check below refuses it together with zero and
  // negative ones.
  answer.expires_in = NumberMember(*object, "expires_in").value_or(0);
  // Stays empty when not sent, so the caller can tell that from a number. Like message, it is not
  // required below.
  answer.interval = NumberMember(*object, "interval");
  WipeJson(*object);
  if (answer.device_code.empty() || answer.user_code.empty() ||
      answer.verification_uri.empty() || answer.expires_in <= 0) {
    return core::Error(
        "the provider's device code answer lacks device_code, user_code, "
        "verification_uri or expires_in");
  }
  return answer;
}

}  // namespace tessaline::token
