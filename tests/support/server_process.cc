#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "application/core/format.h"

namespace tessaline::testing {
namespace {

constexpr auto kStopTimeout = std::chrono::seconds(10);

}  // namespace

Result<ServerProcess> ServerProcess::Spawn(std::string name,
                                           const std::vector<std::string>& argv,
                                           const std::string& log_file) {
  if (argv.empty()) return Errorf("no program given to start %s", name);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int log_fd =
      open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (null_fd < 0 || log_fd < 0) {
    Error error = SystemError(Format("opening %s's standard streams", name));
    if (null_fd >= 0) close(null_fd);
    if (log_fd >= 0) close(log_fd);
    return error;
  }
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls until exec.
  std::vector<char*> arguments;
  for (const std::string& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // If the test process dies, the server goes with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    close_range(3, ~0U, 0);
    execv(arguments[0], arguments.data());
    _exit(127);
  }
  const int fork_errno = errno;
  close(null_fd);
  close(log_fd);
  if (pid < 0) {
    errno = fork_errno;
    return SystemError("fork");
  }
  return ServerProcess(std::move(name), pid);
}

ServerProcess::ServerProcess(std::string name, pid_t pid)
    : name_(std::move(name)), pid_(pid) {}

// A destructor has no one to report a failed stop to.
ServerProcess::~ServerProcess() { (void)Stop(); }

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : name_(std::move(other.name_)), pid_(std::exchange(other.pid_, -1)) {}

ServerProcess& ServerProcess::operator=(ServerProcess&& other) noexcept {
  if (this != &other) {
    (void)Stop();  // the process being replaced is given up either way
    name_ = std::move(other.name_);
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

std::optional<int> ServerProcess::Ended() {
  if (pid_ < 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = -1;
  return status;
}

Error ServerProcess::Stop() {
  if (pid_ < 0) return Ok();
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(pid_, nullptr, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
      pid_ = -1;
      return Ok();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return Errorf(
      "%s ignored SIGTERM for %d s and was killed", name_,
      std::chrono::duration_cast<std::chrono::seconds>(kStopTimeout).count());
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return Format("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return Format("signal %d", WTERMSIG(status));
  return Format("wait status %d", status);
}

Error SystemError(std::string_view what) {
  return Errorf("%s: %s", what, std::strerror(errno));
}

}  // namespace tessaline::testing
