#include "tessaline/run.h"

#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/clean_path.h"
#include "application/core/expand_path.h"
#include "application/core/flags.h"
#include "application/core/format.h"
#include "application/core/option_set.h"
#include "application/core/secret.h"
#include "imap/imap.h"
#include "tessaline/attachment_file.h"
#include "tessaline/conversation_lines.h"
#include "tessaline/credentials.h"
#include "tessaline/decoder_generation.h"
#include "tessaline/filing_walk.h"
#include "tessaline/glob.h"
#include "tessaline/imap_mail_source.h"
#include "tessaline/logger.h"
#include "tessaline/password_command.h"
#include "tessaline/posix_file_system.h"
#include "tessaline/run_options.h"
#include "tessaline/run_state.h"
#include "tessaline/state_store.h"

namespace tessaline {
namespace {

// The project version of the top-level CMakeLists.txt.
constexpr char kVersion[] = TESSALINE_VERSION;
constexpr int kUsageStatus = 2;

// Matching against the empty text checks the whole pattern, so later
// matching cannot fail. An empty pattern is no filter.
void ValidatePattern(std::string_view pattern, std::string_view fatal_format) {
  if (pattern.empty()) return;
  core::Result<bool> matched = MatchGlob(pattern, "");
  if (!matched) Fatalf(fatal_format, pattern, matched.error());
}

// A secret that comes from a command or is a bearer token is kept out of
// core files and away from other processes of the user from before it is
// first read; a password in a netrc file is on disk already.
void ProtectSecrets(const RunOptions& options,
                    imap::SignInMechanism mechanism) {
  if (mechanism == imap::SignInMechanism::kLogin &&
      options.password_command.empty()) {
    return;
  }
  if (core::Error error = core::MakeProcessUndumpable()) {
    Fatal(error.message());
  }
}

// Points the connection at the sign-in the options ask for.
void ConfigureSignIn(const RunOptions& options, imap::SignInMechanism mechanism,
                     imap::ConnectionOptions& connection_options) {
  connection_options.sign_in = mechanism;
  if (options.password_command.empty()) return;
  connection_options.fetch_secret =
      [command = options.password_command]() -> core::Result<core::Secret> {
    core::Result<core::Secret> secret = RunPasswordCommand(command);
    // A fatal line wherever it runs: in the middle of the walk, the
    // reconnection of every message left would run it again.
    if (!secret.ok()) Fatal(secret.error().message());
    return secret;
  };
}

}  // namespace

StateOpening OpenRunState(FileSystem& files, const RunOptions& options,
                          std::string_view login) {
  core::Result<std::string> path = core::ExpandPath(options.state);
  if (!path.ok()) {
    StateOpening failed;
    failed.failure = StateOpening::Failure::kUnreadable;
    failed.error =
        path.error().Wrap(core::Format("state file %q", options.state));
    return failed;
  }
  // Like the destination, the state's directory is made when missing.
  const size_t slash = path->rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // A directory that cannot be made shows in the opening's error.
    (void)CreateDirectories(files, path->substr(0, slash));
  }
  const StateAccount account{
      options.server, static_cast<uint32_t>(options.port), std::string(login)};
  const FilingParameters filing{options.name, options.destination,
                                kDecoderGeneration};
  return StateStore::Open(files, *path, account, filing,
                          [] { return static_cast<int64_t>(time(nullptr)); });
}

int RunWalk(imap::Session& session, const RunOptions& options, Logger& progress,
            StateStore* store) {
  ImapMailSource source(session);
  const FilingOptions filing{options.mailbox, options.name, options.destination,
                             options.skip_existing, options.pipeline};
  const FilingLog log{
      [&progress](std::string_view line) { progress.Log(line); },
      [](std::string_view line) { StandardLogger().Log(line); }, options.quiet};
  PosixFileSystem files;
  if (store == nullptr) return RunFilingWalk(source, filing, log, files);
  core::Result<std::string> state_path = core::ExpandPath(options.state);
  RunState state(*store, state_path.ok() ? core::CleanPath(*state_path) : "",
                 log.standard);
  return RunFilingWalk(source, filing, log, files, &state);
}

int Main(int argc, char** argv, const core::FileTree& legal_notices) {
  core::OptionSet option_set(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  RunOptions options;
  if (core::Error error = DeclareRunOptions(option_set, options))
    Fatal(error.message());
  core::Flags flags;
  flags.version = kVersion;
  flags.legal_notices = &legal_notices;
  if (core::Error error = flags.Set(option_set)) Fatal(error.message());

  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  if (option_set.Parse(arguments)) return kUsageStatus;
  if (core::Error error = flags.Handle(option_set)) Fatal(error.message());

  if (options.server.empty()) {
    // The fatal line follows whether or not the listing could be shown.
    (void)option_set.output().Write(option_set.Listing());
    Fatal("server is required");
  }
  ValidatePattern(options.name, "invalid attachment file name filter %q: %s");
  ValidatePattern(options.mailbox, "invalid mailbox filter %q: %s");
  const core::Result<imap::SignInMechanism> mechanism =
      ParseSignInMechanism(options.auth);
  if (!mechanism) Fatal(mechanism.error().message());
  if (core::Error error = CheckPipeline(options.pipeline)) {
    Fatal(error.message());
  }
  ProtectSecrets(options, *mechanism);

  Logger progress = ProgressLogger(options.quiet);
  core::Result<Credentials> credentials = LookupCredentials(
      options.netrc, options.netrc_machine, options.server,
      [&progress](std::string_view line) { progress.Log(line); });
  if (!credentials) Fatal(credentials.error().message());

  // Before the server is asked anything: a second run at once ends here,
  // having touched nothing.
  PosixFileSystem state_files;
  std::unique_ptr<StateStore> store;
  bool state_failed = false;
  if (!options.state.empty()) {
    StateOpening opening =
        OpenRunState(state_files, options, credentials->user);
    switch (opening.failure) {
      case StateOpening::Failure::kInUse:
        Fatal(opening.error.message());
      case StateOpening::Failure::kUnreadable:
        // The mail is still filed, all of it; the status says the state
        // did not serve.
        StandardLogger().Log(
            core::Format("%s; every mailbox is walked in full", opening.error));
        state_failed = true;
        break;
      case StateOpening::Failure::kNone:
        store = std::move(opening.store);
        if (!store->notice().empty()) StandardLogger().Log(store->notice());
        break;
    }
  }

  progress.Logf("Connecting to: %s@%s:%d", credentials->user, options.server,
                options.port);
  imap::ConnectionOptions connection_options;
  // The server conversation's lines share standard output with the
  // progress log, and its silence under -quiet.
  connection_options.event_sink = ConversationLines(
      [progress](std::string_view line) { progress.WriteLine(line); });
  ConfigureSignIn(options, *mechanism, connection_options);
  // The password command's secret replaces the netrc password, which may
  // then be missing.
  const std::string_view password =
      options.password_command.empty() ? std::string_view(credentials->password)
                                       : std::string_view();
  core::Result<imap::Session> session =
      imap::OpenSession(credentials->user, password, options.server,
                        options.port, connection_options);
  if (!session) Fatal(session.error().message());

  // The walk closes the connection itself when it ends without errors.
  int status = RunWalk(*session, options, progress, store.get());
  if (state_failed) status = 1;
  // After a fatal line or the error summary the run ends as it stands: the
  // connection is not closed, the operating system drops it.
  if (status != 0) _exit(status);
  return 0;
}

}  // namespace tessaline
