// Messages for the decoding benchmarks: typical receipts, newsletters and
// a mailbox mixing both, a message with many small attachments, and a
// message with one large attachment.
#ifndef TESSALINE_BENCH_BENCH_MESSAGES_H_
#define TESSALINE_BENCH_BENCH_MESSAGES_H_

#include <cstdio>
#include <iterator>
#include <random>
#include <string>

namespace tessaline::bench {

// Builds whole e-mail messages as strings, CR LF line ends included, from a random generator
// instead of files. Word and byte makers supply the content, the two transfer encoders turn it
// into body text, and the message builders wrap that in headers and nested multipart boundaries.
// Most builders draw from a generator that the caller passes by reference, so a message depends on
// its seed and on everything drawn before it: adding, dropping or reordering a draw changes all
// later messages.
inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `bytes` as base64 in lines of 76 characters ending in CR LF.
inline std::string Base64Lines(const std::string& bytes) {
  std::string out;
  // 57 input bytes fill one 76-character line plus CR LF. The 8 spare bytes cover a last partial
  // group (4) and its line end (2), so the string does not grow again.
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    // Bytes past the end count as zero, so the bits they lend to the last real character are
    // clear. The single byte 0x4D gives indexes 19 and 16, then two pads: "TQ==".
    const auto b1 = left > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const auto b2 = left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    out += kBase64Alphabet[b0 >> 2];
    out += kBase64Alphabet[(b0 & 3) << 4 | b1 >> 4];
    out += left > 1 ? kBase64Alphabet[(b1 & 15) << 2 | b2 >> 6] : '=';
    out += left > 2 ? kBase64Alphabet[b2 & 63] : '=';
    // The length grows in fours and 76 is a multiple of four, so the equality is met exactly,
    // after 19 groups.
    if ((line += 4) == 76) {
      out += "\r\n";
      line = 0;
    }
  }
  // Input that is a multiple of 57 bytes has already had its line end. Non-empty output therefore
  // ends in exactly one CR LF, and callers put a boundary line straight after it; empty input
  // gives an empty string.
  if (line > 0) out += "\r\n";
  return out;
}

inline std::string RandomBytes(std::mt19937_64& rng, size_t size) {
  std::string bytes(size, '\0');
  // Takes one draw per byte and keeps its low eight bits, so the size also decides how far the
  // generator moves on.
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Words of a shop's mail, some with UTF-8.
inline std::string Words(std::mt19937_64& rng, size_t count) {
  static const char* const kWords[] = {
      "Thank",       "you",      "for",         "your",
      "order",       "Total",    "Tax",         "item",
      "price",       "quantity", "Caf\xC3\xA9", "12,50\xE2\x82\xAC",
      "Stra\u00DFe", "delivery", "invoice",     "number",
      "receipt",     "account",  "support",     "questions"};
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    // Words 12, 24 and so on start a new line. CR LF rather than a bare LF matters, because
    // QuotedPrintable keeps only the pair as a line break.
    if (i > 0) text += i % 12 == 0 ? "\r\n" : " ";
    text += kWords[rng() % (sizeof(kWords) / sizeof(*kWords))];
  }
  return text;
}

// `text` as quoted-printable with soft breaks before 76 columns.
inline std::string QuotedPrintable(const std::string& text) {
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A CR LF pair is a real line break and is copied as it is. A CR or LF on its own falls
    // through to the escape below and becomes =0D or =0A.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
      column = 0;
      continue;
    }
    char piece[4];
    // Space passes unescaped, even before a line break, so input lines should not end in one; the
    // texts built here do not. A zero byte is escaped too, which keeps the length taken from
    // `piece` right.
    if (c == '=' || c >= 0x7F || c < 0x20) {
      std::snprintf(piece, sizeof piece, "=%02X", c);
    } else {
      piece[0] = static_cast<char>(c);
      piece[1] = '\0';
    }
    const size_t width = std::char_traits<char>::length(piece);
    // Stopping at 75 leaves room for the "=" of the soft break, 76 in all. At column 73 a
    // three-character escape would reach 76, so it moves whole to the next line; at column 72 it
    // still fits.
    if (column + width > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += width;
  }
  return out;
}

