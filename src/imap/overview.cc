#include "imap/overview.h"

#include "application/core/format.h"
#include "application/core/text_case.h"
#include "imap/date_time.h"

namespace tessaline::imap {
namespace {

constexpr size_t kEnvelopeFields = 10;
constexpr size_t kAddressFields = 4;

// Walks a line's alternating keys and values. Every key must be a bare
// word; a recognised key takes the token after it as its value.
class ItemWalker {
 public:
  ItemWalker(const ReplyContext& where, const TokenList& line)
      : where_(where), line_(line) {}

  bool Done() const { return next_ >= line_.size(); }

  core::Result<std::string_view> NextKey() {
    const ReplyToken& key = line_[next_++];
    if (core::Error error = CheckTokenKind(where_, key, {TokenKind::kLiteral},
                                           line_, "in root")) {
      return error;
    }
    return key.Text;
  }

  // The value after a recognised key, of one of the allowed kinds.
  core::Result<const ReplyToken*> Value(
      std::string_view key, std::initializer_list<TokenKind> allowed) {
    if (Done()) {
      return core::Errorf("IMAP%d:%s: no value after %s in %s",
                          where_.connection_number, where_.mailbox, key,
                          PrintTokenList(line_));
    }
    const ReplyToken& value = line_[next_++];
    if (core::Error error = CheckTokenKind(where_, value, allowed, line_,
                                           core::Format("after %s", key))) {
      return error;
    }
    return &value;
  }

 private:
  const ReplyContext& where_;
  const TokenList& line_;
  size_t next_ = 0;
};

class EnvelopeReader {
 public:
  EnvelopeReader(const ReplyContext& where, const TokenList& line,
                 const EnvelopeWordDecoder& decode, MessageRecord& record)
      : where_(where), line_(line), decode_(decode), record_(record) {}

  core::Error Read(const ReplyToken& envelope) {
    const TokenList& fields = envelope.Children;
    if (fields.size() < kEnvelopeFields) {
      return core::Errorf("IMAP%d:%s: ENVELOPE has %d fields, not %d, in %s",
                          where_.connection_number, where_.mailbox,
                          fields.size(), kEnvelopeFields,
                          PrintTokenList(line_));
    }
    // Servers send any string as a literal when it holds a quote, a
    // backslash or 8-bit bytes (Dovecot does), so every string field takes
    // both forms; refusing one would fail the whole message.
    for (const size_t field : {0, 1}) {
      if (core::Error error = Check(fields[field], kStringKinds,
                                    core::Format("for ENVELOPE[%d]", field))) {
        return error;
      }
    }
    // A later ENVELOPE for the same message replaces the earlier one.
    record_.SentTime = Instant();
    for (AddressMap* map :
         {&record_.FromAddresses, &record_.ReplyToAddresses,
          &record_.ToAddresses, &record_.CcAddresses, &record_.BccAddresses}) {
      map->clear();
    }
    // An unreadable sent date is simply unknown.
    if (core::Result<Instant> sent = ParseEnvelopeDate(fields[0].Text);
        sent.ok()) {
      record_.SentTime = *sent;
    }
    core::Result<std::string> subject = decode_(fields[1].Text);
    if (!subject.ok()) return subject.error();
    record_.SubjectLine = std::move(*subject);

    struct AddressField {
      size_t index;
      std::string_view label;
      AddressMap MessageRecord::*map;
    };
    static constexpr AddressField kAddressLists[] = {
        {2, "FROM", &MessageRecord::FromAddresses},
        {4, "REPLYTO", &MessageRecord::ReplyToAddresses},
        {5, "TO", &MessageRecord::ToAddresses},
        {6, "CC", &MessageRecord::CcAddresses},
        {7, "BCC", &MessageRecord::BccAddresses},
    };
    for (const AddressField& field : kAddressLists) {
      const ReplyToken& list = fields[field.index];
      if (list.Kind == TokenKind::kNil) continue;
      if (core::Error error =
              Check(list, {TokenKind::kNil, TokenKind::kContainer},
                    core::Format("for ENVELOPE[%d]", field.index))) {
        return error;
      }
      if (core::Error error =
              ReadAddresses(list, field.label, record_.*(field.map))) {
        return error;
      }
    }
    record_.MessageIdHeader = std::string(fields[9].Text);
    return core::Ok();
  }

 private:
  static constexpr std::initializer_list<TokenKind> kStringKinds = {
      TokenKind::kQuoted, TokenKind::kAtom, TokenKind::kNil};

