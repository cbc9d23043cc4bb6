/*
 * Turns the tokenized lines of FETCH replies into results keyed by UID, in two parallel paths: one
 * for overview items, one for message bodies. Each path skips lines that do not answer the UIDs
 * asked for, reads the items of the others, and merges lines that share a UID. The first item that
 * fails its check ends the whole reading with an error, and the results gathered so far are
 * dropped. Bodies stay views, so the reply must outlive them.
 */
#include "imap/overview.h"

#include "application/core/format.h"
#include "imap/date_time.h"

namespace tessaline::imap {
namespace {

// The value of a recognised item, of one of the allowed kinds.
core::Result<const ReplyToken*> CheckedValue(
    const ReplyContext& where, const TokenList& line, const FetchItem& item,
    std::initializer_list<TokenKind> allowed) {
  // Must precede the kind check, which dereferences the value.
  if (item.value == nullptr) {
    return core::Errorf("IMAP%d:%s: no value after %s in %s",
                        where.connection_number, where.mailbox, item.name,
                        PrintTokenList(line));
  }
  if (core::Error error = CheckTokenKind(where, *item.value, allowed, line,
                                         core::Format("after %s", item.name))) {
    return error;
  }
  return item.value;
}

// The received time an INTERNALDATE value gives; the zero instant when it
// cannot be read (Domino sends "00-Jan-0000 00:00:00 +0000").
Instant ReceivedTimeOf(const ReplyToken* value) {
  // Missing values and other kinds are tested here instead of through CheckedValue, so a bad date
  // never fails the reply.
  if (value == nullptr ||
      (value->Kind != TokenKind::kQuoted && value->Kind != TokenKind::kAtom)) {
    return Instant();
  }
  core::Result<Instant> received = ParseInternalDate(value->Text);
  return received.ok() ? *received : Instant();
}

}  // namespace

core::Error ReadOverviewItems(const ReplyContext& where, const TokenList& line,
                              MessageRecord& record) {
  for (const FetchItem& item : ItemsOf(line)) {
    if (item.name == "UID") {
      core::Result<const ReplyToken*> uid =
          CheckedValue(where, line, item, {TokenKind::kNumber});
      if (!uid.ok()) return uid.error();
      record.MessageUid = (*uid)->Number;
    } else if (item.name == "INTERNALDATE") {
      record.ReceivedTime = ReceivedTimeOf(item.value);
    }
  }
  return core::Ok();
}

core::Result<MessageMap> ReadOverviewReply(const ReplyContext& where,
                                           const FetchReply& reply,
                                           const std::set<int32_t>& asked) {
  MessageMap records;
  for (const TokenList& line : reply.lines) {
    if (!AnswersUids(line, asked)) continue;
    // A UID that is not a number fails the reading below.
    const ReplyToken* uid = FindUidValue(line);
    // Finds the record an earlier line of this UID began, or starts a default one, so a UID's
    // items may arrive over several lines.
    MessageRecord& record = records[uid->Number];
    if (core::Error error = ReadOverviewItems(where, line, record)) {
      return error;
    }
  }
  return records;
}

core::Result<BodyItems> ReadBodyItems(const ReplyContext& where,
                                      const TokenList& line) {
  BodyItems body;
  for (const FetchItem& item : ItemsOf(line)) {
    if (item.name == "UID") {
      core::Result<const ReplyToken*> uid =
          CheckedValue(where, line, item, {TokenKind::kNumber});
      if (!uid.ok()) return uid.error();
      body.uid = (*uid)->Number;
    } else if (item.name == "BODY[]") {
      // Unlike a bad date, a missing body value or one of another kind is an error, since the
      // message itself would be lost.
      core::Result<const ReplyToken*> raw =
          CheckedValue(where, line, item, {TokenKind::kAtom});
      if (!raw.ok()) return raw.error();
      body.has_body = true;
      body.raw = (*raw)->Text;
    }
  }
  return body;
}

core::Result<MessageBodies> ReadBodyReply(const ReplyContext& where,
                                          const FetchReply& reply,
                                          const std::set<int32_t>& asked) {
  MessageBodies bodies;
  for (const TokenList& line : reply.lines) {
    if (!AnswersUids(line, asked)) continue;
    core::Result<BodyItems> body = ReadBodyItems(where, line);
    if (!body.ok()) return body.error();
    if (body->has_body) {
      // A later line with a body replaces an earlier one, while try_emplace below adds an empty
      // entry only for a new UID. If UID 7 comes first with its body and then with flags alone,
      // the body stays; in the reverse order it fills the empty entry.
      bodies[body->uid] = body->raw;
    } else {
      // A line of the message's flags alone takes nothing away.
      bodies.try_emplace(body->uid);
    }
  }
  return bodies;
}

}  // namespace tessaline::imap
