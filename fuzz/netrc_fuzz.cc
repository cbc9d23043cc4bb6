// ParseNetrc on arbitrary file contents.
#include "fuzz_target.h"
#include "tessaline/netrc.h"

namespace tessaline::fuzz {

core::Error FuzzNetrc(std::string_view input) {
  const core::Result<Netrc> netrc = ParseNetrc(input);
  if (netrc.ok()) {
    // Every value is a slice of the input, so none can outgrow it.
    for (const NetrcEntry& entry : netrc->entries) {
      if (entry.name.size() + entry.login.size() + entry.password.size() +
              entry.account.size() >
          input.size()) {
        return core::Error("an entry's values are longer than the file");
      }
    }
  } else if (netrc.error().message().rfind("line ", 0) != 0) {
    return core::Error("a parse error does not name its line: " +
                       netrc.error().message());
  }
  return core::Ok();
}

}  // namespace tessaline::fuzz
