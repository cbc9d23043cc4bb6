/*
 * Checks the standard options a Flags object adds to an option set and how HandleRequests answers
 * them. The Tool fixture fills in the flags, declares them, parses a command line and captures the
 * printed text. The order is fixed: fields that decide which options exist are set before Set,
 * parsing follows, and requests are handled last, after any configuration file has been read.
 */
#include "application/core/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

const core::EmbeddedFile kNotices[] = {
    {"legal-notices/LICENSE.txt", "Own terms.\n"},
};

// A tool with one option of its own and every standard request declared.
struct Tool {
  // `version` and `legal_notices` must be filled before Set, which declares their options only
  // when they are present.
  explicit Tool(std::string version_text = "1.2.3") : options("tool") {
    options.set_output(output);
    EXPECT_OK(options.AddText("server", &server, "", "Host"));
    flags.version = std::move(version_text);
    flags.legal_notices = &notices;
    EXPECT_OK(flags.Set(options));
  }

  // Gives true when a request was answered and false when the tool should go on with its own work.
  core::Result<bool> Run(std::vector<std::string_view> arguments) {
    EXPECT_OK(options.Parse(arguments));
    return flags.HandleRequests(options);
  }

  // Declared before `options`, so it is destroyed after the set that writes to it.
  core::StringOutput output;
  core::OptionSet options;
  std::string server;
  core::EmbeddedFileTree notices{kNotices, "legal-notices"};
  core::Flags flags;
};

// Bare flags give only help and configuration; the Tool, with a version and notices, has the other
// three as well.
TEST(FlagsTest, DeclaresOnlyWhatTheFieldsAllow) {
  core::OptionSet options("tool");
  core::Flags flags;
  ASSERT_OK(flags.Set(options));
  for (const char* name : {"help", "h", "config"}) {
    EXPECT_NE(options.Find(name), nullptr) << name;
  }
  for (const char* name : {"version", "v", "legal"}) {
    EXPECT_EQ(options.Find(name), nullptr) << name;
  }
  Tool tool;
  for (const char* name : {"version", "v", "legal"}) {
    EXPECT_NE(tool.options.Find(name), nullptr) << name;
  }
}

TEST(FlagsTest, AnswersOneRequestInOrderHelpVersionLegal) {
  // A second Tool with the same declarations supplies the expected usage text without touching the
  // outputs under test.
  Tool probe;
  const std::string usage = probe.options.UsageText();
  const struct {
    std::vector<std::string_view> arguments;
    bool answered;
    std::string output;
  } cases[] = {
      {{}, false, ""},
      {{"-server", "s"}, false, ""},
      {{"-h"}, true, usage},
      {{"--help"}, true, usage},
      {{"-h=false"}, false, ""},
      {{"-help", "-version"}, true, usage},
      {{"-v"}, true, "1.2.3\n"},
      {{"-version", "-legal"}, true, "1.2.3\n"},
      {{"-legal"}, true, "# LICENSE.txt\n\nOwn terms.\n\n"},
  };
  // Each case needs a fresh Tool, since parsed values and captured output would carry over. With
  // -help and -version together only the help is printed, and -h=false asks for nothing.
  for (const auto& c : cases) {
    Tool tool;
    core::Result<bool> answered = tool.Run(c.arguments);
    ASSERT_OK(answered);
    EXPECT_EQ(*answered, c.answered);
    EXPECT_EQ(tool.output.text(), c.output);
  }
}

TEST(FlagsTest, HelpAppendsTheToolsUsageText) {
  Tool tool;
  // Set after the flags were declared and still printed: the usage text is read when the request
  // is handled. A newline is added after it.
  tool.flags.usage = "More about the tool.";
  EXPECT_TRUE(*tool.Run({"-help"}));
  EXPECT_EQ(tool.output.text(),
            tool.options.UsageText() + "More about the tool.\n");
  EXPECT_EQ(tool.output.text().substr(0, 15), "Usage of tool:\n");
}

TEST(FlagsTest, ConfigurationComesFirstAndMayMakeRequests) {
  testing::TempDir dir;
  std::string missing = dir.Join("missing.conf");
  std::string version = dir.WriteFile("v.conf", "version = true\n");
  std::string server = dir.WriteFile("s.conf", "server = from-file\n");
  {
    Tool tool;
    // The configuration is read before -help is looked at, so the missing file fails the run and
    // nothing is printed.
    core::Result<bool> answered = tool.Run({"-config", missing, "-help"});
    EXPECT_EQ(answered.error().message(),
              "open " + missing + ": no such file or directory");
    EXPECT_EQ(tool.output.text(), "");
  }
  {
    Tool tool;
    // version = true in the file works like -version on the command line.
    EXPECT_TRUE(*tool.Run({"-config", version}));
    EXPECT_EQ(tool.output.text(), "1.2.3\n");
  }
  {
    Tool tool;
    // A file that only sets the tool's own option answers no request, so the result is false and
    // the value is in place.
    EXPECT_FALSE(*tool.Run({"-config", server}));
    EXPECT_EQ(tool.server, "from-file");
  }
}

TEST(FlagsTest, DefaultConfigurationPathIsOptional) {
  testing::TempDir dir;
  core::OptionSet options("tool");
  core::Flags flags;
  // Must be set before Set, which makes it the default of -config. Join only builds the name, so
  // no such file exists.
  flags.default_configuration_path = dir.Join("absent.conf");
  ASSERT_OK(flags.Set(options));
  EXPECT_EQ(options.Find("config")->default_text,
            flags.default_configuration_path);
  ASSERT_OK(options.Parse({}));
  // The absent file is accepted because the path is the default; the same path given against
  // another default would be an error.
  EXPECT_FALSE(*flags.HandleRequests(options));
}

}  // namespace
}  // namespace tessaline
