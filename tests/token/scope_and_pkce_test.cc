/*
 * Checks the rule for accepting a granted scope, the PKCE challenge against a published pair, and
 * the length and freshness of random tokens.
 */
#include <gtest/gtest.h>

#include "support/result_matchers.h"
#include "token/pkce.h"
#include "token/providers.h"

namespace tessaline::token {
namespace {

TEST(ProvidersTest, GrantedScopeMustCoverTheMailboxScope) {
  const char kOutlook[] =
      "https://outlook.office.com/IMAP.AccessAsUser.All offline_access";
  // A grant covers the request without `offline_access`, with the resource's address left off, or
  // in other letter case. The tail of a permission's name is not enough: `AccessAsUser.All` alone
  // fails. A request for `.default` names no permission, and `IMAP.AccessAsApp` satisfies it.
  const struct {
    const char* granted;
    const char* asked;
    bool covered;
  } cases[] = {
      {"https://outlook.office.com/IMAP.AccessAsUser.All", kOutlook, true},
      {"https://outlook.office.com/IMAP.AccessAsUser.All "
       "https://outlook.office.com/User.Read offline_access",
       kOutlook, true},
      {"https://outlook.office.com/User.Read offline_access", kOutlook, false},
      {"IMAP.AccessAsUser.All User.Read", kOutlook, true},
      {"https://outlook.office.com/imap.accessasuser.all", kOutlook, true},
      {"https://graph.microsoft.com/User.Read AccessAsUser.All", kOutlook,
       false},
      {"https://mail.google.com/", "https://mail.google.com/", true},
      {"https://www.googleapis.com/auth/userinfo.email",
       "https://mail.google.com/", false},
      {"https://outlook.office365.com/IMAP.AccessAsApp",
       "https://outlook.office365.com/.default", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GrantedScopeCovers(c.granted, c.asked), c.covered) << c.granted;
  }
}

// RFC 7636 appendix B.
TEST(PkceTest, ChallengeOfTheRfcVerifier) {
  EXPECT_EQ(CodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // 32 bytes are 256 bits; at 6 bits a character, without padding, that takes 43 characters. The
  // second call must give another value, since a repeated verifier would protect nothing.
  core::Result<core::Secret> verifier = RandomToken(32);
  ASSERT_OK(verifier);
  EXPECT_EQ(verifier->view().size(), 43u);  // within RFC 7636's 43 to 128
  EXPECT_NE(verifier->view(), RandomToken(32)->view());
}

}  // namespace
}  // namespace tessaline::token
