#include "imap/examine_reply.h"

#include <cstdint>
#include <optional>

#include "application/core/text_case.h"

namespace tessaline::imap {
namespace {

// The digits at the start of `text` as a 32-bit unsigned number, up to a
// "]" or a space.
std::optional<uint32_t> LeadingNumber(std::string_view text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (i == 0 || i == text.size() || (text[i] != ']' && text[i] != ' ')) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

void ReadExamineLine(std::string_view line, MailboxStatus& status) {
  constexpr std::string_view kPrefix = "* OK [";
  if (line.size() < kPrefix.size() ||
      core::ToLowerAscii(line.substr(0, kPrefix.size())) != "* ok [") {
    return;
  }
  const std::string_view code = line.substr(kPrefix.size());
  const size_t space = code.find(' ');
  if (space == std::string_view::npos) return;
  const std::string name = core::ToLowerAscii(code.substr(0, space));
  uint32_t* target = name == "uidvalidity" ? &status.uid_validity
                     : name == "uidnext"   ? &status.uid_next
                                           : nullptr;
  if (target == nullptr) return;
  if (std::optional<uint32_t> value = LeadingNumber(code.substr(space + 1))) {
    *target = *value;
  }
}

LineHandler ExamineLineHandler(MailboxStatus& status) {
  return [&status](std::string_view line) {
    ReadExamineLine(line, status);
    return core::Ok();
  };
}

}  // namespace tessaline::imap
