/*
 * Runs hoodiecrow under node with an account fixed at launch. Start checks the package and the
 * mailbox names, then writes the account as JSON into the server's directory, and Launch hands
 * that file to the launcher script. The port travels the other way: the launcher writes it to the
 * file "port", whose path must be the same in the account and in the launch options.
 */
#include "support/hoodiecrow_server.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/core/format.h"
#include "support/mail_builder.h"
#include "support/server_launch.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace tessaline::testing {
namespace {

constexpr char kDefaultInstallDirectory[] = "/opt/tessaline-test/hoodiecrow";
constexpr char kLauncher[] = TESSALINE_TEST_DATA_DIR "/hoodiecrow/launcher.js";

// The first executable "node" on PATH, found before fork so that the
// child only has to exec.
core::Result<std::string> FindNode() {
  const char* path = std::getenv("PATH");
  // An empty PATH is treated like an unset one. The view points into the environment or at a
  // literal, so PATH must not be changed while the search runs.
  std::string_view directories =
      path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = directories.find(':');
    // With no colon left, substr takes the whole rest, so the last directory is tried before the
    // loop ends.
    const std::string_view directory = directories.substr(0, colon);
    // Empty entries, as in "/a::/b", are skipped and do not stand for the current directory.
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
  // Only the first slash matters: "inbox/x" has it at 5 and is refused, while "INBOXES/x" has it
  // at 7 and passes. A plain "INBOX" has no slash and passes too. A slash at 5 also guarantees the
  // five bytes that strncasecmp reads.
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
  // Unsigned bytes keep values from 0x80 up out of the control character branch. They are copied
  // unchanged, so the text has to be UTF-8 already.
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
                        const std::string& user, const std::string& password,
                        const std::vector<TestMailbox>& mailboxes) {
  const TestCertificates& certificates = GetTestCertificates();
  std::string json =
      "{\"package_dir\": " + JsonString(directory) +
      ",\n \"cert_file\": " + JsonString(certificates.server.cert_file) +
      ",\n \"key_file\": " + JsonString(certificates.server.key_file) +
      ",\n \"ready_file\": " + JsonString(ready) +
      ",\n \"user\": " + JsonString(user) +
      ",\n \"password\": " + JsonString(password) + ",\n \"mailboxes\": [";
  // The separator is empty for the first element and a comma from then on, so an empty list gives
  // "[]" and no comma trails, which JSON would reject.
  const char* separator = "";
  for (const TestMailbox& mailbox : mailboxes) {
    json += separator;
    separator = ",";
    json += "\n  {\"name\": " + JsonString(mailbox.name) + ", \"messages\": [";
    const char* message_separator = "";
    for (const std::string& message : mailbox.messages) {
      json += message_separator;
      message_separator = ", ";
      // JsonString also escapes any line breaks in the base64 text, which may not stand raw in a
      // JSON string.
      json += JsonString(Base64Lines(message));
    }
    json += "]}";
  }
  return json + "]}\n";
}

}  // namespace

std::string HoodiecrowServer::InstallDirectory() {
  const char* chosen = std::getenv("TESSALINE_HOODIECROW_DIR");
  // A variable that is set but empty counts as unset.
  return chosen != nullptr && *chosen != '\0' ? chosen
                                              : kDefaultInstallDirectory;
}

HoodiecrowServer::HoodiecrowServer(HoodiecrowOptions options)
    : ImapTestServer(std::move(options.user), std::move(options.password)) {}

core::Result<std::unique_ptr<HoodiecrowServer>> HoodiecrowServer::Start(
    const std::vector<TestMailbox>& mailboxes, HoodiecrowOptions options) {
  const std::string install = InstallDirectory();
  const std::string package =
      install + "/node_modules/hoodiecrow-imap/package.json";
  // A readable package.json is taken as the sign that npm installed the package, so a missing
  // install is reported before node is started.
  if (access(package.c_str(), R_OK) != 0) {
    return core::Errorf(
        "hoodiecrow-imap is not installed (no %s): run scripts/install-deps, "
        "or point TESSALINE_HOODIECROW_DIR at an npm prefix that holds it",
        package);
  }
  for (const TestMailbox& mailbox : mailboxes) {
    if (core::Error error = CheckMailboxName(mailbox.name)) return error;
  }
  // options is moved from here, so the user and password are read back from the server below.
  std::unique_ptr<HoodiecrowServer> server(
      new HoodiecrowServer(std::move(options)));
  const TempDir& directory = server->directory();
  // The account has to be complete before Launch, as the server takes its mailboxes and messages
  // from it at startup.
  const std::string account = directory.WriteFile(
      "account.json",
      AccountJson(install, directory.Join("port"), server->user(),
                  server->password(), mailboxes));
  if (core::Error error = server->Launch(account)) return error;
  return server;
}

std::string HoodiecrowServer::Log() const {
  return ReadFileOrEmpty(directory().Join("hoodiecrow.log"));
}

core::Error HoodiecrowServer::Launch(const std::string& account_file) {
  core::Result<std::string> node = FindNode();
  if (!node.ok()) return node.error();
  // The launcher listens on a port the system picks and writes it to the
  // account's ready file.
  return ImapTestServer::Launch({
      .name = "hoodiecrow",
      .configure = [&](int) -> core::Result<std::vector<std::string>> {
        return std::vector<std::string>{*node, kLauncher, account_file};
      },
      .port_file = directory().Join("port"),
      .output_file = directory().Join("hoodiecrow.log"),
  });
}

}  // namespace tessaline::testing
