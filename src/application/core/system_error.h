// Error texts for failed system calls, in the operating system's words:
// "open /home/me/.netrc: no such file or directory".
#ifndef TESSALINE_APPLICATION_CORE_SYSTEM_ERROR_H_
#define TESSALINE_APPLICATION_CORE_SYSTEM_ERROR_H_

#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::core {

// strerror's text for `error_number` with its first letter in lower case.
std::string ErrnoText(int error_number);

// "<operation> <path>: <ErrnoText>".
Error PathError(std::string_view operation, std::string_view path,
                int error_number);

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_SYSTEM_ERROR_H_
