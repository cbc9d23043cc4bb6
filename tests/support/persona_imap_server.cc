/*
 * Builds descriptions of mail services and loads one into a scripted IMAP server, so that a client
 * can be tested against each service's wording and habits. Each persona function starts from
 * CommonPersona, or from another persona, and then replaces the replies that differ. Play turns
 * the result into scripted answers: it calls the persona's functions once for each mailbox or
 * message and registers the strings they return. Message data flows from ReceiptMessage and
 * TextMessage through the item helpers into FetchLine. "$TAG" stays in the replies as a
 * placeholder for the client's tag.
 */
#include "support/persona_imap_server.h"

#include <optional>
#include <utility>

#include "support/mail_builder.h"

namespace tessaline::testing {
namespace {

// A whole FETCH item, name and quoted value together, so it can stand in an item list as it is.
// Domino's persona is the one that sends other dates.
constexpr char kInternalDate[] = "INTERNALDATE \"05-Jan-2024 08:01:02 +0000\"";

// A quoted string with its quotes and backslashes escaped; other bytes,
// 8-bit ones included, as they are.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // The backslash goes in ahead of the character it protects: Shop "Corner" becomes "Shop
    // \"Corner\"".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Reads the quoted string at `at` in `text` and moves past it.
std::optional<std::string> ReadQuoted(std::string_view text, size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
  // An argument sent without quotes, or a missing one, gives no value, and `at` then stays behind
  // the spaces already skipped.
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  std::string value;
  for (++at; at < text.size(); ++at) {
    if (text[at] == '"') {
      // Stepping past the closing quote lets the caller pass the same `at` again to read the next
      // argument.
      ++at;
      return value;
    }
    // An escaped character is taken literally, so \" does not end the string. A backslash as the
    // very last character is kept, but the loop then runs out and the string counts as
    // unterminated.
    if (text[at] == '\\' && at + 1 < text.size()) ++at;
    value += text[at];
  }
  return std::nullopt;
}

std::string Uid(const PersonaMessage& message) {
  return "UID " + std::to_string(message.uid);
}

// The size is the byte count of the raw message, the same number BodyItem announces for its
// literal. A persona that wants the two to differ has to build its own size item.
std::string Size(const PersonaMessage& message) {
  return "RFC822.SIZE " + std::to_string(message.raw.size());
}

// The items of an overview line in the order most servers send them,
// with the message's extra items after them.
std::vector<std::string> OverviewItems(const PersonaMessage& message) {
  std::vector<std::string> items = {Uid(message), "FLAGS (\\Seen)",
                                    kInternalDate, Size(message),
                                    EnvelopeItem(message)};
  // Extra items go last here. Gmail's persona needs them first and therefore builds its list
  // itself instead of calling this.
  items.insert(items.end(), message.extra_items.begin(),
               message.extra_items.end());
  return items;
}

std::string CommonOverview(int sequence, const PersonaMessage& message) {
  return FetchLine(sequence, OverviewItems(message));
}

std::string CommonBody(int sequence, const PersonaMessage& message) {
  return FetchLine(sequence, {Uid(message), BodyItem(message)});
}

// A persona whose replies have the common shapes, completed by `done`
// ("$TAG OK <done>") for every command.
Persona CommonPersona(const std::string& done) {
  Persona persona;
  // The lambdas hold their own copy of `done`, since they are called after this function has
  // returned. Setting list_done or fetch_done later therefore leaves the EXAMINE and SEARCH
  // completions unchanged; a persona that wants other words there must replace the functions
  // themselves.
  persona.examine = [done](const PersonaMailbox& mailbox) {
    return ExamineReply(mailbox, "$TAG OK [READ-ONLY] " + done + "\r\n");
  };
  persona.search = [done](const std::vector<int>& uids) {
    return SearchReply(uids, "$TAG OK " + done + "\r\n");
  };
  persona.overview = CommonOverview;
  persona.body = CommonBody;
  persona.list_done = "$TAG OK " + done + "\r\n";
  persona.fetch_done = "$TAG OK " + done + "\r\n";
  return persona;
}

// Looks a message up by exact mailbox name and UID, and also gives its sequence number, the
// position in the mailbox counted from 1. In Gmail's "[Gmail]/All Mail", with UIDs 10 to 13, UID
// 12 has sequence number 3. When nothing matches, the result is null and `sequence` keeps its old
// value.
const PersonaMessage* FindMessage(const Persona& persona,
                                  std::string_view mailbox, int uid,
                                  int& sequence) {
  for (const PersonaMailbox& listed : persona.mailboxes) {
    if (listed.name != mailbox) continue;
    for (size_t i = 0; i < listed.messages.size(); ++i) {
      if (listed.messages[i].uid != uid) continue;
      sequence = static_cast<int>(i) + 1;
      return &listed.messages[i];
    }
  }
  return nullptr;
}

// A message the service keeps that is no e-mail: a calendar item.
PersonaMessage CalendarItem(int uid, const std::string& subject,
                            std::string body_reply) {
  // No raw message is set. The body fetch never needs one, because BodyReply sends a body_reply
  // that is not empty in place of the usual FETCH line.
  PersonaMessage item;
  item.uid = uid;
  item.subject = subject;
  item.body_reply = std::move(body_reply);
  return item;
}

PersonaMessage WithExtraItems(PersonaMessage message,
                              std::vector<std::string> items) {
  // This replaces the extra items the message had rather than adding to them, so a second call
  // drops those of the first.
  message.extra_items = std::move(items);
  return message;
}

}  // namespace

// Examine, search, overview and body must all be callable wherever a mailbox or message needs
// them. Their replies are made into strings during this call, so changing the persona afterwards
// does not change those answers.
void Play(const Persona& persona, ScriptedImapServer& server) {
  server.OnConnect({{persona.greeting}});
  for (const auto& [prefix, handler] : persona.commands) {
    server.Handle(prefix, handler);
  }
  // All LIST lines and the completion form one reply, in the order the mailboxes are declared. A
  // persona without mailboxes answers with the completion alone.
  std::string listing;
  for (const PersonaMailbox& mailbox : persona.mailboxes) {
    listing += "* LIST " + mailbox.listed + "\r\n";
  }
  server.On("LIST", {{listing + persona.list_done}});
  for (const PersonaMailbox& mailbox : persona.mailboxes) {
    // An examine_reply stands in for the entire reply, tagged line included. That is how a listed
    // folder can refuse to open, as "Notes" does in the iCloud persona.
    server.On("EXAMINE",
              {{mailbox.examine_reply.empty() ? persona.examine(mailbox)
                                              : mailbox.examine_reply}},
              mailbox.name);
    std::vector<int> uids;
    for (const PersonaMessage& message : mailbox.messages) {
      uids.push_back(message.uid);
    }
    server.On("UID SEARCH", {{persona.search(uids)}}, mailbox.name);
    for (const PersonaMessage& message : mailbox.messages) {
      // The words added after the number matter: "UID FETCH 1 ALL" is not the beginning of "UID
      // FETCH 10 ALL", so the keys of two UIDs stay distinct even when one number begins with the
      // other.
      const std::string fetch = "UID FETCH " + std::to_string(message.uid);
      server.On(fetch + " ALL",
                {{OverviewReply(persona, mailbox.name, message.uid)}},
                mailbox.name);
      server.On(fetch + " BODY",
                {{BodyReply(persona, mailbox.name, message.uid)}},
                mailbox.name);
      // The overview's items and the message in one command (-pipeline):
      // answered as the two commands would be, a fault of either (a
      // refusal, a drop, a body without the message) its own, so a twist
      // scripted for one of them applies.
      server.Handle(fetch + " (", OverviewThenBody(server, fetch, mailbox.name),
                    mailbox.name);
    }
  }
}

std::string OverviewReply(const Persona& persona, std::string_view mailbox,
                          int uid) {
  int sequence = 0;
  const PersonaMessage* message = FindMessage(persona, mailbox, uid, sequence);
  // An unknown mailbox or UID gives an empty string, without even a completion line, so the result
  // tells a caller that nothing was found.
  if (message == nullptr) return "";
  return persona.overview(sequence, *message) + persona.fetch_done;
}

std::string BodyReply(const Persona& persona, std::string_view mailbox,
                      int uid) {
  int sequence = 0;
  const PersonaMessage* message = FindMessage(persona, mailbox, uid, sequence);
  if (message == nullptr) return "";
  // The message's own reply is returned as it stands and fetch_done is not added, so it must carry
  // its own "$TAG" line. CalendarItem's callers and Courier's lost message supply one.
  if (!message->body_reply.empty()) return message->body_reply;
  return persona.body(sequence, *message) + persona.fetch_done;
}

// Makes a handler that accepts one user and password, answers chosen wrong passwords with replies
// of their own and refuses everything else with `refused`. The handler keeps copies of all
// arguments, so it does not depend on the persona it was built from.
CommandHandler LoginHandler(std::string user, std::string password,
                            ScriptedReply accepted,
                            std::map<std::string, ScriptedReply> refusals,
                            ScriptedReply refused) {
  return [=](const ReceivedCommand& command) {
    std::string_view text = command.text;
    if (!text.starts_with("LOGIN ")) return refused;
    // Index 5 is the space after "LOGIN". In LOGIN "tessa" "pw" the first read ends at index 13,
    // just behind the closing quote, and the second read goes on from there.
    size_t at = 5;
    const std::optional<std::string> name = ReadQuoted(text, at);
    const std::optional<std::string> secret = ReadQuoted(text, at);
    // A value that could not be read never equals a string, so a LOGIN with unquoted or missing
    // arguments is not accepted.
    if (name == user && secret == password) return accepted;
    if (secret) {
      // The special refusals are keyed by password alone. They apply whatever user name was sent,
      // but only after the accepted pair has been ruled out.
      if (const auto found = refusals.find(*secret); found != refusals.end()) {
        return found->second;
      }
    }
    return refused;
  };
}

std::string ReceiptContent(std::string_view label) {
  std::string bytes = std::string(label) + "\n";
  // Every byte value occurs once after the label line, NUL, CR, LF and the 8-bit ones included, so
  // a decoding error anywhere in the range shows. The label keeps receipts apart. For "gmail-1"
  // the content has 7 + 1 + 256 = 264 bytes.
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

PersonaMessage ReceiptMessage(int uid, const std::string& label) {
  const std::string subject = "Receipt " + label;
  // The values fill PersonaMessage in field order: UID, subject, raw message, extra items and body
  // reply. The last two stay empty, so BodyReply serves the raw message. The ".pdf" attachment
  // holds only a short header text and the label.
  return {
      uid,
      subject,
      MultipartMessage(
          subject,
          {{"filename=\"" + label + ".storereceipt\"", ReceiptContent(label)},
           {"filename=\"" + label + ".pdf\"", "%PDF-1.4 " + label}}),
      {},
      ""};
}

PersonaMessage TextMessage(int uid, const std::string& subject) {
  return {uid, subject, PlainMessage(subject), {}, ""};
}

// Joins ready-made items into one untagged line and adds no completion. FetchLine(3, {"UID 12",
// "FLAGS ()"}) gives "* 3 FETCH (UID 12 FLAGS ())" and a line end. The leading number is the
// sequence number; the UID appears only if it is among the items.
std::string FetchLine(int sequence, const std::vector<std::string>& items) {
  std::string line = "* " + std::to_string(sequence) + " FETCH (";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) line += ' ';
    line += items[i];
  }
  return line + ")\r\n";
}

