// Which name an attachment is filed under when its own is taken: a file
// with its bytes is the attachment filed before, anything else keeps its
// name and the attachment takes the next free numbered one.
#ifndef TESSALINE_TESSALINE_FILING_NAMES_H_
#define TESSALINE_TESSALINE_FILING_NAMES_H_

#include <set>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "tessaline/file_system.h"

namespace tessaline {

// How many names are tried for one attachment, its own included.
inline constexpr int kMostNamesTried = 1000;

struct NameChoice {
  enum Outcome {
    kWrite,         // write to `target`
    kSkipExisting,  // `name` already holds these bytes
    kNoFreeName,    // every name tried holds other bytes
  };
  Outcome outcome = kWrite;
  std::string name;    // the name chosen
  std::string target;  // its path
  // With skip-existing: `name` was looked at and found free.
  bool is_new = false;
  // The status query of `target` failed: reported, and the write goes on.
  core::Error stat_error;
};

// The names of one run. With skip-existing, every name is looked at: a
// missing one is written, one holding the same bytes is skipped as
// existing, and one holding anything else passes the attachment on to
// the next numbered name. Without it, files from earlier runs are
// overwritten, but never a file this run wrote with other bytes.
class FilingNames {
 public:
  explicit FilingNames(FileSystem& files) : files_(files) {}

  NameChoice Choose(const std::string& destination, const std::string& name,
                    std::string_view content, bool skip_existing);

  // `target` now holds an attachment of this run.
  void NoteWritten(const std::string& target) { written_.insert(target); }

 private:
  FileSystem& files_;
  std::set<std::string> written_;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_FILING_NAMES_H_
