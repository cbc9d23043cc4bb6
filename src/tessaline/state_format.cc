#include "tessaline/state_format.h"

#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "application/core/format.h"

namespace tessaline {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kChecksumKey = "checksum ";
constexpr uint64_t kMaxUint32 = std::numeric_limits<uint32_t>::max();

uint32_t Crc32(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes a uInt length: feed large inputs in pieces.
  while (!bytes.empty()) {
    const size_t piece = std::min<size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uInt>(piece));
    bytes.remove_prefix(piece);
  }
  return static_cast<uint32_t>(crc);
}

std::string HexCrc(uint32_t crc) {
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, crc >>= 4) text[i] = kHexDigits[crc & 15];
  return text;
}

// A string in double quotes: '"' and '\' escaped with a backslash, every
// byte outside printable ASCII as \xhh, everything else as it is.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 15];
    }
  }
  out += '"';
}

int HexValue(char c) {
  const size_t found = kHexDigits.find(c);
  return found == std::string_view::npos ? -1 : static_cast<int>(found);
}

// Takes a string AppendQuoted wrote from the front of `text`, and only
// such a one: an escape where none is needed is an error too.
bool TakeQuoted(std::string_view& text, std::string& value) {
  if (text.empty() || text[0] != '"') return false;
  value.clear();
  size_t i = 1;
  while (i < text.size()) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
    if (c != '\\') {
      if (byte < 0x20 || byte >= 0x7f) return false;
      value += c;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const char escaped = text[i + 1];
    if (escaped == '"' || escaped == '\\') {
      value += escaped;
      i += 2;
      continue;
    }
    if (escaped != 'x' || i + 3 >= text.size()) return false;
    const int high = HexValue(text[i + 2]);
    const int low = HexValue(text[i + 3]);
    if (high < 0 || low < 0) return false;
    const int decoded = high * 16 + low;
    if (decoded >= 0x20 && decoded < 0x7f) return false;
    value += static_cast<char>(decoded);
    i += 4;
  }
  return false;
}

// Takes a decimal number from the front of `text`: "0" or digits without a
// leading zero, at most `largest`.
bool TakeNumber(std::string_view& text, uint64_t largest, uint64_t& value) {
  size_t length = 0;
  value = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[length] - '0');
    if (value > largest) return false;
    ++length;
  }
  if (length == 0 || (length > 1 && text[0] == '0')) return false;
  text.remove_prefix(length);
  return true;
}

// The whole of `text` a number from `smallest` to `largest`.
bool ReadNumber(std::string_view text, uint64_t smallest, uint64_t largest,
                uint32_t& value) {
  uint64_t number;
  if (!TakeNumber(text, largest, number) || !text.empty() || number < smallest)
    return false;
  value = static_cast<uint32_t>(number);
  return true;
}

bool ReadQuoted(std::string_view text, std::string& value) {
  return TakeQuoted(text, value) && text.empty();
}

// "13=2,20=1": UIDs ascending, each with a count of at least 1.
std::string SerializeFailures(const std::map<Uid, uint32_t>& failed) {
  std::string text;
  for (const auto& [uid, count] : failed) {
    if (!text.empty()) text += ',';
    text += std::to_string(uid);
    text += '=';
    text += std::to_string(count);
  }
  return text;
}

bool ParseFailures(std::string_view text, std::map<Uid, uint32_t>& failed) {
  uint64_t previous = 0;
  while (!text.empty()) {
    uint64_t uid, count;
    if (!TakeNumber(text, kMaxUint32, uid) || uid <= previous || text.empty() ||
        text[0] != '=') {
      return false;
    }
    text.remove_prefix(1);
    if (!TakeNumber(text, kMaxUint32, count) || count == 0) return false;
    failed.emplace_hint(failed.end(), static_cast<Uid>(uid),
                        static_cast<uint32_t>(count));
    previous = uid;
    if (text.empty()) break;
    if (text[0] != ',' || text.size() == 1) return false;
    text.remove_prefix(1);
  }
  return true;
}

void AppendLine(std::string& out, std::string_view key,
                std::string_view value) {
  out += key;
  if (!value.empty()) {
    out += ' ';
    out += value;
  }
  out += '\n';
}

void AppendQuotedLine(std::string& out, std::string_view key,
                      std::string_view value) {
  out += key;
  out += ' ';
  AppendQuoted(out, value);
  out += '\n';
}

// The body's lines, one after another, each "key" or "key value".
class LineReader {
 public:
  explicit LineReader(std::string_view body) : rest_(body) {}