std::string EnvelopeItem(const PersonaMessage& message) {
  // One address list serves for From, Sender and Reply-To, which is why it is inserted three times
  // below. The three NILs after the recipient are Cc, Bcc and In-Reply-To. The message id is made
  // from the UID alone, so equal UIDs in two mailboxes give equal ids, and a copy under another
  // UID gets another id.
  const std::string store = "((\"Store\" NIL \"receipts\" \"store.example\"))";
  return "ENVELOPE (\"Fri, 5 Jan 2024 08:01:02 +0100\" " +
         Quoted(message.subject) + " " + store + " " + store + " " + store +
         " ((\"Tessa\" NIL \"tessa\" \"example.org\")) NIL NIL NIL \"<" +
         std::to_string(message.uid) + "@store.example>\")";
}

std::string BodyItem(const PersonaMessage& message) {
  // The number in braces is the exact count of bytes after the line end, and a client reads by
  // that count. Whatever follows the message, a closing parenthesis or another item, continues the
  // same FETCH response.
  return "BODY[] {" + std::to_string(message.raw.size()) + "}\r\n" +
         message.raw;
}

std::string ExamineReply(const PersonaMailbox& mailbox,
                         std::string_view completion) {
  // The next UID is one more than that of the last message listed, so messages must be declared in
  // ascending UID order. A mailbox ending with UID 13 announces 14, an empty one 1.
  const int next =
      mailbox.messages.empty() ? 1 : mailbox.messages.back().uid + 1;
  return "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
         "* OK [PERMANENTFLAGS ()] No permanent flags permitted\r\n"
         "* " +
         std::to_string(mailbox.messages.size()) +
         " EXISTS\r\n"
         "* 0 RECENT\r\n"
         "* OK [UIDVALIDITY 1704441662] UIDs valid\r\n"
         "* OK [UIDNEXT " +
         std::to_string(next) + "] Predicted next UID\r\n" +
         std::string(completion);
}

