// Filing runs against a remote server: the test Dovecot behind the
// delaying loopback proxy, beside floors of this benchmark's own and
// mbsync. Program bench-remote-run:
//
//   bench-remote-run [--messages N] [--receipts R] [--megabytes M]
//                    [--rounds K] [--rtts MS,MS,...] [--tessaline PATH]
//                    [--no-mbsync]
//       starts the test Dovecot with an inbox of N messages (default 500)
//       of about M MB (default 41): R receipts (default 50) with a PDF,
//       the rest HTML newsletters (half all ASCII, some with photos, a
//       few with an invitation; bench/remote_inbox.h). For each round trip
//       (default 0,20,80 ms) it puts the proxy in front and runs, K times
//       (default 3), each as a child process:
//         first runs    tessaline with -pipeline 1, 8 and 64 (or without
//                       the option when the program has none); the floor
//                       with 8 commands in flight (and 64, beside
//                       -pipeline 64); the floor with the
//                       program's two commands per message, one at a time;
//                       mbsync syncing INBOX to a fresh Maildir.
//         state runs    tessaline with -state: a first run, a second with
//                       nothing new, and after one receipt is appended, a
//                       run with one new message; the same three of the
//                       syncing floor (EXAMINE's UIDVALIDITY and UIDNEXT
//                       kept, UID SEARCH UID n:* when UIDNEXT grew) and of
//                       mbsync on its own state.
//       It prints, per round trip, the medians of wall time, CPU time
//       (user + system), peak resident memory and the bytes the proxy
//       passed to the client, the round trips a run's wall time amounts
//       to, and the ratios the targets are set on.
//
// Every client files or keeps the same mail: tessaline writes each
// receipt's PDF (-name '*.pdf'), the floors write each body that holds a
// PDF through a temporary, fdatasync and rename, and mbsync writes every
// message into its Maildir (its default, with fsync). The appended
// message is removed from the server after each round, so every first
// run sees the same mail.
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "application/core/format.h"
#include "bench_messages.h"
#include "child_process.h"
#include "delay_proxy.h"
#include "floor_client.h"
#include "remote_inbox.h"
#include "support/dovecot_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace core = tessaline::core;
namespace bench = tessaline::bench;
using bench::DelayProxy;
using bench::FloorOptions;
using bench::Measurement;
using bench::Median;
using tessaline::testing::DovecotServer;
using tessaline::testing::TempDir;

