// Start-up cost of `tessaline -version` against /bin/true: both are
// started N times with posix_spawn and waited for, and the wall time of
// each run is measured. -version must not pay for ICU data, OpenSSL
// initialisation or the legal notices, so the two should stay close.
//
//   bench-startup [path of tessaline] [runs]
// The path defaults to the tessaline of the same build tree.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Starts a program with standard output and error sent to /dev/null and
// waits for it.
class Runner {
 public:
  explicit Runner(const std::vector<std::string>& arguments)
      : arguments_(arguments) {
    for (const std::string& argument : arguments_) {
      argv_.push_back(const_cast<char*>(argument.c_str()));
    }
    argv_.push_back(nullptr);
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null",
                                     O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null",
                                     O_WRONLY, 0);
  }
  ~Runner() { posix_spawn_file_actions_destroy(&actions_); }

  // Wall time of one run in microseconds, or -1 when it failed.
  double TimeOneRun() {
    Clock::time_point start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv_[0], &actions_, nullptr, argv_.data(),
                    environ) != 0) {
      return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double elapsed =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
  }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  posix_spawn_file_actions_t actions_;
};

void Report(const char* label, std::vector<double> times) {
  if (std::count(times.begin(), times.end(), -1.0) > 0) {
    std::printf("%-22s failed to run\n", label);
    return;
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  std::printf("%-22s median %8.0f us   mean %8.0f us   p90 %8.0f us\n", label,
              times[times.size() / 2], sum / times.size(),
              times[times.size() * 9 / 10]);
}

}  // namespace

int main(int argc, char** argv) {
  std::string tessaline = argc > 1
                              ? argv[1]
                              : (std::filesystem::read_symlink("/proc/self/exe")
                                     .parent_path()
                                     .parent_path() /
                                 "src/tessaline/tessaline")
                                    .string();
  int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  if (runs <= 0) runs = 200;
  std::printf("%d runs each, alternating\n", runs);
  Runner baseline({"/bin/true"});
  Runner version({tessaline, "-version"});
  // One untimed run of each warms the page cache.
  baseline.TimeOneRun();
  version.TimeOneRun();
  std::vector<double> baseline_times;
  std::vector<double> version_times;
  for (int i = 0; i < runs; ++i) {
    baseline_times.push_back(baseline.TimeOneRun());
    version_times.push_back(version.TimeOneRun());
  }
  Report("/bin/true", baseline_times);
  Report("tessaline -version", version_times);
  return 0;
}
