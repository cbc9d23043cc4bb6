// The names attachments are filed under: the sender's name made a file
// name, and the numbered names that take over when it is taken.
#ifndef TESSALINE_TESSALINE_ATTACHMENT_NAME_H_
#define TESSALINE_TESSALINE_ATTACHMENT_NAME_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline {

// The longest name a directory entry can have on the file systems in use.
inline constexpr size_t kLongestFileName = 255;

// The sender's name as a name inside the destination: each "/" and each
// NUL becomes "_", and a name longer than kLongestFileName bytes is cut to
// fit, keeping its last extension, at a UTF-8 character boundary. "", "."
// and ".." stay as they are (they name no file; the walk passes them over).
std::string FileNameFor(std::string_view name);

// The `number`-th name to try when `name` is taken (from 2 on):
// "stem (2).ext" with the counter before the last extension, "README (2)"
// without one, ".profile (2)" for a name that starts with its only dot;
// the stem is cut to keep it within kLongestFileName bytes.
std::string NumberedName(std::string_view name, int number);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_ATTACHMENT_NAME_H_
