// Decodes every message of the shared corpus of public test messages, and
// compares the attachments of the well-formed ones with what Python's email
// package found (each folder's manifest.json). Skipped where the corpus is
// absent.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mime/mime.h"
#include "mime/part_content.h"
#include "support/json.h"
#include "support/temp_dir.h"

namespace tessaline::mime {
namespace {

namespace fs = std::filesystem;

// The TESSALINE_CORPUS_DIR environment variable wins when it is set and not empty; an empty value
// counts as unset. Otherwise the path is made by joining string literals at compile time, so
// TESSALINE_SOURCE_DIR has to be a literal. Nothing here checks that the folder exists: callers do
// that before listing it.
std::string CorpusDir() {
  if (const char* dir = getenv("TESSALINE_CORPUS_DIR"); dir && *dir) return dir;
  return TESSALINE_SOURCE_DIR "/../shared/corpus";
}

// Gives the digest as 64 lower-case hex digits. It has to have the same form as the "sha256" texts
// of the manifests, because OurFiles and PythonFiles are compared as plain strings.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(),
             nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// Goes by exclusion: any regular file not named here counts as a message, whatever its extension.
// A new helper file put into a corpus or fixture folder would be decoded as a message until its
// name is added.
bool IsMessageFile(const fs::path& path) {
  const std::string name = path.filename().string();
  return name != "manifest.json" && name != "origin.json" &&
         name != "README.md" && fs::is_regular_file(path);
}

// directory_iterator throws on a folder that does not exist, so callers test the corpus path
// first. Files lying directly in the corpus folder are passed over.
std::vector<fs::path> Folders(const std::string& corpus) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// The parts filing takes, in its order: the attachment and then the
// inline parts of the message, then those of each message it encloses.
std::vector<const PartNode*> FiledParts(const DecodedMessage& message) {
  // The pointers lead into the message, which must outlive the result. One pass over
  // EnclosedMessages is enough, since the outermost message holds those of deeper levels too.
  std::vector<const DecodedMessage*> messages = {&message};
  for (const DecodedMessage& enclosed : message.EnclosedMessages) {
    messages.push_back(&enclosed);
  }
  std::vector<const PartNode*> parts;
  for (const DecodedMessage* filed : messages) {
    for (const auto* list : {&filed->AttachmentParts, &filed->InlineParts}) {
      parts.insert(parts.end(), list->begin(), list->end());
    }
  }
  return parts;
}

// Attachments as "name sha256", sorted: the records filing would write.
std::vector<std::string> OurFiles(const DecodedMessage& message) {
  std::vector<std::string> files;
  for (const PartNode* node : FiledParts(message)) {
    // A part without a name gives a record that starts with the space, as PythonFiles does for a
    // missing or null filename.
    files.push_back(node->SuggestedName + " " +
                    Sha256Hex(node->DecodedContent));
  }
  // The sort makes the comparison independent of part order, and std::set_intersection needs both
  // of its inputs sorted. Duplicates stay, so two equal attachments must be matched by two.
  std::sort(files.begin(), files.end());
  return files;
}

// Builds the same "name sha256" records from a manifest entry. An entry without an "attachments"
// list gives no records, which agrees with a message from which nothing is filed.
std::vector<std::string> PythonFiles(const testing::JsonValue& entry) {
  std::vector<std::string> files;
  const testing::JsonValue* attachments = entry.Find("attachments");
  if (attachments == nullptr) return files;
  for (const auto& attachment : attachments->items) {
    const testing::JsonValue* container = attachment.Find("container");
    // A container is not a file to Python, while filing writes an enclosed message whole; several
    // entries of ExpectedDisagreements come from this line.
    if (container != nullptr && container->boolean) continue;
    const testing::JsonValue* name = attachment.Find("filename");
    const testing::JsonValue* sha = attachment.Find("sha256");
    files.push_back((name && !name->IsNull() ? name->text : "") + " " +
                    (sha ? sha->text : ""));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// An entry that lacks "parses" or "defects" is not well-formed and is passed over. The mere
// presence of "policy_default" excludes an entry too, whatever its value.
bool IsWellFormed(const testing::JsonValue& entry) {
  const testing::JsonValue* parses = entry.Find("parses");
  const testing::JsonValue* defects = entry.Find("defects");
  return parses && parses->boolean && defects && defects->members.empty() &&
         entry.Find("policy_default") == nullptr;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) joined += "\n      " + line;
  return joined;
}

// Well-formed messages whose files differ from Python's, each with the
// rule that makes the difference.
const std::map<std::string, std::string>& ExpectedDisagreements() {
  // Built once, on the first call, and never deleted, so no destructor runs at program exit. Keys
  // are the folder name, a slash and the file name, exactly as
  // WellFormedMessagesMatchPythonsAttachments builds them; the reason is printed only when an
  // entry no longer disagrees.
  static const auto* const kExpected = new std::map<std::string, std::string>{
      {"mime4j-mimetools/2002_06_12_doublebound.msg",
       "inline text part filed; text/html attachment converted from "
       "iso-8859-15 to UTF-8"},
      {"mime4j-mimetools/ak-0696.msg",
       "inline message/rfc822 part filed whole, a container to Python"},
      {"mime4j-mimetools/empty-preamble.msg", "inline text part filed"},
      {"mime4j-mimetools/re-fwd.msg",
       "single-part message/rfc822 root is a file body, filed whole; a "
       "container to Python"},
      {"mime4j-mimetools/twopart.msg", "inline text part filed"},
      {"mime4j/intermediate-boundaries.msg",
       "' --boundary' (one stray byte) starts a part whose first header line "
       "has no colon: fails"},
      {"mimekit/compliance-unexpected-null-bytes-in-headers.eml",
       "NUL byte in a header value fails the message"},
      {"mimekit/mbox-content-length.mbox.txt.001.eml",
       "message/rfc822 attachment filed whole, a container to Python"},
      {"mimekit/mbox-content-length.mbox.txt.002.eml",
       "inline message/rfc822 parts filed whole, containers to Python; "
       "inline text/html part filed"},
      {"mimekit/mbox-content-length.mbox.txt.024.eml",
       "unnamed signature part without Content-Disposition is a remaining "
       "part"},
      {"mimekit/mbox-content-length.mbox.txt.026.eml",
       "unnamed signature part without Content-Disposition is a remaining "
       "part"},
      {"mimekit/mbox-content-length.mbox.txt.027.eml",
       "unnamed signature part without Content-Disposition is a remaining "
       "part"},
      {"mimekit/messages-missing-subtype.txt",
       "single-part root of a type other than text/plain or text/html is a "
       "file body"},
      {"mimekit/messages-multipart-digest.txt",
       "single-part message/rfc822 root is a file body, filed whole; a "
       "container to Python"},
      {"mimekit/messages-multipart-related-mhtml.txt",
       "unnamed image without Content-Disposition is a remaining part"},
      {"php-mime-mail-parser/emails-m015.eml", "inline text parts filed"},
      {"php-mime-mail-parser/emails-m016.eml",
       "inline text part filed, converted from ISO-8859-1"},
      {"php-mime-mail-parser/mails-issue158c",
       "message/rfc822 attachment filed whole, a container to Python"},
      {"php-mime-mail-parser/mails-issue158d",
       "message/rfc822 attachment filed whole, a container to Python"},
      {"php-mime-mail-parser/mails-issue250",
       "line break in a decoded filename becomes a space (field line breaks "
       "are flattened)"},
      {"php-mime-mail-parser/mails-issue470",
       "'--Part--More' is a closing delimiter: the look-ahead compares "
       "len(B)+4 bytes"},
      {"php-mime-mail-parser/mails-uuencode.eml",
       "uuencode is no known transfer encoding: bytes stay encoded"},
      {"python-email/msg_11.txt",
       "single-part message/rfc822 root is a file body, filed whole; a "
       "container to Python"},
      {"python-email/msg_33.txt",
       "RFC 2231 boundary in charset ansi-x3.4-1968 is dropped: multipart root "
       "without boundary fails"},
      {"stalwart-dovecot/thirdparty-006.eml",
       "unnamed signature/plain part without Content-Disposition is a "
       "remaining "
       "part"},
      {"stalwart-rfc/003.eml",
       "unnamed application/x-whatever without Content-Disposition is a "
       "remaining part"},
  };
  return *kExpected;
}

// Either outcome is accepted for a single message; the test asks that DecodeMessage returns at
// all, without a crash, on every file. Which messages must match, and how, is left to the other
// tests.
TEST(CorpusTest, EveryMessageDecodesOrFailsCleanly) {
  const std::string corpus = CorpusDir();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int decoded = 0, rejected = 0;
  for (const fs::path& folder : Folders(corpus)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!IsMessageFile(entry.path())) continue;
      // raw stays alive for the whole loop body because TrailingText of the decoded message is a
      // view into it.
      const std::string raw = testing::ReadFileOrEmpty(entry.path().string());
      auto message = DecodeMessage(raw);
      ++(message.ok() ? decoded : rejected);
      if (message.ok()) {
        // Every node reached from the lists belongs to the message.
        for (const PartNode* node : message->AttachmentParts) {
          EXPECT_NE(node, nullptr);
        }
      }
    }
  }
  // Guards against an empty or wrong corpus folder, with which the loops would pass without
  // decoding anything. The number of rejected messages is only recorded, not checked.
  EXPECT_GT(decoded, 100);
  RecordProperty("decoded", decoded);
  RecordProperty("rejected", rejected);
}

// What filing reads of a message, in list order: each part's name,
// type, content and whether that content is corrupt.
std::vector<std::string> FilingView(const DecodedMessage& message) {
  // Not sorted, unlike OurFiles: two decodings of the same input must give the parts in the same
  // order.
  std::vector<std::string> parts;
  for (const PartNode* node : FiledParts(message)) {
    bool corrupt = false;
    for (const ParseProblem& problem : node->ProblemList) {
      corrupt = corrupt || problem.IsCorruptContent();
    }
    parts.push_back(node->SuggestedName + " " + node->TypeAndSubtype + " " +
                    Sha256Hex(node->DecodedContent) +
                    (corrupt ? " corrupt" : ""));
  }
  return parts;
}

// Every message file of the corpus, when it is there, and of the fixtures.
std::vector<fs::path> CorpusAndFixtureMessages() {
  // The fixtures are always in the list, so OptionsChangeNeitherFailuresNorParts runs without the
  // corpus too, and its minimum counts apply there as well.
  std::vector<fs::path> folders = {fs::path(TESSALINE_TEST_DATA_DIR) / "mime"};
  const std::string corpus = CorpusDir();
  if (fs::is_directory(corpus)) {
    for (const fs::path& folder : Folders(corpus)) folders.push_back(folder);
  }
  std::vector<fs::path> files;
  for (const fs::path& folder : folders) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (IsMessageFile(entry.path())) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The tree the headers make, node by node, and the three lists as node
// positions in document order.
std::vector<std::string> TreeView(const DecodedMessage& message) {
  // Two decodings have their nodes at different addresses, so pointers cannot be compared between
  // them; the index of a node in message.nodes can.
  std::map<const PartNode*, size_t> position;
  std::vector<std::string> view;
  for (const PartNode& node : message.nodes) {
    // Since C++17 the right side of an assignment is evaluated first, so size() is read before the
    // new key is inserted and the first node gets 0, not 1.
    position[&node] = position.size();
    view.push_back(node.SectionId + " " + node.TypeAndSubtype + " " +
                   node.DispositionType + " " + node.SuggestedName + " " +
                   node.BoundaryText + " " + node.ContentIdText);
  }
  for (const auto* list : {&message.AttachmentParts, &message.InlineParts,
                           &message.RemainingParts}) {
    // An empty list prints as "list"; one that holds the second and third node prints as "list 1
    // 2".
    std::string positions = "list";
    for (const PartNode* node : *list) {
      positions += ' ';
      // at() throws for a pointer that is not one of this message's nodes, so a list that leads
      // elsewhere fails the test.
      positions += std::to_string(position.at(node));
    }
    view.push_back(positions);
  }
  return view;
}

// Compares addresses, so node must be an element of message.nodes itself; a copy would never be
// found. Being in RemainingParts does not count as listed.
bool IsListed(const DecodedMessage& message, const PartNode& node) {
  for (const auto* list : {&message.AttachmentParts, &message.InlineParts}) {
    if (std::find(list->begin(), list->end(), &node) != list->end()) {
      return true;
    }
  }
  return false;
}

// Filing decodes without the text bodies and only the attachments'
// contents: whatever the options, the same messages fail with the same
// text, and the others give the same tree and the same parts, byte for
// byte. Without all contents, a part in no list is not decoded at all.
TEST(CorpusTest, OptionsChangeNeitherFailuresNorParts) {
  // The combination with both options on is missing because the decoding without options, against
  // which these are compared, stands for it.
  const DecodeOptions kOptions[] = {
      {.text_bodies = false, .all_contents = true},
      {.text_bodies = false, .all_contents = false},
      {.text_bodies = true, .all_contents = false},
  };
  int compared = 0, left_undecoded = 0;
  for (const fs::path& path : CorpusAndFixtureMessages()) {
    const std::string raw = testing::ReadFileOrEmpty(path.string());
    auto full = DecodeMessage(raw);
    ++compared;
    for (const DecodeOptions& options : kOptions) {
      SCOPED_TRACE(path.string() + (options.text_bodies ? " text bodies" : "") +
                   (options.all_contents ? " all contents" : ""));
      auto decoded = DecodeMessage(raw, options);
      ASSERT_EQ(full.ok(), decoded.ok());
      if (!full.ok()) {
        EXPECT_EQ(full.error().message(), decoded.error().message());
        continue;
      }
      EXPECT_EQ(FilingView(*full), FilingView(*decoded));
      EXPECT_EQ(TreeView(*full), TreeView(*decoded));
      EXPECT_EQ(HeaderText(&full->RootNode->HeaderFields, "Subject"),
                HeaderText(&decoded->RootNode->HeaderFields, "Subject"));
      if (options.text_bodies) {
        EXPECT_EQ(full->PlainText, decoded->PlainText);
        EXPECT_EQ(full->HtmlText, decoded->HtmlText);
      } else {
        EXPECT_TRUE(decoded->PlainText.empty() && decoded->HtmlText.empty());
      }
      // Only the case with both options off goes on: with text bodies wanted, the body parts are
      // decoded although they are in no list.
      if (options.all_contents || options.text_bodies) continue;
      for (size_t i = 0; i < decoded->nodes.size(); ++i) {
        const PartNode& node = decoded->nodes[i];
        // An enclosed message is read from its part's content.
        const bool encloses =
            node.TypeAndSubtype == "message/rfc822" ||
            (node.TypeAndSubtype.empty() && node.ParentNode != nullptr &&
             node.ParentNode->TypeAndSubtype == "multipart/digest");
        // Parts whose decoding may fail the message are decoded under every option, or the options
        // would change which messages fail; so they are exempt, along with listed parts and
        // enclosed messages.
        if (IsListed(*decoded, node) || encloses ||
            PartContentCanFail(
                node.HeaderFields.Get("Content-Transfer-Encoding"),
                node.TypeAndSubtype, node.StatedCharset)) {
          continue;
        }
        EXPECT_EQ(node.DecodedContent, "") << node.SectionId;
        // Counts only parts that do have content in the full decoding. The final minimum on it
        // shows that decoding was really skipped, not that the parts were empty.
        left_undecoded += full->nodes[i].DecodedContent.empty() ? 0 : 1;
      }
    }
  }
  EXPECT_GT(compared, 20);
  EXPECT_GT(left_undecoded, 20);
}

// Checks both directions: a new disagreement fails, and so does a listed one that has gone. A
// message that is rejected counts as disagreeing and needs an entry as well.
TEST(CorpusTest, WellFormedMessagesMatchPythonsAttachments) {
  const std::string corpus = CorpusDir();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::map<std::string, std::string> disagreements;
  int compared = 0;
  // Python's files, and those of them that filing writes too.
  int python_files = 0, python_files_filed = 0;
  for (const fs::path& folder : Folders(corpus)) {
    const std::string manifest_text =
        testing::ReadFileOrEmpty((folder / "manifest.json").string());
    if (manifest_text.empty()) continue;
    auto manifest = testing::ParseJson(manifest_text);
    ASSERT_TRUE(manifest.ok()) << folder << ": " << manifest.error().message();
    const testing::JsonValue* messages = manifest->Find("messages");
    ASSERT_NE(messages, nullptr);
    for (const auto& [file, entry] : messages->members) {
      if (!IsWellFormed(entry)) continue;
      ++compared;
      const std::string key = folder.filename().string() + "/" + file;
      const std::string raw =
          testing::ReadFileOrEmpty((folder / file).string());
      auto message = DecodeMessage(raw);
      const std::vector<std::string> theirs = PythonFiles(entry);
      // Added before the outcome of decoding is looked at, so Python's files in a rejected message
      // count as not filed.
      python_files += static_cast<int>(theirs.size());
      if (!message.ok()) {
        disagreements[key] = "rejected: " + message.error().message();
        continue;
      }
      const std::vector<std::string> ours = OurFiles(*message);
      std::vector<std::string> both;
      std::set_intersection(ours.begin(), ours.end(), theirs.begin(),
                            theirs.end(), std::back_inserter(both));
      python_files_filed += static_cast<int>(both.size());
      if (ours != theirs) {
        disagreements[key] =
            "ours:" + Join(ours) + "\n    python's:" + Join(theirs);
      }
    }
  }
  EXPECT_GT(compared, 50);
  RecordProperty("compared", compared);
  RecordProperty("agreeing", compared - static_cast<int>(disagreements.size()));
  RecordProperty("python_files", python_files);
  RecordProperty("python_files_filed", python_files_filed);
  for (const auto& [key, detail] : disagreements) {
    EXPECT_TRUE(ExpectedDisagreements().contains(key))
        << key << " differs:\n    " << detail;
  }
  for (const auto& [key, reason] : ExpectedDisagreements()) {
    // Also fails when a listed file is missing from the manifests or is no longer well-formed,
    // since it then never enters disagreements.
    EXPECT_TRUE(disagreements.contains(key))
        << key << " now agrees; drop it from the list (" << reason << ")";
  }
}

}  // namespace
}  // namespace tessaline::mime
