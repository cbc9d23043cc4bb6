#include "tessaline/password_command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "application/core/format.h"
#include "application/core/system_error.h"
#include "application/core/unique_fd.h"

extern char** environ;

namespace tessaline {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a shell that has exited while something it started still
// holds its output open is looked for.
constexpr milliseconds kExitCheck{20};

std::string_view FirstLine(std::string_view text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

std::string DurationText(milliseconds duration) {
  if (duration.count() % 1000 == 0) {
    return core::Format("%d s", duration.count() / 1000);
  }
  return core::Format("%d ms", duration.count());
}

// The shell, started in a process group of its own with the pipe's write
// end as its standard output.
core::Result<pid_t> StartShell(std::string_view command, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  // Its own group, so a time-out ends whatever the shell started; the
  // signals the shell expects in their default state.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP |
                                            POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::string text(command);
  char shell[] = "sh";
  char option[] = "-c";
  char* arguments[] = {shell, option, text.data(), nullptr};
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, "/bin/sh", &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return core::PathError("start", "/bin/sh", error);
  return pid;
}

// Reaps the shell; EINTR is not an answer.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

core::Result<core::Secret> RunPasswordCommand(
    std::string_view command, const PasswordCommandLimits& limits) {
  const std::string name = core::Quote(FirstLine(command));
  const auto failure = [&name](std::string_view what) {
    return core::Error("password command " + name + " " + std::string(what));
  };
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return failure("cannot be started: pipe: " + core::ErrnoText(errno));
  }
  core::UniqueFd output(ends[0]);
  core::UniqueFd child_end(ends[1]);
  core::Result<pid_t> started = StartShell(command, child_end.get());
  child_end.reset();  // the shell's copy is the only writer left
  if (!started.ok())
    return failure("cannot be started: " + started.error().message());
  const pid_t pid = *started;
  const Clock::time_point deadline = Clock::now() + limits.time_limit;

  // The first line goes into one buffer that is wiped; the rest of the
  // output is read and dropped so the command never blocks on a full pipe.
  std::string line(limits.max_line, '\0');
  size_t held = 0;
  bool line_ended = false;
  bool output_ended = false;
  std::optional<int> status;
  for (;;) {
    if (!status) {
      int raw = 0;
      if (waitpid(pid, &raw, WNOHANG) == pid) status = raw;
    }
    // Whatever the shell left running may keep the pipe open; once the
    // first line is in, it is not waited for.
    if (status && (output_ended || line_ended)) break;
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      ::kill(-pid, SIGKILL);
      if (!status) WaitFor(pid);
      core::WipeString(line);
      return failure("did not finish within " +
                     DurationText(limits.time_limit));
    }
    milliseconds wait = std::chrono::ceil<milliseconds>(left);
    if (!status) wait = std::min(wait, kExitCheck);
    if (output_ended) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    pollfd entry{output.get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) continue;
    char dropped[4096];
    const bool keep = !line_ended && held < line.size();
    char* target = keep ? line.data() + held : dropped;
    const size_t room = keep ? line.size() - held : sizeof dropped;
    const ssize_t count = ::read(output.get(), target, room);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      output_ended = true;
      continue;
    }
    if (keep) {
      const size_t end = line.find('\n', held);
      held += static_cast<size_t>(count);
      if (end != std::string::npos && end < held) {
        held = end;
        line_ended = true;
      }
    }
  }

  core::Error error;
  if (WIFSIGNALED(*status)) {
    error = failure(core::Format("was ended by signal %d", WTERMSIG(*status)));
  } else if (WEXITSTATUS(*status) != 0) {
    error =
        failure(core::Format("exited with status %d", WEXITSTATUS(*status)));
  } else if (!line_ended && held == line.size()) {
    error = failure(
        core::Format("printed a first line longer than %d bytes", line.size()));
  }
  if (held > 0 && line[held - 1] == '\r') --held;
  if (!error && held == 0) error = failure("printed no password or token");
  if (error) {
    core::WipeString(line);
    return error;
  }
  // Cut down in place, so no second copy of the secret is made.
  explicit_bzero(line.data() + held, line.size() - held);
  line.resize(held);
  return core::Secret(std::move(line));
}

}  // namespace tessaline
