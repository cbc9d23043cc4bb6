// Starting a throwaway server on a loopback port, the one its
// configuration names or one it picks itself, and waiting until it serves:
//
//   Result<LaunchedServer> launched = LaunchServer({
//       .name = "imap4d",
//       .configure = [&](int port) -> Result<std::vector<std::string>> {
//         // write the configuration for `port`
//         return std::vector<std::string>{binary, "--config-file=" + file};
//       },
//       .output_file = log_file,
//       .probe = [&](int port, auto deadline) { return Login(port); },
//       .log = [&] { return ReadFileOrEmpty(log_file); }});
#ifndef TESSALINE_TESTS_SUPPORT_SERVER_LAUNCH_H_
#define TESSALINE_TESTS_SUPPORT_SERVER_LAUNCH_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/core/result.h"
#include "support/server_process.h"

namespace tessaline::testing {

struct LaunchPlan {
  // "dovecot": begins the error messages.
  std::string name;
  // Writes the configuration for `port` and returns the command line.
  // With a port file, `port` is 0.
  std::function<core::Result<std::vector<std::string>>(int port)> configure;
  // For a server that picks its own port: the file it writes the port to
  // once it listens. Empty: a free port is chosen for it.
  std::string port_file = {};
  // Receives the process's standard output and error.
  std::string output_file;
  std::optional<ProcessUser> run_as = std::nullopt;
  // Whether the server serves yet: asked every 50 ms until it says so.
  std::function<core::Error(int port,
                            std::chrono::steady_clock::time_point deadline)>
      probe = {};
  // The server's whole log, for error messages.
  std::function<std::string()> log = {};
};

struct LaunchedServer {
  ServerProcess process;
  int port;
};

// Picks a free port on 127.0.0.1 (or, with a port file, waits for the
// server's), configures and starts the server, and probes it for up to
// ten seconds, failing early if it ends, with the end of its log. Another
// process may take a chosen port first: a start whose log says "Address
// already in use" is tried again with a new port, three times in all. A
// server that did not become ready is stopped.
core::Result<LaunchedServer> LaunchServer(const LaunchPlan& plan);

// A port on 127.0.0.1 that was free a moment ago.
core::Result<int> FreeLoopbackPort();

// The last `count` lines of a log: enough to see why a start failed,
// short enough to read when a server repeats one error for every probe.
std::string LastLines(const std::string& text, int count);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_SERVER_LAUNCH_H_
