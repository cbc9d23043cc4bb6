// The command-line parser over argument lists made from the input: the
// arguments are the input's NUL-separated pieces.
#include <vector>

#include "application/core/file_tree.h"
#include "application/core/flags.h"
#include "application/core/option_set.h"
#include "application/core/output.h"
#include "fuzz_target.h"
#include "tessaline/run_options.h"

namespace tessaline::fuzz {

namespace {

const EmbeddedFile kNotice[] = {{"legal-notices/LICENSE.txt", "terms\n"}};

}  // namespace

Error FuzzOptions(std::string_view input) {
  std::vector<std::string_view> arguments;
  while (arguments.size() < 64) {
    size_t end = input.find('\0');
    arguments.push_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }

  OptionSet set("tessaline");
  StringOutput output;
  set.set_output(output);
  RunOptions options;
  EmbeddedFileTree notices(kNotice, "legal-notices");
  Flags flags;
  flags.version = "1.1.1";
  flags.legal_notices = &notices;
  if (Error error = DeclareRunOptions(set, options); error) return error;
  if (Error error = flags.Set(set); error) return error;
  const Error error = set.Parse(arguments);
  if (error && output.text() != error.message() + "\n" + set.UsageText()) {
    return Error("a failed parse printed more than its message and usage");
  }
  if (!error && !output.text().empty()) {
    return Error("a successful parse printed something");
  }
  // Every value must read back in its own syntax.
  for (std::string_view name : {"port", "quiet", "skip-existing", "server"}) {
    const Option* option = set.Find(name);
    if (Error reread = option->SetFromText(option->CurrentText()); reread) {
      return reread.Wrap(std::string(name) + " does not read back");
    }
  }
  return Ok();
}

}  // namespace tessaline::fuzz
