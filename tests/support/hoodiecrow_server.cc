#include "support/hoodiecrow_server.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "application/core/format.h"
#include "application/core/parse_number.h"
#include "support/mail_builder.h"
#include "support/server_process.h"
#include "support/test_ca.h"

namespace tessaline::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char kDefaultInstallDirectory[] = "/opt/tessaline-test/hoodiecrow";
constexpr char kLauncher[] = TESSALINE_TEST_DATA_DIR "/hoodiecrow/launcher.js";
constexpr auto kReadyTimeout = std::chrono::seconds(10);

// The first executable "node" on PATH, found before fork so that the
// child only has to exec.
core::Result<std::string> FindNode() {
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
  return core::Error("node is not on PATH: run scripts/install-deps");
}

// Names the launcher can place in hoodiecrow's tree as the caller means
// them: printable ASCII (the account file is UTF-8 JSON), no empty level,
// nothing below INBOX, which hoodiecrow keeps in a namespace of its own.
core::Error CheckMailboxName(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7E)
      return core::Errorf("unusable mailbox name %q", name);
  }
  const bool empty_level = name.empty() || name.front() == '/' ||
                           name.back() == '/' ||
                           name.find("//") != std::string_view::npos;
  const size_t slash = name.find('/');
  const bool below_inbox =
      slash == 5 && strncasecmp(name.data(), "INBOX", 5) == 0;
  if (empty_level || below_inbox) {
    return core::Errorf("unusable mailbox name %q", name);
  }
  return core::Ok();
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

}  // namespace

std::string HoodiecrowServer::InstallDirectory() {
  const char* chosen = std::getenv("TESSALINE_HOODIECROW_DIR");
  return chosen != nullptr && *chosen != '\0' ? chosen
                                              : kDefaultInstallDirectory;
}

HoodiecrowServer::HoodiecrowServer(HoodiecrowOptions options)
    : options_(std::move(options)) {}

core::Result<std::unique_ptr<HoodiecrowServer>> HoodiecrowServer::Start(
    const std::vector<TestMailbox>& mailboxes, HoodiecrowOptions options) {
  const std::string install = InstallDirectory();
  const std::string package =
      install + "/node_modules/hoodiecrow-imap/package.json";
  if (access(package.c_str(), R_OK) != 0) {
    return core::Errorf(
        "hoodiecrow-imap is not installed (no %s): run scripts/install-deps, "
        "or point TESSALINE_HOODIECROW_DIR at an npm prefix that holds it",
        package);
  }
  for (const TestMailbox& mailbox : mailboxes) {
    if (core::Error error = CheckMailboxName(mailbox.name)) return error;
  }
  std::unique_ptr<HoodiecrowServer> server(
      new HoodiecrowServer(std::move(options)));
  const std::string account = server->directory_.WriteFile(
      "account.json", AccountJson(install, server->directory_.Join("port"),
                                  server->options_, mailboxes));
  if (core::Error error = server->Launch(account)) return error;
  return server;
}

// A destructor has no one to report a failed stop to.
HoodiecrowServer::~HoodiecrowServer() { (void)Stop(); }

const std::string& HoodiecrowServer::ca_file() const {
  return GetTestCertificates().ca_file;
}

std::string HoodiecrowServer::Log() const {
  return ReadFileOrEmpty(directory_.Join("hoodiecrow.log"));
}

core::Error HoodiecrowServer::Launch(const std::string& account_file) {
  core::Result<std::string> node = FindNode();
  if (!node.ok()) return node.error();
  core::Result<ServerProcess> process =
      ServerProcess::Spawn("hoodiecrow", {*node, kLauncher, account_file},
                           directory_.Join("hoodiecrow.log"));
  if (!process.ok()) return process.error();
  process_ = std::move(*process);
  core::Error error = WaitUntilReady();
  if (error) (void)Stop();  // the failed start is what gets reported
  return error;
}

core::Error HoodiecrowServer::WaitUntilReady() {
  const auto deadline = steady_clock::now() + kReadyTimeout;
  core::Error last_problem("it has not written its port yet");
  while (steady_clock::now() < deadline) {
    if (std::optional<int> status = process_.Ended()) {
      return core::Errorf(
          "hoodiecrow ended with %s before it was ready; its output:\n%s",
          DescribeStatus(*status), Log());
    }
    if (port_ == 0) {
      const std::string text = ReadFileOrEmpty(directory_.Join("port"));
      core::Result<int32_t> port =
          core::ParseInt32(text.substr(0, text.find_last_not_of('\n') + 1));
      if (port.ok()) port_ = *port;
    }
    if (port_ != 0) {
      last_problem =
          ProbeLogin(port_, ca_file(), options_.user, options_.password);
      if (last_problem.ok()) return core::Ok();
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  return core::Errorf(
      "hoodiecrow not ready on %s:%d after %d s (%s); its output:\n%s", kHost,
      port_,
      std::chrono::duration_cast<std::chrono::seconds>(kReadyTimeout).count(),
      last_problem, Log());
}

core::Error HoodiecrowServer::Stop() { return process_.Stop(); }

}  // namespace tessaline::testing