  bool done() const { return rest_.empty(); }
  // The number of the line Take last looked at, taken or not.
  int line() const { return line_; }

  // Takes the next line when its key is `key`; `value` is what follows the
  // key and one space (empty for a bare key).
  bool Take(std::string_view key, std::string_view& value) {
    line_ = next_line_;
    const size_t end = rest_.find('\n');
    const std::string_view line = rest_.substr(0, end);
    if (!line.starts_with(key)) return false;
    std::string_view after = line.substr(key.size());
    if (!after.empty()) {
      if (after[0] != ' ' || after.size() == 1) return false;
      after.remove_prefix(1);
    }
    value = after;
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    ++next_line_;
    return true;
  }

 private:
  std::string_view rest_;
  int next_line_ = 1;
  int line_ = 0;
};

core::Error LineError(const LineReader& lines, std::string_view expected) {
  return core::Errorf("line %d: expected %s", lines.line(), expected);
}

core::Error ParseBody(LineReader& lines, State& state) {
  std::string_view value;
  uint64_t number;
  if (!lines.Take("account", value) ||
      !TakeQuoted(value, state.account.server) || !value.starts_with(' ')) {
    return LineError(lines, "account \"server\" port \"login\"");
  }
  value.remove_prefix(1);
  if (!TakeNumber(value, 65535, number) || number == 0 ||
      !value.starts_with(' ') ||
      !ReadQuoted(value.substr(1), state.account.login)) {
    return LineError(lines, "account \"server\" port \"login\"");
  }
  state.account.port = static_cast<uint32_t>(number);
  if (!lines.Take("name-pattern", value) ||
      !ReadQuoted(value, state.filing.name_pattern)) {
    return LineError(lines, "name-pattern \"glob\"");
  }
  if (!lines.Take("destination", value) ||
      !ReadQuoted(value, state.filing.destination)) {
    return LineError(lines, "destination \"path\"");
  }
  if (!lines.Take("decoder-generation", value) ||
      !ReadNumber(value, 0, kMaxUint32, state.filing.decoder_generation)) {
    return LineError(lines, "decoder-generation number");
  }
  while (!lines.done()) {
    MailboxState mailbox;
    if (!lines.Take("mailbox", value) || !ReadQuoted(value, mailbox.name)) {
      return LineError(lines, "mailbox \"name\"");
    }
    for (const MailboxState& other : state.mailboxes) {
      if (other.name == mailbox.name) {
        return core::Errorf("line %d: mailbox %q appears twice", lines.line(),
                            mailbox.name);
      }
    }
    if (!lines.Take("uidvalidity", value) ||
        !ReadNumber(value, 1, kMaxUint32, mailbox.uidvalidity)) {
      return LineError(lines, "uidvalidity 1 to 4294967295");
    }
    if (!lines.Take("uidnext", value) ||
        !ReadNumber(value, 0, kMaxUint32, mailbox.uidnext)) {
      return LineError(lines, "uidnext number");
    }
    if (!lines.Take("seen", value) || !ParseDay(value, mailbox.last_seen_day)) {
      return LineError(lines, "seen YYYY-MM-DD");
    }
    if (!lines.Take("done", value)) return LineError(lines, "done UIDs");
    core::Result<UidSet> done = UidSet::Parse(value);
    if (!done.ok()) {
      return done.error().Wrap(core::Format("line %d", lines.line()));
    }
    mailbox.done = std::move(done).value();
    if (!lines.Take("failed", value) || !ParseFailures(value, mailbox.failed)) {
      return LineError(lines, "failed UID=count,...");
    }
    for (const auto& [uid, count] : mailbox.failed) {
      if (mailbox.done.Contains(uid)) {
        return core::Errorf("line %d: UID %d is both done and failed",
                            lines.line(), uid);
      }
    }
    state.mailboxes.push_back(std::move(mailbox));
  }
  return core::Ok();
}

}  // namespace

std::string FormatDay(int64_t day) {
  const time_t seconds = static_cast<time_t>(day) * 86400;
  struct tm civil {};
  if (gmtime_r(&seconds, &civil) == nullptr) return "0000-00-00";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", civil.tm_year + 1900,
                civil.tm_mon + 1, civil.tm_mday);
  return text;
}

