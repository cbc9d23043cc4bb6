/*
 * Declares the shared options on an OptionSet and later answers the requests they recorded. Set
 * has to come before HandleRequests, which looks up "config" by name and fails without it. Parsing
 * the command line between the two lets its values win over those of the configuration file.
 */
#include "application/core/flags.h"

#include <cstdlib>

#include "application/core/config.h"
#include "application/core/legal_notices.h"

namespace tessaline::core {

Error Flags::Set(OptionSet& options) {
  // The whole array is built before an error is looked at, so one failed declaration does not stop
  // the later ones; the first error in this order is returned.
  Error errors[] = {
      options.AddSwitch("help", &show_help_, false,
                        "Show this help message and exit."),
      options.AddSwitch("h", &show_help_, false,
                        "Show this help message and exit. (shorthand)"),
      options.AddText("config", &config_path_, default_configuration_path,
                      "File path to configuration."),
      version.empty() ? Ok()
                      : options.AddSwitch("version", &show_version_, false,
                                          "Show version details and exit."),
      version.empty()
          ? Ok()
          : options.AddSwitch("v", &show_version_, false,
                              "Show version details and exit. (shorthand)"),
      legal_notices == nullptr
          ? Ok()
          : options.AddSwitch("legal", &show_legal_, false,
                              "Show legal notices and exit."),
  };
  for (const Error& error : errors) {
    if (error) return error;
  }
  return Ok();
}

Result<bool> Flags::HandleRequests(OptionSet& options) {
  // The file is applied before the requests are tested, so a malformed one is reported even when
  // help was asked for, and a line in it can itself switch a request on.
  if (Error error = ApplyConfigFlag(options, "config")) return error;
  Output& output = options.output();
  if (show_help_) {
    std::string text = options.UsageText();
    if (!usage.empty()) text += usage + "\n";
    // Answered is answered: with the output gone there is no one left to
    // tell, and the status stays 0.
    (void)output.Write(text);
    return true;
  }
  if (show_version_) {
    (void)output.Write(version + "\n");  // as for help
    return true;
  }
  if (show_legal_ && legal_notices != nullptr) {
    // Unlike a failed write of help or version, an error here reaches the caller.
    if (Error error = PrintLegalNotices(*legal_notices, output)) return error;
    return true;
  }
  return false;
}

Error Flags::Handle(OptionSet& options) {
  Result<bool> answered = HandleRequests(options);
  // This tests whether handling failed; the next line tests the bool held inside.
  if (!answered) return answered.error();
  // std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
  if (*answered) std::exit(0);
  return Ok();
}

}  // namespace tessaline::core
