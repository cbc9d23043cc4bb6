// Expansion of a leading "~/" to the user's home directory.
#ifndef TESSALINE_APPLICATION_CORE_EXPAND_PATH_H_
#define TESSALINE_APPLICATION_CORE_EXPAND_PATH_H_

#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::core {

// A path that starts with "~/" becomes $HOME joined with the rest, cleaned
// lexically (see CleanPath). Anything else, including a lone "~" and
// "~user/...", comes back unchanged. Fails when HOME is unset or empty.
Result<std::string> ExpandPath(std::string_view path);

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_EXPAND_PATH_H_
