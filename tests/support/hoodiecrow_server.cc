#include "support/hoodiecrow_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "application/core/format.h"
#include "application/core/parse_number.h"
#include "imap/quoted_string.h"
#include "support/mail_builder.h"
#include "support/test_ca.h"
#include "support/tls_test_client.h"

namespace tessaline::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char kDefaultInstallDirectory[] = "/opt/tessaline-test/hoodiecrow";
constexpr char kLauncher[] = TESSALINE_TEST_DATA_DIR "/hoodiecrow/launcher.js";
constexpr auto kReadyTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(10);

Error SystemError(std::string_view what) {
  return Errorf("%s: %s", what, std::strerror(errno));
}

// The first executable "node" on PATH, found before fork so that the
// child only has to exec.
Result<std::string> FindNode() {
  const char* path = std::getenv("PATH");
  std::string_view directories =
      path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = directories.find(':');
    const std::string_view directory = directories.substr(0, colon);
    if (!directory.empty()) {
      std::string candidate = std::string(directory) + "/node";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    directories.remove_prefix(colon + 1);
  }
  return Error("node is not on PATH: run scripts/install-deps");
}

// Names the launcher can place in hoodiecrow's tree as the caller means
// them: printable ASCII (the account file is UTF-8 JSON), no empty level,
// nothing below INBOX, which hoodiecrow keeps in a namespace of its own.
Error CheckMailboxName(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7E) return Errorf("unusable mailbox name %q", name);
  }
  const bool empty_level = name.empty() || name.front() == '/' ||
                           name.back() == '/' ||
                           name.find("//") != std::string_view::npos;
  const size_t slash = name.find('/');
  const bool below_inbox =
      slash == 5 && strncasecmp(name.data(), "INBOX", 5) == 0;
  if (empty_level || below_inbox) {
    return Errorf("unusable mailbox name %q", name);
  }
  return Error();
}

// A JSON string; control characters become \u escapes.
std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20) {
      json += "\\u00";
      json += "0123456789abcdef"[c >> 4];
      json += "0123456789abcdef"[c & 0xF];
    } else {
      json += static_cast<char>(c);
    }
  }
  return json + "\"";
}

// The launcher's account file. Messages travel in base64: they are bytes,
// and JSON strings are Unicode text.
std::string AccountJson(const std::string& directory, const std::string& ready,
                        const HoodiecrowOptions& options,
                        const std::vector<TestMailbox>& mailboxes) {
  const TestCertificates& certificates = GetTestCertificates();
  std::string json =
      "{\"package_dir\": " + JsonString(directory) +
      ",\n \"cert_file\": " + JsonString(certificates.server.cert_file) +
      ",\n \"key_file\": " + JsonString(certificates.server.key_file) +
      ",\n \"ready_file\": " + JsonString(ready) +
      ",\n \"user\": " + JsonString(options.user) +
      ",\n \"password\": " + JsonString(options.password) +
      ",\n \"mailboxes\": [";
  const char* separator = "";
  for (const TestMailbox& mailbox : mailboxes) {
    json += separator;
    separator = ",";
    json += "\n  {\"name\": " + JsonString(mailbox.name) + ", \"messages\": [";
    const char* message_separator = "";
    for (const std::string& message : mailbox.messages) {
      json += message_separator;
      message_separator = ", ";
      json += JsonString(Base64Lines(message));
    }
    json += "]}";
  }
  return json + "]}\n";
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return Format("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return Format("signal %d", WTERMSIG(status));
  return Format("wait status %d", status);
}

}  // namespace

std::string HoodiecrowServer::InstallDirectory() {
  const char* chosen = std::getenv("TESSALINE_HOODIECROW_DIR");
  return chosen != nullptr && *chosen != '\0' ? chosen
                                              : kDefaultInstallDirectory;
}

HoodiecrowServer::HoodiecrowServer(HoodiecrowOptions options)
    : options_(std::move(options)) {}

