// The built tessaline-token against a provider-shaped token endpoint on
// 127.0.0.1 over HTTPS (the test CA): the device flow, the loopback code
// flow with the test as the browser, client credentials, and the bare
// call that refreshes: rotation, a provider that keeps the refresh token,
// a refused refresh, a token without the mailbox's scope, two runs at
// once, a store others may read, and a kill while the store is replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/loopback_browser.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "support/token_endpoint.h"
#include "token/loopback_listener.h"
#include "token/pkce.h"
#include "token/store_file.h"
#include "token/token_runs.h"

namespace tessaline {
namespace {

using Clock = std::chrono::steady_clock;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ProgramResult;
using testing::ProviderBehaviour;
using testing::ProviderRequest;
using testing::ReadFileOrEmpty;
using testing::RunTokenProgram;
using ::testing::SizeIs;
using testing::TempDir;
using testing::TokenEndpoint;

// The lines of standard error without their date and time.
std::vector<std::string> Lines(const std::string& text) {
  // Splits at newlines. A newline at the end adds no empty last line, a last line without one is
  // still taken, and empty text gives no lines.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A date and time like `2026/01/02 03:04:05` fill 19 characters, so index 4 is a slash, index
    // 19 the space after them, and the message starts at 20. Lines of another shape, such as the
    // usage text, stay whole.
    if (line.size() > 20 && line[4] == '/' && line[19] == ' ') {
      line = line.substr(20);
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Leaves out requests for other paths, such as `/devicecode`, so tests can count token requests
// alone. The kill test calls this over and over while the program is still running.
std::vector<ProviderRequest> TokenRequests(const TokenEndpoint& endpoint) {
  std::vector<ProviderRequest> requests;
  for (const ProviderRequest& request : endpoint.ProviderRequests()) {
    if (request.path == "/token") requests.push_back(request);
  }
  return requests;
}

// Gives each test its own HTTPS endpoint and temporary directory, and the path of a store that
// does not exist until something writes it. Tests either run the program with `-authorize` to
// create the store or write an expired one themselves, then run the bare call and look at three
// things: what it printed, what the endpoint was asked, and what the store holds. The program runs
// as a separate process, so the file and the requests are all it shares with the test.
class TokenProgramTest : public ::testing::Test {
 protected:
  std::string StorePath() const { return directory_.Join("token"); }

  // A failed ASSERT here returns from this helper only; the test itself goes on.
  void WriteStore(const token::TokenStore& store) {
    ASSERT_OK(token::WriteStore(StorePath(), store));
  }

  // ASSERT cannot be used in a function that returns a value, so a failed read is recorded and an
  // empty store returned. The caller's comparisons then fail too, without touching a missing
  // value.
  token::TokenStore ReadStore() {
    core::Result<token::TokenStore> store = token::ReadStore(StorePath());
    EXPECT_OK(store) << store.error().message();
    return store ? std::move(*store) : token::TokenStore();
  }

  bool StoreExists() const { return ::access(StorePath().c_str(), F_OK) == 0; }

  // Both endpoints are given, so the run talks to the test's server. No tenant is given; the store
  // then holds `common`, as the device flow test checks.
  std::vector<std::string> AuthorizeMicrosoft() const {
    return {"-store",
            StorePath(),
            "-authorize",
            "-provider",
            "microsoft",
            "-client-id",
            "client-1",
            "-device-endpoint",
            endpoint_.ProviderUrl("/devicecode"),
            "-token-endpoint",
            endpoint_.ProviderUrl("/token")};
  }

  // The same store, a refresh of it as the bare call makes, and what it
  // printed.
  ProgramResult Refresh() const {
    return RunTokenProgram({"-store", StorePath()});
  }

  // Tests that need token numbers and request counts to start afresh for each case make an
  // endpoint of their own instead.
  TokenEndpoint endpoint_;
  TempDir directory_;
};

// RFC 8628: two "authorization_pending", one "slow_down" (5 seconds more
// before the next poll), then the token; the store holds what -authorize
// was given and the tokens.
TEST_F(TokenProgramTest, DeviceFlowPollsThroughPendingAndSlowDown) {
  // Each poll takes the next error from the list; once the list is used up, the poll gets the
  // token.
  endpoint_.SetBehaviour(
      {.device_poll_errors = {"authorization_pending", "authorization_pending",
                              "slow_down"}});
  const ProgramResult result = RunTokenProgram(AuthorizeMicrosoft());
  ASSERT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output, "");
  const std::vector<std::string> lines = Lines(result.standard_error);
  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_EQ(lines[0],
            "tessaline-token: To sign in, use a web browser to open the page " +
                endpoint_.ProviderUrl("/devicelogin") +
                " and enter the code TESSA-CODE to authenticate.");
  EXPECT_THAT(lines[1], HasSubstr("tessaline-token: Authorized: " +
                                  StorePath() + " holds the sign-in"));

  const std::vector<ProviderRequest> requests = endpoint_.ProviderRequests();
  // One request for the device code, then four polls: three answered with an error and the last
  // with the token.
  ASSERT_THAT(requests, SizeIs(5));
  EXPECT_EQ(requests[0].path, "/devicecode");
  EXPECT_EQ(requests[0].form.at("client_id"), "client-1");
  EXPECT_EQ(requests[0].form.at("scope"),
            "https://outlook.office.com/IMAP.AccessAsUser.All offline_access");
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].form.at("grant_type"),
              "urn:ietf:params:oauth:grant-type:device_code");
    EXPECT_EQ(requests[i].form.at("device_code"), "dc-1");
  }
  // The third poll, requests[3], is the one told to slow down. The gap before it is therefore
  // still the short interval, and only the gap after it must have grown to 5 seconds or more.
  EXPECT_LT(requests[3].time - requests[2].time, std::chrono::seconds(2));
  EXPECT_GE(requests[4].time - requests[3].time, std::chrono::seconds(5));

