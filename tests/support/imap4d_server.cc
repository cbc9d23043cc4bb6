#include "support/imap4d_server.h"

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/core/format.h"
#include "support/server_launch.h"
#include "support/test_ca.h"

namespace tessaline::testing {
namespace {

constexpr char kImap4dBinary[] = "/usr/sbin/imap4d";

// Only the test's own password file authenticates and describes users:
// no PAM, no system accounts. No syslog: the log is stderr, kept in a
// file a failing test can show. The idle timeout bounds a session that a
// killed master would leave behind.
constexpr char kConfiguration[] = R"(# imap4d for one test.
logging {
  syslog no;
  severity info;
};
mode daemon;
foreground yes;
max-children 16;
timeout 120;
tcp-wrappers {
  enable no;
};
auth {
  authentication generic;
  authorization virtdomain;
};
virtdomain {
  passwd-dir %q;
};
mailbox {
  mailbox-type maildir;
};
server 127.0.0.1:%d {
  tls-mode connection;
  tls {
    ssl-certificate-file %q;
    ssl-key-file %q;
  };
};
)";

// Text that can stand in a passwd-format file and, for the domain, as a
// file name.
core::Error CheckCredentialText(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= ' ' || c == ':' || c == '/' || c == 0x7F) {
      return core::Errorf("test user %q cannot go in a password file", text);
    }
  }
  return core::Ok();
}

// A crypt(3) SHA-512 hash of `password` with a fresh random salt.
core::Result<std::string> HashPassword(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt) == nullptr) {
    return SystemError("crypt_gensalt_rn");
  }
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), salt, data.get());
  if (hash == nullptr || hash[0] == '*') return SystemError("crypt_r");
  return std::string(hash);
}

core::Error CheckMailboxName(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7E)
      return core::Errorf("unusable mailbox name %q", name);
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view level = name.substr(start, end - start);
    const bool below_inbox =
        start > 0 && IsInboxName(name.substr(0, start - 1));
    if (level.empty() || level.front() == '.' || level == "cur" ||
        level == "new" || level == "tmp" || below_inbox) {
      return core::Errorf("unusable mailbox name %q", name);
    }
    start = end + 1;
  }
  return core::Ok();
}

// The message as imap4d keeps it (LF line ends), or why it would not
// serve it back byte for byte.
core::Result<std::string> StoredForm(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) {
    return core::Error("it holds a NUL byte");
  }
  if (raw.starts_with("From ")) return core::Error("it begins with \"From \"");
  if (raw.starts_with(' ') || raw.starts_with('\t')) {
    return core::Error("its first line is folded");
  }
  std::string stored;
  stored.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const bool in_crlf = raw[i] == '\r' ? raw.substr(i + 1, 1) == "\n"
                                        : i > 0 && raw[i - 1] == '\r';
    if ((raw[i] == '\r' || raw[i] == '\n') && !in_crlf) {
      return core::Errorf("line end at byte %d is not CRLF", i);
    }
    if (raw[i] != '\r') stored += raw[i];
  }
  return stored;
}

}  // namespace

Imap4dServer::Imap4dServer(Imap4dOptions options, ProcessUser owner)
    : ImapTestServer(std::move(options.user), std::move(options.password)),
      owner_(owner),
      mail_(directory().Join("home"), owner) {}

core::Result<std::unique_ptr<Imap4dServer>> Imap4dServer::Start(
    const std::vector<TestMailbox>& mailboxes, Imap4dOptions options) {
  if (access(kImap4dBinary, X_OK) != 0) {
    return core::Errorf("%s is missing: run scripts/install-deps",
                        kImap4dBinary);
  }
  for (const TestMailbox& mailbox : mailboxes) {
    if (core::Error error = CheckMailboxName(mailbox.name)) return error;
  }
  core::Result<ProcessUser> owner = MailServingUser();
  if (!owner.ok()) return owner.error();
  std::unique_ptr<Imap4dServer> server(
      new Imap4dServer(std::move(options), *owner));
  const std::string& dir = server->directory().path();
  // The server may run as another user, who must reach its files here.
  if (chmod(dir.c_str(), 0711) != 0) return SystemError("chmod " + dir);
  if (core::Error error = server->WriteCredentials()) return error;
  if (core::Error error = server->WriteMailbox({"INBOX", {}})) return error;
  for (const TestMailbox& mailbox : mailboxes) {
    if (core::Error error = server->WriteMailbox(mailbox)) return error;
  }
  if (core::Error error = server->Launch()) return error;
  return server;
}

