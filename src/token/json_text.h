// Reading and writing the JSON texts of the token store and of the
// provider's answers without leaving secrets behind in freed memory, and
// without letting the JSON library's exceptions out.
#ifndef TESSALINE_TOKEN_JSON_TEXT_H_
#define TESSALINE_TOKEN_JSON_TEXT_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "application/core/secret.h"

namespace tessaline::token {

// Parses `text` as one JSON object. Fails with "not JSON" or "not a JSON
// object".
core::Result<nlohmann::json> ParseJsonObject(std::string_view text);

// The string member `key`, moved out of `object` so that its bytes leave
// with it; nullopt when missing, null, or not a string.
std::optional<std::string> TakeText(nlohmann::json& object,
                                    std::string_view key);
core::Secret TakeSecret(nlohmann::json& object, std::string_view key);
// The integer member `key`, also given as a decimal string (as some
// providers send expires_in); nullopt when missing or anything else.
std::optional<int64_t> NumberMember(const nlohmann::json& object,
                                    std::string_view key);

// Every string in `value`, at any depth, wiped.
void WipeJson(nlohmann::json& value);

// The compact text of `value`, in a secret; fails for text that is not
// UTF-8.
core::Result<core::Secret> DumpJson(const nlohmann::json& value);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_JSON_TEXT_H_
