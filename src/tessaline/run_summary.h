// The end of a run: the entries it collected, "Finished", the summary and
// the exit status.
#ifndef TESSALINE_TESSALINE_RUN_SUMMARY_H_
#define TESSALINE_TESSALINE_RUN_SUMMARY_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "tessaline/filing_options.h"

namespace tessaline {

// The error list of a run: entries in the order the problems occurred,
// never shortened.
class RunSummary {
 public:
  void Add(core::Error entry) { entries_.push_back(std::move(entry)); }
  void Add(const std::vector<core::Error>& entries) {
    entries_.insert(entries_.end(), entries.begin(), entries.end());
  }

  // The last entry of a walk that stopped early: why, and what it left.
  void AddStopped(std::string_view cause, size_t mailboxes_left,
                  size_t messages_left);

  bool empty() const { return entries_.empty(); }
  const std::vector<core::Error>& entries() const { return entries_; }

  // Logs "Finished" and, with entries, "Encountered N errors:" and one
  // line each (under -quiet on standard error). Returns the exit status:
  // 0 without entries, else 1.
  int Render(const FilingLog& log) const;

 private:
  std::vector<core::Error> entries_;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_RUN_SUMMARY_H_
