/*
 * Decodes the East Asian multi-byte encodings to UTF-8 one byte at a time, keeping an unfinished
 * sequence in member fields so that it may be split between chunks. NewCjkDecoder picks a class by
 * name; Decode and then one Finish feed the bytes and the end marker to that class's Handle.
 * Double-byte characters are turned into a pointer, a row-and-cell number that a shared index maps
 * to a code point, with 0 for unmapped. Malformed input becomes U+FFFD, and bytes that may start
 * something new are pushed back and read again.
 */
#include "mime/charset/cjk_decoders.h"

#include "mime/charset/cjk_indexes.h"
#include "mime/charset/utf8_append.h"

namespace tessaline::mime {
namespace {

constexpr int kEnd = -1;  // the end of the input, as a byte value
constexpr char32_t kReplacementCharacter = 0xFFFD;

// kEnd is -1, so it falls outside every byte range tested here, IsAscii included.
bool InRange(int byte, int low, int high) {
  return byte >= low && byte <= high;
}
bool IsAscii(int byte) { return InRange(byte, 0x00, 0x7F); }

// The shared driver: each byte goes through Handle, which may push bytes
// back to be read again before the next one.
class StateMachineDecoder : public CharsetDecoder {
 public:
  core::Error Decode(std::string_view chunk, std::string* out) override {
    // Without the cast a signed char 0xFF would be -1 and read as kEnd.
    for (const char c : chunk) Feed(static_cast<unsigned char>(c), out);
    return core::Ok();
  }

  core::Error Finish(std::string* out) override {
    // The end is offered until the machine is done; each round either
    // finishes or drops state, so a few rounds always suffice.
    for (int round = 0; round < 8 && !finished_; ++round) Feed(kEnd, out);
    return core::Ok();
  }

 protected:
  // Reads `bytes` again, first to last, before the rest of the input.
  void Prepend(std::initializer_list<int> bytes) {
    // again_ is a stack, so the bytes go on in reverse and the first is popped first. Nothing
    // checks the bounds; a Handle must not pile up more than the array holds.
    for (auto it = std::rbegin(bytes); it != std::rend(bytes); ++it) {
      again_[again_count_++] = *it;
    }
  }
  void Emit(char32_t code_point, std::string* out) {
    AppendUtf8(code_point, out);
  }
  void EmitError(std::string* out) { Emit(kReplacementCharacter, out); }
  void MarkFinished() { finished_ = true; }

  // A handler that pushes its byte back must also change state, since Feed runs until nothing is
  // left to read again.
  virtual void Handle(int byte, std::string* out) = 0;

 private:
  void Feed(int byte, std::string* out) {
    Handle(byte, out);
    while (again_count_ > 0) Handle(again_[--again_count_], out);
  }

  // Holds ints rather than chars because Iso2022JpDecoder also pushes kEnd back.
  int again_[8];  // never more than three bytes are pushed back at once
  int again_count_ = 0;
  bool finished_ = false;
};

// first_, second_ and third_ hold the sequence read so far, with 0 for none; a stored byte is at
// least 0x30. Handle tests them from last to first, because a later one being set implies the
// earlier ones are.
class Gb18030Decoder : public StateMachineDecoder {
 protected:
  void Handle(int byte, std::string* out) override {
    if (byte == kEnd) {
      if (first_ == 0 && second_ == 0 && third_ == 0) return MarkFinished();
      first_ = second_ = third_ = 0;
      return EmitError(out);
    }
    if (third_ != 0) {
      char32_t code_point = 0;
      if (InRange(byte, 0x30, 0x39)) {
        // The four bytes weigh 12600, 1260, 10 and 1. For 84 31 A4 37 this is ((3 * 10 + 1) * 126
        // + 35) * 10 + 7 = 39417.
        code_point = ranges_.CodePoint(
            (((first_ - 0x81) * 10 + second_ - 0x30) * 126 + third_ - 0x81) *
                10 +
            byte - 0x30);
      }
      // Copied so that the fields can be cleared before the bytes are read again. Only the first
      // byte is spent on an error: the second, a digit, comes out as ASCII and the third can start
      // a new sequence.
      const int second = second_, third = third_;
      first_ = second_ = third_ = 0;
      if (code_point == 0) {
        Prepend({second, third, byte});
        return EmitError(out);
      }
      return Emit(code_point, out);
    }
    if (second_ != 0) {
      if (InRange(byte, 0x81, 0xFE)) {
        third_ = byte;
        return;
      }
      Prepend({second_, byte});
      first_ = second_ = 0;
      return EmitError(out);
    }
    if (first_ != 0) {
      if (InRange(byte, 0x30, 0x39)) {
        second_ = byte;
        return;
      }
      const int lead = first_;
      first_ = 0;
      char32_t code_point = 0;
      if (InRange(byte, 0x40, 0x7E) || InRange(byte, 0x80, 0xFE)) {
        // Trail bytes skip 0x7F, so 0x7E is cell 62 and 0x80 is cell 63. B0 A1 gives 47 * 190 + 96
        // = 9026.
        const int offset = byte < 0x7F ? 0x40 : 0x41;
        code_point = index_.At((lead - 0x81) * 190 + byte - offset);
      }
      if (code_point != 0) return Emit(code_point, out);
      // A stray lead does not swallow the ASCII byte after it: 81 20 gives U+FFFD and a space.
      if (IsAscii(byte)) Prepend({byte});
      return EmitError(out);
    }
    if (IsAscii(byte)) return Emit(byte, out);
    // 0x80 is not a lead here but the euro sign by itself. After the next test only 0xFF is left
    // for the error.
    if (byte == 0x80) return Emit(0x20AC, out);
    if (InRange(byte, 0x81, 0xFE)) {
      first_ = byte;
      return;
    }
    EmitError(out);
  }

