/*
 * Turns a server's completion lines into retry decisions and its untagged alerts into text for the
 * user. ReadRefusal splits a completion line into status and code, both in upper case, and the two
 * judging functions compare them exactly, so a Refusal filled in another way must be in upper case
 * too. Alerts take a separate path: Take keeps them and AddTo appends them to an error.
 */
#include "imap/refusal.h"

#include <algorithm>
#include <array>

#include "application/core/format.h"

namespace tessaline::imap {
namespace {

// RFC 5530 codes after which the same command gets the same answer.
constexpr std::array<std::string_view, 9> kFinalCodes = {
    "NONEXISTENT",         "NOPERM",  "CANNOT",          "CLIENTBUG",   "LIMIT",
    "AUTHORIZATIONFAILED", "EXPIRED", "PRIVACYREQUIRED", "CONTACTADMIN"};

// Kept per reply; a real server sends one or two.
constexpr size_t kMaxAlerts = 4;
// A longer alert is cut here and marked with "...", so a stored one has at most 1027 bytes.
constexpr size_t kMaxAlertBytes = 1024;

// The bracket ends a bare code such as "ALERT]", the space one with arguments.
bool EndsWord(char c) { return c == ' ' || c == ']' || c == '\r' || c == '\n'; }

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The word that opens `text`, up to a space or the line end.
std::string_view FirstWord(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && !EndsWord(text[end])) ++end;
  return text.substr(0, end);
}

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

std::string ResponseCode(std::string_view text) {
  if (text.empty() || text.front() != '[') return "";
  return UpperAscii(FirstWord(text.substr(1)));
}

Refusal ReadRefusal(std::string_view after_tag) {
  Refusal refusal;
  const std::string_view status = FirstWord(after_tag);
  refusal.status = UpperAscii(status);
  // The size test keeps the index in range when the status word is the whole text. For "NO
  // [NOPERM] x" the word has 2 bytes, so the code is read from offset 3.
  if (status.size() < after_tag.size() && after_tag[status.size()] == ' ') {
    refusal.code = ResponseCode(after_tag.substr(status.size() + 1));
  }
  return refusal;
}

RefusalWeight WeighCommandRefusal(const Refusal& refusal) {
  // BAD and the empty status of a broken stream both leave here.
  if (refusal.status != "NO") return RefusalWeight::kRetry;
  if (refusal.code == "OVERQUOTA") return RefusalWeight::kAccountGone;
  if (std::find(kFinalCodes.begin(), kFinalCodes.end(), refusal.code) !=
      kFinalCodes.end()) {
    return RefusalWeight::kFinal;
  }
  return RefusalWeight::kRetry;
}

bool IsSignInRefusedForGood(const Refusal& refusal) {
  // A NO without a code counts as final here, unlike in WeighCommandRefusal.
  return refusal.status == "NO" && refusal.code != "UNAVAILABLE" &&
         refusal.code != "INUSE";
}

bool IsAlertLine(std::string_view line) {
  if (!line.starts_with("* ")) return false;
  const std::string_view rest = line.substr(2);
  const std::string_view status = FirstWord(rest);
  if (status.empty() || status.size() == rest.size() ||
      rest[status.size()] != ' ') {
    return false;
  }
  const std::string code = ResponseCode(rest.substr(status.size() + 1));
  return code == "ALERT" || code == "WEBALERT";
}

void AlertLines::Take(std::string_view line) {
  if (alerts_.size() >= kMaxAlerts || !IsAlertLine(line)) return;
  // IsAlertLine has found a code, so find() cannot return npos.
  std::string_view text = WithoutLineEnd(line.substr(line.find('[')));
  std::string alert(text.substr(0, kMaxAlertBytes));
  if (text.size() > kMaxAlertBytes) alert += "...";
  alerts_.push_back(std::move(alert));
}

core::Error AlertLines::AddTo(const core::Error& error) const {
  // Alerts only ever accompany a failure; a success is returned as it is.
  if (error.ok() || alerts_.empty()) return error;
  std::string message = error.message();
  for (const std::string& alert : alerts_) {
    if (!message.ends_with('\n')) message += '\n';
    message += "server alert: ";
    // The server's bytes go to a terminal.
    message += core::EscapeControlCharacters(alert);
  }
  return core::Error(std::move(message));
}

}  // namespace tessaline::imap
