/*
 * Checks the store's text form: StoreText writes a TokenStore, ParseStore reads it back or says
 * what is missing. The tests start from one complete Microsoft store and change a field or cut the
 * text. Completeness is judged on reading, and what counts as complete depends on the provider.
 */
#include "token/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/result_matchers.h"

namespace tessaline::token {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The access token holds quotes and a backslash, so the round trip passes only if writing escapes
// them and reading undoes it.
TokenStore MicrosoftStore() {
  TokenStore store;
  store.provider = "microsoft";
  store.client_id = "client-1";
  store.tenant = "common";
  store.scope =
      "https://outlook.office.com/IMAP.AccessAsUser.All offline_access";
  store.device_endpoint = "https://login.example/devicecode";
  store.token_endpoint = "https://login.example/token";
  store.access_token = core::Secret(std::string("at-\"quoted\"\\"));
  store.expires_at = 1767350000;
  store.refresh_token = core::Secret(std::string("rt-1"));
  return store;
}

TEST(StoreTest, TextReadsBackAsTheSameStore) {
  TokenStore store = MicrosoftStore();
  store.client_secret = core::Secret(std::string("s3cr3t"));
  store.login = "tessa@example.com";
  core::Result<core::Secret> text = StoreText(store);
  ASSERT_OK(text);
  EXPECT_TRUE(text->view().ends_with("}\n"));
  core::Result<TokenStore> read = ParseStore(text->view());
  ASSERT_OK(read) << read.error().message();
  EXPECT_EQ(read->provider, "microsoft");
  EXPECT_EQ(read->client_id, "client-1");
  EXPECT_EQ(read->client_secret.view(), "s3cr3t");
  EXPECT_EQ(read->tenant, "common");
  EXPECT_EQ(read->scope, store.scope);
  EXPECT_EQ(read->login, "tessa@example.com");
  EXPECT_EQ(read->device_endpoint, store.device_endpoint);
  EXPECT_EQ(read->token_endpoint, store.token_endpoint);
  EXPECT_EQ(read->access_token.view(), "at-\"quoted\"\\");
  EXPECT_EQ(read->expires_at, 1767350000);
  EXPECT_EQ(read->refresh_token.view(), "rt-1");
}

// Each malformed store is refused with what is wrong, never with a value
// of it.
TEST(StoreTest, RefusesWhatIsNotAWholeStore) {
  // Copied into a string, because the view would dangle once the temporary result is gone.
  const std::string good(StoreText(MicrosoftStore())->view());
  // Cuts one member out of the text. From `{"a":1,"b":2}`, `a` goes with the comma after it,
  // leaving `{"b":2}`; `b` is last, so the comma before it goes, leaving `{"a":1}`. The value must
  // hold no comma or closing brace, and the member must be present, or erase throws.
  const auto without = [&good](const std::string& member) {
    std::string text = good;
    const size_t at = text.find("\"" + member + "\":");
    const size_t end = text.find_first_of(",}", text.find(':', at) + 1);
    if (text[end] == ',') {
      text.erase(at, end - at + 1);
    } else {
      text.erase(at - 1, end - at + 1);  // the comma before the last member
    }
    return text;
  };
  // Some cases fix the order of the checks: `{}` fails on its format before any member is missed,
  // and 65537 spaces fail on length and not as bad JSON.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "store: not JSON"},
      {good.substr(0, good.size() / 2), "store: not JSON"},
      {"[1]", "store: not a JSON object"},
      {"{}", "store: not format 1"},
      {without("access_token"), "store: no access_token"},
      {without("refresh_token"), "store: no refresh_token"},
      {without("expires_at"), "store: no expires_at"},
      {without("token_endpoint"), "store: no token_endpoint"},
      {without("device_endpoint"), "store: no device_endpoint"},
      {without("client_id"), "store: no client_id"},
      {std::string(kMaxStoreSize + 1, ' '), "store: longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    core::Result<TokenStore> store = ParseStore(c.text);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().message(), c.error);
    EXPECT_THAT(store.error().message(), Not(HasSubstr("rt-1")));
  }
  std::string other = good;
  // 11 is the length of the provider's name with its two quotes.
  other.replace(other.find("\"microsoft\""), 11, "\"yahoo\"");
  EXPECT_EQ(ParseStore(other).error().message(),
            "store: unknown provider \"yahoo\"");
}

// Client credentials keep no refresh token but need the secret and tenant.
TEST(StoreTest, ApplicationStoreNeedsSecretAndTenantButNoRefreshToken) {
  // The error names the client secret although the device endpoint and refresh token are empty
  // too, so neither is demanded of this provider. Adding the secret makes the store whole, and
  // clearing the tenant breaks it again.
  TokenStore store = MicrosoftStore();
  store.provider = "microsoft-app";
  store.device_endpoint.clear();
  store.refresh_token = core::Secret();
  EXPECT_EQ(ParseStore(StoreText(store)->view()).error().message(),
            "store: no client_secret");
  store.client_secret = core::Secret(std::string("app-secret"));
  EXPECT_OK(ParseStore(StoreText(store)->view()));
  store.tenant.clear();
  EXPECT_EQ(ParseStore(StoreText(store)->view()).error().message(),
            "store: no tenant");
}

}  // namespace
}  // namespace tessaline::token