 private:
  const CjkIndexTable& index_ = GetCjkIndex(CjkIndex::kGb18030);
  Gb18030Ranges ranges_;
  int first_ = 0, second_ = 0, third_ = 0;
};

// The encodings built of single bytes and lead-trail pairs.
class LeadByteDecoder : public StateMachineDecoder {
 protected:
  void Handle(int byte, std::string* out) final {
    if (byte == kEnd) {
      if (lead_ == 0) return MarkFinished();
      lead_ = 0;
      return EmitError(out);
    }
    if (lead_ != 0) {
      const int lead = lead_;
      // Cleared before the call, not after, because EucJpDecoder's HandleTrail may set a new lead.
      lead_ = 0;
      return HandleTrail(lead, byte, out);
    }
    if (IsAscii(byte)) return Emit(byte, out);
    if (IsLead(byte)) {
      lead_ = byte;
      return;
    }
    HandleOtherByte(byte, out);
  }

  virtual bool IsLead(int byte) const { return InRange(byte, 0x81, 0xFE); }
  virtual void HandleOtherByte(int, std::string* out) { EmitError(out); }
  // `byte` is a real byte here, as Handle has already dealt with kEnd.
  virtual void HandleTrail(int lead, int byte, std::string* out) = 0;

  void SetLead(int byte) { lead_ = byte; }

  // Emits `code_point`, or an error after which an ASCII `byte` that
  // could not be a trail byte is read again.
  void EmitOrReject(char32_t code_point, int byte, std::string* out) {
    if (code_point != 0) return Emit(code_point, out);
    if (IsAscii(byte)) Prepend({byte});
    EmitError(out);
  }

 private:
  int lead_ = 0;
};

class Big5Decoder : public LeadByteDecoder {
 protected:
  void HandleTrail(int lead, int byte, std::string* out) override {
    // Stays -1 for a byte that cannot be a trail; the error then depends on At answering 0 for it.
    int pointer = -1;
    if (InRange(byte, 0x40, 0x7E) || InRange(byte, 0xA1, 0xFE)) {
      // A row has 63 cells from 0x40 and 94 from 0xA1, which is cell 0xA1 - 0x62 = 63. For 88 62
      // the pointer is 7 * 157 + 34 = 1133, the first case below.
      pointer = (lead - 0x81) * 157 + byte - (byte < 0x7F ? 0x40 : 0x62);
    }
    // Four pointers stand for a letter with a combining mark.
    switch (pointer) {
      case 1133:
        Emit(0x00CA, out);
        return Emit(0x0304, out);
      case 1135:
        Emit(0x00CA, out);
        return Emit(0x030C, out);
      case 1164:
        Emit(0x00EA, out);
        return Emit(0x0304, out);
      case 1166:
        Emit(0x00EA, out);
        return Emit(0x030C, out);
    }
    EmitOrReject(index_.At(pointer), byte, out);
  }