  core::Error Check(const ReplyToken& token,
                    std::initializer_list<TokenKind> allowed,
                    const std::string& context) {
    return CheckTokenKind(where_, token, allowed, line_, context);
  }

  core::Error ReadAddresses(const ReplyToken& list, std::string_view label,
                            AddressMap& map) {
    for (size_t i = 0; i < list.Children.size(); ++i) {
      const TokenList& address = list.Children[i].Children;
      if (address.size() < kAddressFields) {
        return core::Errorf("IMAP%d:%s: %s[%d] has %d fields, not %d, in %s",
                            where_.connection_number, where_.mailbox, label, i,
                            address.size(), kAddressFields,
                            PrintTokenList(line_));
      }
      for (const size_t field : {0, 2, 3}) {
        if (core::Error error =
                Check(address[field], kStringKinds,
                      core::Format("for %s[%d][%d]", label, i, field))) {
          return error;
        }
      }
      core::Result<std::string> name = decode_(address[0].Text);
      if (!name.ok()) return name.error();
      core::Result<std::string> mailbox = decode_(address[2].Text);
      if (!mailbox.ok()) return mailbox.error();
      core::Result<std::string> host = decode_(address[3].Text);
      if (!host.ok()) return host.error();
      map[core::ToLowerText(*mailbox + "@" + *host)] = std::move(*name);
    }
    return core::Ok();
  }

  const ReplyContext& where_;
  const TokenList& line_;
  const EnvelopeWordDecoder& decode_;
  MessageRecord& record_;
};

}  // namespace

core::Error ReadOverviewItems(const ReplyContext& where, const TokenList& line,
                              const EnvelopeWordDecoder& decode,
                              MessageRecord& record) {
  ItemWalker items(where, line);
  while (!items.Done()) {
    core::Result<std::string_view> key = items.NextKey();
    if (!key.ok()) return key.error();
    if (*key == "UID" || *key == "RFC822.SIZE") {
      core::Result<const ReplyToken*> value =
          items.Value(*key, {TokenKind::kNumber});
      if (!value.ok()) return value.error();
      if (*key == "UID") {
        record.MessageUid = (*value)->Number;
      } else {
        record.ByteSize = static_cast<uint64_t>((*value)->Number);
      }
    } else if (*key == "FLAGS") {
      core::Result<const ReplyToken*> value =
          items.Value(*key, {TokenKind::kContainer});
      if (!value.ok()) return value.error();
      const TokenList& flags = (*value)->Children;
      record.FlagNames.clear();
      for (size_t i = 0; i < flags.size(); ++i) {
        if (core::Error error =
                CheckTokenKind(where, flags[i], {TokenKind::kLiteral}, line,
                               core::Format("for FLAGS[%d]", i))) {
          return error;
        }
        record.FlagNames.emplace_back(flags[i].Text);
      }
    } else if (*key == "INTERNALDATE") {
      core::Result<const ReplyToken*> value =
          items.Value(*key, {TokenKind::kQuoted});
      if (!value.ok()) return value.error();
      core::Result<Instant> received = ParseInternalDate((*value)->Text);
      if (!received.ok()) return received.error();
      record.ReceivedTime = *received;
    } else if (*key == "ENVELOPE") {
      core::Result<const ReplyToken*> value =
          items.Value(*key, {TokenKind::kContainer});
      if (!value.ok()) return value.error();
      EnvelopeReader envelope(where, line, decode, record);
      if (core::Error error = envelope.Read(**value)) return error;
    }
  }
  return core::Ok();
}

core::Result<BodyItems> ReadBodyItems(const ReplyContext& where,
                                      const TokenList& line) {
  BodyItems body;
  ItemWalker items(where, line);
  while (!items.Done()) {
    core::Result<std::string_view> key = items.NextKey();
    if (!key.ok()) return key.error();
    if (*key == "UID") {
      core::Result<const ReplyToken*> value =
          items.Value(*key, {TokenKind::kNumber});
      if (!value.ok()) return value.error();
      body.uid = (*value)->Number;
    } else if (*key == "BODY[]") {
      core::Result<const ReplyToken*> value =
          items.Value(*key, {TokenKind::kAtom});
      if (!value.ok()) return value.error();
      body.has_body = true;
      body.raw = (*value)->Text;
    } else if (*key == "FLAGS") {
      // Sent with the body by some servers, or alone when another client
      // changes the message's flags meanwhile; not needed here.
      core::Result<const ReplyToken*> value =
          items.Value(*key, {TokenKind::kContainer});
      if (!value.ok()) return value.error();
    }
  }
  return body;
}

}  // namespace tessaline::imap
