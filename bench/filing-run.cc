// The whole filing run against a local Dovecot, beside the floor that the
// command sequence itself sets. Program bench-filing-run:
//
//   bench-filing-run [--messages N] [--rounds R] [--large-megabytes M]
//                    [--tessaline PATH] [--before PATH] [--html-only]
//       starts the test Dovecot, loads N typical receipts (default 2000;
//       text and HTML, a base64 PDF of 20 to 200 KB) into INBOX, then R
//       times (default 3) runs, each as a child process:
//         floor      a client of this benchmark's own that sends LOGIN,
//                    LIST, EXAMINE, UID SEARCH ALL, then per UID the two
//                    UID FETCH commands tessaline sends, and writes each
//                    body's bytes into a fresh directory as tessaline
//                    writes a file: a temporary, fdatasync, rename, and a
//                    sync of the directory per message;
//         unsynced   the floor without the two syncs;
//         tessaline  the built program filing every receipt into a fresh
//                    directory.
//       It prints the median wall time and CPU time (user + system of the
//       child) of each, tessaline's ratios to the floor, and what the
//       syncs cost the floor. Then tessaline files one message with an
//       M MB attachment (default 100; 0 skips it) and the peak resident
//       memory of that run is compared with the message's size.
//       PATH runs another build of the program (default: this tree's).
//       --html-only leaves the text alternative out of every receipt.
//       --mixed loads a mixed mailbox instead: newsletters in plain ASCII
//       and in UTF-8, some with photos or an invitation, every tenth
//       message a receipt, whose PDF is all that tessaline files.
//       --before PATH also runs a second build in every round, in turns
//       with the first, and prints both builds' CPU time per message
//       and their ratio (and the peak memory of both).
//       --link-ms MS puts a delaying proxy (delay_proxy.h) between every
//       client of these rounds and the server, MS milliseconds there and
//       back.
//       --pipeline N runs tessaline with -pipeline N (the floor keeps its
//       one command at a time), so the two show what the window saves.
//
//   bench-filing-run --round-trip-ms MS [--messages N] [--rounds R]
//       the runs with a state, behind a loopback proxy that delays each
//       direction by MS/2 (bench/delay_proxy.h): per round a first run of
//       tessaline with -state into a fresh directory and a second one
//       with nothing new, beside the floor's first run (as above, synced)
//       and the floor's second run (LOGIN, LIST, EXAMINE: what any client
//       that keeps a state must send). It prints the median wall time and
//       the bytes read from the server of each, and the ratios.
//
// The server's CPU time is shown too, as far as Dovecot has collected its
// finished processes; on a shared machine the wall times move with the
// others' load, so the ratios of one run are what counts.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "application/core/format.h"
#include "bench_messages.h"
#include "delay_proxy.h"
#include "support/dovecot_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace core = tessaline::core;
using tessaline::testing::DovecotServer;
using tessaline::testing::TempDir;
using tessaline::testing::TlsTestClient;
using Clock = std::chrono::steady_clock;

constexpr char kFloorSwitch[] = "--floor-client";
constexpr char kPeakSwitch[] = "--peak-rss-of";

// ---- The floor client (runs in a child process) ----

// The UIDs of a "* SEARCH ..." reply.
std::vector<std::string> SearchedUids(const std::string& reply) {
  std::vector<std::string> uids;
  std::istringstream lines(reply);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("* SEARCH")) continue;
    std::istringstream words(line.substr(8));
    std::string word;
    while (words >> word) uids.push_back(word);
  }
  return uids;
}

// The literal of a "* n FETCH (... BODY[] {size}\r\n<literal>)" reply.
std::string_view BodyLiteral(std::string_view reply) {
  const size_t open = reply.find("BODY[] {");
  if (open == std::string_view::npos) return {};
  const size_t start = reply.find("}\r\n", open);
  if (start == std::string_view::npos) return {};
  const size_t size = std::strtoul(reply.data() + open + 8, nullptr, 10);
  const size_t from = start + 3;
  return reply.substr(from, std::min(size, reply.size() - from));
}

