// Option values from a configuration file of "key = value" lines.
#ifndef TESSALINE_APPLICATION_CORE_CONFIG_H_
#define TESSALINE_APPLICATION_CORE_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "application/core/byte_reader.h"
#include "application/core/option_set.h"
#include "application/core/result.h"

namespace tessaline::core {

// A malformed configuration. Its error text is `message` alone; `line`
// (1-based, 0 when no line is concerned) is kept for callers that want it.
struct ConfigError {
  std::string message;
  int64_t line = 0;

  Error ToError() const { return Error(message); }
};

// Every function below returns an empty Error on success. When the failure
// is a ConfigError and `config_error` is not null, it is stored there too.

// Applies the file named by the option `option_name` of `options`; does
// nothing when that option is empty. Fails with "missing flag: <name>"
// when there is no such option.
Error ApplyConfigFlag(OptionSet& options, std::string_view option_name,
                      ConfigError* config_error = nullptr);

// Applies the file at `path`. A missing file is no error when `path` is
// `default_path`; any other open failure is, in the system's words.
Error ApplyConfigFile(OptionSet& options, const std::string& path,
                      std::string_view default_path,
                      ConfigError* config_error = nullptr);

// Applies the lines of `input`. After the command line has been parsed, a
// line leaves alone an option whose value already differs from its
// default. A line over 65,535 bytes ends the reading without an error, as
// does a read failure.
Error ApplyConfig(OptionSet& options, ByteReader& input,
                  ConfigError* config_error = nullptr);

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_CONFIG_H_
