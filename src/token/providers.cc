/*
 * Holds the fixed table of providers and the text rules that go with it. FindProvider hands out a
 * pointer into the table, which stays valid for the whole run. WithTenant turns an endpoint
 * pattern into an address, and GrantedScopeCovers compares two scope lists after Words has split
 * them.
 */
#include "token/providers.h"

#include <set>
#include <string>

#include "application/core/text_case.h"

namespace tessaline::token {
namespace {

// The values follow the order of Provider's fields. The two flags side by side are
// needs_client_secret and then needs_tenant, and swapping them would still compile.
constexpr Provider kProviders[] = {
    {"microsoft", Grant::kDeviceCode, false, false, "common",
     "https://outlook.office.com/IMAP.AccessAsUser.All offline_access", "",
     "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/devicecode",
     "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/token"},
    {"google", Grant::kAuthorizationCode, true, false, "",
     "https://mail.google.com/", "https://accounts.google.com/o/oauth2/v2/auth",
     "", "https://oauth2.googleapis.com/token"},
    {"microsoft-app", Grant::kClientCredentials, true, true, "",
     "https://outlook.office365.com/.default", "", "",
     "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/token"},
};

std::set<std::string_view> Words(std::string_view list) {
  std::set<std::string_view> words;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    // Doubled, leading and trailing spaces give no empty word. The words are views into the list,
    // which must outlive the set.
    if (end > start) words.insert(list.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

const Provider* FindProvider(std::string_view name) {
  for (const Provider& provider : kProviders) {
    if (provider.name == name) return &provider;
  }
  return nullptr;
}

std::string WithTenant(std::string_view pattern, std::string_view tenant) {
  std::string text(pattern);
  const size_t at = text.find("{tenant}");
  // 8 is the length of "{tenant}". Only the first one is replaced, and a pattern without it comes
  // back unchanged.
  if (at != std::string::npos) text.replace(at, 8, tenant);
  return text;
}

bool GrantedScopeCovers(std::string_view granted, std::string_view asked) {
  std::set<std::string> have;
  for (std::string_view scope : Words(granted)) {
    have.insert(core::ToLowerAscii(scope));
  }
  for (std::string_view scope : Words(asked)) {
    if (scope == "offline_access" || scope.ends_with("/.default")) continue;
    // Microsoft compares scopes without regard to case, and may name a
    // permission without its resource.
    const std::string wanted = core::ToLowerAscii(scope);
    const size_t slash = wanted.rfind('/');
    if (!have.contains(wanted) && (slash == std::string::npos ||
                                   !have.contains(wanted.substr(slash + 1)))) {
      return false;
    }
  }
  return true;
}

}  // namespace tessaline::token
