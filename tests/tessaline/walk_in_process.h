// What the program does after start-up, run in this process against a
// scripted server: open the connection (its error is the fatal line) and
// walk, the connection's lines going the progress log's way. Tests choose
// the connection's limits and waits, which the program fixes.
#ifndef TESSALINE_TESTS_TESSALINE_WALK_IN_PROCESS_H_
#define TESSALINE_TESTS_TESSALINE_WALK_IN_PROCESS_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "application/core/output.h"
#include "imap/imap.h"
#include "support/scripted_imap_server.h"
#include "tessaline/conversation_lines.h"
#include "tessaline/fault_matrix.h"
#include "tessaline/logger.h"
#include "tessaline/run.h"
#include "tessaline/run_options.h"

namespace tessaline::testing {

// The given limits, and waits between attempts skipped.
inline imap::ConnectionOptions QuickOptions(
    std::chrono::milliseconds read_limit,
    std::chrono::milliseconds connect_limit) {
  imap::ConnectionOptions options;
  options.connect_timeout = connect_limit;
  options.read_timeout = read_limit;
  options.retry_environment.sleep = [](std::chrono::milliseconds) {};
  return options;
}

// Runs as the fault matrix's account holder over the server's streams (in
// memory or TLS); `options.event_sink` is set to the progress log's lines
// here.
inline RunOutcome WalkInProcess(ScriptedImapServer& server,
                                const std::string& destination,
                                imap::ConnectionOptions options,
                                int pipeline = 1) {
  options.open_stream = server.Opener();
  options.trust_file = GetTestCertificates().ca_file;
  core::StringOutput progress_output;
  Logger progress(&progress_output, "tessaline: ");
  options.event_sink = ConversationLines(
      [&progress](std::string_view line) { progress.WriteLine(line); });
  RunOutcome outcome;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  core::Result<imap::Session> session = imap::OpenSession(
      kFaultUser, kFaultPassword, "localhost", server.port(), options);
  if (!session.ok()) {
    StandardLogger().Log(session.error().message());
    outcome.exit_status = 1;
  } else {
    RunOptions run;
    run.server = "localhost";
    run.destination = destination;
    run.pipeline = pipeline;
    outcome.exit_status = RunWalk(*session, run, progress);
  }
  // Nothing reaches standard output but through the loggers.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  outcome.standard_error_text = ::testing::internal::GetCapturedStderr();
  outcome.standard_error = StandardMessages(outcome.standard_error_text);
  outcome.progress = ProgressMessages(
      SplitFetchReports(progress_output.text(), outcome.failed_fetches));
  return outcome;
}

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_TESSALINE_WALK_IN_PROCESS_H_