bool ParseDay(std::string_view text, int64_t& day) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  auto digits = [&](size_t at, size_t count, int& value) {
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  int year, month, day_of_month;
  if (!digits(0, 4, year) || !digits(5, 2, month) ||
      !digits(8, 2, day_of_month) || year < 1970) {
    return false;
  }
  struct tm civil {};
  civil.tm_year = year - 1900;
  civil.tm_mon = month - 1;
  civil.tm_mday = day_of_month;
  const time_t seconds = timegm(&civil);
  // timegm carries 2027-02-30 into March: only a real date comes back
  // unchanged.
  if (civil.tm_year != year - 1900 || civil.tm_mon != month - 1 ||
      civil.tm_mday != day_of_month) {
    return false;
  }
  day = static_cast<int64_t>(seconds) / 86400;
  return true;
}

std::string StateChecksumLine(std::string_view body) {
  std::string line(kChecksumKey);
  line += HexCrc(Crc32(body));
  line += '\n';
  return line;
}

std::string SerializeState(const State& state) {
  std::string out;
  out += kStateMagic;
  out += ' ';
  out += std::to_string(kStateVersion);
  out += '\n';
  out += "account ";
  AppendQuoted(out, state.account.server);
  out += ' ';
  out += std::to_string(state.account.port);
  out += ' ';
  AppendQuoted(out, state.account.login);
  out += '\n';
  AppendQuotedLine(out, "name-pattern", state.filing.name_pattern);
  AppendQuotedLine(out, "destination", state.filing.destination);
  AppendLine(out, "decoder-generation",
             std::to_string(state.filing.decoder_generation));
  for (const MailboxState& mailbox : state.mailboxes) {
    AppendQuotedLine(out, "mailbox", mailbox.name);
    AppendLine(out, "uidvalidity", std::to_string(mailbox.uidvalidity));
    AppendLine(out, "uidnext", std::to_string(mailbox.uidnext));
    AppendLine(out, "seen", FormatDay(mailbox.last_seen_day));
    AppendLine(out, "done", mailbox.done.Serialize());
    AppendLine(out, "failed", SerializeFailures(mailbox.failed));
  }
  out += StateChecksumLine(out);
  return out;
}

StateFileRead ParseState(std::string_view bytes) {
  StateFileRead read;
  if (bytes.empty()) {
    read.reason = core::Error("the file is empty");
    return read;
  }
  // The version first: a later program may have changed everything after.
  LineReader lines(bytes);
  std::string_view version_text;
  uint64_t version;
  if (!lines.Take(kStateMagic, version_text) ||
      !TakeNumber(version_text, kMaxUint32, version) || !version_text.empty() ||
      version == 0) {
    read.reason = core::Error("not a tessaline state file");
    return read;
  }
  if (version > kStateVersion) {
    read.status = StateFileStatus::kNewerVersion;
    read.reason = core::Errorf("state version %d is newer than %d", version,
                               kStateVersion);
    return read;
  }
  // Then the checksum of everything before the last line, so that no part
  // of a truncated or damaged file is taken.
  const size_t last_line = bytes.size() >= 2
                               ? bytes.rfind('\n', bytes.size() - 2)
                               : std::string_view::npos;
  const std::string_view checksum_line =
      last_line == std::string_view::npos ? bytes : bytes.substr(last_line + 1);
  const std::string_view body =
      last_line == std::string_view::npos ? "" : bytes.substr(0, last_line + 1);
  if (!bytes.ends_with('\n') || !checksum_line.starts_with(kChecksumKey) ||
      checksum_line.size() != kChecksumKey.size() + 9 || body.empty()) {
    read.reason = core::Error("no checksum line at the end");
    return read;
  }
  const std::string_view written = checksum_line.substr(kChecksumKey.size(), 8);
  if (written != HexCrc(Crc32(body))) {
    read.reason =
        core::Errorf("checksum %s does not match the contents", written);
    return read;
  }
  LineReader body_lines(body);
  (void)body_lines.Take(kStateMagic, version_text);  // read above
  if (core::Error error = ParseBody(body_lines, read.state)) {
    read.reason = error;
    read.state = State{};
    return read;
  }
  read.status = StateFileStatus::kOk;
  return read;
}

StateFileRead ReadStateFor(std::string_view bytes,
                           const StateAccount& account) {
  StateFileRead read = ParseState(bytes);
  if (read.status == StateFileStatus::kOk && !(read.state.account == account)) {
    read.status = StateFileStatus::kOtherAccount;
    read.reason =
        core::Errorf("it belongs to %q at %q port %d", read.state.account.login,
                     read.state.account.server, read.state.account.port);
  }
  return read;
}

}  // namespace tessaline