 private:
  const CjkIndexTable& index_ = GetCjkIndex(CjkIndex::kBig5);
};

class EucJpDecoder : public LeadByteDecoder {
 protected:
  bool IsLead(int byte) const override {
    return byte == 0x8E || byte == 0x8F || InRange(byte, 0xA1, 0xFE);
  }

  void HandleTrail(int lead, int byte, std::string* out) override {
    if (lead == 0x8E && InRange(byte, 0xA1, 0xDF)) {
      return Emit(0xFF61 - 0xA1 + byte, out);
    }
    if (lead == 0x8F && InRange(byte, 0xA1, 0xFE)) {
      // 0x8F opens a three-byte sequence: its second byte becomes the lead, and the flag tells
      // which index the third byte completes.
      jis0212_ = true;
      return SetLead(byte);
    }
    char32_t code_point = 0;
    if (InRange(lead, 0xA1, 0xFE) && InRange(byte, 0xA1, 0xFE)) {
      code_point = (jis0212_ ? jis0212_index_ : jis0208_index_)
                       .At((lead - 0xA1) * 94 + byte - 0xA1);
    }
    // Cleared on success and error alike, so the next pair uses the JIS X 0208 index again.
    jis0212_ = false;
    if (!InRange(byte, 0xA1, 0xFE)) Prepend({byte});
    if (code_point == 0) return EmitError(out);
    Emit(code_point, out);
  }

 private:
  const CjkIndexTable& jis0208_index_ = GetCjkIndex(CjkIndex::kJis0208);
  const CjkIndexTable& jis0212_index_ = GetCjkIndex(CjkIndex::kJis0212);
  bool jis0212_ = false;
};

// Escape sequences choose the character set, and state_ says how the next byte is read.
// output_state_ keeps the set chosen last, to return to after a failed escape. lead_ holds the
// first byte of a pair or the 0x24 or 0x28 of an escape, depending on state_.
class Iso2022JpDecoder : public StateMachineDecoder {
 protected:
  void Handle(int byte, std::string* out) override {
    switch (state_) {
      case State::kAscii:
      case State::kRoman:
      case State::kKatakana:
      case State::kLeadByte:
        return HandleText(byte, out);
      case State::kTrailByte:
        // An escape may cut a pair short: the lead is lost as an error, but the 0x1B still counts.
        if (byte == 0x1B) {
          state_ = State::kEscapeStart;
          return EmitError(out);
        }
        state_ = State::kLeadByte;
        if (InRange(byte, 0x21, 0x7E)) {
          const char32_t code_point =
              index_.At((lead_ - 0x21) * 94 + byte - 0x21);
          if (code_point == 0) return EmitError(out);
          return Emit(code_point, out);
        }
        // The end is offered again in kLeadByte, where HandleText accepts it.
        if (byte == kEnd) Prepend({byte});
        return EmitError(out);
      case State::kEscapeStart:
        if (byte == 0x24 || byte == 0x28) {
          lead_ = byte;
          state_ = State::kEscape;
          return;
        }
        // The 0x1B alone becomes the error; the byte after it, or kEnd, is read again in the set
        // that was active before.
        Prepend({byte});
        output_ = false;
        state_ = output_state_;
        return EmitError(out);
      case State::kEscape:
        return HandleEscape(byte, out);
    }
  }

 private:
  enum class State {
    kAscii,
    kRoman,
    kKatakana,
    kLeadByte,
    kTrailByte,
    kEscapeStart,
    kEscape
  };

  void HandleText(int byte, std::string* out) {
    if (byte == 0x1B) {
      state_ = State::kEscapeStart;
      return;
    }
    if (byte == kEnd) return MarkFinished();
    switch (state_) {
      case State::kAscii:
        if (IsAscii(byte) && byte != 0x0E && byte != 0x0F) {
          output_ = false;
          return Emit(byte, out);
        }
        break;
      case State::kRoman:
        if (IsAscii(byte) && byte != 0x0E && byte != 0x0F) {
          output_ = false;
          // Roman differs from ASCII in two places: 0x5C is the yen sign and 0x7E the overline.
          return Emit(byte == 0x5C   ? 0x00A5
                      : byte == 0x7E ? 0x203E
                                     : byte,
                      out);
        }
        break;
      case State::kKatakana:
        if (InRange(byte, 0x21, 0x5F)) {
          output_ = false;
          return Emit(0xFF61 - 0x21 + byte, out);
        }
        break;
      default:  // kLeadByte
        if (InRange(byte, 0x21, 0x7E)) {
          output_ = false;
          lead_ = byte;
          state_ = State::kTrailByte;
          return;
        }
        break;
    }
    output_ = false;
    EmitError(out);
  }

