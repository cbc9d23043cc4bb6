#include "tessaline/filing_names.h"

#include "tessaline/attachment_file.h"
#include "tessaline/attachment_name.h"
#include "tessaline/same_bytes.h"

namespace tessaline {

NameChoice FilingNames::Choose(const std::string& destination,
                               const std::string& name,
                               std::string_view content, bool skip_existing) {
  NameChoice choice;
  for (int number = 1; number <= kMostNamesTried; ++number) {
    choice.name = number == 1 ? name : NumberedName(name, number);
    choice.target = AttachmentTargetPath(destination, choice.name);
    const bool ours = written_.contains(choice.target);
    if (!skip_existing && !ours) return choice;
    switch (
        CompareWithFile(files_, choice.target, content, choice.stat_error)) {
      case FileAtPath::kMissing:
        choice.is_new = skip_existing;
        return choice;
      case FileAtPath::kSameBytes:
        // Overwriting its own file with the same bytes changes nothing:
        // without skip-existing the write goes on as it always did.
        if (!skip_existing) return choice;
        choice.outcome = NameChoice::kSkipExisting;
        return choice;
      case FileAtPath::kFailed:
        return choice;
      case FileAtPath::kOtherBytes:
        break;
    }
  }
  choice.outcome = NameChoice::kNoFreeName;
  choice.name = name;
  choice.target.clear();
  return choice;
}

}  // namespace tessaline
