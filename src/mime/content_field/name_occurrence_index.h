// Answers whether a parameter name occurs in a growing text, for the
// duplicate test of RepairParameterList, without rescanning the text.
#ifndef TESSALINE_MIME_CONTENT_FIELD_NAME_OCCURRENCE_INDEX_H_
#define TESSALINE_MIME_CONTENT_FIELD_NAME_OCCURRENCE_INDEX_H_

#include <set>
#include <string>
#include <string_view>

namespace tessaline::mime {

// The special characters of a parameter name: the RFC 2045 tspecials
// other than "=".
bool IsParameterNameSpecial(char c);

// Indexes `*text` as it grows. The text may change only by appending and
// by removing trailing spaces and tabs.
class NameOccurrenceIndex {
 public:
  // A name without "=" needs a plain search of the text; once those have
  // read `search_budget` bytes, further such names count as occurring, so
  // that a crafted field cannot make the repair quadratic.
  NameOccurrenceIndex(const std::string* text, size_t search_budget)
      : text_(text), search_budget_(search_budget) {}

  // Whether `name` occurs in the text. `name` must hold no special
  // character and no "=" except as its last byte, and must not end in a
  // space or tab.
  bool Occurs(std::string_view name);

 private:
  struct Run {
    size_t offset;
    size_t size;
  };
  // Orders runs by their bytes read from the end, so the runs ending in
  // a given text are adjacent.
  struct ReversedLess {
    using is_transparent = void;
    const std::string* text;
    std::string_view View(Run run) const {
      return std::string_view(*text).substr(run.offset, run.size);
    }
    std::string_view View(std::string_view view) const { return view; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const;
  };

  void CatchUp();

  const std::string* text_;
  size_t search_budget_;
  size_t scanned_ = 0;    // bytes of the text indexed so far
  size_t run_start_ = 0;  // start of the run that the scan is in
  // Every run of bytes without specials or "=" that an "=" ends.
  std::set<Run, ReversedLess> runs_before_equals_{ReversedLess{text_}};
};

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CONTENT_FIELD_NAME_OCCURRENCE_INDEX_H_
