/*
 * Looks names up in a growing text through a set of the runs that end at an "=", sorted from their
 * last byte backwards. Occurs first has CatchUp index the bytes added since the last call, then
 * settles "name=" with one ordered lookup. Runs hold offsets into the text, so they stay valid
 * when its buffer moves.
 */
#include "mime/content_field/name_occurrence_index.h"

#include <string.h>  // memmem

#include <algorithm>

#include "mime/ascii_text.h"

namespace tessaline::mime {

bool IsParameterNameSpecial(char c) {
  static constexpr ByteSet kSpecials("()<>@,;:\"\\/[]?");
  return kSpecials.Contains(c);
}

template <typename A, typename B>
bool NameOccurrenceIndex::ReversedLess::operator()(const A& a,
                                                   const B& b) const {
  const std::string_view x = View(a);
  const std::string_view y = View(b);
  const size_t common = std::min(x.size(), y.size());
  for (size_t i = 1; i <= common; ++i) {
    const auto cx = static_cast<unsigned char>(x[x.size() - i]);
    const auto cy = static_cast<unsigned char>(y[y.size() - i]);
    if (cx != cy) return cx < cy;
  }
  // A shorter text sorts before the longer ones that end in it: "b" comes before "ab".
  return x.size() < y.size();
}

void NameOccurrenceIndex::CatchUp() {
  const std::string& text = *text_;
  // Only trailing blanks are ever removed, and they end no run.
  if (scanned_ > text.size()) scanned_ = text.size();
  for (; scanned_ < text.size(); ++scanned_) {
    const char c = text[scanned_];
    if (c == '=') {
      runs_before_equals_.insert(Run{run_start_, scanned_ - run_start_});
      run_start_ = scanned_ + 1;
    } else if (IsParameterNameSpecial(c)) {
      run_start_ = scanned_ + 1;
    }
  }
}

bool NameOccurrenceIndex::Occurs(std::string_view name) {
  CatchUp();
  if (name.empty()) return true;
  if (name.back() != '=') {
    // Only a name whose "=" an encoded word swallowed gets here.
    if (text_->size() > search_budget_) return true;
    search_budget_ -= text_->size();
    return ::memmem(text_->data(), text_->size(), name.data(), name.size()) !=
           nullptr;
  }
  // "name=" occurs where a run before an "=" ends in "name".
  name.remove_suffix(1);
  // Runs ending in the name sort directly from this position on, so if the first one does not
  // match, none does. With " filename" indexed, looking up "name" lands on it and succeeds.
  const auto it = runs_before_equals_.lower_bound(name);
  if (it == runs_before_equals_.end()) return false;
  const std::string_view run =
      std::string_view(*text_).substr(it->offset, it->size);
  return run.size() >= name.size() &&
         run.substr(run.size() - name.size()) == name;
}

}  // namespace tessaline::mime
