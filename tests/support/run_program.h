// Runs a program to its end, as the integration tests run the built
// tessaline, and collects what it printed.
#ifndef TESSALINE_TESTS_SUPPORT_RUN_PROGRAM_H_
#define TESSALINE_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <chrono>
#include <string>
#include <vector>

namespace tessaline::testing {

struct ProgramResult {
  std::string standard_output;
  std::string standard_error;
  // The exit status; -1 when the program was killed by a signal, did not
  // finish in time or could not be started (standard_error says which).
  int exit_status = -1;
};

// Runs `arguments` (the program's path first) with exactly the variables
// of `environment` ("NAME=value"), standard input from /dev/null. A
// program still running after `timeout` is killed.
ProgramResult RunProgram(
    const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_RUN_PROGRAM_H_
