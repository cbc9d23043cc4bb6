/*
 * Keeps declared options in a name-ordered map, fills the program's variables from command-line
 * words and renders the usage listing. Each option holds a pointer to its variable, so declaring,
 * parsing and SetByName all write straight through to the program, and those variables must
 * outlive the set. Parse calls ParseOne until it reports a stop or an error; ParseOne finds the
 * option and hands the text to SetFromText, which picks the parser by the pointer's type. Options
 * have to be declared before Parse runs, since an unknown name is an error.
 */
#include "application/core/option_set.h"

#include <utility>

#include "application/core/format.h"
#include "application/core/option_values.h"

namespace tessaline::core {
namespace {

// The word shown after the option's name in the listing, and the usage
// text as shown. A word in back quotes in the usage text names the value;
// otherwise the kind does.
std::pair<std::string, std::string> ValueWordAndUsage(const Option& option) {
  // The usage text "write to `file` now" gives the word "file" and the usage "write to file now".
  const std::string& usage = option.usage;
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    size_t close = usage.find('`', open + 1);
    // A lone back quote is kept as ordinary text, and the kind then chooses the word.
    if (close != std::string::npos) {
      std::string word = usage.substr(open + 1, close - open - 1);
      return {word, usage.substr(0, open) + word + usage.substr(close + 1)};
    }
  }
  switch (option.kind()) {
    case OptionKind::kText:
      return {"string", usage};
    case OptionKind::kInteger:
      return {"int", usage};
    case OptionKind::kSwitch:
      // A switch gets no word, because it can be given without a value.
      break;
  }
  return {"", usage};
}

// Compares the default's text form, so the listing can leave out defaults that tell the reader
// nothing: false, 0 and the empty text.
bool IsZeroDefault(const Option& option) {
  switch (option.kind()) {
    case OptionKind::kSwitch:
      return option.default_text == "false";
    case OptionKind::kInteger:
      return option.default_text == "0";
    case OptionKind::kText:
      break;
  }
  return option.default_text.empty();
}

void AppendListingEntry(const Option& option, std::string& out) {
  auto [word, usage] = ValueWordAndUsage(option);
  // Indent, dash and a one-letter name make 4 characters, the limit tested below; a longer name or
  // a value word pushes the usage onto its own line.
  std::string entry = "  -" + option.name;
  if (!word.empty()) entry += " " + word;
  // A one-letter switch keeps its usage on the same line.
  entry += entry.size() <= 4 ? "\t" : "\n    \t";
  // Further lines of a usage text get the same indent as its first.
  for (char c : usage) {
    entry += c;
    if (c == '\n') entry += "    \t";
  }
  if (!IsZeroDefault(option)) {
    entry += option.kind() == OptionKind::kText
                 ? Format(" (default %q)", option.default_text)
                 : Format(" (default %v)", option.default_text);
  }
  out += entry;
  out += '\n';
}

}  // namespace

OptionKind Option::kind() const {
  if (std::holds_alternative<bool*>(target)) return OptionKind::kSwitch;
  if (std::holds_alternative<int32_t*>(target)) return OptionKind::kInteger;
  return OptionKind::kText;
}

// Reads the variable as it is now, not default_text, so a value set through another option sharing
// the variable shows up here too.
std::string Option::CurrentText() const {
  if (auto* value = std::get_if<bool*>(&target)) {
    return **value ? "true" : "false";
  }
  if (auto* value = std::get_if<int32_t*>(&target)) {
    return std::to_string(**value);
  }
  return *std::get<std::string*>(target);
}

// Stores only after a successful parse, so a bad text leaves the old value in place. It can be
// const because it changes the pointed-to variable, not the option.
Error Option::SetFromText(std::string_view text) const {
  if (auto* value = std::get_if<bool*>(&target)) {
    Result<bool> parsed = ParseSwitchValue(text);
    if (!parsed) return parsed.error();
    **value = *parsed;
  } else if (auto* value = std::get_if<int32_t*>(&target)) {
    Result<int32_t> parsed = ParseIntegerValue(text);
    if (!parsed) return parsed.error();
    **value = *parsed;
  } else {
    std::get<std::string*>(target)->assign(text);
  }
  return Ok();
}

OptionSet::OptionSet(std::string program_name)
    : program_name_(std::move(program_name)), output_(&StandardErrorOutput()) {}

