// The configuration reader over arbitrary file contents. The first byte
// chooses whether a command line was parsed before, which switches on the
// rule that command-line values win.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "application/core/byte_reader.h"
#include "application/core/config.h"
#include "application/core/flags.h"
#include "application/core/option_set.h"
#include "application/core/output.h"
#include "fuzz_target.h"
#include "tessaline/run_options.h"

namespace tessaline::fuzz {

namespace {

// Hands the input out in pieces of varying size, so line handling meets
// every chunk boundary.
class ChoppyReader : public core::ByteReader {
 public:
  explicit ChoppyReader(std::string_view text) : rest_(text) {}
  long Read(char* buffer, size_t size) override {
    size_t count = std::min({size, rest_.size(), step_});
    step_ = step_ * 3 % 65537 + 1;
    std::copy(rest_.begin(), rest_.begin() + count, buffer);
    rest_.remove_prefix(count);
    return static_cast<long>(count);
  }

 private:
  std::string_view rest_;
  size_t step_ = 1;
};

}  // namespace

core::Error FuzzConfig(std::string_view input) {
  if (input.empty()) return core::Ok();
  const bool parse_first = input[0] & 1;
  const std::string_view text = input.substr(1);

  core::OptionSet set("tessaline");
  core::StringOutput output;
  set.set_output(output);
  RunOptions options;
  core::Flags flags;
  flags.version = "1.1.1";
  if (core::Error error = DeclareRunOptions(set, options); error) return error;
  if (core::Error error = flags.Set(set); error) return error;
  if (parse_first) {
    std::vector<std::string_view> arguments = {"-port", "2000"};
    if (core::Error error = set.Parse(arguments); error) return error;
  }
  core::ConfigError detail;
  ChoppyReader reader(text);
  (void)core::ApplyConfig(set, reader, &detail);
  if (parse_first && options.port != 2000) {
    return core::Error(
        "a configuration file overrode the command line's -port");
  }
  if (!output.text().empty()) {
    return core::Error("the configuration reader wrote to the output");
  }
  return core::Ok();
}

}  // namespace tessaline::fuzz