// A shop's receipt: multipart/alternative text and HTML, and a base64 PDF
// of 20 to 200 KB. Without `with_text` the alternative holds the HTML
// alone, as many shops send it (the same random draws either way).
inline std::string MakeReceipt(std::mt19937_64& rng, int number,
                               bool with_text = true) {
  const std::string id = std::to_string(number);
  // Drawn before `with_text` is looked at, so both forms of a receipt leave the generator in the
  // same state. Gives 150 to 349 words.
  const std::string text = Words(rng, 150 + rng() % 200);
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
      "<style>td{padding:4px}</style></head><body><table>";
  // The row count, 20 to 79, is drawn once in the loop's initializer; drawing it in the condition
  // would take a new number for each row.
  for (int row = 0, rows = 20 + static_cast<int>(rng() % 60); row < rows;
       ++row) {
    html += "<tr><td>" + Words(rng, 4) + "</td><td align=\"right\">" +
            std::to_string(rng() % 10000) + ",00&nbsp;&euro;</td></tr>\r\n";
  }
  html += "</table><p>" + Words(rng, 40) +
          " <a href=\"https://shop.example/orders/" + id +
          "\">Your order</a></p></body></html>";
  // Only the first and last lines look like a PDF; the 20,000 to 199,999 bytes between are random
  // and may include zeros, which std::string carries along.
  const std::string pdf =
      "%PDF-1.7\n" + RandomBytes(rng, 20000 + rng() % 180000) + "\n%%EOF\n";
  // multipart/mixed holds the alternative and then the PDF. Each boundary must start a line: the
  // quoted-printable parts need an added CR LF for that, while Base64Lines already ends in one.
  // Base64 has no "-", so the PDF cannot contain a boundary.
  return "Return-Path: <noreply@shop.example>\r\n"
         "Received: from mail.shop.example (mail.shop.example [192.0.2.7])\r\n"
         "\tby mx.example.org with ESMTPS id " +
         id +
         "\r\n"
         "\tfor <buyer@example.org>; Tue, 2 Apr 2024 10:00:00 +0200\r\n"
         "DKIM-Signature: v=1; a=rsa-sha256; d=shop.example; s=mail;\r\n"
         "\th=from:to:subject:date; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3h"
         "SuFU=;\r\n\tb=dGhpcyBpcyBub3QgYSByZWFsIHNpZ25hdHVyZQ==\r\n"
         "From: =?utf-8?q?Caf=C3=A9_Shop?= <noreply@shop.example>\r\n"
         "To: Buyer <buyer@example.org>\r\n"
         "Subject: =?utf-8?q?Your_receipt_n=C2=B0?= " +
         id +
         "\r\n"
         "Date: Tue, 2 Apr 2024 10:00:00 +0200\r\n"
         "Message-ID: <" +
         id +
         ".receipt@shop.example>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"mixed-" +
         id +
         "\"\r\n"
         "\r\n"
         "--mixed-" +
         id +
         "\r\n"
         "Content-Type: multipart/alternative; boundary=\"alt-" +
         id +
         "\"\r\n"
         "\r\n" +
         (with_text ? "--alt-" + id +
                          "\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "Content-Transfer-Encoding: quoted-printable\r\n"
                          "\r\n" +
                          QuotedPrintable(text) + "\r\n"
                    : std::string()) +
         "--alt-" + id +
         "\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n" +
         QuotedPrintable(html) +
         "\r\n"
         "--alt-" +
         id +
         "--\r\n"
         "\r\n"
         "--mixed-" +
         id +
         "\r\n"
         "Content-Type: application/pdf; name=\"receipt-" +
         id +
         ".pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"receipt-" +
         id +
         ".pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         Base64Lines(pdf) + "--mixed-" + id + "--\r\n";
}

// Words of a newsletter: plain ASCII, or with UTF-8 letters and signs.
inline std::string NewsletterWords(std::mt19937_64& rng, size_t count,
                                   bool utf8) {
  static const char* const kAscii[] = {
      "the",    "and",  "our",      "new",     "this", "week",
      "spring", "sale", "offers",   "members", "read", "more",
      "event",  "city", "garden",   "recipes", "with", "from",
      "you",    "free", "shipping", "today",   "best", "stories"};
  // The euro sign and the "5" are separate literals because a \x escape takes every hex digit that
  // follows it.
  static const char* const kUtf8[] = {"caf\xC3\xA9",
                                      "na\xC3\xAFve",
                                      "\xE2\x80\x94",
                                      "\xE2\x82\xAC"
                                      "5",
                                      "K\xC3\xB6ln",
                                      "\xE2\x80\x99s"};
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += i % 14 == 0 ? "\r\n" : " ";
    // With `utf8` false the test takes no draw, so a word costs one draw instead of two, and the
    // two kinds of text diverge even from the same seed. About one word in six comes from the
    // UTF-8 list.
    text += utf8 && rng() % 6 == 0 ? kUtf8[rng() % std::size(kUtf8)]
                                   : kAscii[rng() % std::size(kAscii)];
  }
  return text;
}

