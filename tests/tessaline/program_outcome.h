// A run of the built program against a scripted account, taken apart as
// the fault matrix takes its in-process runs apart.
#ifndef TESSALINE_TESTS_TESSALINE_PROGRAM_OUTCOME_H_
#define TESSALINE_TESTS_TESSALINE_PROGRAM_OUTCOME_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/scripted_imap_server.h"
#include "support/test_ca.h"
#include "tessaline/fault_matrix.h"
#include "tessaline/filing_program.h"

namespace tessaline::testing {

// Runs the program on the account's server, filing into `destination`;
// the start lines are checked and set aside.
inline std::vector<std::string> Arguments(
    const std::string& destination, const std::vector<std::string>& extra) {
  std::vector<std::string> arguments = {"-destination", destination};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

inline RunOutcome RunTessaline(
    const ScriptedImapServer& server, const std::string& destination,
    std::chrono::milliseconds timeout = std::chrono::seconds(20),
    const std::vector<std::string>& extra_arguments = {}) {
  FilingProgram program(server.port(), kFaultUser, kFaultPassword,
                        GetTestCertificates().ca_file);
  const ProgramResult result =
      program.Run(Arguments(destination, extra_arguments), timeout);
  RunOutcome outcome;
  outcome.exit_status = result.exit_status;
  outcome.progress = ProgressMessages(
      SplitFetchReports(result.standard_output, outcome.failed_fetches));
  const std::vector<std::string> start = program.StartLines(kFaultUser);
  if (outcome.progress.size() >= start.size() &&
      std::equal(start.begin(), start.end(), outcome.progress.begin())) {
    outcome.progress.erase(outcome.progress.begin(),
                           outcome.progress.begin() + start.size());
  } else {
    ADD_FAILURE() << "no start lines:\n" << result.standard_output;
  }
  outcome.standard_error_text = result.standard_error;
  outcome.standard_error = StandardMessages(result.standard_error);
  return outcome;
}

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_TESSALINE_PROGRAM_OUTCOME_H_
