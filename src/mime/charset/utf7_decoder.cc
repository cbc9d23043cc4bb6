/*
 * Decodes UTF-7 one byte at a time through a three-state machine, so input may be cut into chunks
 * at any byte. Plain characters are copied through; after "+", base64 digits gather in a bit
 * buffer that releases a UTF-16 unit per 16 bits, and surrogate pairs are joined before being
 * written as UTF-8. The first error stops decoding, and Finish must be called to catch input that
 * ends inside a shift.
 */
#include "mime/charset/utf7_decoder.h"

#include <cstdint>

#include "application/core/format.h"
#include "mime/charset/utf8_append.h"

namespace tessaline::mime {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsDirect(unsigned char c) {
  if (c == '\t' || c == '\n' || c == '\r') return true;
  return c >= ' ' && c <= '}' && c != '\\';  // "~" and DEL excluded
}

class Utf7Decoder : public CharsetDecoder {
 public:
  core::Error Decode(std::string_view chunk, std::string* out) override {
    for (const char byte : chunk) {
      if (core::Error error = Step(static_cast<unsigned char>(byte), out)) {
        return error;
      }
      // Advanced only after a successful step, so an error names the zero-based offset of the byte
      // that failed.
      ++position_;
    }
    return core::Ok();
  }

  core::Error Finish(std::string* out) override {
    if (state_ == State::kAfterPlus) return Invalid();
    if (state_ == State::kShifted) return EndRun(out);
    return core::Ok();
  }

 private:
  enum class State { kDirect, kAfterPlus, kShifted };

  core::Error Step(unsigned char byte, std::string* out) {
    switch (state_) {
      case State::kAfterPlus:
        if (byte == '-') {
          // "+-" stands for a literal plus sign.
          out->push_back('+');
          state_ = State::kDirect;
          return core::Ok();
        }
        if (Base64Value(byte) < 0) return Invalid();
        state_ = State::kShifted;
        return Shifted(byte, out);
      case State::kShifted:
        if (Base64Value(byte) >= 0) return Shifted(byte, out);
        // A byte outside base64 ends the run and, unless it is "-", is then decoded as plain text.
        // A "+" does not end a run, being a base64 digit itself.
        if (core::Error error = EndRun(out)) return error;
        if (byte == '-') return core::Ok();  // the run's explicit end
        return Direct(byte, out);
      case State::kDirect:
        return Direct(byte, out);
    }
    return core::Ok();
  }

  core::Error Direct(unsigned char byte, std::string* out) {
    if (byte == '+') {
      state_ = State::kAfterPlus;
      return core::Ok();
    }
    if (!IsDirect(byte)) return Invalid();
    out->push_back(static_cast<char>(byte));
    return core::Ok();
  }

  core::Error Shifted(unsigned char byte, std::string* out) {
    // For "+AKM-" the digits 0, 10 and 12 make 652 in 18 bits; the top 16 give 0xA3, the pound
    // sign, and 2 zero bits remain. Fewer than 16 bits wait between calls, so bits_ cannot
    // overflow.
    bits_ = bits_ << 6 | Base64Value(byte);
    bit_count_ += 6;
    if (bit_count_ >= 16) {
      bit_count_ -= 16;
      AppendUnit(static_cast<char16_t>(bits_ >> bit_count_), out);
      bits_ &= (1u << bit_count_) - 1;
      ++run_units_;
    }
    return core::Ok();
  }

  void AppendUnit(char16_t unit, std::string* out) {
    if (lead_ != 0) {
      const char16_t lead = lead_;
      lead_ = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // A lead of 0xD83D and a trail of 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        AppendUtf8(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00), out);
        return;
      }
      AppendUtf8(kReplacementCharacter, out);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendUtf8(kReplacementCharacter, out);
    } else {
      AppendUtf8(unit, out);
    }
  }

  // Ends a base64 run; leftover bits short of a unit are ignored.
  core::Error EndRun(std::string* out) {
    // A run must yield at least one unit: "+AA-" holds only 12 bits and is refused.
    if (run_units_ == 0) return Invalid();
    if (lead_ != 0) AppendUtf8(kReplacementCharacter, out);
    lead_ = 0;
    bits_ = 0;
    bit_count_ = 0;
    run_units_ = 0;
    state_ = State::kDirect;
    return core::Ok();
  }

  core::Error Invalid() const {
    return core::Errorf("invalid UTF-7 input at byte %d", position_);
  }

  State state_ = State::kDirect;
  uint32_t bits_ = 0;
  int bit_count_ = 0;
  int64_t run_units_ = 0;
  char16_t lead_ = 0;
  int64_t position_ = 0;
};

}  // namespace

std::unique_ptr<CharsetDecoder> NewUtf7Decoder() {
  return std::make_unique<Utf7Decoder>();
}

}  // namespace tessaline::mime