std::string SearchReply(const std::vector<int>& uids,
                        std::string_view completion, bool line_when_empty) {
  std::string reply;
  // UIDs 3 and 4 give "* SEARCH 3 4". With no UIDs, the flag decides between a bare "* SEARCH"
  // line and no untagged line at all; the completion follows either way.
  if (!uids.empty() || line_when_empty) {
    reply = "* SEARCH";
    for (const int uid : uids) {
      reply += ' ';  // not " " + ...: GCC 12's -Wrestrict (bug 105651)
      reply += std::to_string(uid);
    }
    reply += "\r\n";
  }
  return reply + std::string(completion);
}

// Gmail: labels are mailboxes, so one message is listed once per label
// and again in "[Gmail]/All Mail"; "[Gmail]" itself only holds the
// special folders. An app password is the only password it takes.
Persona GmailPersona() {
  Persona persona = CommonPersona("Success");
  persona.service = "Gmail";
  persona.greeting =
      "* OK Gimap ready for requests from 127.0.0.1 q7mb3lfa\r\n";
  persona.user = "tessa.receipts@gmail.com";
  persona.password = "abcdefghijklmnop";  // an app password, without spaces
  // LoginHandler copies the user and password as they are at this call, so both must be set first.
  // Changing them later would leave the old pair accepted. The account's ordinary password has a
  // refusal of its own, which carries an ALERT for the user instead of the plain failure.
  persona.commands["LOGIN"] = LoginHandler(
      persona.user, persona.password,
      {"* CAPABILITY IMAP4rev1 UNSELECT IDLE NAMESPACE QUOTA ID XLIST "
       "CHILDREN X-GM-EXT-1 UIDPLUS COMPRESS=DEFLATE ENABLE MOVE CONDSTORE "
       "ESEARCH UTF8=ACCEPT LIST-EXTENDED LIST-STATUS LITERAL- SPECIAL-USE "
       "APPENDLIMIT=35651584\r\n"
       "$TAG OK tessa.receipts@gmail.com authenticated (Success)\r\n"},
      {{kAccountPassword,
        {"$TAG NO [ALERT] Application-specific password required: "
         "https://support.google.com/accounts/answer/185833 (Failure)\r\n"}}},
      {"$TAG NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n"});
  persona.examine = [](const PersonaMailbox& mailbox) {
    return ExamineReply(mailbox, "$TAG OK [READ-ONLY] " + mailbox.name +
                                     " selected. (Success)\r\n");
  };
  // Its own items (thread, message id, labels) come first.
  persona.overview = [](int sequence, const PersonaMessage& message) {
    // Starting from a copy of the extra items puts them before the UID, so a client cannot count
    // on the UID being the first item of the line.
    std::vector<std::string> items = message.extra_items;
    items.insert(items.end(), {Uid(message), Size(message), kInternalDate,
                               "FLAGS (\\Seen)", EnvelopeItem(message)});
    return FetchLine(sequence, items);
  };
  // The label item nests parentheses and holds names that begin with a backslash, which a client
  // has to get past before it reaches the UID.
  const auto labelled = [](PersonaMessage message, std::string labels) {
    return WithExtraItems(
        std::move(message),
        {"X-GM-THRID 1787239466012345678", "X-GM-MSGID 1787239466012345678",
         "X-GM-LABELS (" + std::move(labels) + ")"});
  };
  // Each entry starts with the text to send after "* LIST ", followed by the plain mailbox name.
  // Both must mean the same mailbox, since the scripted replies are registered under the second
  // one. The receipt "gmail-1" has UID 3 in INBOX, 1 in "Receipts" and 10 in "[Gmail]/All Mail",
  // because UIDs count within one mailbox.
  persona.mailboxes = {
      {"(\\HasNoChildren) \"/\" \"INBOX\"",
       "INBOX",
       {labelled(ReceiptMessage(3, "gmail-1"), "\\Inbox Receipts"),
        labelled(TextMessage(4, "Hello"), "\\Inbox \\Important")}},
      {"(\\HasNoChildren) \"/\" \"Receipts\"",
       "Receipts",
       {ReceiptMessage(1, "gmail-1")}},
      {"(\\HasChildren \\Noselect) \"/\" \"[Gmail]\"", "[Gmail]", {}},
      {"(\\All \\HasNoChildren) \"/\" \"[Gmail]/All Mail\"",
       "[Gmail]/All Mail",
       {ReceiptMessage(10, "gmail-1"), TextMessage(11, "Hello"),
        ReceiptMessage(12, "gmail-archived"), TextMessage(13, "Re: order")}},
      {"(\\HasNoChildren \\Sent) \"/\" \"[Gmail]/Sent Mail\"",
       "[Gmail]/Sent Mail",
       {TextMessage(2, "Re: order")}},
  };
  return persona;
}