// An HTML newsletter: multipart/alternative text and HTML (15 to 60 KB of
// markup, quoted-printable, charset utf-8), its words in plain ASCII or
// with UTF-8. With `photos`, the alternative sits in multipart/related
// with that many inline JPEG photos of 20 to 100 KB; with `invitation`,
// an ASCII calendar file is attached.
inline std::string MakeNewsletter(std::mt19937_64& rng, int number, bool utf8,
                                  int photos, bool invitation) {
  const std::string id = std::to_string(number);
  const std::string text = NewsletterWords(rng, 300 + rng() % 400, utf8);
  std::string html =
      "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Type\" "
      "content=\"text/html; charset=utf-8\"><style>td{font-family:Arial,"
      "sans-serif;color:#333333}</style></head><body><table width=\"600\" "
      "cellpadding=\"0\" cellspacing=\"0\" border=\"0\">";
  // The target, 15,000 to 59,999 bytes, is drawn once and checked between rows, so the last row
  // may overshoot it. It counts markup before encoding; each "=" in the attributes later grows to
  // "=3D".
  for (size_t target = 15000 + rng() % 45000; html.size() < target;) {
    html +=
        "<tr><td style=\"padding:12px 24px;font-size:15px;line-height:"
        "22px\"><h2 style=\"margin:0\">" +
        NewsletterWords(rng, 5, utf8) + "</h2><p>" +
        NewsletterWords(rng, 60, utf8) +
        "&nbsp;<a href=\"https://news.example/r/" + id + "/" +
        std::to_string(rng() % 100000) +
        "?utm_source=newsletter&amp;utm_medium=email\" style=\"color:"
        "#0066cc\">Read more &raquo;</a></p></td></tr>\r\n";
  }
  html += "</table></body></html>";
  // Starts with its own Content-Type header and blank line, so the same string can end the
  // message's header block or follow a boundary line as a nested part.
  std::string alternative =
      "Content-Type: multipart/alternative; boundary=\"alt-" + id +
      "\"\r\n\r\n--alt-" + id +
      "\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
      QuotedPrintable(text) + "\r\n--alt-" + id +
      "\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
      QuotedPrintable(html) + "\r\n--alt-" + id + "--\r\n";
  std::string body = alternative;
  if (photos > 0) {
    // Keeps the same shape, header first, so that the wrapping in multipart/mixed below works on
    // either form of `body`.
    body = "Content-Type: multipart/related; boundary=\"rel-" + id +
           "\"\r\n\r\n--rel-" + id + "\r\n" + alternative;
    for (int photo = 1; photo <= photos; ++photo) {
      const std::string name =
          "photo-" + id + "-" + std::to_string(photo) + ".jpg";
      // The photo is four fixed bytes followed by random ones, 20,004 to 100,003 bytes before
      // base64.
      body += "\r\n--rel-" + id + "\r\nContent-Type: image/jpeg; name=\"" +
              name + "\"\r\nContent-Disposition: inline; filename=\"" + name +
              "\"\r\nContent-ID: <" + name +
              "@news.example>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
              Base64Lines("\xFF\xD8\xFF\xE0" +
                          RandomBytes(rng, 20000 + rng() % 80000));
    }
    // Needs no CR LF in front: at least one photo was written, and its base64 ended the line.
    body += "--rel-" + id + "--\r\n";
  }
  if (invitation) {
    // Sent without a transfer encoding, so its words are drawn with `utf8` false even in a UTF-8
    // newsletter.
    std::string calendar =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//News Example//EN\r\n"
        "BEGIN:VEVENT\r\nUID:" +
        id +
        "@news.example\r\n"
        "DTSTART:20240412T180000Z\r\nDTEND:20240412T200000Z\r\n"
        "SUMMARY:" +
        NewsletterWords(rng, 6, false) +
        "\r\nDESCRIPTION:" + NewsletterWords(rng, 80, false) +
        "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // With photos as well, this nests mixed, related and alternative. The right side is complete
    // before it replaces the old `body` it contains.
    body = "Content-Type: multipart/mixed; boundary=\"mix-" + id +
           "\"\r\n\r\n--mix-" + id + "\r\n" + body + "\r\n--mix-" + id +
           "\r\nContent-Type: text/calendar; charset=utf-8; method=PUBLISH\r\n"
           "Content-Disposition: attachment; filename=\"event-" +
           id + ".ics\"\r\n\r\n" + calendar + "--mix-" + id + "--\r\n";
  }
  // The header block is left open after MIME-Version, and `body` supplies the Content-Type that
  // finishes it. Both subject choices must test the same flag, since the first opens the encoded
  // word and the second closes it: number 12 reads "This week — issue 12".
  return "Return-Path: <bounce-" + id +
         "@news.example>\r\n"
         "Received: from out.news.example (out.news.example [198.51.100.4])"
         "\r\n\tby mx.example.org with ESMTPS id n" +
         id +
         "\r\n\tfor <reader@example.org>; Wed, 3 Apr 2024 07:00:00 +0000\r\n"
         "DKIM-Signature: v=1; a=rsa-sha256; d=news.example; s=mail;\r\n"
         "\th=from:to:subject:date:list-unsubscribe; bh=frcCV1k9oG9oKj3dpUqdJg1"
         "PxRT2RSN/XKdLCPjaYaY=;\r\n\tb=bm90IGEgcmVhbCBzaWduYXR1cmU=\r\n"
         "From: News Example <news@news.example>\r\n"
         "To: reader@example.org\r\n"
         "Subject: " +
         std::string(utf8 ? "=?utf-8?q?This_week_=E2=80=94_" : "This week: ") +
         (utf8 ? "issue_" + id + "?=" : "issue " + id) +
         "\r\n"
         "Date: Wed, 3 Apr 2024 07:00:00 +0000\r\n"
         "List-Unsubscribe: <https://news.example/u/" +
         id +
         ">\r\n"
         "Message-ID: <" +
         id +
         ".issue@news.example>\r\n"
         "MIME-Version: 1.0\r\n" +
         body;
}

