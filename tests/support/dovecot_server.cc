/*
 * Runs a private Dovecot for one test and puts mail straight into its Maildir. Start checks the
 * binary and the credentials and picks the system users; it then writes the users file, creates
 * INBOX and, when a URL is given, the OAuth2 files, all before Launch, so that they exist when
 * Dovecot comes up. Both templates go through FillTemplate with the same list of values, to which
 * Launch adds the port. Mailboxes and messages are written on disk through mail_, so adding them
 * needs no IMAP session.
 */
#include "support/dovecot_server.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "application/core/format.h"
#include "application/core/read_file.h"
#include "support/run_program.h"
#include "support/server_process.h"
#include "support/test_ca.h"

namespace tessaline::testing {
namespace {

constexpr char kDovecotBinary[] = "/usr/sbin/dovecot";
constexpr char kTemplateDir[] = TESSALINE_TEST_DATA_DIR "/dovecot";

using TemplateValues = std::vector<std::pair<std::string, std::string>>;

// The users Dovecot runs as. It refuses to serve mail as root, so under
// root the mail belongs to the system user "mail" and Dovecot's services
// use its own unprivileged users; otherwise everything is the caller.
struct ServiceUsers {
  uid_t mail_uid;
  gid_t mail_gid;
  std::string login_user;
  std::string internal_user;
  std::string internal_group;
};

core::Result<ServiceUsers> ChooseServiceUsers() {
  std::string buffer;
  if (geteuid() == 0) {
    // These lookups only prove that the accounts exist. Their ids are not kept, because the
    // configuration refers to these users by name.
    for (const char* name : {"dovecot", "dovenull"}) {
      if (core::Result<passwd> user = LookUpUser(name, 0, buffer); !user.ok()) {
        return user.error().Wrap("dovecot-imapd not installed properly");
      }
    }
    core::Result<ProcessUser> mail = MailServingUser();
    if (!mail.ok()) return mail.error();
    return ServiceUsers{mail->uid, mail->gid, "dovenull", "dovecot", "dovecot"};
  }
  core::Result<passwd> self = LookUpUser(nullptr, getuid(), buffer);
  if (!self.ok()) return self.error();
  // pw_name is a bare pointer, so both names are copied into strings here. The group stays empty
  // until it has been looked up below.
  ServiceUsers users{getuid(), getgid(), self->pw_name, self->pw_name, ""};
  group entry;
  group* found = nullptr;
  std::string group_buffer(16384, '\0');
  // The strings of the entry live in group_buffer, so gr_name has to be copied before this
  // function returns. `found` stays null both when the gid has no group and when the call fails,
  // for instance because the buffer is too small; either way the result is an error.
  getgrgid_r(getgid(), &entry, group_buffer.data(), group_buffer.size(),
             &found);
  if (found == nullptr) return core::Errorf("no group for gid %d", getgid());
  users.internal_group = found->gr_name;
  return users;
}

// Replaces every "@NAME@" of a template in one pass; a placeholder
// without a value means the template and this code have drifted apart.
core::Result<std::string> FillTemplate(const std::string& name,
                                       const TemplateValues& values) {
  core::Result<std::string> text =
      core::ReadWholeFile(core::Format("%s/%s", kTemplateDir, name));
  if (!text.ok()) return text.error();
  std::string filled;
  // Text before `done` is already handled. For "a@X@b", open is 1 and close is 3: "a" and the
  // value of X are appended, done becomes 4, and the tail "b" follows after the loop. Values go
  // only into `filled`, which is not searched, so a password with an '@' survives unchanged.
  size_t done = 0;
  for (size_t open = text->find('@'); open != std::string::npos;
       open = text->find('@', done)) {
    const size_t close = text->find('@', open + 1);
    // An '@' without a partner is plain text and is copied with the tail.
    if (close == std::string::npos) break;
    const std::string_view key =
        std::string_view(*text).substr(open + 1, close - open - 1);
    auto value =
        std::find_if(values.begin(), values.end(),
                     [&](const auto& pair) { return pair.first == key; });
    if (value == values.end()) {
      return core::Errorf("%s: no value for @%s@", name, key);
    }
    filled.append(*text, done, open - done);
    filled += value->second;
    done = close + 1;
  }
  filled.append(*text, done);
  return filled;
}

// Dovecot's name rules for a mailbox name given to the loaders.
core::Error CheckMailboxName(std::string_view name) {
  if (name.empty()) return core::Error("empty mailbox name");
  size_t start = 0;
  // The test is <= so that a trailing slash is caught: for "a/" the second round starts at 2, the
  // size of the name, and finds an empty level. For "a" start becomes 2, past the size of 1, and
  // the loop ends.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view level = name.substr(start, end - start);
    // A Maildir has subdirectories cur, new and tmp of its own, and "." and ".." name existing
    // directories, so none of these can serve as a mailbox level.
    if (level.empty() || level == "." || level == ".." || level == "cur" ||
        level == "new" || level == "tmp" ||
        level.find('\0') != std::string_view::npos) {
      return core::Errorf("unusable mailbox name %q", name);
    }
    start = end + 1;
  }
  return core::Ok();
}

}  // namespace

