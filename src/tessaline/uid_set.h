// A set of message UIDs kept as sorted, disjoint, non-adjacent ranges, so
// that a mailbox of 100,000 messages with a few gaps takes a few ranges.
#ifndef TESSALINE_TESSALINE_UID_SET_H_
#define TESSALINE_TESSALINE_UID_SET_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"

namespace tessaline {

// A UID is 1 to 4294967295 (RFC 3501: a non-zero 32-bit number).
using Uid = uint32_t;

class UidSet {
 public:
  // Both ends included; first <= last.
  struct Range {
    Uid first;
    Uid last;
    bool operator==(const Range&) const = default;
  };

  // Adds `uid`; 0 is not a UID and is ignored.
  void Add(Uid uid) { AddRange(uid, uid); }
  // Adds first to last, both included; ignored unless 1 <= first <= last.
  void AddRange(Uid first, Uid last);

  bool Contains(Uid uid) const;
  bool empty() const { return ranges_.empty(); }
  // How many UIDs the set holds.
  uint64_t Count() const;
  // In ascending order.
  const std::vector<Range>& ranges() const { return ranges_; }

  // Calls `visit(uid)` for every UID in ascending order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (const Range& range : ranges_) {
      for (uint64_t uid = range.first; uid <= range.last; ++uid) {
        visit(static_cast<Uid>(uid));
      }
    }
  }

  // "1:5,7,9:12"; "" for the empty set.
  std::string Serialize() const;
  // The inverse of Serialize, and nothing else: every number 1 to
  // 4294967295 without leading zeros, a range's first below its last, the
  // items ascending with a gap between them. "" is the empty set.
  static core::Result<UidSet> Parse(std::string_view text);

  bool operator==(const UidSet&) const = default;

 private:
  std::vector<Range> ranges_;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_UID_SET_H_
