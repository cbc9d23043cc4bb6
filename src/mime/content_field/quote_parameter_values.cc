#include "mime/content_field/quote_parameter_values.h"

#include "mime/ascii_text.h"
#include "mime/encoded_words.h"

namespace tessaline::mime {
namespace {

// RFC 2045 tspecials that force quoting in a value (";" and quotes are
// handled on their own).
bool IsValueSpecial(char c) {
  static constexpr ByteSet kSpecials("()<>@,:/[]?=");
  return kSpecials.Contains(c);
}

// Builds one parameter's value, opening the quote the first time quoting
// turns out to be needed.
class ValueWriter {
 public:
  ValueWriter(std::string* out, bool quoted_in_input)
      : out_(out), quoted_in_input_(quoted_in_input) {
    if (quoted_in_input_) out_->push_back('"');
    quote_open_ = quoted_in_input_;
  }

  bool quoted_in_input() const { return quoted_in_input_; }

  void NeedQuotes() {
    if (!quote_open_) out_->push_back('"');
    quote_open_ = true;
  }

  void Add(char c) {
    value_.push_back(c);
    if (static_cast<unsigned char>(c) > 127) eight_bit_ = true;
  }
  void AddVerbatim(char c) { value_.push_back(c); }
  void AddVerbatim(std::string_view text) { value_.append(text); }

  // Writes the value and the closing quote.
  void Finish() {
    if (!value_.empty()) {
      if (eight_bit_) {
        value_ = EncodeUtf8BWords(value_);
        NeedQuotes();
      }
      out_->append(value_);
    }
    if (quote_open_) out_->push_back('"');
  }

 private:
  std::string* out_;
  std::string value_;
  bool quoted_in_input_;
  bool quote_open_ = false;
  bool eight_bit_ = false;
};

// Scans the value after its first character. Returns the position in
// `text` of the byte that ended it (";" or the closing quote), or npos.
size_t ScanValue(std::string_view text, size_t pos, bool escape_first,
                 ValueWriter* value) {
  bool escaped = escape_first;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (escaped) {
      value->AddVerbatim(c);
      escaped = false;
    } else if (c == ' ' || c == '\t') {
      if (!value->quoted_in_input()) value->NeedQuotes();
      value->AddVerbatim(c);
    } else if (c == '"') {
      if (value->quoted_in_input()) return pos;
      value->NeedQuotes();
      value->AddVerbatim("\\\"");
    } else if (IsValueSpecial(c)) {
      value->NeedQuotes();
      value->AddVerbatim(c);
    } else if (c == ';') {
      if (!value->quoted_in_input()) return pos;
      value->AddVerbatim(c);
    } else if (c == '\\') {
      // A backslash at the very end escapes nothing and is dropped.
      if (pos + 1 < text.size()) {
        value->AddVerbatim(c);
        value->NeedQuotes();
        escaped = true;
      }
    } else {
      value->Add(c);
    }
  }
  return std::string_view::npos;
}

// Copies one "name=value" from the front of `*rest` to `*out`, quoting the
// value as needed. Returns false when `*rest` holds no "=".
bool TakeParameter(std::string_view* rest, std::string* out) {
  const size_t equals = rest->find('=');
  if (equals == std::string_view::npos) return false;
  out->append(rest->substr(0, equals + 1));
  const std::string_view after = rest->substr(equals + 1);
  *rest = {};
  if (after.empty()) {
    out->append("\"\"");
    return true;
  }
  size_t start = after.find_first_not_of(" \t");
  if (start == std::string_view::npos) return true;
  const char first = after[start];
  if (first == ';') {
    out->append("\"\";");
    *rest = after.substr(start + 1);
    return true;
  }
  ValueWriter value(out, first == '"');
  if (IsValueSpecial(after[0]) && first != '"') value.NeedQuotes();
  if (first != '"') value.Add(first);
  const size_t end = ScanValue(after, start + 1, first == '\\', &value);
  value.Finish();
  if (end != std::string_view::npos) {
    if (after[end] == ';') out->push_back(';');
    *rest = after.substr(end + 1);
  }
  return true;
}

}  // namespace

std::string QuoteParameterValues(std::string_view text) {
  const size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, semicolon + 1));
  out.reserve(text.size() + 16);
  std::string_view rest = text.substr(semicolon + 1);
  while (!rest.empty()) {
    if (!TakeParameter(&rest, &out)) {
      out.append(rest);
      break;
    }
  }
  return out;
}

}  // namespace tessaline::mime