Result<std::unique_ptr<HoodiecrowServer>> HoodiecrowServer::Start(
    const std::vector<TestMailbox>& mailboxes, HoodiecrowOptions options) {
  const std::string install = InstallDirectory();
  const std::string package =
      install + "/node_modules/hoodiecrow-imap/package.json";
  if (access(package.c_str(), R_OK) != 0) {
    return Errorf(
        "hoodiecrow-imap is not installed (no %s): run scripts/install-deps, "
        "or point TESSALINE_HOODIECROW_DIR at an npm prefix that holds it",
        package);
  }
  for (const TestMailbox& mailbox : mailboxes) {
    if (Error error = CheckMailboxName(mailbox.name)) return error;
  }
  std::unique_ptr<HoodiecrowServer> server(
      new HoodiecrowServer(std::move(options)));
  const std::string account = server->directory_.WriteFile(
      "account.json", AccountJson(install, server->directory_.Join("port"),
                                  server->options_, mailboxes));
  if (Error error = server->Launch(account)) return error;
  return server;
}

HoodiecrowServer::~HoodiecrowServer() { Stop(); }

const std::string& HoodiecrowServer::ca_file() const {
  return GetTestCertificates().ca_file;
}

std::string HoodiecrowServer::Log() const {
  return ReadFileOrEmpty(directory_.Join("hoodiecrow.log"));
}

Error HoodiecrowServer::Launch(const std::string& account_file) {
  Result<std::string> node = FindNode();
  if (!node.ok()) return node.error();
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int log_fd = open(directory_.Join("hoodiecrow.log").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (null_fd < 0 || log_fd < 0) {
    Error error = SystemError("opening hoodiecrow's standard streams");
    if (null_fd >= 0) close(null_fd);
    if (log_fd >= 0) close(log_fd);
    return error;
  }
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls until exec.
  const char* argv[] = {node->c_str(), kLauncher, account_file.c_str(),
                        nullptr};
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // If the test process dies, the server goes with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    close_range(3, ~0U, 0);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  const int fork_errno = errno;
  close(null_fd);
  close(log_fd);
  if (pid < 0) {
    errno = fork_errno;
    return SystemError("fork");
  }
  pid_ = pid;
  Error error = WaitUntilReady();
  if (error) Stop();
  return error;
}

Error HoodiecrowServer::WaitUntilReady() {
  const auto deadline = steady_clock::now() + kReadyTimeout;
  Error last_problem("it has not written its port yet");
  while (steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return Errorf(
          "hoodiecrow ended with %s before it was ready; its output:\n%s",
          DescribeStatus(status), Log());
    }
    if (port_ == 0) {
      const std::string text = ReadFileOrEmpty(directory_.Join("port"));
      Result<int32_t> port =
          ParseInt32(text.substr(0, text.find_last_not_of('\n') + 1));
      if (port.ok()) port_ = *port;
    }
    if (port_ != 0) {
      last_problem = Probe();
      if (last_problem.ok()) return Error();
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  return Errorf(
      "hoodiecrow not ready on %s:%d after %d s (%s); its output:\n%s", kHost,
      port_,
      std::chrono::duration_cast<std::chrono::seconds>(kReadyTimeout).count(),
      last_problem, Log());
}

Error HoodiecrowServer::Probe() const {
  Result<std::unique_ptr<TlsTestClient>> client = TlsTestClient::Connect(
      kHost, port_, ca_file(), kHost, std::chrono::seconds(2));
  if (!client.ok()) return client.error();
  Result<std::string> greeting = (*client)->ReadLine();
  if (!greeting.ok()) return greeting.error().Wrap("greeting");
  if (!greeting->starts_with("* OK ")) return Errorf("greeting %q", *greeting);
  Result<std::string> reply =
      (*client)->Command("r1", "LOGIN " + imap::QuotedString(options_.user) +
                                   " " + imap::QuotedString(options_.password));
  if (!reply.ok()) return reply.error().Wrap("LOGIN");
  if (reply->find("r1 OK") == std::string::npos) {
    return Errorf("LOGIN as the test user: %q", *reply);
  }
  (*client)->Command("r2", "LOGOUT");
  return Error();
}

Error HoodiecrowServer::Stop() {
  if (pid_ < 0) return Error();
  kill(pid_, SIGTERM);
  const auto deadline = steady_clock::now() + kStopTimeout;
  while (steady_clock::now() < deadline) {
    const pid_t done = waitpid(pid_, nullptr, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
      pid_ = -1;
      return Error();
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return Errorf(
      "hoodiecrow ignored SIGTERM for %d s and was killed",
      std::chrono::duration_cast<std::chrono::seconds>(kStopTimeout).count());
}

}  // namespace tessaline::testing
