/*
 * Runs a command-line program with two modes around one token store file: with -authorize it signs
 * in at a provider and writes the store, without it it prints an access token on standard output.
 * Main shuts the process off from dumps before it reads any option, then parses, starts HTTP and
 * picks the mode. Authorize goes from the option checks through NewStore, the store's lock and the
 * provider's grant to TakeAnswer, and calls WriteStore only once the answer was accepted. Failures
 * after parsing end in Fatal with status 1, while a failed parse returns kUsageStatus.
 */
#include "token/token_program.h"

#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/flags.h"
#include "application/core/format.h"
#include "application/core/option_set.h"
#include "application/core/output.h"
#include "application/core/read_file.h"
#include "application/core/secret.h"
#include "token/access.h"
#include "token/code_flow.h"
#include "token/device_flow.h"
#include "token/grants.h"
#include "token/http_client.h"
#include "token/messages.h"
#include "token/providers.h"
#include "token/store_file.h"

namespace tessaline::token {
namespace {

constexpr char kVersion[] = TESSALINE_VERSION;
constexpr int kUsageStatus = 2;
// Added to Clock::now() to make one fixed deadline for the client credentials request.
constexpr std::chrono::seconds kClientCredentialsTime{25};

// Declare hands out pointers to these fields and parsing writes through them, so the object must
// stay in place until then. An empty text means the option was not given, or was given empty; the
// checks below do not tell the two apart.
struct TokenOptions {
  std::string store;
  bool authorize = false;
  std::string provider;
  std::string client_id;
  std::string client_secret;
  std::string client_secret_file;
  std::string tenant;
  std::string login;
  std::string authorization_endpoint;
  std::string device_endpoint;
  std::string token_endpoint;
  int32_t redirect_port = 0;
};

constexpr char kUsage[] =
    "\n"
    "Sign in once, as the user the runs will be made as:\n"
    "  tessaline-token -store FILE -authorize -provider microsoft -client-id "
    "ID [-tenant T]\n"
    "  tessaline-token -store FILE -authorize -provider google -client-id ID "
    "-client-secret-file F\n"
    "  tessaline-token -store FILE -authorize -provider microsoft-app "
    "-client-id ID -client-secret-file F -tenant T\n"
    "Then print a valid access token, refreshed as needed:\n"
    "  tessaline-token -store FILE\n"
    "which is tessaline's -password-command with -auth xoauth2.\n";

// Registers every option first, since building the array runs all the calls in order, and then
// returns the first failure among them.
core::Error Declare(core::OptionSet& set, TokenOptions& options) {
  core::Error errors[] = {
      set.AddText("store", &options.store, "",
                  "the token store `file` (mode 0600; created by -authorize)"),
      set.AddSwitch("authorize", &options.authorize, false,
                    "sign in and write the store, instead of printing a token"),
      set.AddText("provider", &options.provider, "",
                  "with -authorize: microsoft (Microsoft 365, Outlook.com), "
                  "google (Gmail) or microsoft-app (a tenant's mailboxes, as "
                  "an application)"),
      set.AddText("client-id", &options.client_id, "",
                  "with -authorize: the app registration's client `ID`"),
      set.AddText("client-secret", &options.client_secret, "",
                  "with -authorize: the client's `secret` (google, "
                  "microsoft-app); other users may see it in the process "
                  "list, -client-secret-file is safer"),
      set.AddText("client-secret-file", &options.client_secret_file, "",
                  "with -authorize: a `file` whose first line is the "
                  "client's secret"),
      set.AddText("tenant", &options.tenant, "",
                  "with -authorize: the directory (tenant) `ID` or domain; "
                  "microsoft: common by default, microsoft-app: required"),
      set.AddText("login", &options.login, "",
                  "with -authorize: the mailbox's `address`, proposed on the "
                  "sign-in page"),
      set.AddText("authorization-endpoint", &options.authorization_endpoint, "",
                  "with -authorize: the provider's authorization `URL`"),
      set.AddText("device-endpoint", &options.device_endpoint, "",
                  "with -authorize: the provider's device authorization `URL`"),
      set.AddText("token-endpoint", &options.token_endpoint, "",
                  "with -authorize: the provider's token `URL`"),
      set.AddInteger("redirect-port", &options.redirect_port, 0,
                     "with -authorize -provider google: the `port` of "
                     "127.0.0.1 the browser returns to (0: any free port)"),
  };
  for (core::Error& error : errors) {
    if (error) return error;
  }
  return core::Ok();
}

// _exit runs no destructors and no exit handlers and flushes no stdio buffers, so whatever must be
// cleaned up has to be done before the call. Callers rely on it not returning: they use a result
// or pointer right after the check that would have ended here.
[[noreturn]] void Fatal(std::string_view message) {
  Say(message);
  _exit(1);
}

// Gives the time in the machine's local zone. With a four-digit year the text is 19 characters and
// a NUL, well within the 32 bytes.
std::string ExpiryText(int64_t expires_at) {
  const std::time_t when = static_cast<std::time_t>(expires_at);
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

// The file wins over the option; with neither, the secret is empty, which CheckAuthorizeOptions
// lets through only for providers that need none.
core::Secret ClientSecret(const TokenOptions& options) {
  if (options.client_secret_file.empty()) {
    std::string secret = options.client_secret;
    return core::Secret(std::move(secret));
  }
  core::Result<std::string> text =
      core::ReadWholeFile(options.client_secret_file);
  if (!text) Fatal(text.error().message());
  // Only the first line counts: "abc\r\nnote" gives "abc". A file without a line end is taken
  // whole, as find_first_of then returns npos. The line is a copy, so the file's full text is
  // wiped separately.
  std::string line = text->substr(0, text->find_first_of("\r\n"));
  core::WipeString(*text);
  return core::Secret(std::move(line));
}

// The store -authorize starts from: the provider's, overridden by the
// options.
TokenStore NewStore(const TokenOptions& options, const Provider& provider) {
  TokenStore store;
  store.provider = options.provider;
  store.client_id = options.client_id;
  store.client_secret = ClientSecret(options);
  // Has to be set before the endpoints, because WithTenant reads store.tenant when the lambda
  // below runs.
  store.tenant = options.tenant.empty() ? std::string(provider.default_tenant)
                                        : options.tenant;
  store.scope = provider.scope;
  store.login = options.login;
  // A URL given as an option is used as it stands, without putting the tenant in; only the
  // provider's standard URL goes through WithTenant.
  const auto endpoint = [&store](const std::string& given,
                                 std::string_view standard) {
    return given.empty() ? WithTenant(standard, store.tenant) : given;
  };
  store.authorization_endpoint =
      endpoint(options.authorization_endpoint, provider.authorization_endpoint);
  store.device_endpoint =
      endpoint(options.device_endpoint, provider.device_endpoint);
  store.token_endpoint =
      endpoint(options.token_endpoint, provider.token_endpoint);
  // Endpoints the grant does not use are emptied, even when an option gave them, and Authorize
  // then skips them in its URL check. The token endpoint is kept for every grant.
  if (provider.grant != Grant::kAuthorizationCode) {
    store.authorization_endpoint.clear();
  }
  if (provider.grant != Grant::kDeviceCode) store.device_endpoint.clear();
  return store;
}

// Ends the program at the first problem. The null check must stay first, since the later ones read
// the provider's fields.
void CheckAuthorizeOptions(const TokenOptions& options,
                           const Provider* provider) {
  if (provider == nullptr) {
    Fatal(
        core::Format("-provider %q is none of microsoft, google, microsoft-app",
                     options.provider));
  }
  if (options.client_id.empty()) Fatal("-authorize needs -client-id");
  if (!options.client_secret.empty() && !options.client_secret_file.empty()) {
    Fatal("-client-secret and -client-secret-file are one or the other");
  }
  // Either source counts as a secret here; the file itself is not read until NewStore.
  const bool secret =
      !options.client_secret.empty() || !options.client_secret_file.empty();
  if (provider->needs_client_secret && !secret) {
    Fatal(
        core::Format("-provider %s needs -client-secret-file (or "
                     "-client-secret)",
                     provider->name));
  }
  if (provider->needs_tenant && options.tenant.empty()) {
    Fatal(core::Format("-provider %s needs -tenant", provider->name));
  }
}

int Authorize(const TokenOptions& options) {
  const Provider* provider = FindProvider(options.provider);
  CheckAuthorizeOptions(options, provider);
  TokenStore store = NewStore(options, *provider);
  // Checks the URLs before the lock is taken and before any request, so a bad one costs no
  // sign-in.
  for (const std::string* url :
       {&store.authorization_endpoint, &store.device_endpoint,
        &store.token_endpoint}) {
    if (url->empty()) continue;
    if (core::Error error = CheckHttpsUrl(*url)) Fatal(error.message());
  }
  // Held from the start: a run that refreshes meanwhile would find an old
  // store or none, and the new one is written whole at the end.
  core::Result<StoreLock> lock =
      StoreLock::Acquire(options.store, std::chrono::seconds(15));
  if (!lock) Fatal(lock.error().message());

  // A Result needs a value or an error from the start. Each case below overwrites this one; a
  // grant added without a case would end as "authorize: no grant".
  core::Result<TokenAnswer> answer = core::Error("no grant");
  switch (provider->grant) {
    case Grant::kDeviceCode:
      answer = RunDeviceFlow(store);
      break;
    case Grant::kAuthorizationCode:
      answer = RunCodeFlow(store, options.redirect_port);
      break;
    // One request without a user's part in it. Its raw reply is parsed here, while the two flows
    // above return an answer that is parsed already.
    case Grant::kClientCredentials: {
      core::Result<HttpReply> reply = RequestClientCredentials(
          store, Clock::now() + kClientCredentialsTime);
      if (!reply) Fatal(reply.error().Wrap("client credentials").message());
      answer = ParseTokenAnswer(*reply);
      break;
    }
  }
  if (!answer) Fatal(answer.error().Wrap("authorize").message());
  // expires_in is a number of seconds from the answer, so the clock is read here, right after the
  // grant, to give it a starting point.
  if (core::Error error =
          TakeAnswer(std::move(*answer), std::time(nullptr), store)) {
    Fatal(error.Wrap("authorize").message());
  }
  if (core::Error error = WriteStore(options.store, store)) {
    Fatal(error.Wrap("authorize").message());
  }
  Say(
      core::Format("Authorized: %s holds the sign-in (the access token is "
                   "good until %s and is refreshed as needed)",
                   options.store, ExpiryText(store.expires_at)));
  return 0;
}

int PrintAccessToken(const TokenOptions& options) {
  core::Result<core::Secret> token = CurrentAccessToken(options.store);
  if (!token) Fatal(token.error().message());
  // Sized once for the token and its line end, so no growing buffer leaves a copy of the token in
  // freed memory. For "abc" it starts as four line ends, and the replace of equal length leaves
  // "abc\n".
  std::string line(token->view().size() + 1, '\n');
  line.replace(0, token->view().size(), token->view());
  // The result is kept and checked only after the wipe, because Fatal would not come back to do
  // it.
  const core::Error written = core::WriteAll(STDOUT_FILENO, line);
  core::WipeString(line);
  if (written) Fatal(written.Wrap("standard output").message());
  return 0;
}

}  // namespace

int Main(int argc, char** argv) {
  // Tokens and the client's secret stay out of core files and away from
  // other processes of the user from the start.
  if (core::Error error = core::MakeProcessUndumpable()) {
    Fatal(error.message());
  }
  // A caller may start a program with no arguments at all, so argv[0] is read only if it is there.
  core::OptionSet option_set(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  TokenOptions options;
  if (core::Error error = Declare(option_set, options)) Fatal(error.message());
  core::Flags flags;
  flags.version = kVersion;
  flags.usage = kUsage;
  if (core::Error error = flags.Set(option_set)) Fatal(error.message());
  std::vector<std::string_view> arguments;
  // These are views into argv, which lives as long as the process; nothing is copied.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  if (option_set.Parse(arguments)) return kUsageStatus;
  if (core::Error error = flags.Handle(option_set)) Fatal(error.message());

  // Both modes need the store, so this comes before the choice between them. The options are
  // listed first, because Fatal ends the program.
  if (options.store.empty()) {
    (void)option_set.output().Write(option_set.Listing());
    Fatal("store is required");
  }
  if (core::Error error = StartHttp()) Fatal(error.message());
  if (options.authorize) return Authorize(options);
  // Without -authorize these options would have no effect, so they are refused instead of being
  // silently ignored.
  if (!options.provider.empty() || !options.client_id.empty() ||
      !options.client_secret.empty() || !options.client_secret_file.empty() ||
      !options.tenant.empty() || !options.login.empty() ||
      !options.authorization_endpoint.empty() ||
      !options.device_endpoint.empty() || !options.token_endpoint.empty()) {
    Fatal(
        "the sign-in options go with -authorize; without it the store "
        "holds them");
  }
  return PrintAccessToken(options);
}

}  // namespace tessaline::token
