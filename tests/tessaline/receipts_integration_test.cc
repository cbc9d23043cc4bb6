// Runs the built program against a scripted server over the shapes in
// which receipts arrive and used to be lost: names taken by other bytes,
// receipts forwarded inside other messages and digests, named parts
// without a disposition, names that cannot be file names as they stand,
// and header blocks that begin with a byte-order mark or an indented line.
// Each case runs twice: the second run must write nothing new.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "support/mail_builder.h"
#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tessaline/filing_program.h"
#include "tessaline/scripted_fetch_replies.h"

namespace tessaline {
namespace {

using testing::Base64Lines;
using ::testing::Contains;
using testing::FilesIn;
using testing::FilingProgram;
using ::testing::Not;
using testing::ProgramResult;
using testing::ProgressMessages;
using testing::ScriptedImapServer;
using ::testing::StartsWith;
using testing::TempDir;
using Files = std::map<std::string, std::string>;

constexpr char kUser[] = "tessa";
// Ends each scripted reply. The literal $TAG marks where the tag of the client's command belongs,
// which is not known when the script is written.
constexpr char kOk[] = "$TAG OK done\r\n";

// A PDF-like content that tells its origin.
std::string Pdf(const std::string& label) {
  // The label makes the bytes differ between parts, so a comparison of contents shows which part
  // ended up under which name. This is plain concatenation, not a format string, so both percent
  // signs before EOF are kept.
  return "%PDF-1.4\n" + label + "\n%%EOF\n";
}

// A part of a multipart body: its header lines and content, base64 sent.
std::string Part(const std::string& headers, const std::string& content) {
  // `headers` must be empty or end in a line break, since the encoding field is appended straight
  // to it. The blank line after that field ends the part's header block.
  return headers + "Content-Transfer-Encoding: base64\r\n\r\n" +
         Base64Lines(content);
}

// A multipart/mixed message of `subtype` with a text part, then `parts`.
std::string Multipart(const std::string& subject,
                      const std::vector<std::string>& parts,
                      const std::string& subtype = "mixed",
                      const std::string& boundary = "b") {
  std::string raw = "From: Shop <shop@example.com>\r\nSubject: " + subject +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/" +
                    subtype + "; boundary=\"" + boundary + "\"\r\n\r\n";
  // A digest gets no text part: its body consists of the messages passed in `parts` and nothing
  // else.
  if (subtype == "mixed") {
    raw += "--" + boundary +
           "\r\nContent-Type: text/plain\r\n\r\nYour receipt.\r\n";
  }
  // Each part supplies its own header block and blank line. A part that begins with an empty line
  // therefore has no headers and takes the default type, which in a digest is message/rfc822.
  for (const std::string& part : parts) raw += "--" + boundary + "\r\n" + part;
  return raw + "--" + boundary + "--\r\n";
}

// The parameters go in verbatim, so a case can pass a quoted name, an extended `filename*=` or an
// encoded word just as a mail client would send it.
std::string AttachedPdf(const std::string& disposition_parameters,
                        const std::string& content) {
  return Part(
      "Content-Type: application/pdf\r\nContent-Disposition: "
      "attachment; " +
          disposition_parameters + "\r\n",
      content);
}

// `inner` forwarded as an attachment, the way mail clients forward.
std::string ForwardedAsAttachment(const std::string& subject,
                                  const std::string& inner,
                                  const std::string& boundary) {
  // The inner message is embedded as it is, without a transfer encoding, and its own headers start
  // right after the blank line. The line break added behind it belongs to the delimiter that
  // follows.
  return Multipart(subject,
                   {"Content-Type: message/rfc822\r\nContent-Disposition: "
                    "attachment; filename=\"forwarded.eml\"\r\n\r\n" +
                    inner + "\r\n"},
                   "mixed", boundary);
}

struct ReceiptCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<std::string> messages;  // UIDs 1, 2, ...
  // Appended after the -destination pair.
  std::vector<std::string> arguments;
  Files before;  // in the destination before the first run
  // Compared as a complete map of names to bytes, so a missing, extra or misnamed file fails the
  // case.
  Files after;   // the whole destination after each run
  // Lines the first run must log.
  std::vector<std::string> lines = {};
};

// A name already taken by other bytes gets a number, while the same bytes under that name or a
// numbered one are skipped. In TwoOfOneNameInOneMessage the parts a, b, a thus leave two files: a
// keeps Rechnung.pdf, b becomes "Rechnung (2).pdf", and the third part matches the first file.
// With -skip-existing=false an earlier run's file is replaced, but b still may not replace the a
// written in the same run.
std::vector<ReceiptCase> Cases() {
  const std::string a = Pdf("shop A"), b = Pdf("shop B");
  // Shared by both forwarding cases. Two levels deep, the log counts 3 attachments, two
  // forwarded.eml and the receipt, and the *.pdf filter drops the first two. Forwarded without a
  // disposition or a name, the enclosing message is not counted, which leaves 1.
  const std::string receipt = Multipart(
      "Receipt", {AttachedPdf("filename=\"receipt.pdf\"", Pdf("receipt"))});
  const std::string pdf_name = std::string(300, 'r') + ".pdf";
  // The name is cut to 255 bytes, the usual limit for one file name: 251 letters plus the 4 of
  // ".pdf". The stem is shortened and the extension survives.
  const std::string pdf_fitted = std::string(251, 'r') + ".pdf";
  // Slashes and NUL bytes in names become underscores; the NULs arrive through %00 in an extended
  // parameter and =00 in an encoded word. The last two cases put bytes ahead of the first header
  // field and expect the subject and the attachment to be found all the same.
  return {
      {"TwoShopsOneName",
       {Multipart("A", {AttachedPdf("filename=\"invoice.pdf\"", a)}),
        Multipart("B", {AttachedPdf("filename=\"invoice.pdf\"", b)})},
       {"-name", "*.pdf"},
       {},
       {{"invoice.pdf", a}, {"invoice (2).pdf", b}},
       {"Writing attachment: \"invoice.pdf\"",
        "New attachment: \"invoice (2).pdf\""}},
      {"TwoOfOneNameInOneMessage",
       {Multipart("Two", {AttachedPdf("filename=\"Rechnung.pdf\"", a),
                          AttachedPdf("filename=\"Rechnung.pdf\"", b),
                          AttachedPdf("filename=\"Rechnung.pdf\"", a)})},
       {"-name", "*.pdf"},
       {},
       {{"Rechnung.pdf", a}, {"Rechnung (2).pdf", b}},
       {"Skipping existing attachment: \"Rechnung.pdf\""}},
      {"TakenBySameBytesUnderNumberedName",
       {Multipart("B", {AttachedPdf("filename=\"receipt.pdf\"", b)})},
       {"-name", "*.pdf"},
       {{"receipt.pdf", a}, {"receipt (2).pdf", b}},
       {{"receipt.pdf", a}, {"receipt (2).pdf", b}},
       {"Skipping existing attachment: \"receipt (2).pdf\""}},
      {"OverwritingEarlierRunsNotItsOwn",
       {Multipart("Two", {AttachedPdf("filename=\"invoice.pdf\"", a),
                          AttachedPdf("filename=\"invoice.pdf\"", b)})},
       {"-name", "*.pdf", "-skip-existing=false"},
       {{"invoice.pdf", "an earlier run's"}},
       {{"invoice.pdf", a}, {"invoice (2).pdf", b}},
       {"Writing attachment as: \"invoice (2).pdf\""}},
      {"ForwardedTwoDeep",
       {ForwardedAsAttachment(
           "Fwd: Fwd: Receipt",
           ForwardedAsAttachment("Fwd: Receipt", receipt, "inner"), "outer")},
       {"-name", "*.pdf"},
       {},
       {{"receipt.pdf", Pdf("receipt")}},
       {"Reading e-mail[T]: 3 attachments; \"Fwd: Fwd: Receipt\"",
        "Skipping filtered attachment: \"forwarded.eml\""}},
      {"ForwardedInlineWithoutDisposition",
       {Multipart("Fwd: Receipt",
                  {core::Format("Content-Type: message/rfc822\r\n\r\n%s\r\n",
                                receipt)})},
       {"-name", "*.pdf"},
       {},
       {{"receipt.pdf", Pdf("receipt")}},
       {"Reading e-mail[T]: 1 attachments; \"Fwd: Receipt\""}},
      {"Digest",
       {Multipart(
           "Digest",
           {core::Format("\r\n%s",
                         Multipart("One", {AttachedPdf("filename=\"one.pdf\"",
                                                       Pdf("one"))})),
            core::Format("\r\n%s",
                         Multipart("Two", {AttachedPdf("filename=\"two.pdf\"",
                                                       Pdf("two"))}))},
           "digest", "d")},
       {"-name", "*.pdf"},
       {},
       {{"one.pdf", Pdf("one")}, {"two.pdf", Pdf("two")}}},
      {"NamedPdfWithoutDisposition",
       {Multipart("Invoice",
                  {Part("Content-Type: application/pdf; "
                        "name=\"invoice-1001.pdf\"\r\n",
                        Pdf("named")),
                   Part("Content-Type: application/pdf\r\n", Pdf("unnamed"))})},
       {"-name", "*.pdf"},
       {},
       {{"invoice-1001.pdf", Pdf("named")}},
       {"Reading e-mail[T]: 1 attachments; \"Invoice\""}},
      {"SlashNulAndLongNames",
       {Multipart(
           "Names",
           {AttachedPdf("filename=\"Rechnung 12/2024.pdf\"", Pdf("slash")),
            AttachedPdf("filename*=utf-8''nul%00rfc.pdf", Pdf("rfc")),
            AttachedPdf("filename=\"=?utf-8?Q?nul=00word.pdf?=\"", Pdf("word")),
            AttachedPdf("filename=\"" + pdf_name + "\"", Pdf("long"))})},
       {"-name", "*.pdf"},
       {},
       {{"Rechnung 12_2024.pdf", Pdf("slash")},
        {"nul_rfc.pdf", Pdf("rfc")},
        {"nul_word.pdf", Pdf("word")},
        {pdf_fitted, Pdf("long")}},
       {"New attachment: \"Rechnung 12_2024.pdf\""}},
      {"ByteOrderMarkBeforeTheFirstField",
       {core::Format("\xEF\xBB\xBF%s",
                     Multipart("Marked", {AttachedPdf("filename=\"bom.pdf\"",
                                                      Pdf("bom"))}))},
       {"-name", "*.pdf"},
       {},
       {{"bom.pdf", Pdf("bom")}},
       {"Reading e-mail[T]: 1 attachments; \"Marked\""}},
      {"IndentedFirstLine",
       {core::Format(
           " folded first line\r\n%s",
           Multipart("Indented", {AttachedPdf("filename=\"indented.pdf\"",
                                              Pdf("indented"))}))},
       {"-name", "*.pdf"},
       {},
       {{"indented.pdf", Pdf("indented")}},
       {"Reading e-mail[T]: 1 attachments; \"Indented\""}},
  };
}

class ReceiptsTest : public ::testing::TestWithParam<ReceiptCase> {};

// Both runs share one server script and one destination, and `before` is not restored in between,
// so the rerun meets exactly what the first run left.
TEST_P(ReceiptsTest, FilesEveryReceiptOnceAndThenNothingNew) {
  const ReceiptCase& c = GetParam();
  ScriptedImapServer server;
  server.On("LIST", {{"* LIST () \"/\" INBOX\r\n" + std::string(kOk)}});
  // Grows by one UID per message, giving "* SEARCH 1 2" for two, and is therefore scripted only
  // after the loop.
  std::string search = "* SEARCH";
  for (size_t i = 0; i < c.messages.size(); ++i) {
    const int uid = static_cast<int>(i) + 1;
    search += core::Format(" %d", uid);
    const std::string fetch = core::Format("UID FETCH %d", uid);
    server.On(fetch + " ALL", {{testing::Overview(uid) + kOk}});
    // The overview and the body are separate commands, so each UID needs a reply for both.
    server.On(fetch + " BODY", {{testing::Body(uid, c.messages[i]) + kOk}});
  }
  server.On("UID SEARCH", {{search + "\r\n" + kOk}});
  FilingProgram program(server.port(), kUser, "secret",
                        testing::GetTestCertificates().ca_file);
  TempDir temp;
  const std::string destination = temp.Join("filed");
  // The directory has to exist before the files of `before` can be placed in it.
  ASSERT_EQ(mkdir(destination.c_str(), 0700), 0);
  for (const auto& [name, content] : c.before) {
    temp.WriteFile("filed/" + name, content);
  }
  std::vector<std::string> arguments = {"-destination", destination};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run == 1 ? "first run" : "rerun");
    const ProgramResult result = program.Run(arguments);
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_EQ(result.standard_error, "");
    // The expected map is the same for both runs, so a rerun that added another numbered copy
    // would fail here.
    EXPECT_EQ(FilesIn(destination), c.after);
    const std::vector<std::string> lines =
        ProgressMessages(result.standard_output);
    if (run == 1) {
      // Checked on the first run only, because a rerun finds the files in place and logs
      // differently. Other lines may surround these, in any order.
      for (const std::string& line : c.lines) {
        EXPECT_THAT(lines, Contains(line)) << result.standard_output;
      }
    } else {
      // Only new names are ruled out. With -skip-existing=false a rerun may write the same files
      // again, and the comparison of the destination covers their contents.
      EXPECT_THAT(lines, Not(Contains(StartsWith("New attachment"))));
    }
  }
}

// The generator replaces the numeric suffix with the case's name, as in
// Shapes/ReceiptsTest.FilesEveryReceiptOnceAndThenNothingNew/Digest, so one shape can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Shapes, ReceiptsTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReceiptCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tessaline
