/*
 * Rebuilds folded or damaged header lines into whole fields and adds each to the caller's map once
 * it passes a strict check. ReadHeaderBlock walks the input line by line, gathers the current
 * field in a RebuiltLine and hands it to CheckAndAdd when the next field starts or the block ends.
 * Repairable lines are noted as problems and reading goes on, while a failed check ends the read.
 * Fields that passed before the faulty one are then already in the map.
 */
#include "mime/header_block.h"

#include <string>

#include "application/core/format.h"

namespace tessaline::mime {
namespace {

constexpr size_t kLongestReportedInitialLine = 80;

// Editors that save a message as UTF-8 put one before the first field.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsLineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimLineSpace(std::string_view text) {
  while (!text.empty() && IsLineSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsLineSpace(text.back())) text.remove_suffix(1);
  return text;
}

// RFC 7230 tchar.
bool IsTokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') ||
         (c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(c) !=
                        std::string_view::npos);
}

// Taking the byte as unsigned lets raw UTF-8 through: as a signed char, 0xC3 would be negative and
// count as below 0x20.
bool IsForbiddenControl(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

// One rebuilt field line. It views the input until a continuation or a
// repair forces a copy, so unfolded fields are not copied twice.
class RebuiltLine {
 public:
  // Only a view is kept, so the bytes behind it must stay in place while the field is in use.
  void Start(std::string_view line) {
    view_ = line;
    owned_.clear();
    is_owned_ = false;
    started_ = true;
  }
  void StartOwned(std::string text) {
    owned_ = std::move(text);
    is_owned_ = true;
    started_ = true;
  }
  // With no field started the copied view is empty, so the result begins with the joining space:
  // "Hello" becomes " Hello". CheckAndAdd relies on that space.
  void Append(std::string_view text) {
    if (!is_owned_) {
      owned_.assign(view_);
      is_owned_ = true;
      started_ = true;
    }
    owned_ += ' ';
    owned_ += text;
  }
  bool started() const { return started_; }
  std::string_view text() const {
    return is_owned_ ? std::string_view(owned_) : view_;
  }

 private:
  std::string_view view_;
  std::string owned_;
  bool is_owned_ = false;
  bool started_ = false;
};

core::Error CheckAndAdd(std::string_view line, bool is_first,
                        HeaderFields* fields) {
  // Indented lines never start a field, so a leading space here means a line without a colon came
  // before any field. This is tested before the colon search because a continuation may have
  // brought a colon in.
  if (is_first && !line.empty() && line.front() == ' ') {
    if (line.size() > kLongestReportedInitialLine) {
      return core::Error("message too large");
    }
    return core::Error("malformed MIME header initial line: " +
                       std::string(line));
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return core::Error("malformed MIME header line: " + std::string(line));
  }
  const std::string_view name = line.substr(0, colon);
  for (unsigned char c : name) {
    if (!IsTokenChar(c) && c != ' ') {
      return core::Error("malformed MIME header line: " + std::string(line));
    }
  }
  const std::string_view value = line.substr(colon + 1);
  for (unsigned char c : value) {
    if (IsForbiddenControl(c)) {
      return core::Error("malformed MIME header line: " + std::string(line));
    }
  }
  // A blank continuation leaves a joining space at the end, which this trim removes.
  fields->Add(name, std::string(TrimLineSpace(value)));
  return core::Ok();
}

}  // namespace

core::Result<size_t> ReadHeaderBlock(std::string_view input,
                                     HeaderFields* fields,
                                     std::vector<ParseProblem>* problems) {
  RebuiltLine current;
  bool current_is_first = true;
  // Each field is checked once the next one starts, so the first faulty
  // field in order is the one reported.
  auto finish_current = [&]() -> core::Error {
    if (!current.started()) return core::Ok();
    core::Error error = CheckAndAdd(current.text(), current_is_first, fields);
    current_is_first = false;
    return error;
  };

  size_t content_start = input.size();
  size_t pos = input.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (pos < input.size()) {
    const size_t lf = input.find('\n', pos);
    const size_t line_end = lf == std::string_view::npos ? input.size() : lf;
    std::string_view line = input.substr(pos, line_end - pos);
    pos = lf == std::string_view::npos ? input.size() : lf + 1;
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // A line of blanks alone is not empty; it counts as a continuation and does not end the block.
    // In "A: b\r\n\r\nHi" the content starts at 8.
    if (line.empty()) {
      content_start = pos;
      break;
    }
    if (IsLineSpace(line.front())) {
      // A continuation with no field before it continues nothing; mail
      // readers pass it over, and so does this one.
      if (!current.started()) {
        problems->push_back(
            {ProblemKind::kMalformedHeader,
             core::Format("First header line %q was indented", line), true});
        continue;
      }
      current.Append(TrimLineSpace(line));
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == 0) {
      problems->push_back(
          {ProblemKind::kMalformedHeader,
           core::Format("Header line %q started with a colon", line), true});
      continue;
    }
    if (colon == std::string_view::npos) {
      problems->push_back(
          {ProblemKind::kMalformedHeader,
           core::Format("Continued line %q was not indented", line), false});
      current.Append(line);
      continue;
    }
    // Must run before Start or StartOwned overwrites the previous field.
    if (core::Error error = finish_current()) return error;
    // The colon is at least at 1 here, so a character precedes it. One space is cut: "Subject :
    // hi" becomes "Subject: hi".
    if (line[colon - 1] == ' ') {
      std::string joined(line.substr(0, colon - 1));
      joined += TrimLineSpace(line.substr(colon));
      current.StartOwned(std::move(joined));
    } else {
      current.Start(TrimLineSpace(line));
    }
  }
  // The last field has no successor to trigger its check.
  if (core::Error error = finish_current()) return error;
  return content_start;
}

}  // namespace tessaline::mime