// Writes `bytes` as `name` in `directory` the way tessaline writes an
// attachment: a fresh temporary, the bytes, fdatasync, rename.
bool WriteThroughTemporary(const std::string& directory,
                           const std::string& name, std::string_view bytes,
                           bool sync) {
  std::string temporary = directory + "/.floor-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    ok = written > 0;
    if (ok) bytes.remove_prefix(static_cast<size_t>(written));
  }
  ok = ok && (!sync || fdatasync(fd) == 0);
  ok = ok && rename(temporary.c_str(), (directory + "/" + name).c_str()) == 0;
  close(fd);
  return ok;
}

bool SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// `mode`: "sync", "nosync", or "examine" (no search, no fetch: the
// second run of a client that keeps a state, with nothing new).
int RunFloorClient(int port, const std::string& ca_file,
                   const std::string& user, const std::string& password,
                   const std::string& destination, std::string_view mode) {
  const bool sync = mode == "sync";
  const bool examine_only = mode == "examine";
  core::Result<std::unique_ptr<TlsTestClient>> client =
      TlsTestClient::Connect(DovecotServer::kHost, port, ca_file, "localhost",
                             std::chrono::seconds(60));
  if (!client.ok()) {
    std::fprintf(stderr, "floor: %s\n", client.error().message().c_str());
    return 1;
  }
  TlsTestClient& imap = **client;
  int tag = 0;
  auto command = [&](const std::string& text) -> core::Result<std::string> {
    return imap.Command(core::Format("f%d", ++tag), text);
  };
  core::Result<std::string> reply = imap.ReadLine();  // greeting
  for (const std::string& text :
       {"LOGIN \"" + user + "\" \"" + password + "\"",
        std::string("LIST \"\" \"*\""), std::string("EXAMINE \"INBOX\""),
        std::string("UID SEARCH ALL")}) {
    if (!reply.ok()) break;
    if (examine_only && text.starts_with("UID SEARCH")) break;
    reply = command(text);
  }
  if (!reply.ok()) {
    std::fprintf(stderr, "floor: %s\n", reply.error().message().c_str());
    return 1;
  }
  if (examine_only) return 0;
  for (const std::string& uid : SearchedUids(*reply)) {
    for (const char* items : {" ALL", " BODY.PEEK[]"}) {
      core::Result<std::string> fetched = command("UID FETCH " + uid + items);
      if (!fetched.ok()) {
        std::fprintf(stderr, "floor: %s\n", fetched.error().message().c_str());
        return 1;
      }
      if (items[1] == 'A') continue;
      const std::string_view body = BodyLiteral(*fetched);
      if (body.empty()) {
        std::fprintf(stderr, "floor: no body for UID %s\n", uid.c_str());
        return 1;
      }
      if (!WriteThroughTemporary(destination, uid + ".eml", body, sync) ||
          (sync && !SyncDirectory(destination))) {
        std::fprintf(stderr, "floor: writing %s: %s\n", uid.c_str(),
                     std::strerror(errno));
        return 1;
      }
    }
  }
  return 0;
}

// ---- Measuring child processes ----

// A child's ru_maxrss also counts the memory of the process it was
// started from: the kernel records the old memory's high-water mark at
// exec, and posix_spawn and fork both start from a share or a copy of the
// parent's. This benchmark holds the large message itself, so the program
// is started from a small process of its own: this one, run afresh, which
// forks, runs `command` and writes the program's peak in bytes to
// `result_file`.
int RunForPeakRss(const char* result_file, char** command) {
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
  std::ofstream(result_file) << usage.ru_maxrss * 1024L << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct Measurement {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the child
  double server_cpu = 0;
  bool ok = false;
};

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6;
}

struct ProcessTimes {
  long pid = 0;
  long parent = 0;
  bool dovecot = false;
  double seconds = 0;  // user + system, with collected children's
};

