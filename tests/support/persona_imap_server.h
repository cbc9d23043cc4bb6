// Hosted mail services as the scripted server plays them. A persona is
// the reply shapes one service is documented or reported to send (its
// greeting, its answers to LOGIN, its LIST layout and the shape of its
// EXAMINE, SEARCH and FETCH replies) together with a small account of a
// few mailboxes and messages.
//
//   ScriptedImapServer server;
//   Play(GmailPersona(), server);
//   // A fault at one point, on top of the persona's own replies:
//   server.On("UID FETCH 12 BODY", {{"$TAG NO [OVERQUOTA] ...\r\n"}},
//             "[Gmail]/All Mail");
//
// Commands are answered from a table keyed by command prefix, so a
// persona can answer more commands (AUTHENTICATE) with handlers of its
// own beside LOGIN.
#ifndef TESSALINE_TESTS_SUPPORT_PERSONA_IMAP_SERVER_H_
#define TESSALINE_TESTS_SUPPORT_PERSONA_IMAP_SERVER_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/scripted_imap_server.h"

namespace tessaline::testing {

struct PersonaMessage {
  int uid = 0;
  // The subject as the envelope carries it (raw bytes, sent quoted).
  std::string subject;
  std::string raw;  // the message as stored
  // Items the service adds to the overview line unasked (extension items,
  // news of labels), each with its value.
  std::vector<std::string> extra_items;
  // When not empty, the whole reply to the body fetch, completion
  // included, in place of the persona's: an item that is no message.
  std::string body_reply;
};

struct PersonaMailbox {
  PersonaMailbox(std::string listed, std::string name,
                 std::vector<PersonaMessage> messages = {},
                 std::string examine_reply = "")
      : listed(std::move(listed)),
        name(std::move(name)),
        messages(std::move(messages)),
        examine_reply(std::move(examine_reply)) {}

  // What follows "* LIST " on the service's line: attributes, delimiter
  // and the name in the service's spelling (atom, quoted with escapes, or
  // a literal with its "{n}\r\n").
  std::string listed;
  // The name the client reads from that line and sends back in EXAMINE.
  std::string name;
  std::vector<PersonaMessage> messages;  // in UID order
  // When not empty, the reply to EXAMINE in place of the persona's.
  std::string examine_reply;
};

struct Persona {
  std::string service;
  std::string greeting;  // the whole greeting line
  std::string user;
  std::string password;  // the password LOGIN accepts
  // Handlers by command prefix: "LOGIN", and whatever else the service
  // answers in its own way.
  std::map<std::string, CommandHandler> commands;
  // Replies made from the account; each returns whole lines.
  std::function<std::string(const PersonaMailbox&)> examine;        // completed
  std::function<std::string(const std::vector<int>& uids)> search;  // completed
  // The untagged FETCH line(s) answering "UID FETCH <uid> ALL" and
  // "UID FETCH <uid> BODY.PEEK[]", for the message at `sequence`.
  std::function<std::string(int sequence, const PersonaMessage&)> overview;
  std::function<std::string(int sequence, const PersonaMessage&)> body;
  std::string list_done;                  // LIST's completion line
  std::string fetch_done;                 // the completion line of both fetches
  std::vector<PersonaMailbox> mailboxes;  // in the service's LIST order
};

// The account's own password, which services that want an app password
// refuse with words of their own. Any other wrong password gets the
// service's plain refusal.
inline constexpr char kAccountPassword[] = "account-password";

// Scripts `server` as `persona`: its greeting on every connection, its
// command table, and LIST, EXAMINE, UID SEARCH and both UID FETCH replies
// for its account (each scoped to its mailbox). Scripts set afterwards
// win over these.
void Play(const Persona& persona, ScriptedImapServer& server);

// The persona's whole replies (completion included) to the two fetches of
// the message `uid` of `mailbox`; empty when the account has no such
// message.
std::string OverviewReply(const Persona& persona, std::string_view mailbox,
                          int uid);
std::string BodyReply(const Persona& persona, std::string_view mailbox,
                      int uid);

// A LOGIN handler: `accepted` for the user and `password`; for another
// password the reply `refusals` holds for it, else `refused`.
CommandHandler LoginHandler(std::string user, std::string password,
                            ScriptedReply accepted,
                            std::map<std::string, ScriptedReply> refusals,
                            ScriptedReply refused);

// Message parts the personas' accounts are made of.
// An attachment's bytes: the label, then every byte value once.
std::string ReceiptContent(std::string_view label);
// Subject "Receipt <label>", with "<label>.storereceipt" (ReceiptContent)
// and "<label>.pdf", which the default name filter passes over.
PersonaMessage ReceiptMessage(int uid, const std::string& label);
// A text message without attachments.
PersonaMessage TextMessage(int uid, const std::string& subject);

// Reply pieces in the common shapes.
// "* <sequence> FETCH (<items joined by spaces>)\r\n".
std::string FetchLine(int sequence, const std::vector<std::string>& items);
// ENVELOPE and its value, from the shop to tessa@example.org.
std::string EnvelopeItem(const PersonaMessage& message);
// BODY[] and the message as a literal.
std::string BodyItem(const PersonaMessage& message);
// "* FLAGS", EXISTS, RECENT, UIDVALIDITY and UIDNEXT, then `completion`.
std::string ExamineReply(const PersonaMailbox& mailbox,
                         std::string_view completion);
// "* SEARCH" with the UIDs, then `completion`; with no UIDs the SEARCH
// line is sent bare, or left out when `line_when_empty` is false.
std::string SearchReply(const std::vector<int>& uids,
                        std::string_view completion,
                        bool line_when_empty = true);

// The services, one persona each.
Persona GmailPersona();
// Microsoft 365 and Outlook.com: the same server, no password logins.
Persona Microsoft365Persona();
// A company's own Exchange, which still takes passwords.
Persona ExchangePersona();
Persona YahooAolPersona();
Persona ICloudPersona();
Persona FastmailPersona();
Persona GmxWebDePersona();
Persona ZohoPersona();
Persona YandexPersona();
// Proton Mail's Bridge in its SSL mode, on 127.0.0.1.
Persona ProtonBridgePersona();
// Company servers.
Persona CourierPersona();
Persona CyrusPersona();
Persona DovecotPersona();
Persona DominoPersona();

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_PERSONA_IMAP_SERVER_H_
