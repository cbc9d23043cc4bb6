#include "tessaline/run_options.h"

#include "application/core/format.h"
#include "application/core/text_case.h"

namespace tessaline {

core::Error DeclareRunOptions(core::OptionSet& set, RunOptions& options) {
  const RunOptions defaults;
  core::Error errors[] = {
      set.AddText("server", &options.server, defaults.server,
                  "Host of the IMAP server"),
      set.AddInteger("port", &options.port, defaults.port,
                     "TCP/IP port of the IMAP server"),
      set.AddText("netrc", &options.netrc, defaults.netrc,
                  "Path to netrc file for authentication."),
      set.AddText("netrc-machine", &options.netrc_machine,
                  defaults.netrc_machine,
                  "Machine name of netrc credentials to use."),
      set.AddText("name", &options.name, defaults.name,
                  "Attachment file name filter pattern."),
      set.AddText("mailbox", &options.mailbox, defaults.mailbox,
                  "Mailbox name filter pattern."),
      set.AddText("destination", &options.destination, defaults.destination,
                  "Path to directory to write attachments."),
      set.AddSwitch("skip-existing", &options.skip_existing,
                    defaults.skip_existing,
                    "Do not overwrite existing files with attachments."),
      set.AddSwitch("quiet", &options.quiet, defaults.quiet,
                    "Quieten non-critical output."),
      set.AddText("auth", &options.auth, defaults.auth,
                  "Sign-in mechanism: login, xoauth2 or oauthbearer."),
      set.AddText("password-command", &options.password_command,
                  defaults.password_command,
                  "Shell command that prints the password or access token "
                  "(such as tessaline-token -store FILE); run before every "
                  "sign-in."),
      set.AddText("state", &options.state, defaults.state,
                  "File that remembers which messages were filed, so a run "
                  "fetches only new mail."),
      set.AddInteger("pipeline", &options.pipeline, defaults.pipeline,
                     "Messages requested ahead of the one being filed; 1 "
                     "keeps one command at a time."),
  };
  for (const core::Error& error : errors) {
    if (error) return error;
  }
  return core::Ok();
}

core::Result<imap::SignInMechanism> ParseSignInMechanism(
    std::string_view name) {
  // Folding the case lets "XOAuth2" match "xoauth2", while the error below still quotes `name` as
  // typed. An empty name matches nothing and fails too.
  const std::string lower = core::ToLowerAscii(name);
  if (lower == "login") return imap::SignInMechanism::kLogin;
  if (lower == "xoauth2") return imap::SignInMechanism::kXoauth2;
  if (lower == "oauthbearer") return imap::SignInMechanism::kOauthBearer;
  return core::Errorf(
      "unknown sign-in mechanism %q for -auth: use login, xoauth2 or "
      "oauthbearer",
      name);
}

core::Error CheckPipeline(int32_t pipeline) {
  if (pipeline >= 1 && pipeline <= kMaxPipeline) return core::Ok();
  return core::Errorf("invalid -pipeline %d: use 1 to %d", pipeline,
                      kMaxPipeline);
}

}  // namespace tessaline
