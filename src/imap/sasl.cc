/*
 * Builds the initial messages of two OAuth sign-in mechanisms and reads the status out of a
 * server's refusal challenge. The message functions return raw bytes, and EncodeBase64 is a
 * separate step. In the other direction RefusalStatus runs the challenge through DecodeBase64 and
 * then JsonReader, and a failure at any stage gives an empty optional. JsonReader is a single
 * forward cursor shared by its methods, each of which starts where the one before it stopped.
 */
#include "imap/sasl.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace tessaline::imap {
namespace {

// Ends each field of both messages; a second one in a row ends the message.
constexpr char kSeparator = '\x01';
// Real refusals are a hundred or two bytes; anything far beyond is not one.
constexpr size_t kMaxChallenge = 8192;
// A longer status is dropped whole, not cut.
constexpr size_t kMaxStatus = 256;

// Appends the parts to a string reserved for all of them at once.
std::string Joined(std::initializer_list<std::string_view> parts) {
  // The sizes are summed first so that the appends never reallocate, which would leave partial
  // copies of the token in freed memory.
  size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string joined;
  joined.reserve(size);
  for (std::string_view part : parts) joined += part;
  return joined;
}

// RFC 5801's saslname: "," and "=" cannot stand in the GS2 header as they
// are.
std::string SaslName(std::string_view name) {
  std::string escaped;
  // One pass over the input, so the "=" of an escape is not escaped again: "a=b,c" becomes
  // "a=3Db=2Cc".
  for (char c : name) {
    if (c == ',') {
      escaped += "=2C";
    } else if (c == '=') {
      escaped += "=3D";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Each continuation byte carries six bits, the lead byte the rest. U+20AC takes the three-byte
// branch and gives E2 82 AC. String() replaces surrogates before calling this, so none is encoded.
void AppendUtf8(char32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | code_point >> 6);
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | code_point >> 12);
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code_point >> 18);
    out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Just enough JSON to find one member of an object: strings with their
// escapes, other values passed over by their brackets and quotes.
class JsonReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The value of the member `name` of the object the text holds.
  std::optional<std::string> Member(std::string_view name) {
    // The cursor is not rewound, so one reader serves one lookup. The first member with the name
    // wins, and nothing after its value is examined. An object without the name ends in an empty
    // result, when "}" stands where a comma or key is needed.
    if (!Consume('{')) return std::nullopt;
    for (;;) {
      SkipSpace();
      std::optional<std::string> key = String();
      if (!key || !Consume(':')) return std::nullopt;
      SkipSpace();
      if (*key == name) {
        // A bare number is returned as its text, so 400 and "400" give the same result. An object
        // or array as the value gives nothing, since Literal() stops at its bracket.
        return Peek() == '"' ? String() : Literal();
      }
      if (!SkipValue() || !Consume(',')) return std::nullopt;
    }
  }

 private:
  // The NUL stands for the end of the text and equals none of the characters the callers look for.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool Consume(char c) {
    // String(), Literal() and SkipValue() do not skip leading space themselves, which is why
    // Member() does so before calling them.
    SkipSpace();
    if (Peek() != c) return false;
    ++at_;
    return true;
  }

