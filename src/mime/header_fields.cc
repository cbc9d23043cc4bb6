/*
 * Groups header values under one canonical spelling of the name. Add and the lookups all go
 * through CanonicalName, so letter case doesn't matter, except in names holding a space.
 */
#include "mime/header_fields.h"

namespace tessaline::mime {

std::string HeaderFields::CanonicalName(std::string_view name) {
  std::string canonical(name);
  if (name.find(' ') != std::string_view::npos) return canonical;
  bool upper = true;
  for (char& c : canonical) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return canonical;
}

void HeaderFields::Add(std::string_view name, std::string value) {
  fields_[CanonicalName(name)].push_back(std::move(value));
}

// The view points into the stored string; adding another value to the same field may invalidate
// it.
std::string_view HeaderFields::Get(std::string_view name) const {
  const auto& values = Values(name);
  return values.empty() ? std::string_view() : std::string_view(values[0]);
}

const std::vector<std::string>& HeaderFields::Values(
    std::string_view name) const {
  // Static, so the returned reference outlives the call.
  static const std::vector<std::string> kNone;
  auto it = fields_.find(CanonicalName(name));
  return it == fields_.end() ? kNone : it->second;
}

}  // namespace tessaline::mime