// The base class is constructed before the members, which is why directory() can already be used
// to place mail_.
DovecotServer::DovecotServer(DovecotOptions options, ProcessUser mail_user)
    : ImapTestServer(std::move(options.user), std::move(options.password)),
      mail_user_(mail_user),
      mail_(directory().Join("home/Maildir"), mail_user) {}

core::Result<std::unique_ptr<DovecotServer>> DovecotServer::Start(
    DovecotOptions options) {
  if (access(kDovecotBinary, X_OK) != 0) {
    return core::Errorf("%s is missing: run scripts/install-deps",
                        kDovecotBinary);
  }
  // A passwd file holds one record per line with ':' between the fields, so these characters would
  // split or cut the record. Since c is unsigned, bytes from 0x80 up pass. The check has to come
  // before options is moved from.
  for (const std::string* text : {&options.user, &options.password}) {
    for (unsigned char c : *text) {
      if (c <= ' ' || c == ':' || c == 0x7F) {
        return core::Errorf(
            "test user or password %q cannot go in a passwd file", *text);
      }
    }
  }
  core::Result<ServiceUsers> users = ChooseServiceUsers();
  if (!users.ok()) return users.error();

  // The constructor takes the user and password; the rest is read here.
  const std::string introspection_url = options.oauth2_introspection_url;
  // The move hands over the whole struct, so options must not be read after this statement.
  std::unique_ptr<DovecotServer> server(new DovecotServer(
      std::move(options), {users->mail_uid, users->mail_gid}));
  const std::string& dir = server->directory().path();
  // The services run as other users and must reach their files here.
  if (chmod(dir.c_str(), 0711) != 0) return SystemError("chmod " + dir);

  const TestCertificates& certificates = GetTestCertificates();
  // PORT is absent because Launch supplies it; a @PORT@ in users.in would make FillTemplate fail.
  const TemplateValues values = {
      {"DIR", dir},
      {"LOGIN_USER", users->login_user},
      {"INTERNAL_USER", users->internal_user},
      {"INTERNAL_GROUP", users->internal_group},
      {"MAIL_UID", std::to_string(users->mail_uid)},
      {"MAIL_GID", std::to_string(users->mail_gid)},
      {"CERT_FILE", certificates.server.cert_file},
      {"KEY_FILE", certificates.server.key_file},
      {"USER", server->user()},
      {"PASSWORD", server->password()},
      {"HOME", dir + "/home"},
  };
  core::Result<std::string> users_file = FillTemplate("users.in", values);
  if (!users_file.ok()) return users_file.error();
  if (core::Error error = WriteWholeFile(dir + "/users", *users_file, 0644)) {
    return error;
  }
  // The Maildir lies below this directory, so it is made first, with the mail user as its owner.
  if (core::Error error = MakeOwnedDirectory(dir + "/home", server->mail_user_))
    return error;
  if (core::Error error = server->CreateMailbox("INBOX")) return error;
  // This has to happen before Launch, since the configuration includes oauth2.conf only if the
  // file is there.
  if (!introspection_url.empty()) {
    if (core::Error error = server->WriteOauth2Config(introspection_url)) {
      return error;
    }
  }
  if (core::Error error = server->Launch(values)) return error;
  return server;
}

