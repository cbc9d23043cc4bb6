// A program's command-line options: declaration, parsing, lookup by name
// and the usage listing.
#ifndef TESSALINE_APPLICATION_CORE_OPTION_SET_H_
#define TESSALINE_APPLICATION_CORE_OPTION_SET_H_

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "application/core/output.h"
#include "application/core/result.h"

namespace tessaline::core {

enum class OptionKind { kSwitch, kText, kInteger };

// One declared option. Its value lives in a variable of the program, so
// two options (a long name and its shorthand) can share one variable.
struct Option {
  std::string name;
  std::string usage;
  std::string default_text;  // the value's text form when declared
  std::variant<bool*, std::string*, int32_t*> target;

  OptionKind kind() const;
  // "true"/"false", the decimal number, or the text itself.
  std::string CurrentText() const;
  // Parses `text` in the option's value syntax and stores it. Fails with
  // "parse error" or "value out of range".
  Error SetFromText(std::string_view text) const;
};

class OptionSet {
 public:
  // `program_name` is the first word of the command line, for the
  // "Usage of" heading.
  explicit OptionSet(std::string program_name);
  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  // Declare an option and store its default in `target`. Declaring a name
  // twice fails with "flag redefined: <name>".
  Error AddSwitch(std::string_view name, bool* target, bool default_value,
                  std::string_view usage);
  Error AddText(std::string_view name, std::string* target,
                std::string_view default_value, std::string_view usage);
  Error AddInteger(std::string_view name, int32_t* target,
                   int32_t default_value, std::string_view usage);

  // Parses the arguments after the program's name, up to the first one
  // that is not an option. On failure writes the message and the usage
  // text to output() and returns the message; the caller ends the process
  // with status 2.
  Error Parse(std::span<const std::string_view> arguments);
  bool parsed() const { return parsed_; }

  // nullptr when no option has that name.
  const Option* Find(std::string_view name) const;
  // Sets an option from text; fails with "no such flag -<name>" or the
  // value error.
  Error SetByName(std::string_view name, std::string_view text);

  // One entry per option, in byte order of the names.
  std::string Listing() const;
  // "Usage of <program>:" and the listing.
  std::string UsageText() const;

  const std::string& program_name() const { return program_name_; }
  Output& output() const { return *output_; }
  void set_output(Output& output) { output_ = &output; }

 private:
  Error Add(Option option);
  // Parses one option at arguments[*index]; advances *index. Returns false
  // in *more when parsing stops without error.
  Error ParseOne(std::span<const std::string_view> arguments, size_t* index,
                 bool* more);

  std::string program_name_;
  Output* output_;
  bool parsed_ = false;
  // std::less<> compares like memcmp, which is the byte order the listing
  // needs, and finds by string_view.
  std::map<std::string, Option, std::less<>> options_;
};

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_OPTION_SET_H_
