// The password command: a shell command that prints the password or the
// OAuth 2.0 access token on the first line of its standard output, run
// before every sign-in, so the secret can live in a password manager or
// come fresh from a token helper instead of a file.
#ifndef TESSALINE_TESSALINE_PASSWORD_COMMAND_H_
#define TESSALINE_TESSALINE_PASSWORD_COMMAND_H_

#include <chrono>
#include <cstddef>
#include <string_view>

#include "application/core/result.h"
#include "application/core/secret.h"

namespace tessaline {

struct PasswordCommandLimits {
  // A token helper that refreshes over the network takes a second or two.
  std::chrono::milliseconds time_limit = std::chrono::seconds(30);
  // Real tokens are a few kilobytes at most.
  size_t max_line = 64 * 1024;
};

// Runs `command` through "/bin/sh -c" with the program's environment,
// standard input from /dev/null and standard error shared, in a process
// group of its own, and returns the first line of its standard output
// without the line end (LF or CR LF); the rest of the output is read and
// dropped. Fails when the shell cannot be started, exits with a status
// other than 0, is ended by a signal, is still running at the time limit
// (its process group is then killed and the shell reaped), or prints an
// empty first line or one longer than the limit. The error quotes the
// command's first line, never its output.
core::Result<core::Secret> RunPasswordCommand(
    std::string_view command, const PasswordCommandLimits& limits = {});

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_PASSWORD_COMMAND_H_