// printf's formatting of numbers, into a string.
template <typename... Values>
std::string Printed(const char* format, Values... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// One child's run: what the starter measured and what went over the link.
struct Sample {
  Measurement measurement;
  uint64_t bytes_to_client = 0;
  uint64_t bytes_to_server = 0;
};

// The samples of each kind of run at one round trip, in first-seen order.
class Table {
 public:
  void Add(const std::string& name, const Sample& sample) {
    if (!samples_.contains(name)) order_.push_back(name);
    samples_[name].push_back(sample);
  }
  bool Has(const std::string& name) const { return samples_.contains(name); }
  double Wall(const std::string& name) const {
    return Of(name, [](const Sample& s) { return s.measurement.wall; });
  }
  double Cpu(const std::string& name) const {
    return Of(name, [](const Sample& s) { return s.measurement.cpu; });
  }
  double Rss(const std::string& name) const {
    return Of(name, [](const Sample& s) { return s.measurement.peak_rss; });
  }
  double Bytes(const std::string& name) const {
    return Of(name, [](const Sample& s) {
      return static_cast<double>(s.bytes_to_client);
    });
  }
  // The largest resident set of the small process each run starts from.
  double StarterRss() const {
    double most = 0;
    for (const auto& [name, samples] : samples_) {
      for (const Sample& sample : samples) {
        most = std::max(most, sample.measurement.starter_rss);
      }
    }
    return most;
  }
  double ServerCpu(const std::string& name) const {
    return Of(name, [](const Sample& s) { return s.measurement.server_cpu; });
  }

  // A Markdown table of the medians; `rtt_ms` > 0 adds the round trips.
  void Print(int rtt_ms) const {
    std::printf(
        "| run | wall | CPU | peak RSS | bytes to client | round trips "
        "(wall / rtt) | server CPU |\n|---|---|---|---|---|---|---|\n");
    for (const std::string& name : order_) {
      std::string trips = "-";
      if (rtt_ms > 0) {
        trips = Printed("%.0f", Wall(name) * 1000 / rtt_ms);
      }
      std::printf("| %s | %.3f s | %.3f s | %.1f MB | %s | %s | %.2f s |\n",
                  name.c_str(), Wall(name), Cpu(name), Rss(name) / 1e6,
                  ByteCount(Bytes(name)).c_str(), trips.c_str(),
                  ServerCpu(name));
    }
  }

 private:
  template <typename Field>
  double Of(const std::string& name, Field field) const {
    auto found = samples_.find(name);
    if (found == samples_.end()) return 0;
    std::vector<double> values;
    for (const Sample& sample : found->second) values.push_back(field(sample));
    return Median(values);
  }
  static std::string ByteCount(double bytes) {
    if (bytes >= 1e6) return Printed("%.1f MB", bytes / 1e6);
    if (bytes >= 1e3) return Printed("%.1f KB", bytes / 1e3);
    return Printed("%.0f B", bytes);
  }

  std::vector<std::string> order_;
  std::map<std::string, std::vector<Sample>> samples_;
};

// Which of the options the measured build has, from its -help.
struct ProgramOptions {
  bool state = false;
  bool pipeline = false;
};

ProgramOptions AskForOptions(const std::string& binary) {
  ProgramOptions options;
  FILE* help = popen(("'" + binary + "' -help 2>&1").c_str(), "r");
  if (help == nullptr) return options;
  std::string text;
  char chunk[4096];
  while (size_t got = fread(chunk, 1, sizeof chunk, help))
    text.append(chunk, got);
  pclose(help);
  options.state = text.find("\n  -state ") != std::string::npos;
  options.pipeline = text.find("\n  -pipeline ") != std::string::npos;
  return options;
}

std::vector<int> RoundTrips(const char* text) {
  std::vector<int> rtts;
  std::string list = text;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start)
      rtts.push_back(std::atoi(list.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return rtts;
}

// The files of a Maildir's new/ and cur/.
size_t MaildirMessages(const std::string& maildir) {
  return bench::Totals(maildir + "/new").files +
         bench::Totals(maildir + "/cur").files;
}

// Removes the newest message of a Maildir of the test server (the names
// sort in the order of delivery).
bool RemoveNewest(const std::string& maildir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(maildir + "/cur", error)) {
    names.push_back(entry.path());
  }
  if (names.empty()) return false;
  std::sort(names.begin(), names.end());
  return fs::remove(names.back(), error);
}

// mbsync's configuration: INBOX of the account through the proxy, TLS
// verified against the test CA only, pulled into a Maildir with its state
// beside the mail.
std::string MbsyncConfig(int port, const DovecotServer& server,
                         const std::string& maildir) {
  return core::Format(
      "IMAPAccount bench\n"
      "Host localhost\n"
      "Port %d\n"
      "User %s\n"
      "Pass %s\n"
      "AuthMechs LOGIN\n"
      "SSLType IMAPS\n"
      "SystemCertificates no\n"
      "CertificateFile %s\n"
      "\n"
      "IMAPStore remote\n"
      "Account bench\n"
      "\n"
      "MaildirStore local\n"
      "Path %s/\n"
      "Inbox %s/INBOX\n"
      "\n"
      "Channel inbox\n"
      "Far :remote:\n"
      "Near :local:\n"
      "Patterns INBOX\n"
      "Create Near\n"
      "Sync Pull\n"
      "SyncState *\n",
      port, server.user(), server.password(), server.ca_file(), maildir,
      maildir);
}

constexpr char kMbsync[] = "/usr/bin/mbsync";

int Bench(int argc, char** argv) {
  const int messages =
      static_cast<int>(bench::Option(argc, argv, "--messages", 500));
  const int receipts =
      static_cast<int>(bench::Option(argc, argv, "--receipts", 50));
  const long megabytes = bench::Option(argc, argv, "--megabytes", 41);
  const int rounds = static_cast<int>(bench::Option(argc, argv, "--rounds", 3));
  const std::vector<int> rtts =
      RoundTrips(bench::TextOption(argc, argv, "--rtts", "0,20,80"));
  const std::string binary =
      bench::TextOption(argc, argv, "--tessaline", TESSALINE_BINARY);
  bool want_mbsync = true;
  for (int i = 1; i < argc; ++i) {
    want_mbsync &= argv[i] != std::string_view("--no-mbsync");
  }
  const bool mbsync = want_mbsync && access(kMbsync, X_OK) == 0;
  if (want_mbsync && !mbsync) {
    std::printf("%s is not installed (Debian package isync): no mbsync runs\n",
                kMbsync);
  }
  const ProgramOptions has = AskForOptions(binary);
  if (!has.pipeline) {
    std::printf(
        "%s has no -pipeline: its first runs are without the option, and "
        "the state runs use its one conversation\n",
        binary.c_str());
  }
  if (!has.state) {
    std::printf("%s has no -state: no state runs of tessaline\n",
                binary.c_str());
  }

  core::Result<std::unique_ptr<DovecotServer>> started = DovecotServer::Start();
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  DovecotServer& server = **started;
  {
    const std::vector<std::string> inbox = bench::MakeRemoteInbox(
        messages, receipts, static_cast<double>(megabytes) * 1e6);
    double loaded = 0;
    for (const std::string& message : inbox) {
      loaded += static_cast<double>(message.size());
      if (core::Error error = server.AddMessage("INBOX", message)) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
      }
    }
    std::printf("%d messages (%d receipts), %.1f MB in INBOX\n", messages,
                receipts, loaded / 1e6);
  }
  std::mt19937_64 appended_rng(99);

  TempDir home;
  home.WriteFile(".netrc", "machine localhost login " + server.user() +
                               " password " + server.password() + "\n");
  const std::vector<std::string> environment = {
      "HOME=" + home.path(), "SSL_CERT_FILE=" + server.ca_file(), "TZ=UTC"};
  const std::string self = fs::read_symlink("/proc/self/exe");
  const std::string result_file = home.Join("measured");

  // The window of the state runs: the deepest the first runs show sound.
  const int state_window = has.pipeline ? 8 : 0;
  auto floor = [&](int port, const std::string& destination, int window,
                   const std::string& state) {
    FloorOptions options = bench::FloorOf(server, port, destination);
    options.window = window;
    options.state_file = state;
    options.written_if = "application/pdf";
    return bench::FloorArguments(self, options);
  };
  auto tessaline = [&](int port, const std::string& destination, int pipeline,
                       const std::string& state) {
    std::vector<std::string> arguments = {
        binary,  "-server", "localhost",    "-port",    std::to_string(port),
        "-name", "*.pdf",   "-destination", destination};
    if (pipeline > 0) {
      arguments.insert(arguments.end(),
                       {"-pipeline", std::to_string(pipeline)});
    }
    if (!state.empty()) arguments.insert(arguments.end(), {"-state", state});
    return arguments;
  };
  auto mbsync_run = [&](const std::string& config) {
    return std::vector<std::string>{kMbsync, "-q", "-c", config, "inbox"};
  };

  // Dovecot builds its index and cache on the first pass; no client
  // should pay for that.
  {
    TempDir warm;
    if (!bench::RunChild(floor(server.port(), warm.path(), 8, ""), environment,
                         result_file)
             .ok) {
      return 1;
    }
  }

  bool all_ok = true;
  for (const int rtt : rtts) {
    core::Result<std::unique_ptr<DelayProxy>> proxied = DelayProxy::Start(
        static_cast<uint16_t>(server.port()), std::chrono::milliseconds(rtt));
    if (!proxied.ok()) {
      std::fprintf(stderr, "%s\n", proxied.error().message().c_str());
      return 1;
    }
    DelayProxy& proxy = **proxied;
    const int port = proxy.port();
    Table table;
    // Runs one child and checks what it left in `directory`.
    auto run = [&](const std::string& name,
                   const std::vector<std::string>& arguments,
                   const std::string& directory, size_t expected_files) {
      proxy.ResetCounts();
      Sample sample;
      sample.measurement = bench::RunChild(arguments, environment, result_file);
      sample.bytes_to_client = proxy.bytes_to_client();
      sample.bytes_to_server = proxy.bytes_to_server();
      const size_t files = bench::Totals(directory).files;
      if (!sample.measurement.ok || files != expected_files) {
        std::fprintf(stderr, "%d ms, %s: %zu files, %zu expected\n", rtt,
                     name.c_str(), files, expected_files);
        all_ok = false;
      }
      table.Add(name, sample);
      return sample;
    };
    const size_t filed = static_cast<size_t>(receipts);
    std::chrono::steady_clock::time_point mbsync_done;
    for (int round = 1; round <= rounds; ++round) {
      std::printf("%d ms, round %d\n", rtt, round);
      std::fflush(stdout);
      for (int pipeline :
           has.pipeline ? std::vector<int>{1, 8, 64} : std::vector<int>{0}) {
        TempDir destination;
        run(pipeline > 0 ? core::Format("tessaline -pipeline %d", pipeline)
                         : std::string("tessaline"),
            tessaline(port, destination.path(), pipeline, ""),
            destination.path(), filed);
      }
      for (int window :
           has.pipeline ? std::vector<int>{8, 64, 0} : std::vector<int>{8, 0}) {
        TempDir destination;
        run(window > 0 ? core::Format("floor, %d in flight", window)
                       : std::string("floor, two commands per message"),
            floor(port, destination.path(), window, ""), destination.path(),
            filed);
      }

      // The state runs, mbsync's first among them.
      TempDir ours, our_state, floor_files, floor_state, maildir;
      const std::string state = our_state.Join("state");
      const std::string floor_kept = floor_state.Join("state");
      const std::string config = maildir.WriteFile(
          "mbsyncrc", MbsyncConfig(port, server, maildir.path()));
      const std::string mbsync_inbox = maildir.Join("INBOX");
      auto state_runs = [&](const char* which, size_t expected) {
        if (has.state) {
          run(core::Format("tessaline -state, %s", which),
              tessaline(port, ours.path(), has.pipeline ? state_window : 0,
                        state),
              ours.path(), expected);
        }
        run(core::Format("syncing floor, %s", which),
            floor(port, floor_files.path(), state_window, floor_kept),
            floor_files.path(), expected);
        if (mbsync) {
          // mbsync sleeps out the rest of a second when its Maildir was
          // changed within the current one, which a timer's next run
          // never sees: let a second pass since its last run.
          std::this_thread::sleep_until(mbsync_done +
                                        std::chrono::milliseconds(1100));
          run(core::Format("mbsync, %s", which), mbsync_run(config),
              maildir.path(), 2);  // mbsyncrc and INBOX
          mbsync_done = std::chrono::steady_clock::now();
          const size_t synced = MaildirMessages(mbsync_inbox);
          const size_t wanted =
              static_cast<size_t>(messages) + (expected - filed);
          if (synced != wanted) {
            std::fprintf(stderr, "%d ms, mbsync: %zu messages, %zu expected\n",
                         rtt, synced, wanted);
            all_ok = false;
          }
        }
      };
      state_runs("first run", filed);
      state_runs("second run, nothing new", filed);
      if (core::Error error = server.AddMessage(
              "INBOX", bench::MakeReceipt(appended_rng, 100000 + round))) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
      }
      state_runs("second run, one new", filed + 1);
      if (!RemoveNewest(server.MailboxDirectory("INBOX"))) {
        std::fprintf(stderr, "cannot remove the appended message\n");
        return 1;
      }
    }

    std::printf(
        "\nround trip %d ms, medians of %d rounds (no peak RSS is below the "
        "%.1f MB of the process that starts each run):\n\n",
        rtt, rounds, table.StarterRss() / 1e6);
    table.Print(rtt);
    std::printf("\n");
    const std::string p1 = has.pipeline ? "tessaline -pipeline 1" : "tessaline";
    const std::string p8 = "tessaline -pipeline 8",
                      p64 = "tessaline -pipeline 64";
    const std::string floor8 = "floor, 8 in flight";
    const std::string mbsync_first = "mbsync, first run";
    if (table.Has(p8)) {
      std::printf(
          "  -pipeline 8 / floor with 8 in flight: wall %.2f (target <= "
          "1.5), bytes %.3f\n",
          table.Wall(p8) / table.Wall(floor8),
          table.Bytes(p8) / table.Bytes(floor8));
      std::printf(
          "  peak RSS, -pipeline 8 minus -pipeline 1: %+.1f MB (target: a "
          "few MB)\n",
          (table.Rss(p8) - table.Rss(p1)) / 1e6);
    }
    if (table.Has(p64) && table.Has(mbsync_first)) {
      std::printf(
          "  -pipeline 64 / mbsync's first run: wall %.2f (target < 1)\n",
          table.Wall(p64) / table.Wall(mbsync_first));
    }
    if (table.Has(p64)) {
      std::printf("  -pipeline 64 / floor with 64 in flight: wall %.2f\n",
                  table.Wall(p64) / table.Wall("floor, 64 in flight"));
    }
    if (table.Has(mbsync_first)) {
      std::printf("  %s / mbsync's first run: wall %.2f\n", p1.c_str(),
                  table.Wall(p1) / table.Wall(mbsync_first));
    }
    // The program's own work beside the floor's, per message: what
    // decoding costs where nothing waits on the link.
    const std::string widest = table.Has(p8) ? p8 : p1;
    std::printf(
        "  CPU per message, first run: %s %.3f ms, floor with 8 in flight "
        "%.3f ms (ratio %.2f)\n",
        widest.c_str(), table.Cpu(widest) * 1e3 / messages,
        table.Cpu(floor8) * 1e3 / messages,
        table.Cpu(widest) / table.Cpu(floor8));
    for (const char* which :
         {"second run, nothing new", "second run, one new"}) {
      const std::string ours = core::Format("tessaline -state, %s", which);
      const std::string floor_run = core::Format("syncing floor, %s", which);
      if (!table.Has(ours)) continue;
      std::printf(
          "  %s: tessaline / syncing floor: wall %.2f, bytes %.2f; %s\n", which,
          table.Wall(ours) / table.Wall(floor_run),
          table.Bytes(ours) / table.Bytes(floor_run),
          rtt > 0 ? Printed("%.1f round trips against the floor's %.1f",
                            table.Wall(ours) * 1000 / rtt,
                            table.Wall(floor_run) * 1000 / rtt)
                        .c_str()
                  : "");
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return tessaline::bench::FloorBenchMain(argc, argv, Bench);
}
