// The command-line parser over argument lists made from the input: the
// arguments are the input's NUL-separated pieces.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "application/core/file_tree.h"
#include "application/core/flags.h"
#include "application/core/option_set.h"
#include "application/core/output.h"
#include "tessaline/run_options.h"

namespace {

const tessaline::EmbeddedFile kNotice[] = {
    {"legal-notices/LICENSE.txt", "terms\n"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> arguments;
  while (arguments.size() < 64) {
    size_t end = input.find('\0');
    arguments.push_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }

  tessaline::OptionSet set("tessaline");
  tessaline::StringOutput output;
  set.set_output(output);
  tessaline::RunOptions options;
  tessaline::EmbeddedFileTree notices(kNotice, "legal-notices");
  tessaline::Flags flags;
  flags.version = "1.1.1";
  flags.legal_notices = &notices;
  if (tessaline::DeclareRunOptions(set, options) || flags.Set(set)) {
    __builtin_trap();
  }
  tessaline::Error error = set.Parse(arguments);
  // A failed parse prints its message and the usage text, nothing else.
  if (error && output.text() != error.message() + "\n" + set.UsageText()) {
    __builtin_trap();
  }
  if (!error && !output.text().empty()) __builtin_trap();
  // Every value must read back in its own syntax.
  for (std::string_view name : {"port", "quiet", "skip-existing", "server"}) {
    const tessaline::Option* option = set.Find(name);
    if (option->SetFromText(option->CurrentText())) __builtin_trap();
  }
  return 0;
}