std::string DovecotServer::Log() const {
  std::string log = ReadFileOrEmpty(directory().Join("dovecot.log"));
  const std::string errors =
      ReadFileOrEmpty(directory().Join("dovecot.stderr"));
  if (!errors.empty()) log += "--- dovecot stderr ---\n" + errors;
  return log;
}

core::Error DovecotServer::Launch(TemplateValues values) {
  const std::string config_file = directory().Join("dovecot.conf");
  // PORT must stay the last pair, because the callback below stores the port through
  // values.back(). Calling it again with another port only overwrites that value and the
  // configuration file.
  values.emplace_back("PORT", "");
  // The callback captures locals by reference, so it may be called only while this function runs.
  return ImapTestServer::Launch({
      .name = "dovecot",
      .configure = [&](int port) -> core::Result<std::vector<std::string>> {
        values.back().second = std::to_string(port);
        core::Result<std::string> config =
            FillTemplate("dovecot.conf.in", values);
        if (!config.ok()) return config.error();
        if (core::Error error = WriteWholeFile(config_file, *config, 0644)) {
          return error;
        }
        // -F keeps Dovecot in the foreground, so the process that was started remains the server.
        return std::vector<std::string>{kDovecotBinary, "-F", "-c",
                                        config_file};
      },
      .output_file = directory().Join("dovecot.stderr"),
  });
}

// The template includes oauth2.conf from the server's directory when it
// is there: the oauth2 passdb, asked only for the two token mechanisms,
// checks each token with the endpoint and takes the user it names.
core::Error DovecotServer::WriteOauth2Config(
    const std::string& introspection_url) const {
  // The settings file is written first because oauth2.conf refers to it by path. If this write
  // fails, no oauth2.conf is left for the template to include.
  const std::string settings = directory().Join("oauth2.conf.ext");
  if (core::Error error = WriteWholeFile(settings,
                                         "introspection_mode = get\n"
                                         "introspection_url = " +
                                             introspection_url +
                                             "\n"
                                             "force_introspection = yes\n"
                                             "username_attribute = email\n"
                                             "active_attribute = active\n"
                                             "active_value = true\n",
                                         0644)) {
    return error;
  }
  // plain and login stay in the list so that signing in with the password keeps working beside the
  // tokens.
  return WriteWholeFile(directory().Join("oauth2.conf"),
                        "auth_mechanisms = plain login xoauth2 oauthbearer\n"
                        "passdb {\n"
                        "  driver = oauth2\n"
                        "  mechanisms = xoauth2 oauthbearer\n"
                        "  args = " +
                            settings +
                            "\n"
                            "}\n",
                        0644);
}

core::Error DovecotServer::KickUser() {
  // The -c option points doveadm at this server's own configuration, so the kick reaches this
  // instance and not another Dovecot on the machine. It needs the dovecot.conf that Launch writes.
  const ProgramResult kicked = RunProgram(
      {"/usr/bin/doveadm", "-c", directory().Join("dovecot.conf"), "kick",
       user()},
      {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, std::chrono::seconds(20));
  if (kicked.exit_status != 0) {
    return core::Errorf("doveadm kick: status %d: %s", kicked.exit_status,
                        kicked.standard_error);
  }
  return core::Ok();
}

std::string DovecotServer::MailboxDirectory(std::string_view mailbox) const {
  return mail_.MailboxDirectory(mailbox);
}

core::Error DovecotServer::CreateMailbox(std::string_view name) {
  // The name is checked before anything is created on disk, so a refused name leaves no
  // directories behind.
  if (core::Error error = CheckMailboxName(name)) return error;
  return mail_.CreateMailbox(name);
}

core::Error DovecotServer::AddMessage(std::string_view mailbox,
                                      std::string_view raw_message) {
  if (core::Error error = CheckMailboxName(mailbox)) return error;
  return mail_.Deliver(mailbox, raw_message);
}

}  // namespace tessaline::testing
