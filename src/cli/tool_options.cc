#include "cli/tool_options.h"

#include <cstddef>
#include <string_view>

namespace mkrks {
namespace {

/// The faintest sound --wav writes, below full scale.
constexpr double kMostLevelDb = 60;

/// Takes the value of an option of --wav's sound; false for one it does
/// not take.
bool TakeSoundOption(const std::string& flag, const std::string& value, WavSound* sound) {
  if (flag == "--shape") {
    if (value != "square" && value != "soft") return false;
    sound->shape = value == "soft" ? WavShape::kSoft : WavShape::kSquare;
    return true;
  }
  const bool whole = flag == "--rate";
  // A number: digits, and for a level a sign before and a fraction after.
  const std::string_view digits = !whole && value.starts_with('-') ? std::string_view(value).substr(1)
                                                                   : std::string_view(value);
  std::size_t dots = 0;
  for (const char c : digits) {
    if (c == '.' && !whole) ++dots;
    else if (c < '0' || c > '9') return false;
  }
  if (digits.empty() || dots > 1 || digits.size() > 8) return false;
  const double number = std::stod(std::string(digits));
  if (whole) {
    if (number < kWavLeastRate || number > kWavMostRate) return false;
    sound->rate = static_cast<std::uint32_t>(number);
    return true;
  }
  if (number > kMostLevelDb) return false;
  sound->level_db = number;
  return true;
}

/// What an option of --wav's sound takes.
std::string SoundOptionUsage(const std::string& flag) {
  if (flag == "--rate") return "--rate takes samples a second, from 8000 to 192000";
  if (flag == "--level") return "--level takes decibels below full scale, from 0 to 60";
  return "--shape takes square or soft";
}

/// The usage of the tool `option`.
std::string ToolUsage(const std::string& option, ToolKind kind) {
  return "Usage: mkrks " + option +
         (kind == ToolKind::kCheck  ? " FILE.rks..."
          : kind == ToolKind::kRead ? " [-f] [--picture] [--combine] FILE.wav..."
                                    : " [-f] [--rate HZ] [--level DB] [--invert] "
                                      "[--shape square|soft] FILE.rks...");
}

}  // namespace

void WriteErrorLine(Console& console, const std::string& text) {
  const std::string line = text + console.TextLineEnd();
  console.WriteStandardError(line.data(), line.size());
}

bool IsToolOption(const std::string& argument) {
  return argument == "--check" || argument == "--wav" || argument == "--read";
}

std::optional<ToolOptions> ParseToolOptions(const std::vector<std::string>& arguments,
                                            Console& console) {
  const std::string& option = arguments[1];
  if (!IsToolOption(option)) {
    WriteErrorLine(console, "mkrks: unknown option '" + option + "'");
    WriteErrorLine(console, "Usage: mkrks FILE.obj [ADDRESS] | --check FILE.rks... | "
                            "--wav [-f] FILE.rks... | --read [-f] [--picture] [--combine] FILE.wav... | --help | --version");
    return std::nullopt;
  }
  ToolOptions options;
  options.kind = option == "--check" ? ToolKind::kCheck
                 : option == "--read" ? ToolKind::kRead
                                      : ToolKind::kWav;
  const bool check = options.kind == ToolKind::kCheck;
  const bool read = options.kind == ToolKind::kRead;
  // The options of --wav and --read, right after it: --wav and --read
  // replace a file at an output's name only when told to.
  std::size_t first = 2;
  while (!check && first < arguments.size()) {
    const std::string& flag = arguments[first];
    if (flag == "-f" || flag == "--force") {
      options.force = true;
      ++first;
    } else if (read && flag == "--picture") {
      options.picture = true;
      ++first;
    } else if (read && flag == "--combine") {
      options.combine = true;
      ++first;
    } else if (!read && flag == "--invert") {
      options.sound.invert = true;
      ++first;
    } else if (!read && (flag == "--rate" || flag == "--level" || flag == "--shape")) {
      if (first + 1 == arguments.size() ||
          !TakeSoundOption(flag, arguments[first + 1], &options.sound)) {
        WriteErrorLine(console, "mkrks: " + SoundOptionUsage(flag));
        return std::nullopt;
      }
      first += 2;
    } else {
      break;
    }
  }
  if (arguments.size() == first) {
    WriteErrorLine(console, ToolUsage(option, options.kind));
    return std::nullopt;
  }
  options.files.assign(arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end());
  return options;
}

}  // namespace mkrks
