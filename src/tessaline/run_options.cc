#include "tessaline/run_options.h"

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
  };
  for (const core::Error& error : errors) {
    if (error) return error;
  }
  return core::Ok();
}

}  // namespace tessaline
