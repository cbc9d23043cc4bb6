// The configuration reader over arbitrary file contents. The first byte
// chooses whether a command line was parsed before, which switches on the
// rule that command-line values win.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "application/core/byte_reader.h"
#include "application/core/config.h"
#include "application/core/flags.h"
#include "application/core/option_set.h"
#include "application/core/output.h"
#include "tessaline/run_options.h"

namespace {

// Hands the input out in pieces of varying size, so line handling meets
// every chunk boundary.
class ChoppyReader : public tessaline::ByteReader {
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool parse_first = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  tessaline::OptionSet set("tessaline");
  tessaline::StringOutput output;
  set.set_output(output);
  tessaline::RunOptions options;
  tessaline::Flags flags;
  flags.version = "1.1.1";
  if (tessaline::DeclareRunOptions(set, options) || flags.Set(set)) {
    __builtin_trap();
  }
  if (parse_first) {
    std::vector<std::string_view> arguments = {"-port", "2000"};
    if (set.Parse(arguments)) __builtin_trap();
  }
  tessaline::ConfigError detail;
  ChoppyReader reader(text);
  tessaline::Error error = tessaline::ApplyConfig(set, reader, &detail);
  (void)error;
  // The command line's non-default value survives any file.
  if (parse_first && options.port != 2000) __builtin_trap();
  // The reader never writes to the shell's output.
  if (!output.text().empty()) __builtin_trap();
  return 0;
}
