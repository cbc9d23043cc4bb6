// The program's own options, as the run and the walk use them.
#ifndef TESSALINE_TESSALINE_RUN_OPTIONS_H_
#define TESSALINE_TESSALINE_RUN_OPTIONS_H_

#include <cstdint>
#include <string>

#include "application/core/option_set.h"
#include "application/core/result.h"
#include "imap/imap.h"

namespace tessaline {

struct RunOptions {
  std::string server;
  int32_t port = 993;
  std::string netrc = "~/.netrc";
  std::string netrc_machine;
  std::string name = "*.storereceipt";  // attachment file name filter
  std::string mailbox;                  // mailbox name filter
  std::string destination;              // used as given, no "~/" expansion
  bool skip_existing = true;
  bool quiet = false;
  std::string auth = "login";    // the sign-in mechanism's name
  std::string password_command;  // run for the password or token
  std::string state;  // the state file; empty: none, every message fetched
  // Messages requested ahead of the one being filed (1: one command at a
  // time, the conversation as it always was).
  int32_t pipeline = 1;
};

// The most messages -pipeline may keep requested: far beyond any gain, and
// still few lines for a server to hold.
inline constexpr int32_t kMaxPipeline = 1000;

// Declares the program's options on `option_set`, bound to the fields of
// `options` (which must outlive the set).
core::Error DeclareRunOptions(core::OptionSet& option_set, RunOptions& options);

// The mechanism `-auth` names: "login", "xoauth2" or "oauthbearer", in
// any case. Anything else fails with the line the run ends with.
core::Result<imap::SignInMechanism> ParseSignInMechanism(std::string_view name);

// Fails, with the line the run ends with, for a -pipeline below 1 or above
// kMaxPipeline.
core::Error CheckPipeline(int32_t pipeline);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_RUN_OPTIONS_H_