// One message of a mixed mailbox: every tenth a receipt (its PDF the one
// file a run filing "*.pdf" writes), the others newsletters, half in plain
// ASCII and half with UTF-8, a quarter with photos, one in seven with an
// invitation.
inline std::string MakeMixedMessage(std::mt19937_64& rng, int number) {
  if (number % 10 == 0) return MakeReceipt(rng, number);
  // Photos go to numbers such as 1, 5, 9 and 13, all odd, so a newsletter with photos is always an
  // ASCII one. Other numbers take no draw here.
  const int photos = number % 4 == 1 ? 1 + static_cast<int>(rng() % 3) : 0;
  // Number 17 has both photos and an invitation (17 % 4 is 1, 17 % 7 is 3). Number 10 also leaves
  // 3 but has already become a receipt.
  return MakeNewsletter(rng, number, number % 2 == 0, photos, number % 7 == 3);
}

// Must stay the same test as the first line of MakeMixedMessage, or it will report receipts that
// were never built.
inline bool IsMixedReceipt(int number) { return number % 10 == 0; }

// One message with `count` small base64 attachments (about 1 KB each).
inline std::string MakeManyAttachments(int count) {
  // A generator of its own with a fixed seed: the same count gives the same message on each call,
  // and no caller's generator moves.
  std::mt19937_64 rng(7);
  std::string message =
      "From: a@example.org\r\nSubject: many\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"many\"\r\n\r\n"
      "--many\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n";
  for (int i = 0; i < count; ++i) {
    const std::string name = "file-" + std::to_string(i) + ".bin";
    // The boundary can follow directly, as the text part and each base64 block end in CR LF. Each
    // file has 512 to 1,535 bytes before encoding.
    message += "--many\r\nContent-Type: application/octet-stream; name=\"" +
               name + "\"\r\nContent-Disposition: attachment; filename=\"" +
               name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               Base64Lines(RandomBytes(rng, 512 + rng() % 1024));
  }
  // A count of zero still gives a complete message, holding the text part alone.
  return message + "--many--\r\n";
}

}  // namespace tessaline::bench

#endif  // TESSALINE_BENCH_BENCH_MESSAGES_H_
