// The standard options every tool of the family shares (help, config,
// version, legal) and the requests they make.
#ifndef TESSALINE_APPLICATION_CORE_FLAGS_H_
#define TESSALINE_APPLICATION_CORE_FLAGS_H_

#include <string>

#include "application/core/file_tree.h"
#include "application/core/option_set.h"
#include "application/core/result.h"

namespace tessaline::core {

class Flags {
 public:
  // Filled by the tool before Set.
  std::string version;                      // empty: no -version/-v
  const FileTree* legal_notices = nullptr;  // none: no -legal
  std::string usage;                        // printed after the listing
  std::string default_configuration_path;   // default of -config

  Flags() = default;
  // The options hold pointers into this record.
  Flags(const Flags&) = delete;
  Flags& operator=(const Flags&) = delete;

  // Declares help, h, config and, as the fields above allow, version, v
  // and legal on `options`.
  Error Set(OptionSet& options);

  // Applies the configuration file, then answers one request (help, else
  // version, else legal) on the option set's output. Returns true when a
  // request was answered and the tool should end with status 0.
  Result<bool> HandleRequests(OptionSet& options);

  // HandleRequests, ending the process with status 0 when a request was
  // answered. A returned error is fatal for the tool.
  Error Handle(OptionSet& options);

 private:
  bool show_version_ = false;
  bool show_legal_ = false;
  bool show_help_ = false;
  std::string config_path_;
};

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_FLAGS_H_
