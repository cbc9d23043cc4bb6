#include "token/providers.h"

#include <set>

namespace tessaline::token {
namespace {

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
  if (at != std::string::npos) text.replace(at, 8, tenant);
  return text;
}

bool GrantedScopeCovers(std::string_view granted, std::string_view asked) {
  const std::set<std::string_view> have = Words(granted);
  for (std::string_view scope : Words(asked)) {
    if (scope == "offline_access" || scope.ends_with("/.default")) continue;
    if (!have.contains(scope)) return false;
  }
  return true;
}

}  // namespace tessaline::token