Error OptionSet::Add(Option option) {
  if (options_.count(option.name) != 0) {
    return Errorf("flag redefined: %s", option.name);
  }
  // The key is copied out first, so it does not depend on an option that is being moved from.
  std::string name = option.name;
  options_.emplace(std::move(name), std::move(option));
  return Ok();
}

Error OptionSet::AddSwitch(std::string_view name, bool* target,
                           bool default_value, std::string_view usage) {
  *target = default_value;
  return Add({std::string(name), std::string(usage),
              default_value ? "true" : "false", target});
}

Error OptionSet::AddText(std::string_view name, std::string* target,
                         std::string_view default_value,
                         std::string_view usage) {
  target->assign(default_value);
  return Add({std::string(name), std::string(usage), std::string(default_value),
              target});
}

Error OptionSet::AddInteger(std::string_view name, int32_t* target,
                            int32_t default_value, std::string_view usage) {
  *target = default_value;
  return Add({std::string(name), std::string(usage),
              std::to_string(default_value), target});
}

// The pointer stays valid as long as the set: map nodes do not move when options are added, and
// none are removed.
const Option* OptionSet::Find(std::string_view name) const {
  auto found = options_.find(name);
  return found == options_.end() ? nullptr : &found->second;
}

// Unlike on the command line, a switch needs an explicit word here; an empty text is a parse
// error.
Error OptionSet::SetByName(std::string_view name, std::string_view text) {
  const Option* option = Find(name);
  if (option == nullptr) return Errorf("no such flag -%v", name);
  return option->SetFromText(text);
}

// Options set before a failing one keep their new values, and parsed() is true even after a
// failure.
Error OptionSet::Parse(std::span<const std::string_view> arguments) {
  parsed_ = true;
  size_t index = 0;
  bool more = true;
  while (more) {
    Error error = ParseOne(arguments, &index, &more);
    if (error) {
      // The parse error is returned whether or not it could be shown.
      (void)output_->Write(error.message() + "\n" + UsageText());
      return error;
    }
  }
  return Ok();
}

Error OptionSet::ParseOne(std::span<const std::string_view> arguments,
                          size_t* index, bool* more) {
  *more = false;
  if (*index >= arguments.size()) return Ok();
  std::string_view argument = arguments[*index];
  // An empty argument or a lone "-" is not an option; it ends parsing and is not consumed.
  if (argument.size() < 2 || argument[0] != '-') return Ok();
  size_t dashes = 1;
  if (argument[1] == '-') {
    dashes = 2;
    if (argument.size() == 2) {  // "--" ends the options and is consumed
      ++*index;
      return Ok();
    }
  }
  std::string_view name = argument.substr(dashes);
  // Rejects forms such as "---x" and "-=5", which have no usable name.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Errorf("bad flag syntax: %s", argument);
  }
  ++*index;
  bool has_value = false;
  std::string_view value;
  // Only the first "=" splits: "-a=b=c" gives the name "a" and the value "b=c". "-a=" counts as
  // having a value, the empty one.
  if (size_t equals = name.find('='); equals != std::string_view::npos) {
    has_value = true;
    value = name.substr(equals + 1);
    name = name.substr(0, equals);
  }
  const Option* option = Find(name);
  if (option == nullptr) {
    return Errorf("flag provided but not defined: -%s", name);
  }
  // A switch never takes the next argument: in "-v false" the word "false" is left over and ends
  // parsing.
  if (option->kind() == OptionKind::kSwitch) {
    // A bare switch is set; only "=" and a false word clear it.
    if (Error error = option->SetFromText(has_value ? value : "true")) {
      return Errorf("invalid boolean value %q for -%s: %v", value, name, error);
    }
  } else {
    if (!has_value) {
      if (*index >= arguments.size()) {
        return Errorf("flag needs an argument: -%s", name);
      }
      // The next argument is taken whatever it looks like, so "-n -5" sets n to -5.
      value = arguments[(*index)++];
    }
    if (Error error = option->SetFromText(value)) {
      return Errorf("invalid value %q for flag -%s: %v", value, name, error);
    }
  }
  *more = true;
  return Ok();
}

std::string OptionSet::Listing() const {
  std::string listing;
  for (const auto& [name, option] : options_) {
    AppendListingEntry(option, listing);
  }
  return listing;
}

std::string OptionSet::UsageText() const {
  return Format("Usage of %s:\n", program_name_) + Listing();
}

}  // namespace tessaline::core
