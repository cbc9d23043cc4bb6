/*
 * Checks the SASL helpers for bearer-token logins by their exact bytes, with nothing sent over a
 * network. Built messages are compared with expected strings, encoded first where the sample is
 * given in base64. Refusals run the other way: JSON is encoded, and RefusalStatus must decode and
 * parse it to give back a status or nothing. The cases share no state.
 */
#include "imap/sasl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaline::imap {
namespace {

using ::testing::Optional;

// The examples the mechanisms' documents give: Google's XOAUTH2 page and
// RFC 7628 4.1.
TEST(SaslTest, MessagesMatchTheDocumentedExamples) {
  EXPECT_EQ(
      EncodeBase64(
          Xoauth2Message("someuser@example.com",
                         "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg")),
      "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbV"
      "RjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==");
  EXPECT_EQ(
      EncodeBase64(
          OauthBearerMessage("user@example.com", "server.example.com", 143,
                             "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==")),
      "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MT"
      "QzAWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0"
      "Q2c9PQEB");
}

TEST(SaslTest, OauthBearerEscapesTheUserAndOmitsAnEmptyOne) {
  // Comma and equals sign are part of the header's own syntax, so a user name must escape them:
  // a,b=c is sent as a=2Cb=3Dc after the a= prefix.
  EXPECT_EQ(OauthBearerMessage("a,b=c", "h", 993, "t"),
            "n,a=a=2Cb=3Dc,\x01host=h\x01port=993\x01"
            "auth=Bearer t\x01\x01");
  EXPECT_EQ(OauthBearerMessage("", "h", 993, "t"),
            "n,,\x01host=h\x01port=993\x01"
            "auth=Bearer t\x01\x01");
}

TEST(SaslTest, Base64RoundTripsAndToleratesMissingPadding) {
  for (const std::string& bytes :
       {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
        std::string("\x00\xff\x01", 3)}) {
    EXPECT_THAT(DecodeBase64(EncodeBase64(bytes)), Optional(bytes));
  }
  // Three characters carry 18 bits: two whole bytes, and two bits that are dropped.
  EXPECT_THAT(DecodeBase64("YWI"), Optional(std::string("ab")));
  for (const char* broken : {"Y", "YW=I", "YWI===", "YW I", "YW\r\n"}) {
    EXPECT_EQ(DecodeBase64(broken), std::nullopt) << broken;
  }
}

TEST(SaslTest, RefusalStatusReadsTheServersJson) {
  const struct {
    const char* json;
    std::optional<std::string> status;
  } cases[] = {
      // Gmail, with its line end inside the base64.
      {R"({"status":"401","schemes":"bearer mac",)"
       R"("scope":"https://mail.google.com/"})"
       "\n",
       "401"},
      // RFC 7628 3.2.2, and Dovecot.
      {R"({"status":"invalid_token","scope":"example_scope"})",
       "invalid_token"},
      {R"( { "schemes" : "bearer" , "status" : 400 } )", "400"},
      {R"({"a":{"status":"no","b":[1,"]",{}]},"status":"inner \"q\" \u00e9"})",
       "inner \"q\" \xc3\xa9"},
      {R"({"status":"\ud83d\ude00 \ud800x"})",
       "\xf0\x9f\x98\x80 \xef\xbf\xbdx"},
      {R"({"schemes":"bearer"})", std::nullopt},
      {R"(["status","401"])", std::nullopt},
      {R"({"status":)", std::nullopt},
      {R"({"status":"401)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusalStatus(EncodeBase64(c.json)), c.status) << c.json;
  }
  EXPECT_EQ(RefusalStatus("not base64!"), std::nullopt);
  // This JSON is well formed, so its size is what must make RefusalStatus return nothing.
  const std::string huge = R"({"status":")" + std::string(10000, 'x') + R"("})";
  EXPECT_EQ(RefusalStatus(EncodeBase64(huge)), std::nullopt);
}

}  // namespace
}  // namespace tessaline::imap