std::string Imap4dServer::Log() const {
  return ReadFileOrEmpty(directory().Join("imap4d.log"));
}

// The certificate and key, copied where the server's user can read them,
// and the virtual domain's password file.
core::Error Imap4dServer::WriteCredentials() {
  const size_t at = user().find('@');
  if (at == std::string::npos || at == 0 || at + 1 == user().size()) {
    return core::Errorf("test user %q has no local part and domain", user());
  }
  const std::string local = user().substr(0, at);
  const std::string domain = user().substr(at + 1);
  for (const std::string* text : {&local, &domain}) {
    if (core::Error error = CheckCredentialText(*text)) return error;
  }
  if (domain == "." || domain == "..") {
    return core::Errorf("test user %q cannot go in a password file", user());
  }
  const TestCertificates& certificates = GetTestCertificates();
  const struct {
    const std::string& source;
    const char* name;
  } copies[] = {{certificates.server.cert_file, "cert.pem"},
                {certificates.server.key_file, "key.pem"}};
  for (const auto& copy : copies) {
    const std::string pem = ReadFileOrEmpty(copy.source);
    if (pem.empty()) return core::Errorf("cannot read %s", copy.source);
    if (core::Error error =
            WriteOwnedFile(directory().Join(copy.name), pem, 0600, owner_)) {
      return error;
    }
  }

  core::Result<std::string> hash = HashPassword(password());
  if (!hash.ok()) return hash.error();
  const std::string domains = directory().Join("domains");
  if (core::Error error = MakeOwnedDirectory(domains, owner_)) return error;
  // The home holds the mailboxes: INBOX is <home>/INBOX, every other
  // mailbox its path below <home>.
  return WriteOwnedFile(
      domains + "/" + domain,
      core::Format("%s:%s:%d:%d:tessaline test:%s:/bin/false\n", local, *hash,
                   owner_.uid, owner_.gid, directory().Join("home")),
      0600, owner_);
}

core::Error Imap4dServer::WriteMailbox(const TestMailbox& mailbox) {
  if (core::Error error = mail_.CreateMailbox(mailbox.name)) return error;
  for (size_t i = 0; i < mailbox.messages.size(); ++i) {
    core::Result<std::string> stored = StoredForm(mailbox.messages[i]);
    if (!stored.ok()) {
      return stored.error().Wrap(
          core::Format("imap4d would not serve message %d of %q as given",
                       static_cast<int>(i + 1), mailbox.name));
    }
    if (core::Error error = mail_.Deliver(mailbox.name, *stored)) return error;
  }
  return core::Ok();
}

core::Error Imap4dServer::Launch() {
  const std::string config_file = directory().Join("imap4d.conf");
  return ImapTestServer::Launch({
      .name = "imap4d",
      .configure = [&](int port) -> core::Result<std::vector<std::string>> {
        const std::string config = core::Format(
            kConfiguration, directory().Join("domains"), port,
            directory().Join("cert.pem"), directory().Join("key.pem"));
        if (core::Error error = WriteWholeFile(config_file, config, 0644)) {
          return error;
        }
        return std::vector<std::string>{kImap4dBinary,
                                        "--config-file=" + config_file};
      },
      .output_file = directory().Join("imap4d.log"),
      // Under root the daemon drops to the owner of its files before exec;
      // otherwise it runs as the caller, who owns them.
      .run_as =
          geteuid() == 0 ? std::optional<ProcessUser>(owner_) : std::nullopt,
  });
}

}  // namespace tessaline::testing
