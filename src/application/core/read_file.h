// Reading a whole file: the one way files are read in full.
#ifndef TESSALINE_APPLICATION_CORE_READ_FILE_H_
#define TESSALINE_APPLICATION_CORE_READ_FILE_H_

#include <string>

#include "application/core/result.h"

namespace tessaline::core {

// Every byte of the file at `path`. Fails with the operating system's
// text: "open <path>: ..." or "read <path>: ...".
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_READ_FILE_H_
