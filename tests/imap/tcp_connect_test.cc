// Name lookups under the connect deadline, against name services of the
// test's own. Each case runs in a child process with a mount and a network
// namespace of its own: /etc/nsswitch.conf, /etc/resolv.conf and
// /etc/hosts are bind-mounted over for that child alone, and its own
// loopback holds a resolver on 127.0.0.1:53 (resolv.conf names no port)
// that takes every query and never answers. resolv.conf asks glibc to wait
// 30 s per query and try 5 times, so only the program's limit can end a
// lookup within these tests' limits.
#include "imap/tcp_connect.h"

#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "application/core/system_error.h"
#include "application/core/unique_fd.h"
#include "imap/connection.h"
#include "support/temp_dir.h"
#include "tessaline/conversation_lines.h"

namespace tessaline::imap {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using testing::TempDir;

// The name services a child sees.
struct NameServices {
  std::string nsswitch;  // /etc/nsswitch.conf
  std::string hosts;     // /etc/hosts
};

// Only DNS, and DNS only from the resolver that never answers.
const NameServices kStalledDns{"hosts: dns\n", ""};

constexpr char kResolvConf[] =
    "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";

core::Error SystemError(std::string_view what) {
  return core::Errorf("%s: %s", what, core::ErrnoText(errno));
}

core::Error WriteProcFile(const std::string& path, const std::string& text) {
  core::UniqueFd file(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file.valid() || write(file.get(), text.data(), text.size()) !=
                           static_cast<ssize_t>(text.size())) {
    return SystemError("write " + path);
  }
  return core::Ok();
}

// A mount and network namespace of our own: as root directly, otherwise
// inside a user namespace that maps us to root.
core::Error EnterOwnNamespaces() {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
    if (errno != EPERM) return SystemError("unshare");
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
      return SystemError("unshare with a user namespace");
    }
    if (core::Error error = WriteProcFile("/proc/self/setgroups", "deny"))
      return error;
    if (core::Error error =
            WriteProcFile("/proc/self/uid_map", core::Format("0 %d 1", uid)))
      return error;
    if (core::Error error =
            WriteProcFile("/proc/self/gid_map", core::Format("0 %d 1", gid)))
      return error;
  }
  // Nothing mounted here may reach the machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return SystemError("make mounts private");
  }
  return core::Ok();
}

core::Error MountOver(const std::string& target, const std::string& source) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return SystemError("bind-mount over " + target);
  }
  return core::Ok();
}

core::Error BringUpLoopback() {
  core::UniqueFd control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!control.valid() || ioctl(control.get(), SIOCGIFFLAGS, &request) != 0)
    return SystemError("read the flags of lo");
  request.ifr_flags |= IFF_UP;
  if (ioctl(control.get(), SIOCSIFFLAGS, &request) != 0)
    return SystemError("bring up lo");
  return core::Ok();
}

// A socket of `type` bound to 127.0.0.1:`port` (listening, for TCP).
core::Result<core::UniqueFd> LoopbackSocket(int type, int port) {
  core::UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd.valid() ||
      bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      (type == SOCK_STREAM && listen(fd.get(), 16) != 0)) {
    return SystemError(core::Format("bind 127.0.0.1:%d", port));
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// Threads of this process.
int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

milliseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(
      std::chrono::steady_clock::now() - start);
}

// What a child said: its lines, or why it could not set itself up.
struct ChildReport {
  std::string skipped;  // not empty: why the case could not run
  std::vector<std::string> lines;
  int exit_status = -1;  // -1: killed, or still running at the limit
};

