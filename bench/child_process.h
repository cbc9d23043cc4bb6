// Running a benchmark's subject as a child process and measuring it: wall
// time, CPU time (user + system), peak resident memory, and the CPU time
// of the test Dovecot meanwhile. Header-only: each bench/*.cc is a
// program of its own.
//
// A child's ru_maxrss also counts the memory of the process it was
// started from: the kernel records the old memory's high-water mark at
// exec, and posix_spawn and fork both start from a share or a copy of the
// parent's. A benchmark that built its test mail holds far more than the
// program it measures, so every child is started from a small process of
// its own: the benchmark run afresh with kMeasureSwitch, which forks,
// runs the command, times it and writes what it measured to a file. The
// benchmark's main hands that switch to MeasureChild.
#ifndef TESSALINE_BENCH_CHILD_PROCESS_H_
#define TESSALINE_BENCH_CHILD_PROCESS_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tessaline::bench {

inline constexpr char kMeasureSwitch[] = "--measure-child";

struct Measurement {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the child
  double server_cpu = 0;
  double peak_rss = 0;     // bytes
  double starter_rss = 0;  // bytes: the starting process's, a floor
  bool ok = false;
};

inline double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6;
}

// The child side of kMeasureSwitch: runs `command`, then writes "peak
// wall cpu exit starter" (bytes, seconds, seconds, status, bytes) to
// `result_file`. Returns the command's exit status.
inline int MeasureChild(const char* result_file, char** command) {
  // The child's memory starts as a copy of this process's resident set,
  // so its peak is never below that (ru_maxrss of this process would
  // also hold its own parent's, recorded at exec).
  long resident_pages = 0;
  {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    statm >> size >> resident_pages;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execve(command[0], command, environ);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  std::ofstream(result_file)
      << usage.ru_maxrss * 1024L << " " << wall << " "
      << Seconds(usage.ru_utime) + Seconds(usage.ru_stime) << " " << exit_status
      << " " << resident_pages * sysconf(_SC_PAGESIZE) << "\n";
  return exit_status;
}

struct ProcessTimes {
  long pid = 0;
  long parent = 0;
  bool dovecot = false;
  double seconds = 0;  // user + system, with collected children's
};

inline std::vector<ProcessTimes> AllProcessTimes() {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::vector<ProcessTimes> processes;
  std::error_code error;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: field 3 (state) on; utime to cstime are 14 to 17.
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> values;
    std::string value;
    while (values.size() < 15 && fields >> value) values.push_back(value);
    if (values.size() < 15) continue;
    ProcessTimes process;
    process.pid = std::atol(stat.c_str());
    process.parent = std::atol(values[1].c_str());
    process.dovecot = stat.find("(dovecot)") != std::string::npos;
    for (int field = 14; field <= 17; ++field) {
      process.seconds += std::atof(values[field - 3].c_str()) / tick;
    }
    processes.push_back(process);
  }
  return processes;
}

// CPU seconds used so far by the Dovecot master started by this process
// and by its children, living or collected.
inline double ServerCpuSeconds() {
  const std::vector<ProcessTimes> processes = AllProcessTimes();
  double total = 0;
  for (const ProcessTimes& master : processes) {
    if (!master.dovecot || master.parent != getpid()) continue;
    total += master.seconds;
    for (const ProcessTimes& child : processes) {
      if (child.parent == master.pid) total += child.seconds;
    }
  }
  return total;
}

// Runs `arguments` with exactly `environment`, standard output to
// /dev/null, through this program's kMeasureSwitch (`result_file` is a
// scratch file for what it measures).
inline Measurement RunChild(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            const std::string& result_file) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> measured = {self, kMeasureSwitch, result_file};
  measured.insert(measured.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (const std::string& argument : measured) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : environment) {
    envp.push_back(const_cast<char*>(variable.c_str()));
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);

  Measurement measurement;
  std::remove(result_file.c_str());
  const double server_before = ServerCpuSeconds();
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0],
                 std::strerror(spawned));
    return measurement;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int exit_status = -1;
  std::ifstream(result_file) >> measurement.peak_rss >> measurement.wall >>
      measurement.cpu >> exit_status >> measurement.starter_rss;
  measurement.ok = exit_status == 0;
  if (!measurement.ok) {
    std::fprintf(stderr, "%s failed (status %d)\n", arguments[0].c_str(),
                 exit_status);
  }
  // Dovecot collects the session's process just after the client leaves.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  measurement.server_cpu = ServerCpuSeconds() - server_before;
  return measurement;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The number of files in a directory and their bytes.
struct DirectoryTotals {
  size_t files = 0;
  double megabytes = 0;
};

inline DirectoryTotals Totals(const std::string& directory) {
  std::error_code error;
  DirectoryTotals totals;
  for (std::filesystem::directory_iterator it(directory, error), end;
       !error && it != end; it.increment(error)) {
    ++totals.files;
    std::error_code size_error;
    const uintmax_t size = it->file_size(size_error);
    if (!size_error) totals.megabytes += static_cast<double>(size) / 1e6;
  }
  return totals;
}

// Command-line flags of the form "--name value".
inline const char* TextOption(int argc, char** argv, std::string_view name,
                              const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

inline long Option(int argc, char** argv, std::string_view name,
                   long fallback) {
  const char* text = TextOption(argc, argv, name, nullptr);
  return text == nullptr ? fallback : std::strtol(text, nullptr, 10);
}

}  // namespace tessaline::bench

#endif  // TESSALINE_BENCH_CHILD_PROCESS_H_
