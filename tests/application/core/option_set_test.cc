/*
 * Pins the command-line behaviour of OptionSet: which spellings it accepts, the exact error texts,
 * and the usage listing. Options are declared with a pointer to their variable; declaring stores
 * the default there, and Parse or SetByName later overwrites it. TestOptions bundles a set with
 * its variables and captured output, and the table tests build a new one per row so that no value
 * leaks into the next. The last tests call the value parsers directly, without a set around them.
 */
#include "application/core/option_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/core/option_values.h"
#include "support/result_matchers.h"

namespace tessaline {
namespace {

// A set shaped like a real program's: text, integer and switch options,
// with and without defaults.
struct TestOptions {
  // The output is set first. The members below are already initialized when this body runs, so
  // their initializers cannot overwrite the defaults stored here.
  TestOptions() : options_("prog") {
    options_.set_output(output_);
    EXPECT_OK(options_.AddText("server", &server_, "", "Host"));
    EXPECT_OK(options_.AddInteger("port", &port_, 993, "Port"));
    EXPECT_OK(options_.AddText("name", &name_, "*.x", "Pattern"));
    EXPECT_OK(options_.AddSwitch("quiet", &quiet_, false, "Quiet"));
    EXPECT_OK(options_.AddSwitch("keep", &keep_, true, "Keep"));
  }

  core::Error Parse(std::vector<std::string_view> arguments) {
    return options_.Parse(arguments);
  }

  core::StringOutput output_;
  core::OptionSet options_;
  std::string server_;
  // Starts at a value other than the declared default 993, as keep_ does with false against true,
  // so a declaration that stored nothing would be noticed.
  int32_t port_ = 0;
  std::string name_;
  bool quiet_ = false;
  bool keep_ = false;
};

TEST(OptionSetTest, DeclarationStoresDefaults) {
  TestOptions t;
  EXPECT_EQ(t.server_, "");
  EXPECT_EQ(t.port_, 993);
  EXPECT_EQ(t.name_, "*.x");
  EXPECT_FALSE(t.quiet_);
  EXPECT_TRUE(t.keep_);
  EXPECT_FALSE(t.options_.parsed());
  // The default is also kept as text, so it can still be told after the variable has changed.
  EXPECT_EQ(t.options_.Find("port")->default_text, "993");
  EXPECT_EQ(t.options_.Find("keep")->default_text, "true");
  EXPECT_EQ(t.options_.Find("nope"), nullptr);
  // A second declaration of a name is refused with an error.
  EXPECT_EQ(t.options_.AddSwitch("quiet", &t.quiet_, false, "again").message(),
            "flag redefined: quiet");
}

TEST(OptionSetTest, AcceptsEverySyntaxForm) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string server;
    int32_t port;
    bool quiet;
    bool keep;
  };
  // Columns after the arguments are server, port, quiet and keep. "-server=a=b" splits at the
  // first "=", giving "a=b"; a repeated option keeps the last value, so port ends as 2. A word
  // without a dash, a single "-" and "--" each end parsing, so a -quiet behind them leaves quiet
  // false.
  const Case cases[] = {
      {{}, "", 993, false, true},
      {{"-server", "a"}, "a", 993, false, true},
      {{"--server", "a"}, "a", 993, false, true},
      {{"--server=a"}, "a", 993, false, true},
      {{"-server=a=b"}, "a=b", 993, false, true},
      {{"-server="}, "", 993, false, true},
      // A text option takes the next argument whatever it looks like.
      {{"-server", "-port"}, "-port", 993, false, true},
      {{"-port", "-5"}, "", -5, false, true},
      {{"-port=0x1F", "-quiet"}, "", 31, true, true},
      {{"-quiet=false", "--keep=F"}, "", 993, false, false},
      {{"-quiet=1", "-keep=0"}, "", 993, true, false},
      // A bare switch never takes the next argument: "false" ends parsing.
      {{"-keep", "false", "-quiet"}, "", 993, false, true},
      {{"-port", "1", "-port", "2"}, "", 2, false, true},
      {{"positional", "-quiet"}, "", 993, false, true},
      {{"-", "-quiet"}, "", 993, false, true},
      {{"--", "-quiet"}, "", 993, false, true},
      {{"-quiet", "--", "-port", "1"}, "", 993, true, true},
  };
  for (const Case& c : cases) {
    TestOptions fresh;
    std::string text;
    // Joins the arguments so that a failed check names its command line.
    for (std::string_view a : c.arguments) text += std::string(a) + " ";
    EXPECT_TRUE(fresh.Parse(c.arguments).ok()) << text;
    EXPECT_TRUE(fresh.options_.parsed());
    EXPECT_EQ(fresh.server_, c.server) << text;
    EXPECT_EQ(fresh.port_, c.port) << text;
    EXPECT_EQ(fresh.quiet_, c.quiet) << text;
    EXPECT_EQ(fresh.keep_, c.keep) << text;
    // A successful parse prints nothing.
    EXPECT_EQ(fresh.output_.text(), "") << text;
  }
}

