// ParseNetrc on arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tessaline/netrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const tessaline::Result<tessaline::Netrc> netrc =
      tessaline::ParseNetrc(content);
  if (netrc.ok()) {
    // Every value is a slice of the input, so none can outgrow it.
    for (const tessaline::NetrcEntry& entry : netrc->entries) {
      if (entry.name.size() + entry.login.size() + entry.password.size() +
              entry.account.size() >
          size) {
        std::abort();
      }
    }
  } else if (netrc.error().message().rfind("line ", 0) != 0) {
    std::abort();  // every parse error names its line
  }
  return 0;
}