std::vector<ProcessTimes> AllProcessTimes() {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::vector<ProcessTimes> processes;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator("/proc", error)) {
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
double ServerCpuSeconds() {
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

Measurement RunChild(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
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
  const double server_before = ServerCpuSeconds();
  const Clock::time_point start = Clock::now();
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
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  measurement.wall =
      std::chrono::duration<double>(Clock::now() - start).count();
  measurement.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  measurement.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!measurement.ok) std::fprintf(stderr, "%s failed\n", argv[0]);
  // Dovecot collects the session's process just after the client leaves.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  measurement.server_cpu = ServerCpuSeconds() - server_before;
  return measurement;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The measurements of one kind of child over the rounds.
class Series {
 public:
  void Add(const Measurement& measurement) {
    wall_.push_back(measurement.wall);
    cpu_.push_back(measurement.cpu);
    server_.push_back(measurement.server_cpu);
  }
  double Wall() const { return Median(wall_); }
  double Cpu() const { return Median(cpu_); }
  void Print(const char* name) const {
    std::printf("  %-10s wall %6.2f s  cpu %6.2f s  server cpu %6.2f s\n", name,
                Wall(), Cpu(), Median(server_));
  }

 private:
  std::vector<double> wall_, cpu_, server_;
};

// The number of files in a directory and their bytes.
struct DirectoryTotals {
  size_t files = 0;
  double megabytes = 0;
};

DirectoryTotals Totals(const std::string& directory) {
  std::error_code error;
  DirectoryTotals totals;
  for (fs::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    ++totals.files;
    std::error_code size_error;
    const uintmax_t size = it->file_size(size_error);
    if (!size_error) totals.megabytes += static_cast<double>(size) / 1e6;
  }
  return totals;
}

// A message with one base64 attachment of `size` random bytes.
std::string LargeMessage(size_t size) {
  std::mt19937_64 rng(1);
  std::string message =
      "From: a@example.org\r\nSubject: large\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"large\"\r\n\r\n"
      "--large\r\nContent-Type: text/plain\r\n\r\nThe file.\r\n"
      "--large\r\nContent-Type: application/pdf; name=\"large.pdf\"\r\n"
      "Content-Disposition: attachment; filename=\"large.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  constexpr size_t kPiece = 57 * 1024;  // whole base64 lines
  message.reserve(size / 57 * 78 + 1024);
  for (size_t done = 0; done < size; done += kPiece) {
    message += tessaline::bench::Base64Lines(
        tessaline::bench::RandomBytes(rng, std::min(kPiece, size - done)));
  }
  return message + "--large--\r\n";
}

const char* TextOption(int argc, char** argv, std::string_view name,
                       const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

long Option(int argc, char** argv, std::string_view name, long fallback) {
  const char* text = TextOption(argc, argv, name, nullptr);
  return text == nullptr ? fallback : std::strtol(text, nullptr, 10);
}

// A round of runs with a state behind the delaying proxy.
struct StateRound {
  Measurement floor_first, floor_second, first, second;
  uint64_t floor_first_bytes = 0, floor_second_bytes = 0, first_bytes = 0,
           second_bytes = 0;
};

// First and second runs with -state behind a proxy of `round_trip`, beside
// the floor's; `floor(destination, mode)` and `tessaline(destination,
// state)` make the command lines for the proxy's port.
int StateRuns(int rounds, int messages, tessaline::bench::DelayProxy& proxy,
              const std::vector<std::string>& environment,
              const std::function<std::vector<std::string>(const std::string&,
                                                           const char*)>& floor,
              const std::function<std::vector<std::string>(
                  const std::string&, const std::string&)>& tessaline) {
  auto measure = [&](const std::vector<std::string>& command, uint64_t& bytes) {
    proxy.ResetCounts();
    const Measurement measurement = RunChild(command, environment);
    bytes = proxy.bytes_to_client();
    return measurement;
  };
  std::vector<double> walls[4];
  std::vector<double> bytes[4];
  for (int round = 0; round < rounds; ++round) {
    StateRound r;
    TempDir floor_destination, floor_second_destination, ours;
    r.floor_first =
        measure(floor(floor_destination.path(), "sync"), r.floor_first_bytes);
    r.floor_second = measure(floor(floor_second_destination.path(), "examine"),
                             r.floor_second_bytes);
    const std::string state = ours.Join("state");
    const std::string destination = ours.Join("filed");
    r.first = measure(tessaline(destination, state), r.first_bytes);
    const size_t filed = Totals(destination).files;
    r.second = measure(tessaline(destination, state), r.second_bytes);
    if (!r.floor_first.ok || !r.floor_second.ok || !r.first.ok ||
        !r.second.ok || filed != static_cast<size_t>(messages) ||
        Totals(destination).files != filed) {
      std::fprintf(stderr, "round %d: %zu of %d receipts filed\n", round + 1,
                   filed, messages);
      return 1;
    }
    std::printf(
        "round %d: first run: floor %.2f s %.1f MB, tessaline %.2f s %.1f MB; "
        "second run: floor %.3f s %.1f KB, tessaline %.3f s %.1f KB\n",
        round + 1, r.floor_first.wall, r.floor_first_bytes / 1e6, r.first.wall,
        r.first_bytes / 1e6, r.floor_second.wall, r.floor_second_bytes / 1e3,
        r.second.wall, r.second_bytes / 1e3);
    const Measurement* runs[] = {&r.floor_first, &r.first, &r.floor_second,
                                 &r.second};
    const uint64_t counts[] = {r.floor_first_bytes, r.first_bytes,
                               r.floor_second_bytes, r.second_bytes};
    for (int i = 0; i < 4; ++i) {
      walls[i].push_back(runs[i]->wall);
      bytes[i].push_back(static_cast<double>(counts[i]));
    }
  }
  std::printf("medians of %d rounds:\n", rounds);
  std::printf(
      "  first run:  floor %.2f s %.2f MB; tessaline %.2f s %.2f MB "
      "(wall %.2f, bytes %.2f times the floor's)\n",
      Median(walls[0]), Median(bytes[0]) / 1e6, Median(walls[1]),
      Median(bytes[1]) / 1e6, Median(walls[1]) / Median(walls[0]),
      Median(bytes[1]) / Median(bytes[0]));
  std::printf(
      "  second run: floor %.3f s %.1f KB; tessaline %.3f s %.1f KB "
      "(wall %.2f, bytes %.2f times the floor's; %.3f of its own first "
      "run's wall)\n",
      Median(walls[2]), Median(bytes[2]) / 1e3, Median(walls[3]),
      Median(bytes[3]) / 1e3, Median(walls[3]) / Median(walls[2]),
      Median(bytes[3]) / Median(bytes[2]), Median(walls[3]) / Median(walls[1]));
  return 0;
}

int Bench(int argc, char** argv) {
  const int messages = static_cast<int>(Option(argc, argv, "--messages", 2000));
  const int rounds = static_cast<int>(Option(argc, argv, "--rounds", 3));
  const long large_megabytes = Option(argc, argv, "--large-megabytes", 100);
  const std::string binary =
      TextOption(argc, argv, "--tessaline", TESSALINE_BINARY);
  const char* before_binary = TextOption(argc, argv, "--before", nullptr);
  const long round_trip_ms = Option(argc, argv, "--round-trip-ms", 0);
  const long link_ms = Option(argc, argv, "--link-ms", 0);
  const long pipeline = Option(argc, argv, "--pipeline", 1);
  bool html_only = false, mixed = false;
  for (int i = 1; i < argc; ++i) {
    html_only |= argv[i] == std::string_view("--html-only");
    mixed |= argv[i] == std::string_view("--mixed");
  }

  core::Result<std::unique_ptr<DovecotServer>> started = DovecotServer::Start();
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  DovecotServer& server = **started;
  std::mt19937_64 rng(2024);
  double loaded = 0;
  // The PDFs tessaline files: one a receipt.
  size_t expected_files = 0;
  for (int i = 1; i <= messages; ++i) {
    const bool receipt = !mixed || tessaline::bench::IsMixedReceipt(i);
    const std::string message =
        mixed ? tessaline::bench::MakeMixedMessage(rng, i)
              : tessaline::bench::MakeReceipt(rng, i, /*with_text=*/!html_only);
    expected_files += receipt ? 1 : 0;
    loaded += static_cast<double>(message.size());
    if (tessaline::core::Error error = server.AddMessage("INBOX", message)) {
      std::fprintf(stderr, "%s\n", error.message().c_str());
      return 1;
    }
  }
  if (mixed) {
    std::printf(
        "%d messages of a mixed mailbox (%zu receipts), %.1f MB in "
        "INBOX\n",
        messages, expected_files, loaded / 1e6);
  } else {
    std::printf("%d receipts, %.1f MB in INBOX\n", messages, loaded / 1e6);
  }

  TempDir home;
  home.WriteFile(".netrc", "machine localhost login " + server.user() +
                               " password " + server.password() + "\n");
  const std::vector<std::string> environment = {
      "HOME=" + home.path(), "SSL_CERT_FILE=" + server.ca_file(), "TZ=UTC"};
  std::unique_ptr<tessaline::bench::DelayProxy> proxy;
  if (link_ms > 0 && round_trip_ms == 0) {
    core::Result<std::unique_ptr<tessaline::bench::DelayProxy>> started_proxy =
        tessaline::bench::DelayProxy::Start(
            static_cast<uint16_t>(server.port()),
            std::chrono::milliseconds(link_ms));
    if (!started_proxy.ok()) {
      std::fprintf(stderr, "%s\n", started_proxy.error().message().c_str());
      return 1;
    }
    proxy = std::move(started_proxy).value();
    std::printf("through a proxy of %ld ms round trip\n", link_ms);
  }
  const std::string port =
      std::to_string(proxy ? proxy->port() : server.port());
  const std::string self = fs::read_symlink("/proc/self/exe");
  auto floor = [&](const std::string& destination, bool sync) {
    return std::vector<std::string>{self,          kFloorSwitch,
                                    port,          server.ca_file(),
                                    server.user(), server.password(),
                                    destination,   sync ? "sync" : "nosync"};
  };
  auto build = [&](const std::string& program, const std::string& destination,
                   const std::string& mailbox) {
    return std::vector<std::string>{
        program, "-server", "localhost", "-port",        port,       "-mailbox",
        mailbox, "-name",   "*.pdf",     "-destination", destination};
  };
  auto tessaline = [&](const std::string& destination,
                       const std::string& mailbox) {
    std::vector<std::string> arguments = build(binary, destination, mailbox);
    if (pipeline > 1) {
      arguments.insert(arguments.end(),
                       {"-pipeline", std::to_string(pipeline)});
    }
    return arguments;
  };
  if (pipeline > 1) std::printf("tessaline with -pipeline %ld\n", pipeline);

  // Dovecot builds its index and cache on the first pass; neither side
  // should pay for that.
  {
    TempDir warm;
    if (!RunChild(floor(warm.path(), false), environment).ok) return 1;
  }

  if (round_trip_ms > 0) {
    core::Result<std::unique_ptr<tessaline::bench::DelayProxy>> proxy =
        tessaline::bench::DelayProxy::Start(
            static_cast<uint16_t>(server.port()),
            std::chrono::milliseconds(round_trip_ms));
    if (!proxy.ok()) {
      std::fprintf(stderr, "%s\n", proxy.error().message().c_str());
      return 1;
    }
    const std::string proxy_port = std::to_string((*proxy)->port());
    std::printf("behind a proxy of %ld ms round trip\n", round_trip_ms);
    return StateRuns(
        rounds, messages, **proxy, environment,
        [&](const std::string& destination, const char* mode) {
          return std::vector<std::string>{
              self,          kFloorSwitch,      proxy_port,  server.ca_file(),
              server.user(), server.password(), destination, mode};
        },
        [&](const std::string& destination, const std::string& state) {
          return std::vector<std::string>{
              binary,      "-server", "localhost", "-port", proxy_port,
              "-mailbox",  "INBOX",   "-name",     "*.pdf", "-destination",
              destination, "-state",  state};
        });
  }

  // Each child writes into a fresh directory, so every round makes the
  // same 2000 new names; the three kinds take turns.
  Series floor_series, unsynced_series, our_series, before_series;
  for (int round = 0; round < rounds; ++round) {
    TempDir floor_destination, unsynced_destination, our_destination;
    const Measurement base =
        RunChild(floor(floor_destination.path(), true), environment);
    const Measurement unsynced =
        RunChild(floor(unsynced_destination.path(), false), environment);
    // The two builds take turns at going first.
    auto run_before = [&] {
      if (before_binary == nullptr) return true;
      TempDir destination;
      const Measurement measurement = RunChild(
          build(before_binary, destination.path(), "INBOX"), environment);
      before_series.Add(measurement);
      std::printf("round %d: before %.2f s wall %.2f s cpu\n", round + 1,
                  measurement.wall, measurement.cpu);
      return measurement.ok &&
             Totals(destination.path()).files == expected_files;
    };
    if (round % 2 == 1 && !run_before()) return 1;
    const Measurement ours =
        RunChild(tessaline(our_destination.path(), "INBOX"), environment);
    if (round % 2 == 0 && !run_before()) return 1;
    const size_t filed = Totals(our_destination.path()).files;
    if (!base.ok || !unsynced.ok || !ours.ok || filed != expected_files ||
        Totals(floor_destination.path()).files !=
            static_cast<size_t>(messages)) {
      std::fprintf(stderr, "round %d: %zu of %zu receipts filed\n", round + 1,
                   filed, expected_files);
      return 1;
    }
    std::printf(
        "round %d: floor %.2f s wall %.2f s cpu; unsynced floor %.2f s wall "
        "%.2f s cpu; tessaline %.2f s wall %.2f s cpu\n",
        round + 1, base.wall, base.cpu, unsynced.wall, unsynced.cpu, ours.wall,
        ours.cpu);
    if (round == 0) {
      std::printf(
          "files written: floor %.1f MB (whole messages), tessaline "
          "%.1f MB (decoded attachments)\n",
          Totals(floor_destination.path()).megabytes,
          Totals(our_destination.path()).megabytes);
    }
    floor_series.Add(base);
    unsynced_series.Add(unsynced);
    our_series.Add(ours);
  }
  std::printf("medians of %d rounds:\n", rounds);
  floor_series.Print("floor");
  unsynced_series.Print("unsynced");
  our_series.Print("tessaline");
  if (before_binary != nullptr) {
    before_series.Print("before");
    std::printf(
        "  cpu per message: tessaline %.3f ms, before %.3f ms, floor %.3f ms "
        "(tessaline / before %.2f)\n",
        our_series.Cpu() * 1e3 / messages, before_series.Cpu() * 1e3 / messages,
        floor_series.Cpu() * 1e3 / messages,
        our_series.Cpu() / before_series.Cpu());
  } else {
    std::printf("  cpu per message: tessaline %.3f ms, floor %.3f ms\n",
                our_series.Cpu() * 1e3 / messages,
                floor_series.Cpu() * 1e3 / messages);
  }
  std::printf(
      "  tessaline / floor: wall %.2f (target <= 1.10), cpu %.2f "
      "(target <= 1.5)\n",
      our_series.Wall() / floor_series.Wall(),
      our_series.Cpu() / floor_series.Cpu());
  std::printf(
      "  the syncs cost the floor %.2f s wall (%.2f times unsynced), "
      "%.2f s cpu\n",
      floor_series.Wall() - unsynced_series.Wall(),
      floor_series.Wall() / unsynced_series.Wall(),
      floor_series.Cpu() - unsynced_series.Cpu());

  if (large_megabytes <= 0) return 0;
  const std::string large =
      LargeMessage(static_cast<size_t>(large_megabytes) * 1000000);
  if (tessaline::core::Error error = server.AddMessage("Large", large)) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 1;
  }
  std::vector<std::pair<const char*, std::string>> builds = {
      {"tessaline", binary}};
  if (before_binary != nullptr) builds.emplace_back("before", before_binary);
  for (const auto& [name, program] : builds) {
    TempDir destination;
    const std::string result_file = destination.Join("peak");
    std::vector<std::string> measured = {self, kPeakSwitch, result_file};
    const std::vector<std::string> run =
        program == binary ? tessaline(destination.Join("filed"), "Large")
                          : build(program, destination.Join("filed"), "Large");
    measured.insert(measured.end(), run.begin(), run.end());
    const Measurement big = RunChild(measured, environment);
    if (!big.ok || Totals(destination.Join("filed")).files != 1) return 1;
    long peak_rss = 0;
    std::ifstream(result_file) >> peak_rss;
    std::printf(
        "large message: %.1f MB with a %ld MB attachment: %s peak RSS "
        "%.1f MB, %.2f times the message (target <= 2), %.2f s wall\n",
        static_cast<double>(large.size()) / 1e6, large_megabytes, name,
        static_cast<double>(peak_rss) / 1e6,
        static_cast<double>(peak_rss) / static_cast<double>(large.size()),
        big.wall);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string_view(argv[1]) == kFloorSwitch) {
    return RunFloorClient(std::atoi(argv[2]), argv[3], argv[4], argv[5],
                          argv[6], argv[7]);
  }
  if (argc >= 4 && std::string_view(argv[1]) == kPeakSwitch) {
    return RunForPeakRss(argv[2], argv + 3);
  }
  return Bench(argc, argv);
}