// Exchange: unquoted names where it can, its folders for calendar,
// contacts, tasks and notes beside the mail, a size that is only an
// estimate, and calendar items whose body fetch is answered OK without
// the message.
Persona ExchangePersona() {
  // The text given here ends up in fetch_done and so completes overviews and bodies. The EXAMINE,
  // SEARCH and LIST completions are replaced below.
  Persona persona = CommonPersona("FETCH completed.");
  persona.service = "Exchange";
  persona.greeting = "* OK The Microsoft Exchange IMAP4 service is ready.\r\n";
  persona.user = "tessa@contoso.example";
  persona.password = "exchange-password";
  persona.commands["LOGIN"] = LoginHandler(persona.user, persona.password,
                                           {"$TAG OK LOGIN completed.\r\n"}, {},
                                           {"$TAG NO LOGIN failed.\r\n"});
  persona.examine = [](const PersonaMailbox& mailbox) {
    return ExamineReply(mailbox, "$TAG OK [READ-ONLY] EXAMINE completed.\r\n");
  };
  persona.search = [](const std::vector<int>& uids) {
    return SearchReply(uids, "$TAG OK SEARCH completed.\r\n");
  };
  // A raw size of 3000 bytes is reported as (2 + 2) * 1024 = 4096. The result exceeds the true
  // size by 1025 to 2048 bytes, so it never equals the length announced with the body's literal.
  persona.overview = [](int sequence, const PersonaMessage& message) {
    // The size is an estimate in whole kilobytes, not the message's.
    const size_t estimate = (message.raw.size() / 1024 + 2) * 1024;
    return FetchLine(sequence, {Uid(message), "FLAGS (\\Seen)", kInternalDate,
                                "RFC822.SIZE " + std::to_string(estimate),
                                EnvelopeItem(message)});
  };
  persona.list_done = "$TAG OK LIST completed.\r\n";
  // The calendar item is listed in the overview like a mail, but its body reply consists of the
  // completion alone. A client has to notice the absent message itself, because the command ends
  // with OK. "Sync Issues" is quoted for its space, while names without one are sent bare.
  persona.mailboxes = {
      {"(\\HasNoChildren) \"/\" Archive",
       "Archive",
       {ReceiptMessage(7, "exchange-archive")}},
      {"(\\HasChildren) \"/\" Calendar",
       "Calendar",
       {CalendarItem(1, "Team meeting", "$TAG OK FETCH completed.\r\n")}},
      {"(\\HasNoChildren) \"/\" Calendar/Birthdays", "Calendar/Birthdays", {}},
      {"(\\HasNoChildren) \"/\" Contacts", "Contacts", {}},
      {"(\\HasNoChildren \\Drafts) \"/\" Drafts", "Drafts", {}},
      {"(\\Marked \\HasNoChildren) \"/\" INBOX",
       "INBOX",
       {ReceiptMessage(21, "exchange-1"), TextMessage(22, "Hello")}},
      {"(\\HasNoChildren) \"/\" Notes", "Notes", {}},
      {"(\\HasChildren) \"/\" \"Sync Issues\"", "Sync Issues", {}},
      {"(\\HasNoChildren) \"/\" \"Sync Issues/Conflicts\"",
       "Sync Issues/Conflicts",
       {}},
      {"(\\HasNoChildren) \"/\" Tasks", "Tasks", {}},
  };
  return persona;
}

// Microsoft 365 and Outlook.com: Exchange with password logins switched
// off; the right password is refused like any other.
Persona Microsoft365Persona() {
  Persona persona = ExchangePersona();
  persona.service = "Microsoft 365";
  persona.user = "tessa@contoso.onmicrosoft.com";
  // This assignment replaces the handler inherited from ExchangePersona, which still holds the
  // Exchange user name. The new one ignores the command, so the password the persona keeps is
  // refused too. Mailboxes and all other replies stay those of Exchange.
  persona.commands["LOGIN"] = [](const ReceivedCommand&) {
    return ScriptedReply{"$TAG NO LOGIN failed.\r\n"};
  };
  return persona;
}

