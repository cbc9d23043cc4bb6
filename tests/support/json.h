// A small JSON reader for test data files (manifests written by tools).
#ifndef TESSALINE_TESTS_SUPPORT_JSON_H_
#define TESSALINE_TESTS_SUPPORT_JSON_H_

#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"

namespace tessaline::testing {

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;     // kArray
  std::vector<JsonMember> members;  // kObject, in order

  // The member named `key`, or null when there is none (or this is no
  // object).
  const JsonValue* Find(std::string_view key) const;
  bool IsNull() const { return kind == Kind::kNull; }
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Parses a whole JSON text (RFC 8259). Nesting is limited to 100 levels.
core::Result<JsonValue> ParseJson(std::string_view text);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_JSON_H_