  struct stat status {};
  ASSERT_EQ(::stat(StorePath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const token::TokenStore store = ReadStore();
  EXPECT_EQ(store.provider, "microsoft");
  EXPECT_EQ(store.tenant, "common");
  EXPECT_EQ(store.token_endpoint, endpoint_.ProviderUrl("/token"));
  EXPECT_EQ(store.access_token.view(), "at-1");
  EXPECT_EQ(store.refresh_token.view(), "rt-1");
  // A lower bound, since the expiry is counted from a moment within the run that the test does not
  // know.
  EXPECT_GT(store.expires_at, std::time(nullptr) + 3500);
}

// Declined or expired, the flow ends with a line that says so, and no
// store; a code the provider lets expire ends it too.
TEST_F(TokenProgramTest, DeclinedOrExpiredCodeEndsWithoutAStore) {
  const std::string declined =
      "tessaline-token: authorize: the sign-in was declined in the browser";
  const std::string expired =
      "tessaline-token: authorize: the code expired before the sign-in was "
      "completed: run the same command again and enter the new code in time";
  // Two different error names lead to the same declined line. In the last case the provider goes
  // on answering `authorization_pending` and never says the code expired, so the program has to
  // end the flow by the one-second lifetime it was given.
  const struct {
    ProviderBehaviour behaviour;
    std::string line;
  } cases[] = {
      {{.device_poll_errors = {"authorization_pending",
                               "authorization_declined"}},
       declined},
      {{.device_poll_errors = {"access_denied"}}, declined},
      {{.device_poll_errors = {"expired_token"}}, expired},
      {{.device_poll_errors =
            std::vector<std::string>(100, "authorization_pending"),
        .device_expires_in = 1},
       expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    endpoint_.SetBehaviour(c.behaviour);
    const ProgramResult result = RunTokenProgram(AuthorizeMicrosoft());
    EXPECT_EQ(result.exit_status, 1);
    // Only the last line is compared, because the prompt with the page and the code is logged
    // before it.
    EXPECT_EQ(Lines(result.standard_error).back(), c.line);
    EXPECT_FALSE(StoreExists());
  }
}

// The test is the browser: it reads the address the program shows, checks
// what it asks for, and comes back to the loopback redirect.
class CodeFlowTest : public TokenProgramTest {
 protected:
  struct Flow {
    // The wait status as the system reports it, not the exit status: a program that exits with 1
    // gives 256, hence the `>> 8` in the tests. It stays -1 if the program did not start, which
    // matches neither outcome the tests expect.
    int status = -1;
    std::string log;
    std::string address;  // the authorization URL shown
  };

  // Starts -authorize -provider google, waits for the address, calls
  // `browse` with it, and waits for the program to end.
  Flow Run(const std::function<void(const std::string&)>& browse) {
    // The file ends in a newline, but the request and the store must carry the secret without it.
    const std::string secret_file =
        directory_.WriteFile("client-secret", "g-secret-7f3\n");
    const std::string log = directory_.Join("log");
    // Started without waiting for its end, since the browser's part has to happen while the
    // program listens. Its output goes to a file that can be read meanwhile.
    core::Result<testing::ServerProcess> process = testing::StartTokenProgram(
        {"-store", StorePath(), "-authorize", "-provider", "google",
         "-client-id", "client-1.apps.googleusercontent.com",
         "-client-secret-file", secret_file, "-login", "tessa@gmail.com",
         "-authorization-endpoint", endpoint_.ProviderUrl("/auth"),
         "-token-endpoint", endpoint_.ProviderUrl("/token")},
        log);
    Flow flow;
    if (!process.ok()) {
      ADD_FAILURE() << process.error().message();
      return flow;
    }
    const std::string marker = "sign in as the mailbox's user: ";
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::string text;
    while (Clock::now() < deadline) {
      text = ReadFileOrEmpty(log);
      const size_t at = text.find(marker);
      // The log may be read while a line is half written, so the address counts only once the
      // newline after it is there too. Otherwise a cut-off URL could be passed on.
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        // Takes what lies between the marker and the newline. The marker has 31 characters: if it
        // starts at 100 and the newline is at 180, the address starts at 131 and is 180 - 100 - 31
        // = 49 long.
        flow.address = text.substr(at + marker.size(),
                                   text.find('\n', at) - at - marker.size());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(flow.address.empty()) << text;
    // Without an address there is nothing to visit; the test has failed already, and the wait
    // below is still bounded.
    if (!flow.address.empty()) browse(flow.address);
    flow.status = testing::WaitForEnd(*process, std::chrono::seconds(30));
    // Read again after the end, because the text from the loop stops before the outcome of the
    // sign-in.
    flow.log = ReadFileOrEmpty(log);
    return flow;
  }

  static std::string Browse(const std::string& url) {
    return testing::BrowseLoopback(url);
  }
};

TEST_F(CodeFlowTest, RedirectBringsTheCodeAndTheVerifierIsExchanged) {
  // The endpoint must know the code beforehand, or the exchange would be refused.
  endpoint_.AddAuthorizationCode("code-1");
  std::string page;
  std::string challenge;
  std::string redirect_uri;
  const Flow flow = Run([&](const std::string& address) {
    EXPECT_TRUE(address.starts_with(endpoint_.ProviderUrl("/auth?")));
    using token::QueryValue;
    // Starts one character before the question mark, so `/auth?x=1` gives `h?x=1`. QueryValue
    // needs only the query, and that one character is all that is left of the path.
    const std::string target = address.substr(address.find('?') - 1);
    EXPECT_EQ(QueryValue(target, "response_type"), "code");
    EXPECT_EQ(QueryValue(target, "client_id"),
              "client-1.apps.googleusercontent.com");
    EXPECT_EQ(QueryValue(target, "scope"), "https://mail.google.com/");
    EXPECT_EQ(QueryValue(target, "code_challenge_method"), "S256");
    EXPECT_EQ(QueryValue(target, "access_type"), "offline");
    EXPECT_EQ(QueryValue(target, "prompt"), "consent");
    EXPECT_EQ(QueryValue(target, "login_hint"), "tessa@gmail.com");
    // Kept for after the run, when it is compared with the verifier sent in the exchange.
    challenge = QueryValue(target, "code_challenge");
    redirect_uri = QueryValue(target, "redirect_uri");
    EXPECT_TRUE(redirect_uri.starts_with("http://127.0.0.1:"));
    // Comes back with the state the program put in the address; any other value ends the sign-in,
    // as the next test shows.
    page = Browse(redirect_uri + "?state=" + QueryValue(target, "state") +
                  "&code=code-1&scope=https%3A%2F%2Fmail.google.com%2F");
  });
  ASSERT_EQ(flow.status, 0) << flow.log;
  EXPECT_THAT(page, HasSubstr("the sign-in is complete"));
  EXPECT_THAT(flow.log, HasSubstr("ssh -L "));
  const std::vector<ProviderRequest> requests = TokenRequests(endpoint_);
  ASSERT_THAT(requests, SizeIs(1));
  EXPECT_EQ(requests[0].form.at("grant_type"), "authorization_code");
  EXPECT_EQ(requests[0].form.at("code"), "code-1");
  // OAuth has the exchange repeat the redirect address the authorization request named, port
  // included.
  EXPECT_EQ(requests[0].form.at("redirect_uri"), redirect_uri);
  EXPECT_EQ(requests[0].form.at("client_secret"), "g-secret-7f3");
  // The address showed only the hash. Hashing the verifier from the exchange must give the same
  // challenge, which ties the two requests to one run.
  EXPECT_EQ(token::CodeChallenge(requests[0].form.at("code_verifier")),
            challenge);
  const token::TokenStore store = ReadStore();
  EXPECT_EQ(store.provider, "google");
  EXPECT_EQ(store.client_secret.view(), "g-secret-7f3");
  EXPECT_EQ(store.refresh_token.view(), "rt-1");
  // The log is what a user sees or keeps, so neither the client secret nor the refresh token may
  // appear in it.
  EXPECT_THAT(flow.log, Not(HasSubstr("g-secret-7f3")));
  EXPECT_THAT(flow.log, Not(HasSubstr("rt-1")));
}

TEST_F(CodeFlowTest, WrongStateIsRefusedAndNothingIsExchanged) {
  // The code is a good one, so the forged state is the only reason left for a refusal.
  endpoint_.AddAuthorizationCode("code-1");
  std::string page;
  const Flow flow = Run([&](const std::string& address) {
    const std::string target = address.substr(address.find('?') - 1);
    page = Browse(token::QueryValue(target, "redirect_uri") +
                  "?state=forged&code=code-1");
  });
  EXPECT_EQ(flow.status >> 8, 1) << flow.log;
  EXPECT_THAT(page, HasSubstr("400 Bad Request"));
  EXPECT_THAT(flow.log,
              HasSubstr("tessaline-token: authorize: the redirect carried a "
                        "state that is not the one sent: refused"));
  // The state is checked before the code is used: not even a failed exchange reaches the provider.
  EXPECT_THAT(TokenRequests(endpoint_), IsEmpty());
  EXPECT_FALSE(StoreExists());
}

TEST_F(CodeFlowTest, AnswerWithoutARefreshTokenIsAnError) {
  endpoint_.AddAuthorizationCode("code-1");
  // The state and code are right here, so the sign-in fails only at the exchange, after the
  // browser has done its part. Without a refresh token the bare call could not renew later, so no
  // store is written.
  endpoint_.SetBehaviour({.refresh_token_with_code = false});
  const Flow flow = Run([&](const std::string& address) {
    const std::string target = address.substr(address.find('?') - 1);
    Browse(token::QueryValue(target, "redirect_uri") +
           "?state=" + token::QueryValue(target, "state") + "&code=code-1");
  });
  EXPECT_EQ(flow.status >> 8, 1) << flow.log;
  EXPECT_THAT(flow.log,
              HasSubstr("tessaline-token: authorize: the provider granted an "
                        "access token without a refresh token"));
  EXPECT_FALSE(StoreExists());
}

// Microsoft rotates the refresh token; Google keeps the old one good and
// sends none. Either way the store holds the refresh token that works
// next, and the token printed is the new one, which the next call prints
// without asking again.
TEST_F(TokenProgramTest, RefreshKeepsTheRefreshTokenThatWorksNext) {
  const struct {
    const char* provider;
    bool rotate;
    const char* refresh_token_after;
  } cases[] = {{"microsoft", true, "rt-1"}, {"google", false, "rt-0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    // A new endpoint for each case, so that the first token issued is `at-1` again and the request
    // count starts at zero.
    TokenEndpoint endpoint;
    endpoint.SetBehaviour({.rotate_refresh_token = c.rotate,
                           .client_secret = std::string(c.provider) == "google"
                                                ? "g-secret-7f3"
                                                : ""});
    endpoint.AddRefreshToken("rt-0");
    // Replaces the store the case before left at the same path.
    WriteStore(testing::ExpiredStore(endpoint, c.provider));
    const ProgramResult first = Refresh();
    EXPECT_EQ(first.exit_status, 0) << first.standard_error;
    EXPECT_EQ(first.standard_output, "at-1\n");
    EXPECT_EQ(first.standard_error, "");
    const token::TokenStore store = ReadStore();
    EXPECT_EQ(store.access_token.view(), "at-1");
    // With rotation the new token must be stored, since the old one is spent; without it the
    // answer names none, and the old one must not be overwritten with nothing.
    EXPECT_EQ(store.refresh_token.view(), c.refresh_token_after);
    const std::vector<ProviderRequest> requests = TokenRequests(endpoint);
    ASSERT_THAT(requests, SizeIs(1));
    EXPECT_EQ(requests[0].form.at("grant_type"), "refresh_token");
    EXPECT_EQ(requests[0].form.at("refresh_token"), "rt-0");
    EXPECT_EQ(requests[0].form.at("scope"), store.scope);

    // The stored expiry now lies ahead, so this call prints from the store, and the count stays at
    // one request.
    const ProgramResult second = Refresh();
    EXPECT_EQ(second.standard_output, "at-1\n");
    EXPECT_THAT(TokenRequests(endpoint), SizeIs(1));
  }
}

// Five minutes or less left: refreshed; more: used as it is.
TEST_F(TokenProgramTest, TokenIsRefreshedWithFiveMinutesLeft) {
  endpoint_.AddRefreshToken("rt-0");
  // One second either side of the limit of 300 seconds. The first case asks for nothing, which is
  // why the token the second one gets is still the endpoint's first, `at-1`.
  for (const auto& [left, printed] :
       {std::pair<int, const char*>{301, "at-0\n"}, {299, "at-1\n"}}) {
    token::TokenStore store = testing::ExpiredStore(endpoint_, "microsoft");
    store.expires_at = std::time(nullptr) + left;
    WriteStore(store);
    EXPECT_EQ(Refresh().standard_output, printed) << left;
  }
}

TEST_F(TokenProgramTest, RefusedRefreshSaysToAuthorizeAgain) {
  WriteStore(testing::ExpiredStore(endpoint_, "microsoft"));  // rt-0 unknown
  // The raw bytes are kept, so the comparison at the end also notices a store rewritten with equal
  // content in another form.
  const std::string before = ReadFileOrEmpty(StorePath());
  const ProgramResult result = Refresh();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "");
  // The line has to be a command the user can run as it stands, so it repeats the provider, client
  // ID and endpoints held in the store.
  EXPECT_THAT(
      Lines(result.standard_error),
      ElementsAre(
          "tessaline-token: the sign-in must be authorized again (the "
          "provider refused: invalid_grant (AADSTS700082: The refresh token "
          "has expired due to inactivity.)); as the user this runs as: "
          "tessaline-token -store " +
          StorePath() +
          " -authorize -provider microsoft -client-id client-1 "
          "-device-endpoint " +
          endpoint_.ProviderUrl("/devicecode") + " -token-endpoint " +
          endpoint_.ProviderUrl("/token")));
  EXPECT_EQ(ReadFileOrEmpty(StorePath()), before);
}

// A token granted without the mailbox's scope (a permission left out on
// the consent page) is refused, and the store keeps the old one.
TEST_F(TokenProgramTest, TokenWithoutTheMailboxScopeIsRefused) {
  // The refresh itself succeeds and brings a token; it is the scope in the answer that makes the
  // program refuse. The new token must be neither printed nor stored.
  endpoint_.SetBehaviour(
      {.granted_scope = "https://outlook.office.com/User.Read offline_access"});
  endpoint_.AddRefreshToken("rt-0");
  WriteStore(testing::ExpiredStore(endpoint_, "microsoft"));
  const std::string before = ReadFileOrEmpty(StorePath());
  const ProgramResult result = Refresh();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_THAT(result.standard_error,
              HasSubstr("tessaline-token: refresh: the provider granted the "
                        "scope \"https://outlook.office.com/User.Read "
                        "offline_access\", which lacks some of"));
  EXPECT_EQ(ReadFileOrEmpty(StorePath()), before);
}

// Failures of the provider's side are tried again within the bound.
TEST_F(TokenProgramTest, TransientFailuresAreTriedAgain) {
  endpoint_.SetBehaviour({.transient_failures = 2});
  endpoint_.AddRefreshToken("rt-0");
  WriteStore(testing::ExpiredStore(endpoint_, "microsoft"));
  const ProgramResult result = Refresh();
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output, "at-1\n");
  // Two failures and the success make three requests. The printed `at-1` shows that the failed
  // ones issued no token.
  EXPECT_THAT(TokenRequests(endpoint_), SizeIs(3));
}

// Two calls at once against a slow endpoint: the second waits for the
// first's refresh and prints the same fresh token; one refresh is made.
TEST_F(TokenProgramTest, TwoRunsAtOnceShareOneRefresh) {
  // The delay keeps the first refresh going long enough for the other run to start and find it
  // under way.
  endpoint_.SetBehaviour({.delay = std::chrono::milliseconds(1500)});
  endpoint_.AddRefreshToken("rt-0");
  WriteStore(testing::ExpiredStore(endpoint_, "microsoft"));
  ProgramResult results[2];
  std::thread runs[2];
  for (int i = 0; i < 2; ++i) {
    // `i` is captured by value, as the loop changes it while the threads run. Each thread writes
    // its own element of `results`, which is read only after both joins.
    runs[i] = std::thread([&, i] { results[i] = Refresh(); });
  }
  for (std::thread& run : runs) run.join();
  for (const ProgramResult& result : results) {
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "at-1\n");
  }
  // With a single request made, the run that waited can have its token only from the store the
  // other wrote, so it must read the store after its wait and not rely on what it saw before.
  EXPECT_THAT(TokenRequests(endpoint_), SizeIs(1));
  EXPECT_EQ(ReadStore().refresh_token.view(), "rt-1");
}

TEST_F(TokenProgramTest, StoreOthersMayReadIsRefused) {
  endpoint_.AddRefreshToken("rt-0");
  WriteStore(testing::ExpiredStore(endpoint_, "microsoft"));
  // Changed after writing, because WriteStore itself gives the file mode 0600.
  ASSERT_EQ(::chmod(StorePath().c_str(), 0644), 0);
  const ProgramResult result = Refresh();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_THAT(
      Lines(result.standard_error),
      ElementsAre("tessaline-token: " + StorePath() +
                  " has mode 0644: tessaline-token uses only a store "
                  "that its owner alone can read and write (chmod 600 " +
                  StorePath() + ")"));
  // All requests are counted here, not just those for tokens: the mode is checked before the
  // provider is asked anything. The endpoint would have accepted `rt-0`, so nothing else stood in
  // the way.
  EXPECT_THAT(endpoint_.ProviderRequests(), IsEmpty());
}

// Killed at moments around the replacement of the store, a run leaves the
// old store or the new one, whole.
TEST_F(TokenProgramTest, KillDuringTheReplacementLeavesOldOrNewStore) {
  int old_stores = 0;
  int new_stores = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    SCOPED_TRACE(attempt);
    TokenEndpoint endpoint;
    endpoint.AddRefreshToken("rt-0");
    // Puts the old store back before each attempt, whichever one the kill before left.
    WriteStore(testing::ExpiredStore(endpoint, "microsoft"));
    core::Result<testing::ServerProcess> process = testing::StartTokenProgram(
        {"-store", StorePath()}, directory_.Join("log"));
    ASSERT_OK(process);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Waits for the token request to arrive, since the store is replaced only after its answer.
    // The short pause keeps the kill close to that moment.
    while (TokenRequests(endpoint).empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Each attempt waits 100 microseconds longer, from 0 up to 3.9 ms, so the kills are spread
    // from before the replacement to after it.
    std::this_thread::sleep_for(std::chrono::microseconds(100 * attempt));
    ::kill(process->pid(), SIGKILL);
    // The process must be gone before the store is read, or it could still change the file.
    testing::WaitForEnd(*process, std::chrono::seconds(10));
    const token::TokenStore store = ReadStore();
    // The refresh token tells which store was left, and the access token has to belong to the same
    // one. A mix of the two fails here, and a half-written file fails in ReadStore.
    if (store.refresh_token.view() == "rt-0") {
      EXPECT_EQ(store.access_token.view(), "at-0");
      ++old_stores;
    } else {
      EXPECT_EQ(store.refresh_token.view(), "rt-1");
      EXPECT_EQ(store.access_token.view(), "at-1");
      ++new_stores;
    }
  }
  EXPECT_EQ(old_stores + new_stores, 40);
  // How the kills divide depends on the machine's speed, so the numbers are printed and not
  // checked.
  std::cerr << "killed runs left " << old_stores << " old and " << new_stores
            << " new stores\n";
}

// Client credentials for a tenant's own mailboxes: no refresh token; the
// bare call asks again with the application's secret.
TEST_F(TokenProgramTest, ClientCredentialsAuthorizeAndRenew) {
  // A lifetime of 120 seconds is under the five-minute limit, so the first bare call already has
  // to renew.
  endpoint_.SetBehaviour({.expires_in = 120, .client_secret = "app-secret-5d"});
  const std::string secret_file =
      directory_.WriteFile("client-secret", "app-secret-5d\n");
  const ProgramResult authorized = RunTokenProgram(
      {"-store", StorePath(), "-authorize", "-provider", "microsoft-app",
       "-client-id", "app-1", "-client-secret-file", secret_file, "-tenant",
       "contoso.example", "-token-endpoint", endpoint_.ProviderUrl("/token")});
  ASSERT_EQ(authorized.exit_status, 0) << authorized.standard_error;
  EXPECT_TRUE(ReadStore().refresh_token.empty());
  const ProgramResult renewed = Refresh();  // 120 s left: renewed
  EXPECT_EQ(renewed.exit_status, 0) << renewed.standard_error;
  // Authorizing took `at-1`, so `at-2` shows that the bare call asked again and did not print the
  // stored token.
  EXPECT_EQ(renewed.standard_output, "at-2\n");
  const std::vector<ProviderRequest> requests = TokenRequests(endpoint_);
  ASSERT_THAT(requests, SizeIs(2));
  // Both requests look alike: with no refresh token to send, renewing is the same grant made once
  // more, with the secret kept in the store.
  for (const ProviderRequest& request : requests) {
    EXPECT_EQ(request.form.at("grant_type"), "client_credentials");
    EXPECT_EQ(request.form.at("scope"),
              "https://outlook.office365.com/.default");
    EXPECT_EQ(request.form.at("client_secret"), "app-secret-5d");
  }
}

// The shell's syntax and statuses, and what the program refuses before it
// asks anyone.
TEST_F(TokenProgramTest, CommandLineAndRefusals) {
  const ProgramResult help = RunTokenProgram({"-help"});
  EXPECT_EQ(help.exit_status, 0);
  // The usage text goes to standard error even when asked for, which leaves standard output to the
  // token alone.
  EXPECT_THAT(help.standard_error,
              AllOf(HasSubstr("Usage of "), HasSubstr("  -store file\n"),
                    HasSubstr("tessaline-token -store FILE\n")));
  const ProgramResult version = RunTokenProgram({"-version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_FALSE(version.standard_error.empty());
  // A command line that cannot be parsed ends with 2; the refusals below, of options that parse
  // but do not fit together, end with 1.
  EXPECT_EQ(RunTokenProgram({"-no-such-option"}).exit_status, 2);
  // No case creates the store, so the path stays empty throughout. The third case still gets the
  // line about the sign-in options and not the one about a missing store, so the options are
  // checked first.
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{}, "tessaline-token: store is required"},
      {{"-store", StorePath()},
       "tessaline-token: no token store at " + StorePath() +
           ": authorize first (tessaline-token -store " + StorePath() +
           " -authorize -provider ...)"},
      {{"-store", StorePath(), "-provider", "google"},
       "tessaline-token: the sign-in options go with -authorize; without it "
       "the store holds them"},
      {{"-store", StorePath(), "-authorize", "-provider", "yahoo", "-client-id",
        "c"},
       "tessaline-token: -provider \"yahoo\" is none of microsoft, google, "
       "microsoft-app"},
      {{"-store", StorePath(), "-authorize", "-provider", "google",
        "-client-id", "c"},
       "tessaline-token: -provider google needs -client-secret-file (or "
       "-client-secret)"},
      {{"-store", StorePath(), "-authorize", "-provider", "microsoft",
        "-client-id", "c", "-token-endpoint", "http://127.0.0.1:1/token"},
       "tessaline-token: \"http://127.0.0.1:1/token\" is not an https:// URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ProgramResult result = RunTokenProgram(c.arguments);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(Lines(result.standard_error).back(), c.line);
    // A caller takes standard output as the token, so a refusal must leave it empty.
    EXPECT_EQ(result.standard_output, "");
  }
}

}  // namespace
}  // namespace tessaline