// Yahoo and AOL (one platform): an app password, and EMAILID with every
// message, asked for or not.
Persona YahooAolPersona() {
  Persona persona = CommonPersona("UID FETCH completed");
  persona.service = "Yahoo/AOL";
  persona.greeting =
      "* OK [CAPABILITY IMAP4rev1 ID MOVE NAMESPACE XYMHIGHESTMODSEQ UIDPLUS "
      "LITERAL+ CHILDREN X-MSG-EXT UNSELECT OBJECTID] IMAP4rev1 "
      "imapgate-1.8.1_01.20166 imap1009.mail.ne1.yahoo.com\r\n";
  persona.user = "tessa.receipts@yahoo.com";
  persona.password = "qrstuvwxyzabcdef";
  persona.commands["LOGIN"] = LoginHandler(
      persona.user, persona.password, {"$TAG OK LOGIN completed\r\n"}, {},
      {"$TAG NO [AUTHENTICATIONFAILED] LOGIN Invalid credentials\r\n"});
  persona.examine = [](const PersonaMailbox& mailbox) {
    return ExamineReply(mailbox, "$TAG OK [READ-ONLY] EXAMINE completed\r\n");
  };
  // CommonPersona was given the wording of the fetch completion, so SEARCH, like EXAMINE and LIST,
  // needs its own text here.
  persona.search = [](const std::vector<int>& uids) {
    return SearchReply(uids, "$TAG OK UID SEARCH completed\r\n");
  };
  persona.list_done = "$TAG OK LIST completed\r\n";
  const auto with_id = [](PersonaMessage message) {
    // The id is built before the message is moved from. It ends with the UID, so messages within
    // one mailbox have different ids.
    const std::string id =
        "EMAILID (AHrTLpoAAQYWZY8RCgAAAAA" + std::to_string(message.uid) + ")";
    return WithExtraItems(std::move(message), {id});
  };
  // The inbox is spelled "Inbox" in both fields. FindMessage compares names exactly, so looking
  // for "INBOX" would find none of these messages.
  persona.mailboxes = {
      {"(\\HasNoChildren) \"/\" \"Inbox\"",
       "Inbox",
       {with_id(ReceiptMessage(4, "yahoo-1")),
        with_id(TextMessage(5, "Hello"))}},
      {"(\\HasNoChildren \\Junk) \"/\" \"Bulk Mail\"", "Bulk Mail", {}},
      {"(\\HasNoChildren \\Archive) \"/\" \"Archive\"",
       "Archive",
       {with_id(ReceiptMessage(2, "yahoo-archive"))}},
  };
  return persona;
}

// iCloud: an app-specific password, refused ones ending the connection;
// Notes folders listed but not examinable; no SEARCH line for an empty
// search.
Persona ICloudPersona() {
  Persona persona = CommonPersona("Completed");
  persona.service = "iCloud";
  persona.greeting =
      "* OK [CAPABILITY XAPPLEPUSHSERVICE IMAP4 IMAP4rev1 SASL-IR AUTH=ATOKEN "
      "AUTH=PLAIN] iCloud IMAP4 service is ready\r\n";
  persona.user = "tessa.receipts@icloud.com";
  persona.password = "abcd-efgh-ijkl-mnop";
  persona.commands["LOGIN"] =
      LoginHandler(persona.user, persona.password,
                   {"$TAG OK user tessa.receipts authenticated\r\n"}, {},
                   {"$TAG NO [AUTHENTICATIONFAILED] Authentication failed\r\n",
                    ScriptedReply::kCloseNotify});
  // For an empty mailbox such as "Deleted Messages" the reply is just the tagged OK. A client must
  // take the absent SEARCH line as no messages, not as a failure.
  persona.search = [](const std::vector<int>& uids) {
    return SearchReply(uids, "$TAG OK SEARCH completed\r\n",
                       /*line_when_empty=*/false);
  };
  // The fourth field of "Notes" is its EXAMINE reply, a refusal, although its LIST attributes give
  // no hint that it cannot be opened.
  persona.mailboxes = {
      {"(\\HasNoChildren) \"/\" \"INBOX\"",
       "INBOX",
       {ReceiptMessage(31, "icloud-1"), TextMessage(32, "Hello")}},
      {"(\\HasNoChildren \\Sent) \"/\" \"Sent Messages\"",
       "Sent Messages",
       {TextMessage(5, "Re: order")}},
      {"(\\HasNoChildren \\Trash) \"/\" \"Deleted Messages\"",
       "Deleted Messages",
       {}},
      {"(\\HasNoChildren \\Archive) \"/\" \"Archive\"",
       "Archive",
       {ReceiptMessage(9, "icloud-archive")}},
      {"(\\HasNoChildren) \"/\" \"Notes\"",
       "Notes",
       {},
       "$TAG NO [NONEXISTENT] Mailbox does not exist\r\n"},
  };
  return persona;
}

