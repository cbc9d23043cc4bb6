/*
 * Launches a server process from a LaunchPlan and hands it over once the plan's probe succeeds.
 * Each attempt takes a port, or 0 when the server reports its own through a port file, builds the
 * command line from it, spawns the process and polls until it is ready, has ended or the time is
 * up. A failed wait leads to another attempt only when the log mentions an address in use.
 */
#include "support/server_launch.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "application/core/format.h"
#include "application/core/parse_number.h"
#include "support/temp_dir.h"

namespace tessaline::testing {
namespace {

using std::chrono::steady_clock;

constexpr auto kReadyTimeout = std::chrono::seconds(10);
constexpr int kLaunchAttempts = 3;
constexpr int kLogLines = 30;
constexpr char kHost[] = "127.0.0.1";

// The port in a port file once the server has written it; 0 before.
int ReadPortFile(const std::string& port_file) {
  const std::string text = ReadFileOrEmpty(port_file);
  // Trailing newlines are cut first, so "4143\n" is parsed as "4143"; for an empty text npos + 1
  // wraps to 0 and leaves an empty string.
  core::Result<int32_t> port =
      core::ParseInt32(text.substr(0, text.find_last_not_of('\n') + 1));
  return port.ok() ? *port : 0;
}

// Sets `port` from the port file, if the plan has one.
core::Error WaitUntilReady(const LaunchPlan& plan, ServerProcess& process,
                           int& port) {
  const auto deadline = steady_clock::now() + kReadyTimeout;
  core::Error last_problem("it has not written its port yet");
  while (steady_clock::now() < deadline) {
    // Checked before the probe, so that a server that died is reported at once with its status,
    // not after the full timeout.
    if (std::optional<int> status = process.Ended()) {
      return core::Errorf(
          "%s ended with %s before it was ready; the end of its log:\n%s",
          plan.name, DescribeStatus(*status), LastLines(plan.log(), kLogLines));
    }
    if (port == 0) port = ReadPortFile(plan.port_file);
    if (port != 0) {
      last_problem = plan.probe(port, deadline);
      if (last_problem.ok()) return core::Ok();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return core::Errorf(
      "%s not ready on %s:%d after %d s (%s); the end of its log:\n%s",
      plan.name, kHost, port,
      std::chrono::duration_cast<std::chrono::seconds>(kReadyTimeout).count(),
      last_problem, LastLines(plan.log(), kLogLines));
}

}  // namespace

core::Result<LaunchedServer> LaunchServer(const LaunchPlan& plan) {
  core::Error last;
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    // Here 0 means a port not known yet; WaitUntilReady fills it in through its reference to
    // *port.
    core::Result<int> port =
        plan.port_file.empty() ? FreeLoopbackPort() : core::Result<int>(0);
    if (!port.ok()) return port.error();
    core::Result<std::vector<std::string>> argv = plan.configure(*port);
    if (!argv.ok()) return argv.error();
    core::Result<ServerProcess> process =
        ServerProcess::Spawn(plan.name, *argv, plan.output_file, plan.run_as);
    if (!process.ok()) return process.error();
    last = WaitUntilReady(plan, *process, *port);
    if (last.ok()) return LaunchedServer{std::move(*process), *port};
    const std::string log = plan.log();
    // The launch has failed already; that is the error worth reporting.
    (void)process->Stop();
    // Only a lost race for the port is worth another try.
    if (log.find("Address already in use") == std::string::npos) break;
  }
  return last;
}

// Binding to port 0 lets the system choose, and getsockname reads the choice back. The socket is
// closed before the return, so another process can still take the port before the server binds it.
core::Result<int> FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool ok =
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Built before close, which may change errno.
  core::Error error = ok ? core::Ok() : SystemError("choosing a port");
  close(fd);
  if (!ok) return error;
  return static_cast<int>(ntohs(address.sin_port));
}

// Steps back one newline per line wanted, not counting a final one: for "a\nb\nc\n" and 2, start
// goes from 5 to 3 to 1, and the result is "b\nc\n".
std::string LastLines(const std::string& text, int count) {
  size_t start = text.size();
  if (start > 0 && text[start - 1] == '\n') --start;
  while (count-- > 0 && start > 0) {
    const size_t newline = text.rfind('\n', start - 1);
    start = newline == std::string::npos ? 0 : newline;
  }
  return text.substr(start == 0 ? 0 : start + 1);
}

}  // namespace tessaline::testing