  void HandleEscape(int byte, std::string* out) {
    const int lead = lead_;
    lead_ = 0;
    State state = State::kEscape;  // none
    if (lead == 0x28 && byte == 0x42) state = State::kAscii;
    if (lead == 0x28 && byte == 0x4A) state = State::kRoman;
    if (lead == 0x28 && byte == 0x49) state = State::kKatakana;
    if (lead == 0x24 && (byte == 0x40 || byte == 0x42)) {
      state = State::kLeadByte;
    }
    if (state != State::kEscape) {
      state_ = output_state_ = state;
      // Two escapes with nothing between them are an error.
      const bool output = output_;
      output_ = true;
      if (output) EmitError(out);
      return;
    }
    // One error stands for the 0x1B, and the two bytes after it are read as text. In the ASCII
    // state, ESC ( X gives U+FFFD followed by (X.
    Prepend({lead, byte});
    output_ = false;
    state_ = output_state_;
    EmitError(out);
  }

  const CjkIndexTable& index_ = GetCjkIndex(CjkIndex::kJis0208);
  State state_ = State::kAscii;
  State output_state_ = State::kAscii;
  int lead_ = 0;
  // Set by a completed escape and cleared by text or a bad byte.
  bool output_ = false;
};

class ShiftJisDecoder : public LeadByteDecoder {
 protected:
  bool IsLead(int byte) const override {
    return InRange(byte, 0x81, 0x9F) || InRange(byte, 0xE0, 0xFC);
  }

  void HandleOtherByte(int byte, std::string* out) override {
    if (byte == 0x80) return Emit(byte, out);
    if (InRange(byte, 0xA1, 0xDF)) return Emit(0xFF61 - 0xA1 + byte, out);
    EmitError(out);
  }

  void HandleTrail(int lead, int byte, std::string* out) override {
    int pointer = -1;
    if (InRange(byte, 0x40, 0x7E) || InRange(byte, 0x80, 0xFC)) {
      // Leads from 0xE0 go on after 0x9F, as rows 31 and 30. 82 A0 gives 1 * 188 + 95 = 283, the
      // same pointer as A4 A2 in EUC-JP.
      pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + byte -
                (byte < 0x7F ? 0x40 : 0x41);
    }
    // The user-defined area maps to the Private Use Area.
    if (InRange(pointer, 8836, 10715)) {
      // F0 40 is 47 * 188 = 8836 and gives U+E000; F9 FC is 10715 and gives U+E757.
      return Emit(0xE000 - 8836 + pointer, out);
    }
    EmitOrReject(index_.At(pointer), byte, out);
  }

 private:
  const CjkIndexTable& index_ = GetCjkIndex(CjkIndex::kJis0208);
};

class EucKrDecoder : public LeadByteDecoder {
 protected:
  void HandleTrail(int lead, int byte, std::string* out) override {
    if (!InRange(byte, 0x41, 0xFE)) return EmitOrReject(0, byte, out);
    // All 190 values from 0x41 to 0xFE are cells, with no gap to skip.
    const char32_t code_point = index_.At((lead - 0x81) * 190 + byte - 0x41);
    if (code_point == 0) return EmitError(out);
    Emit(code_point, out);
  }

 private:
  const CjkIndexTable& index_ = GetCjkIndex(CjkIndex::kEucKr);
};

}  // namespace

// Names are compared exactly, and any other name gets null. Constructing a decoder fetches its
// index, so the first one may wait while the table is built.
std::unique_ptr<CharsetDecoder> NewCjkDecoder(const CharsetEncoding& encoding) {
  const std::string_view name = encoding.canonical_name;
  if (name == "gbk" || name == "gb18030") {
    return std::make_unique<Gb18030Decoder>();
  }
  if (name == "big5") return std::make_unique<Big5Decoder>();
  if (name == "euc-jp") return std::make_unique<EucJpDecoder>();
  if (name == "iso-2022-jp") return std::make_unique<Iso2022JpDecoder>();
  if (name == "shift_jis") return std::make_unique<ShiftJisDecoder>();
  if (name == "euc-kr") return std::make_unique<EucKrDecoder>();
  return nullptr;
}

}  // namespace tessaline::mime