// Fastmail: an app password; names in modified UTF-7 and quoted with
// escapes.
Persona FastmailPersona() {
  Persona persona = CommonPersona("Completed");
  persona.service = "Fastmail";
  persona.greeting =
      "* OK [CAPABILITY IMAP4rev1 LITERAL+ ID ENABLE AUTH=PLAIN SASL-IR] "
      "imap.fastmail.com ready\r\n";
  persona.user = "tessa@fastmail.example";
  persona.password = "4f4m2r2k2j0c4i7z";
  persona.commands["LOGIN"] = LoginHandler(
      persona.user, persona.password,
      {"$TAG OK [CAPABILITY IMAP4rev1 LITERAL+ ID ENABLE CONDSTORE] User "
       "logged in SESSIONID=<sloti1-1704441662-1>\r\n"},
      {}, {"$TAG NO Incorrect username or password.\r\n"});
  // The second field is the name with its quoting undone but its modified UTF-7 kept: "Re&AOc-us"
  // stands for "Reçus" and stays encoded, while the escaped quotes around Corner become plain
  // ones. UID 1 occurs in three of these mailboxes, so a UID identifies a message only together
  // with its mailbox.
  persona.mailboxes = {
      {"(\\HasNoChildren) \"/\" INBOX",
       "INBOX",
       {ReceiptMessage(1, "fastmail-1"), TextMessage(2, "Hello")}},
      {"(\\HasNoChildren \\Archive) \"/\" Archive",
       "Archive",
       {ReceiptMessage(3, "fastmail-archive")}},
      {"(\\HasNoChildren) \"/\" \"Re&AOc-us\"",
       "Re&AOc-us",
       {ReceiptMessage(1, "fastmail-recu")}},
      {"(\\HasNoChildren) \"/\" \"Shop \\\"Corner\\\"\"",
       "Shop \"Corner\"",
       {ReceiptMessage(1, "fastmail-corner")}},
  };
  return persona;
}

// GMX and Web.de (one platform): IMAP switched on in the web settings,
// German folder names in modified UTF-7.
Persona GmxWebDePersona() {
  Persona persona = CommonPersona("completed");
  persona.service = "GMX/Web.de";
  persona.greeting =
      "* OK [CAPABILITY IMAP4rev1 CHILDREN ENABLE ID IDLE LIST-EXTENDED "
      "LIST-STATUS LITERAL- MOVE NAMESPACE QUOTA SASL-IR SORT SPECIAL-USE "
      "UIDPLUS UNSELECT AUTH=LOGIN AUTH=PLAIN] IMAP server ready\r\n";
  persona.user = "tessa@gmx.example";
  persona.password = "gmx-password";
  persona.commands["LOGIN"] = LoginHandler(
      persona.user, persona.password, {"$TAG OK LOGIN completed\r\n"}, {},
      {"$TAG NO [AUTHENTICATIONFAILED] authentication failed\r\n"});
  // "Entw&APw-rfe" is "Entwürfe" and "Gel&APY-scht" is "Gelöscht" in modified UTF-7. The
  // special-use attributes tell what these folders are for without reading the German names.
  persona.mailboxes = {
      {"(\\HasNoChildren) \"/\" \"INBOX\"",
       "INBOX",
       {ReceiptMessage(1, "gmx-1"), TextMessage(2, "Hallo")}},
      {"(\\HasNoChildren \\Drafts) \"/\" \"Entw&APw-rfe\"", "Entw&APw-rfe", {}},
      {"(\\HasNoChildren \\Sent) \"/\" \"Gesendet\"",
       "Gesendet",
       {TextMessage(1, "Re: Bestellung")}},
      {"(\\HasNoChildren \\Trash) \"/\" \"Gel&APY-scht\"", "Gel&APY-scht", {}},
      {"(\\HasNoChildren) \"/\" \"Rechnungen\"",
       "Rechnungen",
       {ReceiptMessage(4, "gmx-rechnung")}},
  };
  return persona;
}

// Zoho: IMAP switched on in its settings, and Drafts that may hold no
// child folder (\Noinferiors), which is no reason to pass it over.
Persona ZohoPersona() {
  Persona persona = CommonPersona("Success");
  persona.service = "Zoho";
  persona.greeting = "* OK Zoho Mail IMAP4rev1 Server version 1.0\r\n";
  persona.user = "tessa@zohomail.example";
  persona.password = "zohoapppassword1";
  persona.commands["LOGIN"] =
      LoginHandler(persona.user, persona.password, {"$TAG OK Success\r\n"}, {},
                   {"$TAG NO [AUTHENTICATIONFAILED] Invalid credentials\r\n"});
  // "Drafts" holds a receipt, so a client that passes the folder over misses one. The message is
  // the first in its mailbox but has UID 2, so sequence number and UID differ.
  persona.mailboxes = {
      {"(\\HasNoChildren) \"/\" \"INBOX\"",
       "INBOX",
       {ReceiptMessage(1, "zoho-1")}},
      {"(\\Noinferiors) \"/\" \"Drafts\"",
       "Drafts",
       {ReceiptMessage(2, "zoho-draft")}},
      {"(\\HasNoChildren) \"/\" \"Sent\"", "Sent", {TextMessage(1, "Hello")}},
  };
  return persona;
}

