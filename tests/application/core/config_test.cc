/*
 * Checks how configuration text reaches an option set: which lines apply, how a line is split, and
 * what an error, an overlong line or a failed read leaves behind. Most tests declare a small set
 * through ConfigOptions, feed it text from memory and look at the bound fields. Whether Parse ran
 * beforehand matters, because only a parsed set protects values that differ from their defaults.
 * The last two tests go through real files in a temporary directory.
 */
#include "application/core/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

// An option set together with the fields it writes to. The fields exist before the constructor
// body runs, so their addresses are valid there. Declaring an option also stores its default,
// which is why tests can expect "*.x" in `name` without any parsing. The set keeps pointing at
// these fields, so a copy of the struct would write into the original.
struct ConfigOptions {
  ConfigOptions() : set("prog") {
    EXPECT_OK(set.AddText("server", &server, "", "Host"));
    EXPECT_OK(set.AddInteger("port", &port, 993, "Port"));
    EXPECT_OK(set.AddText("name", &name, "*.x", "Pattern"));
    EXPECT_OK(set.AddSwitch("quiet", &quiet, false, "Quiet"));
    EXPECT_OK(set.AddText("config", &config, "", "Config"));
  }

  // `config_error` is filled only for a line without an equals sign; other failures show in the
  // returned error alone.
  core::Error Apply(std::string_view text,
                    core::ConfigError* config_error = nullptr) {
    core::StringReader reader(text);
    return core::ApplyConfig(set, reader, config_error);
  }

  core::OptionSet set;
  std::string server;
  int32_t port = 0;
  std::string name;
  bool quiet = false;
  std::string config;
};

TEST(ApplyConfigTest, CommandLineValuesOtherThanTheDefaultWin) {
  const struct {
    std::vector<std::string_view> command_line;
    int32_t port;
  } cases[] = {
      {{}, 1000},
      {{"-port", "2000"}, 2000},
      // Equal to the default: the file still applies.
      {{"-port", "993"}, 1000},
      {{"-port", "0x3e1"}, 1000},
  };
  // The parsed value is compared with the default, not the text: 0x3e1 is 3*256 + 14*16 + 1 = 993,
  // so the file's 1000 replaces it, while 2000 differs from 993 and stays.
  for (const auto& c : cases) {
    ConfigOptions options;
    ASSERT_OK(options.set.Parse(c.command_line));
    EXPECT_OK(options.Apply("port = 1000\n"));
    EXPECT_EQ(options.port, c.port);
  }
}

TEST(ApplyConfigTest, FirstLineThatLeavesTheDefaultWinsAfterParsing) {
  ConfigOptions parsed;
  ASSERT_OK(parsed.set.Parse({}));
  // port=993 leaves the field at its default, so port=1 still applies; 1 then differs from 993 and
  // shuts out port=2.
  EXPECT_OK(parsed.Apply("port=993\nport=1\nport=2\n"));
  EXPECT_EQ(parsed.port, 1);
  // Before parsing every line applies, so the last one wins.
  ConfigOptions unparsed;
  EXPECT_OK(unparsed.Apply("port=1\nport=2\n"));
  EXPECT_EQ(unparsed.port, 2);
}

// A line splits at its first equals sign, white space around key and value goes, and then at most
// one outer pair of quotes. A lone quote counts as both ends and gives an empty value, and three
// quotes leave one. A # starts a comment only as the first character after any white space.
// Nothing is parsed here, so of two lines for one key the second wins.
TEST(ApplyConfigTest, ReadsKeysValuesCommentsAndQuotes) {
  const struct {
    std::string text;
    std::string name;
  } cases[] = {
      {"name=a", "a"},
      {"  name\t=\t a b \t\n", "a b"},
      {"name = \"  a b  \"", "  a b  "},
      {"name = \"abc", "\"abc"},
      {"name = abc\"", "abc\""},
      {"name = \"", ""},
      {"name = \"\"", ""},
      {"name = \"\"\"", "\""},
      {"name = \"a\" \"b\"", "a\" \"b"},
      {"name = 'a'", "'a'"},
      {"name = a=b=c", "a=b=c"},
      {"name = a # not a comment", "a # not a comment"},
      {"# name = commented\n   # name = indented comment\n\n", "*.x"},
      {"name=first\r\nname=second\r\n", "second"},
      {"name=crlf\r\n", "crlf"},
      // Unicode spaces: no-break space, ideographic space, em space.
      {"\xc2\xa0name\xe3\x80\x80=\xe2\x80\x83x\xc2\xa0", "x"},
      // A byte that is not UTF-8 is not white space.
      {"name = \xff", "\xff"},
  };
  for (const auto& c : cases) {
    ConfigOptions options;
    EXPECT_TRUE(options.Apply(c.text).ok()) << c.text;
    EXPECT_EQ(options.name, c.name) << c.text;
  }
}

TEST(ApplyConfigTest, ReportsMalformedLines) {
  const struct {
    std::string text;
    std::string message;
    int line;
  } cases[] = {
      {"# comment\n\nquiet\n", "missing equals: quiet", 3},
      {"  server  \r\n", "missing equals: server", 1},
      {"=x", "no such flag -", 0},
      {" = x", "no such flag -", 0},
      {"nope=1", "no such flag -nope", 0},
      {"-port=1", "no such flag --port", 0},
      {"port = x", "parse error", 0},
      {"port = 99999999999", "value out of range", 0},
      {"quiet =", "parse error", 0},
  };
  for (const auto& c : cases) {
    ConfigOptions options;
    // Starts with values no real report would carry, so a line still at -1 shows that nothing was
    // written.
    core::ConfigError config_error{"untouched", -1};
    EXPECT_EQ(options.Apply(c.text, &config_error).message(), c.message)
        << c.text;
    if (c.line > 0) {
      EXPECT_EQ(config_error.message, c.message);
      EXPECT_EQ(config_error.line, c.line);
    } else {
      EXPECT_EQ(config_error.line, -1) << "not a ConfigError: " << c.text;
    }
  }
}

