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

const core::EmbeddedFile kNotice[] = {{"legal-notices/LICENSE.txt", "terms\n"}};

}  // namespace

core::Error FuzzOptions(std::string_view input) {
  std::vector<std::string_view> arguments;
  // A piece is stored before the end is tested, so empty input still gives one empty argument, and
  // a trailing NUL adds an empty last one. Pieces after the 64th are dropped.
  while (arguments.size() < 64) {
    size_t end = input.find('\0');
    arguments.push_back(input.substr(0, end));
    // Leaving here matters because npos + 1 wraps to 0: nothing would be removed, and the same
    // last piece would be added until the list is full.
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }

  core::OptionSet set("tessaline");
  core::StringOutput output;
  set.set_output(output);
  RunOptions options;
  core::EmbeddedFileTree notices(kNotice, "legal-notices");
  core::Flags flags;
  flags.version = "1.1.1";
  flags.legal_notices = &notices;
  if (core::Error error = DeclareRunOptions(set, options); error) return error;
  if (core::Error error = flags.Set(set); error) return error;
  const core::Error error = set.Parse(arguments);
  // The comparison is exact, so missing output fails as well as extra output.
  if (error && output.text() != error.message() + "\n" + set.UsageText()) {
    return core::Error(
        "a failed parse printed more than its message and usage");
  }
  if (!error && !output.text().empty()) {
    return core::Error("a successful parse printed something");
  }
  // Every value must read back in its own syntax.
  for (std::string_view name : {"port", "quiet", "skip-existing", "server"}) {
    // These four names have to come from DeclareRunOptions, as Flags::Set adds none of them and
    // the result of Find is dereferenced at once. The check also runs after a failed parse.
    const core::Option* option = set.Find(name);
    if (core::Error reread = option->SetFromText(option->CurrentText());
        reread) {
      return reread.Wrap(std::string(name) + " does not read back");
    }
  }
  return core::Ok();
}

}  // namespace tessaline::fuzz