// Yandex: "|" between levels.
Persona YandexPersona() {
  Persona persona = CommonPersona("Completed.");
  persona.service = "Yandex";
  persona.greeting =
      "* OK Yandex IMAP4rev1 at imap.yandex.example:993 ready to talk with "
      "::ffff:127.0.0.1:40000, 2024-Jan-05 08:01:02, q1wE2rT3y\r\n";
  persona.user = "tessa@yandex.example";
  persona.password = "yandex-app-password";
  persona.commands["LOGIN"] = LoginHandler(
      persona.user, persona.password,
      {"$TAG OK [CAPABILITY IMAP4rev1 CHILDREN UNSELECT LITERAL+ NAMESPACE "
       "XLIST BINARY UIDPLUS ENABLE ID IDLE MOVE] LOGIN Completed.\r\n"},
      {},
      {"$TAG NO [AUTHENTICATIONFAILED] LOGIN Invalid credentials or IMAP is "
       "disabled\r\n"});
  // The separator is part of the name: "INBOX|Receipts" is a child of INBOX only to a client that
  // uses the delimiter from the LIST line. Splitting at "/" would leave one level.
  persona.mailboxes = {
      {"(\\HasChildren \\Unmarked) \"|\" INBOX",
       "INBOX",
       {ReceiptMessage(1, "yandex-1")}},
      {"(\\HasNoChildren \\Unmarked) \"|\" \"INBOX|Receipts\"",
       "INBOX|Receipts",
       {ReceiptMessage(1, "yandex-receipts"), TextMessage(2, "Hello")}},
      {"(\\HasNoChildren \\Unmarked \\Sent) \"|\" Sent", "Sent", {}},
  };
  return persona;
}

// Proton Mail's Bridge: folders and labels under two containers and every
// message again in "All Mail"; UID after the BODY[] literal, and 8-bit
// bytes raw in the envelope.
Persona ProtonBridgePersona() {
  Persona persona = CommonPersona("command completed in 1 ms");
  persona.service = "Proton Mail Bridge";
  persona.greeting =
      "* OK [CAPABILITY IDLE IMAP4rev1 MOVE UIDPLUS UNSELECT] Proton Mail "
      "Bridge 03.10.00 - gluon session ID 1\r\n";
  persona.user = "tessa@proton.example";
  persona.password = "bridge-password-1234";  // the Bridge's, not Proton's
  persona.commands["LOGIN"] = LoginHandler(
      persona.user, persona.password,
      {"$TAG OK [CAPABILITY IDLE IMAP4rev1 MOVE UIDPLUS UNSELECT] Logged "
       "in\r\n"},
      {}, {"$TAG NO [AUTHENTICATIONFAILED] Invalid credentials\r\n"});
  persona.overview = [](int sequence, const PersonaMessage& message) {
    return FetchLine(sequence, {"FLAGS (\\Seen)", kInternalDate, Size(message),
                                EnvelopeItem(message), Uid(message)});
  };
  // With the UID behind the literal, the line goes on with " UID 2)" after the counted bytes. A
  // client must keep parsing there, and cannot know the UID before it has read the message.
  persona.body = [](int sequence, const PersonaMessage& message) {
    return FetchLine(sequence, {BodyItem(message), Uid(message)});
  };
  // The envelope takes its subject from the field, with the umlaut as raw UTF-8 bytes, while the
  // message's own header carries it as an encoded word. Setting the subject alone would leave the
  // old header in place, so the raw message is built anew, this time with the receipt as its only
  // attachment.
  PersonaMessage maerz = ReceiptMessage(2, "proton-2");
  maerz.subject = "Quittung M\xC3\xA4rz";
  maerz.raw = MultipartMessage(
      "=?utf-8?Q?Quittung_M=C3=A4rz?=",
      {{"filename=\"proton-2.storereceipt\"", ReceiptContent("proton-2")}});
  // The copy keeps subject and content and changes only the UID. 5 follows the 4 before it in "All
  // Mail", which keeps the ascending order ExamineReply needs.
  PersonaMessage maerz_everywhere = maerz;
  maerz_everywhere.uid = 5;
  persona.mailboxes = {
      {"(\\Unmarked) \"/\" \"INBOX\"",
       "INBOX",
       {ReceiptMessage(1, "proton-1")}},
      {"(\\Noselect \\HasChildren) \"/\" \"Folders\"", "Folders", {}},
      {"(\\Unmarked) \"/\" \"Folders/Receipts\"", "Folders/Receipts", {maerz}},
      {"(\\Noselect \\HasChildren) \"/\" \"Labels\"", "Labels", {}},
      {"(\\Unmarked \\All) \"/\" \"All Mail\"",
       "All Mail",
       {ReceiptMessage(4, "proton-1"), maerz_everywhere}},
  };
  return persona;
}

// Courier: "." between levels below INBOX, and an ALERT after the FETCH
// line of a message it cannot open.
Persona CourierPersona() {
  Persona persona = CommonPersona("FETCH completed.");
  persona.service = "Courier";
  persona.greeting =
      "* OK [CAPABILITY IMAP4rev1 UIDPLUS CHILDREN NAMESPACE "
      "THREAD=ORDEREDSUBJECT THREAD=REFERENCES SORT QUOTA IDLE ACL ACL2=UNION] "
      "Courier-IMAP ready. Copyright 1998-2018 Double Precision, Inc.  See "
      "COPYING for distribution information.\r\n";
  persona.user = "tessa";
  persona.password = "courier-password";
  persona.commands["LOGIN"] =
      LoginHandler(persona.user, persona.password, {"$TAG OK LOGIN Ok.\r\n"},
                   {}, {"$TAG NO Login failed.\r\n"});
  persona.list_done = "$TAG OK LIST completed\r\n";
  // The lost message has an empty raw text, so its overview reports a size of 0. Its body reply
  // names sequence number 2 and UID 2 in fixed text, so it must stay the second message here. The
  // command still ends with OK, which leaves the ALERT and the absent body as the only signs of
  // the failure.
  persona.mailboxes = {
      {"(\\Unmarked \\HasChildren) \".\" \"INBOX\"",
       "INBOX",
       {ReceiptMessage(1, "courier-1"),
        {2,
         "Receipt courier-lost",
         "",
         {},
         "* 2 FETCH (UID 2)\r\n* NO [ALERT] Cannot open message 2\r\n"
         "$TAG OK FETCH completed.\r\n"}}},
      {"(\\HasNoChildren) \".\" \"INBOX.Receipts\"",
       "INBOX.Receipts",
       {ReceiptMessage(1, "courier-receipts")}},
  };
  return persona;
}

