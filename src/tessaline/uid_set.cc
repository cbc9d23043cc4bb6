#include "tessaline/uid_set.h"

#include <algorithm>
#include <limits>

#include "application/core/format.h"

namespace tessaline {
namespace {

constexpr uint64_t kLargestUid = std::numeric_limits<Uid>::max();

// Reads a UID at the front of `text`: digits without a leading zero, 1 to
// 4294967295. Returns false when there is none.
bool TakeUid(std::string_view& text, Uid& uid) {
  size_t length = 0;
  uint64_t value = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[length] - '0');
    if (value > kLargestUid) return false;
    ++length;
  }
  if (length == 0 || value == 0 || text[0] == '0') return false;
  uid = static_cast<Uid>(value);
  text.remove_prefix(length);
  return true;
}

}  // namespace

void UidSet::AddRange(Uid first, Uid last) {
  if (first == 0 || first > last) return;
  // The first range that ends at or after first - 1: every range before it
  // lies wholly below, with a gap.
  auto begin = std::lower_bound(
      ranges_.begin(), ranges_.end(), first, [](const Range& range, Uid uid) {
        return static_cast<uint64_t>(range.last) + 1 < uid;
      });
  // Past the last range that starts at or before last + 1.
  auto end = std::upper_bound(
      begin, ranges_.end(), last, [](Uid uid, const Range& range) {
        return static_cast<uint64_t>(uid) + 1 < range.first;
      });
  if (begin == end) {
    ranges_.insert(begin, Range{first, last});
    return;
  }
  // Every range in [begin, end) touches or overlaps: fold them into one.
  begin->first = std::min(begin->first, first);
  begin->last = std::max((end - 1)->last, last);
  ranges_.erase(begin + 1, end);
}

bool UidSet::Contains(Uid uid) const {
  auto found = std::lower_bound(
      ranges_.begin(), ranges_.end(), uid,
      [](const Range& range, Uid value) { return range.last < value; });
  return found != ranges_.end() && found->first <= uid;
}

uint64_t UidSet::Count() const {
  uint64_t count = 0;
  for (const Range& range : ranges_) count += range.last - range.first + 1ull;
  return count;
}

std::string UidSet::Serialize() const {
  std::string text;
  text.reserve(ranges_.size() * 12);
  for (const Range& range : ranges_) {
    if (!text.empty()) text += ',';
    text += std::to_string(range.first);
    if (range.last != range.first) {
      text += ':';
      text += std::to_string(range.last);
    }
  }
  return text;
}

core::Result<UidSet> UidSet::Parse(std::string_view text) {
  UidSet set;
  const size_t length = text.size();
  uint64_t previous_last = 0;
  while (!text.empty()) {
    const size_t offset = length - text.size();
    Range range{};
    if (!TakeUid(text, range.first)) {
      return core::Errorf("UID set: no UID at byte %d", offset);
    }
    range.last = range.first;
    if (!text.empty() && text.front() == ':') {
      text.remove_prefix(1);
      if (!TakeUid(text, range.last) || range.last <= range.first) {
        return core::Errorf("UID set: bad range at byte %d", offset);
      }
    }
    // Adjacent items would be one range: only one way to write a set.
    if (!set.ranges_.empty() && range.first <= previous_last + 1) {
      return core::Errorf("UID set: item at byte %d is not above the last",
                          offset);
    }
    previous_last = range.last;
    set.ranges_.push_back(range);
    if (text.empty()) break;
    if (text.front() != ',' || text.size() == 1) {
      return core::Errorf("UID set: expected ',' and a UID at byte %d",
                          length - text.size());
    }
    text.remove_prefix(1);
  }
  return set;
}

}  // namespace tessaline
