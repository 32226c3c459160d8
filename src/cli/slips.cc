#include "cli/slips.h"

#include <algorithm>
#include <string_view>

#include "cli/names.h"
#include "cli/tool_options.h"

namespace mkrks {
namespace {

/// The command line of `tool` with `arguments`, as the hint shows it.
std::string Command(std::string_view tool, const std::vector<std::string>& arguments) {
  std::string command = "mkrks";
  if (!tool.empty()) command.append(" ").append(tool);
  for (const std::string& argument : arguments) command.append(" ").append(argument);
  return command;
}

/// What a first argument that begins with a single "-" was meant to be;
/// `rest` holds the arguments after it.
std::string OptionSlip(const std::string& first, const std::vector<std::string>& rest,
                       LeadByteTest is_lead_byte) {
  if (first == "-") {
    return "mkrks: standard input is read by --read: " + Command("--read", {"-"});
  }
  // An option of ours with one dash too few.
  const std::string doubled = "-" + first;
  if (IsToolOption(doubled)) return "mkrks: " + first + " is no option: " + Command(doubled, rest);
  if (doubled == "--help" || doubled == "--version") {
    return "mkrks: " + first + " is no option: " + Command(doubled, {});
  }
  // A tool's option before the tool.
  const auto tool = std::find_if(rest.begin(), rest.end(), IsToolOption);
  if (tool != rest.end()) {
    std::vector<std::string> moved = {first};
    moved.insert(moved.end(), rest.begin(), tool);
    moved.insert(moved.end(), tool + 1, rest.end());
    return "mkrks: " + first + " goes after " + *tool + ": " + Command(*tool, moved);
  }
  // An option for the converter, which takes none.
  const auto object = std::find_if(rest.begin(), rest.end(), [&](const std::string& name) {
    return HasObjExtension(LowerAscii(name, is_lead_byte), is_lead_byte);
  });
  if (object != rest.end()) {
    return "mkrks: the converter takes no option " + first + ": " + Command("", {object, rest.end()});
  }
  return "mkrks: " + first + " is no option: mkrks --help lists them";
}

}  // namespace

std::string SlipHint(const std::vector<std::string>& arguments, LeadByteTest is_lead_byte) {
  const auto end = std::find_if(arguments.begin() + std::min<std::ptrdiff_t>(1, arguments.size()),
                                arguments.end(), [](const std::string& a) { return a.empty(); });
  if (end - arguments.begin() < 2) return "";
  const std::string& first = arguments[1];
  const std::vector<std::string> all(arguments.begin() + 1, end);
  const std::vector<std::string> rest(arguments.begin() + 2, end);
  if (first.starts_with("--")) return "";  // an option, or the usage error of one
  if (first == "-h" || first == "-V") return "";  // the short names of --help and --version
  if (first.starts_with('-')) return OptionSlip(first, rest, is_lead_byte);
  const std::string lowered = LowerAscii(first, is_lead_byte);
  if (HasExtension(lowered, ".wav", is_lead_byte) || HasExtension(lowered, ".csw", is_lead_byte)) {
    return "mkrks: " + first + " is a recording: " + Command("--read", all);
  }
  if (HasExtension(lowered, ".rks", is_lead_byte)) {
    return "mkrks: " + first + " is a tape file: " + Command("--check", all) + " (or --wav, to play it)";
  }
  return "";
}

}  // namespace mkrks
