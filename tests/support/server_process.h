// A server that a test runs as a child process: standard input from
// /dev/null, standard output and error appended to a log file, and the
// child ended with the test process should that die first.
//
//   Result<ServerProcess> process = ServerProcess::Spawn(
//       "dovecot", {"/usr/sbin/dovecot", "-F", "-c", config}, log_file);
//   if (!process.ok()) return process.error();
//   if (std::optional<int> status = process->Ended()) {
//     // DescribeStatus(*status) says why it is gone.
//   }
//   Error error = process->Stop();
#ifndef TESSALINE_TESTS_SUPPORT_SERVER_PROCESS_H_
#define TESSALINE_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"

namespace tessaline::testing {

class ServerProcess {
 public:
  // Starts `argv` (the program's path first; PATH is not searched).
  // `name` ("dovecot") begins the error messages about the process. The
  // child gets SIGTERM if the thread that called Spawn ends.
  static Result<ServerProcess> Spawn(std::string name,
                                     const std::vector<std::string>& argv,
                                     const std::string& log_file);

  // No process.
  ServerProcess() = default;
  // Stops a process still running (see Stop).
  ~ServerProcess();
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&& other) noexcept;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The wait status once the process has ended, which also reaps it;
  // nothing while it runs or when there is no process.
  std::optional<int> Ended();

  // SIGTERM, up to ten seconds for the process to exit, then SIGKILL.
  // Fails only if SIGKILL was needed. Safe to call again.
  Error Stop();

 private:
  ServerProcess(std::string name, pid_t pid);

  std::string name_;
  pid_t pid_ = -1;
};

// "exit status 1", "signal 9": a wait status in words.
std::string DescribeStatus(int status);

// "<what>: <strerror(errno)>", for the system call that just failed.
Error SystemError(std::string_view what);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_SERVER_PROCESS_H_