// Runs `body` in a child that sees `services` and a resolver that never
// answers, and returns the lines `body` made. The child ends with exit(),
// as a program does: a lookup thread still waiting must not keep it alive
// (nor, under the sanitizers, count as a leak).
ChildReport RunWithOwnNameServices(
    const NameServices& services,
    const std::function<std::vector<std::string>()>& body) {
  const TempDir files;
  const std::string nsswitch =
      files.WriteFile("nsswitch.conf", services.nsswitch);
  const std::string hosts = files.WriteFile("hosts", services.hosts);
  const std::string resolv = files.WriteFile("resolv.conf", kResolvConf);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {"pipe failed", {}, -1};
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  if (child < 0) return {"fork failed", {}, -1};
  if (child == 0) {
    close(ends[0]);
    auto say = [&](const std::string& text) {
      for (size_t done = 0; done < text.size();) {
        const ssize_t wrote =
            write(ends[1], text.data() + done, text.size() - done);
        if (wrote <= 0) _exit(3);
        done += wrote;
      }
    };
    for (const char* name : {"RES_OPTIONS", "LOCALDOMAIN", "HOSTALIASES"}) {
      unsetenv(name);
    }
    core::Error error = EnterOwnNamespaces();
    if (!error) error = MountOver("/etc/nsswitch.conf", nsswitch);
    if (!error) error = MountOver("/etc/hosts", hosts);
    if (!error) error = MountOver("/etc/resolv.conf", resolv);
    if (!error) error = BringUpLoopback();
    if (error) {
      say("skip " + error.message());
      _exit(0);
    }
    core::Result<core::UniqueFd> udp = LoopbackSocket(SOCK_DGRAM, 53);
    core::Result<core::UniqueFd> tcp = LoopbackSocket(SOCK_STREAM, 53);
    if (!udp.ok() || !tcp.ok()) {
      say("cannot start the resolver: " +
          (udp.ok() ? tcp.error() : udp.error()).message());
      _exit(2);
    }
    say("ran\n");
    for (const std::string& line : body()) say(line + "\n");
    close(ends[1]);
    std::exit(0);
  }
  close(ends[1]);
  const core::UniqueFd from_child(ends[0]);
  // Every case ends within a few seconds; this only keeps a broken build
  // from hanging the suite.
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string said;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(
        limit - std::chrono::steady_clock::now());
    pollfd ready{from_child.get(), POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, left.count()) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(from_child.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, got);
  }
  ChildReport report;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < limit) {
    usleep(10000);
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  } else if (WIFEXITED(status)) {
    report.exit_status = WEXITSTATUS(status);
  }
  if (said.starts_with("skip ")) {
    report.skipped = said.substr(5);
    return report;
  }
  if (!said.starts_with("ran\n")) {
    report.lines = {"the child did not run: " + said};
    return report;
  }
  said.erase(0, 4);
  for (size_t start = 0, end; (end = said.find('\n', start)) != said.npos;
       start = end + 1) {
    report.lines.push_back(said.substr(start, end - start));
  }
  if (ended == 0) report.lines.push_back("still running after 60 s: killed");
  return report;
}

#define SKIP_WITHOUT_NAMESPACES(report)                                \
  if (!(report).skipped.empty())                                       \
  GTEST_SKIP() << "needs a mount and a network namespace of its own (" \
               << (report).skipped << ")"

// The error of a connect given `limit`, and whether it ended within it
// and well before glibc's own 30 s.
std::vector<std::string> ConnectWithin(const std::string& host, int port,
                                       milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  core::Result<core::UniqueFd> connected =
      ConnectTcp(host, port, start + limit);
  const milliseconds took = Since(start);
  const bool in_time = took >= limit - milliseconds(50) &&
                       took < limit + std::chrono::seconds(5);
  return {connected.ok() ? "connected" : connected.error().message(),
          in_time ? "in time"
                  : core::Format("took %d ms for a limit of %d ms",
                                 took.count(), limit.count())};
}

