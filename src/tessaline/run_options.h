// The program's own options, as the run and the walk use them.
#ifndef TESSALINE_TESSALINE_RUN_OPTIONS_H_
#define TESSALINE_TESSALINE_RUN_OPTIONS_H_

#include <cstdint>
#include <string>

#include "application/core/option_set.h"
#include "application/core/result.h"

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
};

// Declares the program's nine options on `option_set`, bound to the
// fields of `options` (which must outlive the set), in the order the
// program lists them.
core::Error DeclareRunOptions(core::OptionSet& option_set, RunOptions& options);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_RUN_OPTIONS_H_