// Lines take effect one by one with no rollback: server is set, port=x stops the reading, and
// name=b is never reached.
TEST(ApplyConfigTest, LinesBeforeAnErrorStayApplied) {
  ConfigOptions options;
  EXPECT_EQ(options.Apply("server=a\nport=x\nname=b\n").message(),
            "parse error");
  EXPECT_EQ(options.server, "a");
  EXPECT_EQ(options.name, "*.x");
}

// Hands out its text a few bytes at a time, then an optional failure.
class TrickleReader : public core::ByteReader {
 public:
  // `step` caps each read; a step of 0 would look like the end of the text at once.
  TrickleReader(std::string text, size_t step, bool fail_at_end)
      : text_(std::move(text)), step_(step), fail_at_end_(fail_at_end) {}
  long Read(char* buffer, size_t size) override {
    // `position_` never passes the end of the text, so the subtraction cannot wrap. Once the text
    // is used up the count is 0, and each further call gives the same end or failure.
    size_t count = std::min({size, step_, text_.size() - position_});
    if (count == 0) return fail_at_end_ ? -1 : 0;
    std::memcpy(buffer, text_.data() + position_, count);
    position_ += count;
    return static_cast<long>(count);
  }

 private:
  std::string text_;
  size_t step_;
  bool fail_at_end_;
  size_t position_ = 0;
};

TEST(ApplyConfigTest, LinesOverTheLimitEndTheReadingQuietly) {
  // The longest accepted line has 5 + 65530 = 65535 bytes without its newline. One more byte, be
  // it a "b" or a carriage return, stops the reading: the call still succeeds, earlier lines stay
  // applied and later ones are ignored.
  const std::string longest = "name=" + std::string(65530, 'a');  // 65535
  const std::string too_long = longest + "b";
  const struct {
    std::string text;
    std::string server;
    std::string name;
  } cases[] = {
      {"server=s\n" + longest + "\n", "s", longest.substr(5)},
      {"server=s\n" + longest, "s", longest.substr(5)},
      {too_long + "\nserver=s\n", "", "*.x"},
      {"server=s\n" + too_long, "s", "*.x"},
      {"server=s\n" + too_long + "\nname=late\n", "s", "*.x"},
      // The carriage return counts towards the limit.
      {"server=s\r\n" + longest + "\r\nname=late\n", "s", "*.x"},
  };
  // Large reads, 7-byte reads and reads of up to 65536 bytes must agree, so the result cannot
  // depend on where a read cuts a line.
  for (size_t step : {size_t{1} << 20, size_t{7}, size_t{65536}}) {
    for (const auto& c : cases) {
      ConfigOptions options;
      TrickleReader reader(c.text, step, false);
      EXPECT_OK(core::ApplyConfig(options.set, reader));
      EXPECT_EQ(options.server, c.server) << step;
      // A length mismatch is readable at a glance, unlike two strings of 65530 characters.
      EXPECT_EQ(options.name.size(), c.name.size()) << step;
      EXPECT_EQ(options.name, c.name) << step;
    }
  }
}

// The 17 bytes arrive as five reads of 3 and one of 2, then the read fails. The unfinished
// name=cut is dropped, although at a normal end of text a last line without a newline applies. The
// failure itself is not reported.
TEST(ApplyConfigTest, ReadFailureEndsTheReadingWithoutTheCutLine) {
  ConfigOptions options;
  TrickleReader reader("server=s\nname=cut", 3, true);
  EXPECT_OK(core::ApplyConfig(options.set, reader));
  EXPECT_EQ(options.server, "s");
  EXPECT_EQ(options.name, "*.x");
}

// The third argument is the default path: a missing file is an error unless the path equals it.
TEST(ApplyConfigFileTest, OpensNamedFilesAndToleratesAMissingDefault) {
  testing::TempDir dir;
  std::string path = dir.WriteFile("tool.conf", "server = from-file\n");
  std::string missing = dir.Join("missing.conf");
  {
    ConfigOptions options;
    EXPECT_OK(core::ApplyConfigFile(options.set, path, ""));
    EXPECT_EQ(options.server, "from-file");
  }
  {
    ConfigOptions options;
    EXPECT_EQ(core::ApplyConfigFile(options.set, missing, "").message(),
              "open " + missing + ": no such file or directory");
    EXPECT_OK(core::ApplyConfigFile(options.set, missing, missing));
  }
}

TEST(ApplyConfigFlagTest, ReadsTheFileTheOptionNames) {
  testing::TempDir dir;
  std::string path = dir.WriteFile("tool.conf", "server = s\nport = 7\n");
  ConfigOptions options;
  EXPECT_EQ(core::ApplyConfigFlag(options.set, "nope").message(),
            "missing flag: nope");
  // An empty option reads nothing.
  EXPECT_OK(core::ApplyConfigFlag(options.set, "config"));
  EXPECT_EQ(options.server, "");
  // The views point into `path`, which must stay alive through the parsing.
  std::vector<std::string_view> command_line = {"-config", path, "-port", "8"};
  ASSERT_OK(options.set.Parse(command_line));
  EXPECT_OK(core::ApplyConfigFlag(options.set, "config"));
  EXPECT_EQ(options.server, "s");
  // The command line's 8 differs from the default 993, so the file's 7 does not replace it.
  EXPECT_EQ(options.port, 8);
}

}  // namespace
}  // namespace tessaline
