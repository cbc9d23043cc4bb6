/*
 * Runs a server as a child process in a process group of its own and holds its pid until it is
 * reaped. Spawn forks and hands the pid to a ServerProcess; Ended polls it without blocking, and
 * Stop signals the group and waits. Whichever of the two reaps the child sets pid_ to -1, which
 * turns later calls of both into no-ops, because the system may give a reaped pid to another
 * process. The free functions prepare what such a server needs: a user to run as, and directories
 * and files that belong to that user.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

// Returns once the fork has succeeded, so a program that cannot be executed is no error here: it
// shows up later as exit status 127 from Ended.
core::Result<ServerProcess> ServerProcess::Spawn(
    std::string name, const std::vector<std::string>& argv,
    const std::string& log_file, std::optional<ProcessUser> run_as) {
  if (argv.empty()) return core::Errorf("no program given to start %s", name);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int log_fd =
      open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (null_fd < 0 || log_fd < 0) {
    // The message is built before the closes, which could overwrite errno.
    core::Error error =
        SystemError(core::Format("opening %s's standard streams", name));
    if (null_fd >= 0) close(null_fd);
    if (log_fd >= 0) close(log_fd);
    return error;
  }
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls until exec.
  std::vector<char*> arguments;
  // The pointers borrow argv's strings, which outlive the call; execv wants char* but does not
  // write through them.
  for (const std::string& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  // Taken before the fork so that the child can tell whether its parent is still the same process.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A process group of its own, which Stop ends as a whole.
    setpgid(0, 0);
    // The copies do not inherit close-on-exec, so they stay open across execv.
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    // The user is switched last: once setuid has given up root, the process may no longer change
    // its groups.
    if (run_as.has_value() &&
        (setgroups(0, nullptr) != 0 || setgid(run_as->gid) != 0 ||
         setuid(run_as->uid) != 0)) {
      static constexpr char kMessage[] = "cannot switch to the server's user\n";
      (void)!write(2, kMessage, sizeof kMessage - 1);
      _exit(126);
    }
    // If the test process dies, the server goes with it. Set after the
    // switch of user, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that case.
    if (getppid() != parent) _exit(127);
    // Descriptors the test process opened without close-on-exec would otherwise leak into the
    // server.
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
  // Also here, so that the group exists before Stop can signal it.
  setpgid(pid, pid);
  return ServerProcess(std::move(name), pid);
}

ServerProcess::ServerProcess(std::string name, pid_t pid)
    : name_(std::move(name)), pid_(pid) {}

// A destructor has no one to report a failed stop to.
ServerProcess::~ServerProcess() { (void)Stop(); }

// The source is left with -1, so its destructor does not stop the process that has moved.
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

// waitpid gives 0 while the child runs and -1 on failure; both count as "no status". The status
// can be had only once, as pid_ is cleared with it.
std::optional<int> ServerProcess::Ended() {
  if (pid_ < 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = -1;
  return status;
}

core::Error ServerProcess::Stop() {
  if (pid_ < 0) return core::Ok();
  // The whole group: a server's own children (sessions) end with it even
  // when it leaves them running.
  kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  bool exited = false;
  while (!exited && std::chrono::steady_clock::now() < deadline) {
    // Not reaped yet: the zombie keeps the group's id from being reused
    // until the stragglers are killed below.
    siginfo_t info{};
    // With WNOHANG, waitid also succeeds when nothing has exited and then leaves si_pid at 0,
    // which is how the loop tells the two cases apart.
    if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      pid_ = -1;  // reaped elsewhere: nothing of ours to signal
      return core::Ok();
    }
    exited = info.si_pid == pid_;
    if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Sent even after a timely exit, for children in the group that outlived SIGTERM.
  kill(-pid_, SIGKILL);
  // Releases the zombie, and with it the pid, so no signal may be sent to the group after this.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  if (exited) return core::Ok();
  return core::Errorf(
      "%s ignored SIGTERM for %d s and was killed", name_,
      std::chrono::duration_cast<std::chrono::seconds>(kStopTimeout).count());
}

// On Linux, for example, a wait status of 256 reads "exit status 1" and 9 reads "signal 9".
std::string DescribeStatus(int status) {
  if (WIFEXITED(status))
    return core::Format("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return core::Format("signal %d", WTERMSIG(status));
  return core::Format("wait status %d", status);
}

core::Error SystemError(std::string_view what) {
  return core::Errorf("%s: %s", what, std::strerror(errno));
}

core::Result<passwd> LookUpUser(const char* name, uid_t uid,
                                std::string& buffer) {
  buffer.resize(16384);
  passwd entry;
  passwd* found = nullptr;
  // These calls return the error number instead of relying on errno. Zero with a null `found`
  // means that there is no such entry, so the message then gets no reason.
  const int status =
      name != nullptr
          ? getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
          : getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr) {
    return core::Errorf(
        "no system user %s%s", name ? name : std::to_string(uid),
        status != 0 ? core::Format(": %s", std::strerror(status)) : "");
  }
  return entry;
}

// Only the numeric ids are kept, so the buffer behind the entry's strings can go when this
// returns.
core::Result<ProcessUser> MailServingUser() {
  if (geteuid() != 0) return ProcessUser{getuid(), getgid()};
  std::string buffer;
  core::Result<passwd> mail = LookUpUser("mail", 0, buffer);
  if (!mail.ok()) return mail.error();
  return ProcessUser{mail->pw_uid, mail->pw_gid};
}

// The mode counts only when the file is created; an existing file is truncated but keeps its
// permissions.
core::Error WriteWholeFile(const std::string& path, std::string_view content,
                           mode_t mode) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return SystemError(core::Format("open %s", path));
  size_t done = 0;
  // write may take only part: if 4 of 10 bytes go out, the next round sends the remaining 6 from
  // offset 4. Empty content skips the loop and leaves an empty file.
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      core::Error error = SystemError(core::Format("write %s", path));
      close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (close(fd) != 0) return SystemError(core::Format("close %s", path));
  return core::Ok();
}

core::Error MakeOwnedDirectory(const std::string& path, ProcessUser owner) {
  if (mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return core::Ok();
    return SystemError("mkdir " + path);
  }
  if (geteuid() == 0 && chown(path.c_str(), owner.uid, owner.gid) != 0) {
    return SystemError("chown " + path);
  }
  return core::Ok();
}

// The content is written before the file changes hands; if chown fails, the complete file stays
// behind under the caller's ownership.
core::Error WriteOwnedFile(const std::string& path, std::string_view content,
                           mode_t mode, ProcessUser owner) {
  if (core::Error error = WriteWholeFile(path, content, mode)) return error;
  if (geteuid() == 0 && chown(path.c_str(), owner.uid, owner.gid) != 0) {
    return SystemError("chown " + path);
  }
  return core::Ok();
}

}  // namespace tessaline::testing
