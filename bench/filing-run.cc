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
//       and the floor's second run on the state it kept (LOGIN, LIST,
//       EXAMINE: what any client that keeps a state must send). It prints the
//       median wall time and the bytes read from the server of each, and the
//       ratios.
//
// The server's CPU time is shown too, as far as Dovecot has collected its
// finished processes; on a shared machine the wall times move with the
// others' load, so the ratios of one run are what counts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/format.h"
#include "bench_messages.h"
#include "child_process.h"
#include "delay_proxy.h"
#include "floor_client.h"
#include "support/dovecot_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace core = tessaline::core;
using tessaline::bench::FloorOptions;
using tessaline::bench::Measurement;
using tessaline::bench::Median;
using tessaline::bench::Option;
using tessaline::bench::TextOption;
using tessaline::bench::Totals;
using tessaline::testing::DovecotServer;
using tessaline::testing::TempDir;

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

// A round of runs with a state behind the delaying proxy.
struct StateRound {
  Measurement floor_first, floor_second, first, second;
  uint64_t floor_first_bytes = 0, floor_second_bytes = 0, first_bytes = 0,
           second_bytes = 0;
};

// First and second runs with -state behind a proxy of `round_trip`, beside
// the floor's; `floor(destination, state)` and `tessaline(destination,
// state)` make the command lines for the proxy's port.
using CommandLine = std::function<std::vector<std::string>(
    const std::string& destination, const std::string& state)>;
int StateRuns(int rounds, int messages, tessaline::bench::DelayProxy& proxy,
              const std::vector<std::string>& environment,
              const std::string& result_file, const CommandLine& floor,
              const CommandLine& tessaline) {
  auto measure = [&](const std::vector<std::string>& command, uint64_t& bytes) {
    proxy.ResetCounts();
    const Measurement measurement =
        tessaline::bench::RunChild(command, environment, result_file);
    bytes = proxy.bytes_to_client();
    return measurement;
  };
  std::vector<double> walls[4];
  std::vector<double> bytes[4];
  for (int round = 0; round < rounds; ++round) {
    StateRound r;
    TempDir floor_destination, ours;
    const std::string floor_state = ours.Join("floor-state");
    r.floor_first = measure(floor(floor_destination.path(), floor_state),
                            r.floor_first_bytes);
    r.floor_second = measure(floor(floor_destination.path(), floor_state),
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
  const int port_number = proxy ? proxy->port() : server.port();
  const std::string port = std::to_string(port_number);
  const std::string self = fs::read_symlink("/proc/self/exe");
  auto floor = [&](const std::string& destination, bool sync) {
    FloorOptions options =
        tessaline::bench::FloorOf(server, port_number, destination);
    options.sync = sync;
    return tessaline::bench::FloorArguments(self, options);
  };
  const TempDir scratch;
  const std::string result_file = scratch.Join("measured");
  auto RunChild = [&](const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
    return tessaline::bench::RunChild(arguments, environment, result_file);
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
        rounds, messages, **proxy, environment, result_file,
        [&](const std::string& destination, const std::string& state) {
          FloorOptions options =
              tessaline::bench::FloorOf(server, (*proxy)->port(), destination);
          options.state_file = state;
          return tessaline::bench::FloorArguments(self, options);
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
    const Measurement big = RunChild(
        program == binary ? tessaline(destination.path(), "Large")
                          : build(program, destination.path(), "Large"),
        environment);
    if (!big.ok || Totals(destination.path()).files != 1) return 1;
    const double peak_rss = big.peak_rss;
    std::printf(
        "large message: %.1f MB with a %ld MB attachment: %s peak RSS "
        "%.1f MB, %.2f times the message (target <= 2), %.2f s wall\n",
        static_cast<double>(large.size()) / 1e6, large_megabytes, name,
        peak_rss / 1e6, peak_rss / static_cast<double>(large.size()), big.wall);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return tessaline::bench::FloorBenchMain(argc, argv, Bench);
}
