// The header fields of one part: canonical name to values in order.
#ifndef TESSALINE_MIME_HEADER_FIELDS_H_
#define TESSALINE_MIME_HEADER_FIELDS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::mime {

class HeaderFields {
 public:
  // "content-type" -> "Content-Type": the first letter and each letter after
  // a hyphen in upper case, the rest in lower case. A name holding a space
  // is kept as written.
  static std::string CanonicalName(std::string_view name);

  void Add(std::string_view name, std::string value);
  // The first value of the field, or empty text when it is absent.
  std::string_view Get(std::string_view name) const;
  // Every value of the field in order of appearance; empty when absent.
  const std::vector<std::string>& Values(std::string_view name) const;
  bool empty() const { return fields_.empty(); }
  const std::map<std::string, std::vector<std::string>>& fields() const {
    return fields_;
  }

 private:
  std::map<std::string, std::vector<std::string>> fields_;
};

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_HEADER_FIELDS_H_