TEST(TcpConnectTest, LookupThatNeverAnswersFailsAtTheDeadline) {
  const ChildReport report = RunWithOwnNameServices(kStalledDns, [] {
    std::vector<std::string> lines =
        ConnectWithin("stalled.tessaline.test", 993, milliseconds(1000));
    // Again while that lookup still waits, and with a limit below a second.
    for (const std::string& line :
         ConnectWithin("stalled.tessaline.test", 993, milliseconds(250))) {
      lines.push_back(line);
    }
    return lines;
  });
  SKIP_WITHOUT_NAMESPACES(report);
  EXPECT_THAT(report.lines,
              ElementsAre("lookup stalled.tessaline.test: timed out after 1s",
                          "in time",
                          "lookup stalled.tessaline.test: timed out after "
                          "250ms",
                          "in time"));
  EXPECT_EQ(report.exit_status, 0);
}

// A lookup that answers in time goes on to connect; one that answers with
// a failure keeps the resolver's words.
TEST(TcpConnectTest, AnsweredLookupsConnectOrKeepTheResolversWords) {
  const NameServices files_only{"hosts: files\n",
                                "127.0.0.1 known.tessaline.test\n"};
  const ChildReport report = RunWithOwnNameServices(files_only, [] {
    core::Result<core::UniqueFd> server = LoopbackSocket(SOCK_STREAM, 0);
    if (!server.ok()) return std::vector<std::string>{server.error().message()};
    const int port = BoundPort(server->get());
    std::vector<std::string> lines;
    for (const char* host :
         {"known.tessaline.test", "unknown.tessaline.test"}) {
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(20);
      core::Result<core::UniqueFd> connected = ConnectTcp(host, port, deadline);
      lines.push_back(connected.ok() ? "connected"
                                     : connected.error().message());
    }
    return lines;
  });
  SKIP_WITHOUT_NAMESPACES(report);
  EXPECT_THAT(report.lines, ElementsAre("connected",
                                        "lookup unknown.tessaline.test: Name "
                                        "or service not known"));
  EXPECT_EQ(report.exit_status, 0);
}

// Through OpenConnection: each attempt that meets the stalled lookup fails
// and is retried, and the attempts share the one lookup still waiting
// rather than leaving a thread each behind.
TEST(TcpConnectTest, StalledLookupIsAFailedAttemptAndLeavesOneThread) {
  const ChildReport report = RunWithOwnNameServices(kStalledDns, [] {
    ConnectionOptions options;
    options.connect_timeout = milliseconds(1000);
    options.command_retries = 3;
    options.conversation_log_enabled = true;
    options.retry_environment.sleep = [](milliseconds) {};
    int attempts = 0;
    int timed_out = 0;
    options.event_sink =
        tessaline::ConversationLines([&](std::string_view line) {
          if (line.find("establishing connection") != line.npos) ++attempts;
          if (line.find(
                  "failed to connect: lookup stalled.tessaline.test: timed "
                  "out after 1s") != line.npos) {
            ++timed_out;
          }
        });
    const int threads_before = ThreadCount();
    const auto start = std::chrono::steady_clock::now();
    core::Result<std::unique_ptr<ImapConnection>> opened = OpenConnection(
        "tessa", "secret", "stalled.tessaline.test", 993, options);
    const milliseconds took = Since(start);
    return std::vector<std::string>{
        opened.ok() ? "opened" : opened.error().message(),
        core::Format("%d attempts, %d timed out", attempts, timed_out),
        core::Format("%d more threads", ThreadCount() - threads_before),
        took >= milliseconds(4 * 950) && took < std::chrono::seconds(4 + 10)
            ? "in time"
            : core::Format("took %d ms", took.count())};
  });
  SKIP_WITHOUT_NAMESPACES(report);
  EXPECT_THAT(
      report.lines,
      ElementsAre("lookup stalled.tessaline.test: timed out after 1s",
                  "4 attempts, 4 timed out", "1 more threads", "in time"));
  // The process ended with the lookup thread still waiting, at once.
  EXPECT_EQ(report.exit_status, 0);
}

}  // namespace
}  // namespace tessaline::imap
