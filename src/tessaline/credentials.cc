/*
 * Finds the login in a netrc file: it expands the path, settles the machine name, reads the file
 * and chooses one entry. The first step to fail ends the lookup with its error. An empty option
 * returns before anything is logged or read.
 */
#include "tessaline/credentials.h"

#include "application/core/expand_path.h"
#include "application/core/format.h"
#include "tessaline/netrc.h"

namespace tessaline {
namespace {

// The first entry named exactly `machine`, else the last unnamed one (the
// default entry, or a "machine" keyword left without a name).
const NetrcEntry* ChooseEntry(const Netrc& netrc, std::string_view machine) {
  const NetrcEntry* fallback = nullptr;
  for (const NetrcEntry& entry : netrc.entries) {
    // An exact match wins even after an unnamed entry, while a later unnamed entry replaces an
    // earlier one as the fallback.
    if (entry.name == machine) return &entry;
    if (entry.name.empty()) fallback = &entry;
  }
  return fallback;
}

}  // namespace

core::Result<Credentials> LookupCredentials(
    std::string_view netrc_option, std::string_view netrc_machine,
    std::string_view server,
    const std::function<void(std::string_view)>& log_progress) {
  if (netrc_option.empty()) return Credentials{};
  core::Result<std::string> path = core::ExpandPath(netrc_option);
  if (!path.ok()) return path.error();
  log_progress(core::Format("Reading netrc: %q", netrc_option));
  const std::string_view machine =
      netrc_machine.empty() ? server : netrc_machine;
  log_progress(core::Format("Looking for credentials for: %q", machine));
  const core::Result<Netrc> netrc = ReadNetrcFile(*path);
  if (!netrc.ok()) return netrc.error();
  const NetrcEntry* entry = ChooseEntry(*netrc, machine);
  if (entry == nullptr) {
    return core::Errorf("missing netrc credentials for %q", machine);
  }
  // The entry points into the local netrc, so its strings must be copied out before returning.
  return Credentials{entry->login, entry->password};
}

}  // namespace tessaline
