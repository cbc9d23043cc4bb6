// What Gmail, Microsoft 365 / Outlook.com and Dovecot send around a token
// sign-in, as their documentation shows it: greetings, CAPABILITY
// replies, and the refusals with the JSON error in a continuation
// request. Replies hold "$TAG" for the scripted server.
#ifndef TESSALINE_TESTS_SUPPORT_OAUTH_REPLIES_H_
#define TESSALINE_TESTS_SUPPORT_OAUTH_REPLIES_H_

namespace tessaline::testing::oauth_replies {

// Dovecot announces its capabilities, SASL-IR among them, in the greeting.
inline constexpr char kDovecotGreeting[] =
    "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE "
    "LITERAL+ AUTH=PLAIN AUTH=LOGIN AUTH=XOAUTH2 AUTH=OAUTHBEARER] Dovecot "
    "(Debian) ready.\r\n";
// {"status":"invalid_token"}, Dovecot's refusal of an OAUTHBEARER token.
inline constexpr char kDovecotRefusal[] =
    "+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=\r\n";

// Gmail and Microsoft announce nothing in the greeting.
inline constexpr char kGmailGreeting[] =
    "* OK Gimap ready for requests from 192.0.2.7 x1mb12345abc\r\n";
inline constexpr char kGmailCapability[] =
    "* CAPABILITY IMAP4rev1 UNSELECT IDLE NAMESPACE QUOTA ID XLIST CHILDREN "
    "X-GM-EXT-1 XYZZY SASL-IR AUTH=XOAUTH2 AUTH=PLAIN AUTH=PLAIN-CLIENTTOKEN "
    "AUTH=OAUTHBEARER AUTH=XOAUTH\r\n$TAG OK Thats all she wrote! "
    "x1mb12345abc\r\n";
inline constexpr char kGmailSignedIn[] =
    "* CAPABILITY IMAP4rev1 UNSELECT IDLE NAMESPACE QUOTA ID XLIST CHILDREN "
    "X-GM-EXT-1 UIDPLUS COMPRESS=DEFLATE ENABLE MOVE CONDSTORE ESEARCH "
    "UTF8=ACCEPT LIST-EXTENDED LIST-STATUS LITERAL- SPECIAL-USE "
    "APPENDLIMIT=35651584\r\n"
    "$TAG OK tessa@gmail.com authenticated (Success)\r\n";
// {"status":"401","schemes":"bearer mac","scope":"https://mail.google.com/"}
// and a line end, then the tagged NO that follows the client's empty
// response.
inline constexpr char kGmailRefusal[] =
    "+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIG1hYyIsInNjb3BlIjoiaHR0"
    "cHM6Ly9tYWlsLmdvb2dsZS5jb20vIn0K\r\n";
inline constexpr char kGmailRefused[] =
    "$TAG NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n";

inline constexpr char kMicrosoftGreeting[] =
    "* OK The Microsoft Exchange IMAP4 service is ready. "
    "[TQBOADIAUABSADEAMAAwADQAQwBBADAAMAA0ADYALgBuAGEAbQBwAHIAZAAxADAALgBwAH"
    "IAbwBkAC4AbwB1AHQAbABvAG8AawAuAGMAbwBtAA==]\r\n";
inline constexpr char kMicrosoftCapability[] =
    "* CAPABILITY IMAP4 IMAP4rev1 AUTH=PLAIN AUTH=XOAUTH2 SASL-IR UIDPLUS ID "
    "UNSELECT CHILDREN IDLE NAMESPACE LITERAL+\r\n$TAG OK CAPABILITY "
    "completed.\r\n";
inline constexpr char kMicrosoftSignedIn[] =
    "$TAG OK AUTHENTICATE completed.\r\n";
// Microsoft refuses at once, without a JSON error.
inline constexpr char kMicrosoftRefused[] = "$TAG NO AUTHENTICATE failed.\r\n";

}  // namespace tessaline::testing::oauth_replies

#endif  // TESSALINE_TESTS_SUPPORT_OAUTH_REPLIES_H_
