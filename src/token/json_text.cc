/*
 * Parses JSON objects, takes single members out of them and writes them back as secret text. A
 * caller parses, takes the members it wants, then calls WipeJson on the tree for the strings still
 * in it. Parse and dump failures come back as errors, while a missing or mistyped member gives
 * nullopt or an empty secret.
 */
#include "token/json_text.h"

#include "application/core/parse_number.h"

namespace tessaline::token {

using nlohmann::json;

core::Result<json> ParseJsonObject(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), nullptr,
                           /*allow_exceptions=*/false);
  if (value.is_discarded()) return core::Error("not JSON");
  if (!value.is_object()) {
    // A lone string such as "abc" is valid JSON too and may be a secret, so it is wiped before it
    // is dropped.
    WipeJson(value);
    return core::Error("not a JSON object");
  }
  return value;
}

std::optional<std::string> TakeText(json& object, std::string_view key) {
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  // The member itself stays in the object with a moved-from string, so a key can be taken only
  // once.
  std::string text = std::move(member->get_ref<std::string&>());
  return text;
}

core::Secret TakeSecret(json& object, std::string_view key) {
  std::optional<std::string> text = TakeText(object, key);
  if (!text) return core::Secret();
  return core::Secret(std::move(*text));
}

std::optional<int64_t> NumberMember(const json& object, std::string_view key) {
  const auto member = object.find(key);
  if (member == object.end()) return std::nullopt;
  if (member->is_number_integer()) return member->get<int64_t>();
  if (member->is_string()) {
    // A string has a narrower range than a JSON integer: "3600" gives 3600, but "3000000000" does
    // not fit an int32_t.
    const core::Result<int32_t> number =
        core::ParseInt32(member->get_ref<const std::string&>());
    if (number.ok()) return *number;
  }
  return std::nullopt;
}

void WipeJson(json& value) {
  if (value.is_string()) {
    core::WipeString(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (json& item : value) WipeJson(item);
  }
}

core::Result<core::Secret> DumpJson(const json& value) {
  try {
    return core::Secret(value.dump());
  } catch (const json::exception&) {
    return core::Error("a value is not UTF-8");
  }
}

}  // namespace tessaline::token