// Cyrus: "." between levels, another user's folder it lists but lets no
// one read, and MODSEQ with every message.
Persona CyrusPersona() {
  Persona persona = CommonPersona("Completed");
  persona.service = "Cyrus";
  persona.greeting =
      "* OK [CAPABILITY IMAP4rev1 LITERAL+ ID ENABLE AUTH=PLAIN SASL-IR] "
      "mail.example.org Cyrus IMAP 3.6.1 server ready\r\n";
  persona.user = "tessa";
  persona.password = "cyrus-password";
  persona.commands["LOGIN"] = LoginHandler(
      persona.user, persona.password,
      {"$TAG OK [CAPABILITY IMAP4rev1 CONDSTORE] User logged in "
       "SESSIONID=<mail-1704441662-2>\r\n"},
      {}, {"$TAG NO [AUTHENTICATIONFAILED] Invalid credentials\r\n"});
  // CommonOverview puts the MODSEQ item after the envelope. The body replies do not have it, since
  // CommonBody sends only the UID and the message.
  const auto with_modseq = [](PersonaMessage message) {
    return WithExtraItems(std::move(message), {"MODSEQ (12345)"});
  };
  // "user.boss" looks like any other entry in the listing. The refusal comes only with EXAMINE, so
  // one closed folder must not stop a client from reading the others.
  persona.mailboxes = {
      {"(\\HasChildren) \".\" INBOX",
       "INBOX",
       {with_modseq(ReceiptMessage(1, "cyrus-1"))}},
      {"(\\HasNoChildren) \".\" INBOX.Receipts",
       "INBOX.Receipts",
       {with_modseq(ReceiptMessage(3, "cyrus-receipts"))}},
      {"(\\HasNoChildren) \".\" user.boss",
       "user.boss",
       {},
       "$TAG NO [NOPERM] Permission denied\r\n"},
  };
  return persona;
}

// Dovecot: "." between levels and a name sent as a literal.
Persona DovecotPersona() {
  Persona persona = CommonPersona("Fetch completed (0.001 + 0.000 secs).");
  persona.service = "Dovecot";
  persona.greeting =
      "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE "
      "LITERAL+ AUTH=PLAIN] Dovecot (Debian) ready.\r\n";
  persona.user = "tessa";
  persona.password = "dovecot-password";
  persona.commands["LOGIN"] = LoginHandler(
      persona.user, persona.password,
      {"$TAG OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE "
       "SORT LITERAL+ CONDSTORE] Logged in\r\n"},
      {}, {"$TAG NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"});
  persona.list_done = "$TAG OK List completed (0.001 + 0.000 secs).\r\n";
  // The literal's count covers the name alone: 10 letters, a space and "2024" with its two quotes
  // make 17 bytes. Quotes need no escaping inside a literal. Whoever changes the name must change
  // the count too, or the client will cut the line in the wrong place.
  persona.mailboxes = {
      {"(\\HasNoChildren) \".\" INBOX",
       "INBOX",
       {ReceiptMessage(1, "dovecot-1"), TextMessage(2, "Hello")}},
      {"(\\HasNoChildren) \".\" {17}\r\nQuittungen \"2024\"",
       "Quittungen \"2024\"",
       {ReceiptMessage(1, "dovecot-2024")}},
  };
  return persona;
}

// Domino: no hierarchy (a NIL delimiter) and arrival dates that are
// no dates.
Persona DominoPersona() {
  Persona persona = CommonPersona("FETCH completed");
  persona.service = "Domino";
  persona.greeting =
      "* OK Domino IMAP4 Server Release 12.0.2 ready Fri, 5 Jan 2024 "
      "08:01:02 +0000\r\n";
  persona.user = "tessa.receipts";
  persona.password = "domino-password";
  persona.commands["LOGIN"] = LoginHandler(persona.user, persona.password,
                                           {"$TAG OK LOGIN completed\r\n"}, {},
                                           {"$TAG NO LOGIN failed\r\n"});
  // The date depends on the position in the mailbox, not on the UID. "domino-1" and "domino-3" are
  // each first in theirs and get day 00 of year 0000, and "domino-2" gets "8-Mar-2023" without the
  // leading space that IMAP's fixed-width day calls for. Neither may cost the client the rest of
  // the line.
  persona.overview = [](int sequence, const PersonaMessage& message) {
    // Its first message has the date that is no date, the others one
    // with an unpadded day.
    const std::string date = sequence == 1
                                 ? "INTERNALDATE \"00-Jan-0000 00:00:00 +0000\""
                                 : "INTERNALDATE \"8-Mar-2023 10:00:00 +0000\"";
    return FetchLine(sequence, {Uid(message), "FLAGS ()", date, Size(message),
                                EnvelopeItem(message)});
  };
  // NIL is sent without quotes because it means that there is no delimiter; a quoted "NIL" would
  // be a string. The empty attribute list is valid as well.
  persona.mailboxes = {
      {"() NIL \"INBOX\"",
       "INBOX",
       {ReceiptMessage(1, "domino-1"), ReceiptMessage(2, "domino-2")}},
      {"() NIL \"Receipts\"", "Receipts", {ReceiptMessage(1, "domino-3")}},
  };
  return persona;
}

}  // namespace tessaline::testing