  std::optional<uint32_t> Hex4() {
    // at_ never passes the end, so the subtraction cannot wrap. The cursor moves past the digits
    // as they are read.
    if (text_.size() - at_ < 4) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        value |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        value |= c - 'A' + 10;
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  // A string at the cursor, its escapes undone; an unpaired surrogate
  // becomes U+FFFD.
  std::optional<std::string> String() {
    if (Peek() != '"') return std::nullopt;
    ++at_;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      // The cursor is now past the closing quote, ready for the ":" or "," that follows.
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last byte leaves the string unterminated, which fails below.
      if (at_ == text_.size()) break;
      const char escaped = text_[at_++];
      static constexpr std::string_view kFrom = "\"\\/bfnrt";
      static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
      // The two tables run in parallel: "n" is at index 5 of kFrom, and index 5 of kTo is the line
      // feed. "u" is in neither and is handled after this.
      if (const size_t i = kFrom.find(escaped); i != std::string_view::npos) {
        out += kTo[i];
        continue;
      }
      if (escaped != 'u') return std::nullopt;
      std::optional<uint32_t> unit = Hex4();
      if (!unit) return std::nullopt;
      char32_t code_point = *unit;
      // Characters above U+FFFF come as two escapes, each half carrying ten bits. For D83D and
      // DE00 the sum is 0x10000 + 0xF400 + 0x200, which is U+1F600.
      if (*unit >= 0xD800 && *unit <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
        at_ += 2;
        std::optional<uint32_t> low = Hex4();
        if (!low) return std::nullopt;
        code_point = *low >= 0xDC00 && *low <= 0xDFFF
                         ? 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00)
                         : 0xFFFD;
      } else if (*unit >= 0xD800 && *unit <= 0xDFFF) {
        code_point = 0xFFFD;
      }
      AppendUtf8(code_point, out);
    }
    return std::nullopt;
  }

  // A number, true, false or null, as written.
  std::optional<std::string> Literal() {
    const size_t start = at_;
    while (at_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
            text_[at_] == '.' || text_[at_] == '+' || text_[at_] == '-')) {
      ++at_;
    }
    // An empty run means the cursor is on a bracket, a comma or the end, where no literal starts.
    if (at_ == start) return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }

  bool SkipValue() {
    const char first = Peek();
    if (first == '"') return String().has_value();
    if (first != '{' && first != '[') return Literal().has_value();
    // Counting depth instead of recursing keeps deep nesting from using up the stack. Braces and
    // brackets share the count, which the opening one raises to 1 in the first round.
    int depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        // Strings are read as a whole so that brackets inside them are not counted: ["]"] ends at
        // its second "]". The cursor must still be on the opening quote here, so it advances only
        // after this test.
        if (!String()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return true;
      }
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::string Xoauth2Message(std::string_view user, std::string_view token) {
  const char separator[] = {kSeparator};
  // The array has no terminating NUL, so the view needs its length spelled out.
  const std::string_view one(separator, 1);
  return Joined({"user=", user, one, "auth=Bearer ", token, one, one});
}

std::string OauthBearerMessage(std::string_view user, std::string_view host,
                               int port, std::string_view token) {
  const char separator[] = {kSeparator};
  const std::string_view one(separator, 1);
  // The header names the user only when there is one: "ann" gives "n,a=ann,". The commas SaslName
  // escapes would otherwise end the name early.
  const std::string authorization =
      user.empty() ? "n,," : "n,a=" + SaslName(user) + ",";
  const std::string port_text = std::to_string(port);
  return Joined({authorization, one, "host=", host, one, "port=", port_text,
                 one, "auth=Bearer ", token, one, one});
}

std::string EncodeBase64(std::string_view bytes) {
  // Four characters for every three bytes begun, and the NUL OpenSSL adds.
  std::string encoded((bytes.size() + 2) / 3 * 4 + 1, '\0');
  // The returned length leaves out the final NUL, so the resize below removes it. For 2 bytes, 5
  // are allotted and 4 remain.
  const int size =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
  encoded.resize(size);  // shrinking keeps the buffer
  return encoded;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string padded(text);
  size_t padding = 0;
  // Counts at most two "=" at the end; a third is left to the alphabet check below, which refuses
  // it.
  while (padding < padded.size() && padding < 2 &&
         padded[padded.size() - 1 - padding] == '=') {
    ++padding;
  }
  // OpenSSL's decoder trims white space at the ends, which would upset the length and padding
  // sums, so such input is refused first.
  for (size_t i = 0; i < padded.size() - padding; ++i) {
    const unsigned char c = padded[i];
    if (!std::isalnum(c) && c != '+' && c != '/') return std::nullopt;
  }
  // Accepts text sent without its padding: "QQ" becomes "QQ==", which decodes to 3 bytes less 2,
  // the single byte "A".
  while (padded.size() % 4 != 0) {
    padded += '=';
    ++padding;
  }
  // A final group with one character holds only six bits, too few for a byte, and would need three
  // "=".
  if (padding > 2) return std::nullopt;
  std::string decoded(padded.size() / 4 * 3, '\0');
  const int size =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(padded.data()),
                      static_cast<int>(padded.size()));
  // A negative size is the decoder's failure; the second test keeps the subtraction below from
  // going under zero.
  if (size < 0 || static_cast<size_t>(size) < padding) return std::nullopt;
  // OpenSSL counts the bytes the padding stands in for.
  decoded.resize(size - padding);
  return decoded;
}

std::optional<std::string> RefusalStatus(std::string_view challenge) {
  // Checked on the encoded text, before any memory is spent on decoding it.
  if (challenge.size() > kMaxChallenge) return std::nullopt;
  std::optional<std::string> json = DecodeBase64(challenge);
  if (!json) return std::nullopt;
  // The reader looks into `json`, which lives until the function returns; the status is a string
  // of its own.
  std::optional<std::string> status = JsonReader(*json).Member("status");
  if (!status || status->size() > kMaxStatus) return std::nullopt;
  return status;
}

}  // namespace tessaline::imap
