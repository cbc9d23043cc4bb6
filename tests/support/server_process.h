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
//
// A server that must not keep the caller's privileges is started as
// another user (the caller must be root to do this).
#ifndef TESSALINE_TESTS_SUPPORT_SERVER_PROCESS_H_
#define TESSALINE_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <pwd.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"

namespace tessaline::testing {

// A user to run a child as, with no supplementary groups.
struct ProcessUser {
  uid_t uid;
  gid_t gid;
};

class ServerProcess {
 public:
  // Starts `argv` (the program's path first; PATH is not searched).
  // `name` ("dovecot") begins the error messages about the process. The
  // child leads a new process group and gets SIGTERM if the thread that
  // called Spawn ends. With `run_as`, the child switches to that user
  // before exec, or exits with status 126 if it cannot.
  static core::Result<ServerProcess> Spawn(
      std::string name, const std::vector<std::string>& argv,
      const std::string& log_file,
      std::optional<ProcessUser> run_as = std::nullopt);

  // No process.
  ServerProcess() = default;
  // Stops a process still running (see Stop).
  ~ServerProcess();
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&& other) noexcept;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The process id; -1 when there is no process or it has been reaped.
  pid_t pid() const { return pid_; }

  // The wait status once the process has ended, which also reaps it;
  // nothing while it runs or when there is no process.
  std::optional<int> Ended();

  // SIGTERM to the process and everything it started (its process
  // group), up to ten seconds for the process to exit, then SIGKILL to
  // whatever of the group is left. Fails only if the process itself
  // needed SIGKILL. Safe to call again.
  core::Error Stop();

 private:
  ServerProcess(std::string name, pid_t pid);

  std::string name_;
  pid_t pid_ = -1;
};

// "exit status 1", "signal 9": a wait status in words.
std::string DescribeStatus(int status);

// "<what>: <strerror(errno)>", for the system call that just failed.
core::Error SystemError(std::string_view what);

// The passwd entry of the user `name`, or of `uid` when `name` is null;
// its strings live in `buffer`.
core::Result<passwd> LookUpUser(const char* name, uid_t uid,
                                std::string& buffer);

// The user a server serves mail as: under root the system user "mail",
// since servers refuse root or should not keep it; otherwise the caller.
core::Result<ProcessUser> MailServingUser();

// Creates or truncates `path` with `mode` (before the umask) and writes
// all of `content`.
core::Error WriteWholeFile(const std::string& path, std::string_view content,
                           mode_t mode);

// Files of a server that runs as `owner`: under root each new directory
// (mode 0700) and file is given to `owner`; otherwise the caller is the
// owner already. An existing directory is left as it is.
core::Error MakeOwnedDirectory(const std::string& path, ProcessUser owner);
core::Error WriteOwnedFile(const std::string& path, std::string_view content,
                           mode_t mode, ProcessUser owner);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_SERVER_PROCESS_H_