TEST(OptionSetTest, ReportsEachMalformedCommandLine) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string message;
  };
  // Unknown names are reported with one dash and without their value, so "--nope=1" gives "-nope".
  // Names are case-sensitive. 2147483648 is one above the largest int32_t and gets a range error,
  // while text that is no number gets a parse error.
  const Case cases[] = {
      {{"---server"}, "bad flag syntax: ---server"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-Server", "a"}, "flag provided but not defined: -Server"},
      {{"-quiet=maybe"},
       "invalid boolean value \"maybe\" for -quiet: parse error"},
      {{"-quiet="}, "invalid boolean value \"\" for -quiet: parse error"},
      {{"-server"}, "flag needs an argument: -server"},
      {{"-quiet", "-port"}, "flag needs an argument: -port"},
      {{"-port", "x"}, "invalid value \"x\" for flag -port: parse error"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error"},
      {{"-port=2147483648"},
       "invalid value \"2147483648\" for flag -port: value out of range"},
      {{"-port", "1\n"}, "invalid value \"1\\n\" for flag -port: parse error"},
  };
  for (const Case& c : cases) {
    TestOptions fresh;
    core::Error error = fresh.Parse(c.arguments);
    EXPECT_EQ(error.message(), c.message);
    // The user sees the same message that Parse returns, followed by the full usage text.
    EXPECT_EQ(fresh.output_.text(),
              c.message + "\n" + fresh.options_.UsageText());
  }
}

TEST(OptionSetTest, SetsByNameWithValueErrors) {
  TestOptions t;
  // Binary 10 with an underscore between the digits, so 2.
  EXPECT_OK(t.options_.SetByName("port", "0b1_0"));
  EXPECT_EQ(t.port_, 2);
  EXPECT_EQ(t.options_.Find("port")->CurrentText(), "2");
  // SetByName returns the bare reason; the "invalid value ... for flag" wording seen above comes
  // from Parse.
  EXPECT_EQ(t.options_.SetByName("port", "z").message(), "parse error");
  EXPECT_EQ(t.options_.SetByName("quiet", "yes").message(), "parse error");
  EXPECT_EQ(t.options_.SetByName("", "1").message(), "no such flag -");
  EXPECT_EQ(t.options_.SetByName("nope", "1").message(), "no such flag -nope");
  // The failed attempt with "z" left the earlier value in place.
  EXPECT_EQ(t.port_, 2);
}

// A word in backquotes in the help text names the value and loses its quotes; otherwise the type
// does, as in "-n int". The one-letter switches have no value word and keep their help on the same
// line. Further help lines get the same indent. Defaults that are empty, zero or false are left
// out, and text defaults are shown quoted and escaped.
TEST(OptionListingTest, FormatsEntriesInByteOrder) {
  core::OptionSet options("tool");
  bool flag = false;
  bool on = false;
  std::string text;
  std::string quoted;
  int32_t number = 0;
  int32_t zero = 0;
  EXPECT_OK(options.AddSwitch("x", &flag, false, "One letter."));
  EXPECT_OK(options.AddSwitch("X", &on, true, "Upper case sorts first."));
  EXPECT_OK(options.AddText("file", &text, "", "Read `path` from here."));
  EXPECT_OK(
      options.AddText("say", &quoted, "a \"b\"\n", "Two lines:\nsecond."));
  EXPECT_OK(options.AddInteger("n", &number, -3, "Count."));
  EXPECT_OK(options.AddInteger("zero", &zero, 0, "Zero hides the default."));
  EXPECT_OK(options.AddSwitch("mark", &flag, false, "A `word` on a switch."));
  EXPECT_EQ(options.UsageText(),
            "Usage of tool:\n"
            "  -X\tUpper case sorts first. (default true)\n"
            "  -file path\n"
            "    \tRead path from here.\n"
            "  -mark word\n"
            "    \tA word on a switch.\n"
            "  -n int\n"
            "    \tCount. (default -3)\n"
            "  -say string\n"
            "    \tTwo lines:\n"
            "    \tsecond. (default \"a \\\"b\\\"\\n\")\n"
            "  -x\tOne letter.\n"
            "  -zero int\n"
            "    \tZero hides the default.\n");
}

TEST(OptionValuesTest, ParsesSwitchWords) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(*core::ParseSwitchValue(word)) << word;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_FALSE(*core::ParseSwitchValue(word)) << word;
  }
  // Mixed case such as "tRUE" and a trailing space are refused: words are matched exactly, without
  // trimming.
  for (const char* word : {"", "yes", "tRUE", "true ", "2"}) {
    EXPECT_EQ(core::ParseSwitchValue(word).error().message(), "parse error")
        << word;
  }
}

TEST(OptionValuesTest, ParsesIntegersWithPrefixesAndUnderscores) {
  // A leading 0 means octal, so "017" is 1*8 + 7 = 15. An underscore may stand between digits or
  // right after the prefix, as in "0x_ff". The smallest value is written as a subtraction because
  // C++ has no negative literals and 2147483648 alone does not fit an int.
  const struct {
    const char* text;
    int32_t value;
  } good[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"993", 993},
      {"0x1f", 31},
      {"0X1F", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0B1", 1},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"0_7", 7},
      {"-0x10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0x7fffffff", 2147483647},
  };
  for (const auto& c : good) {
    core::Result<int32_t> parsed = core::ParseIntegerValue(c.text);
    // Stops here on failure, since the next line reads the value.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.value) << c.text;
  }
  // "08" fails because its leading 0 makes 8 an invalid octal digit. The last entry is a
  // full-width digit, which is not ASCII.
  for (const char* text :
       {"", "-", "+", "x", "1x", "08", "0x", "0b2", "0o8", "1__0", "_1", "1_",
        "0x_", "1 ", " 1", "1.0", "--1", "0xg", "１"}) {
    EXPECT_EQ(core::ParseIntegerValue(text).error().message(), "parse error")
        << text;
  }
  // 0x80000000 is 2147483648 and must not wrap round to a negative number.
  for (const char* text : {"2147483648", "-2147483649", "0x80000000",
                           "99999999999999999999999999"}) {
    EXPECT_EQ(core::ParseIntegerValue(text).error().message(),
              "value out of range")
        << text;
  }
}

}  // namespace
}  // namespace tessaline
