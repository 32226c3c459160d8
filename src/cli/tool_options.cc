/*
 * Reads a tape tool's command line into a ToolOptions, or says on standard error why it cannot.
 * The tool's own option fixes the kind, and each later argument is either a file or an option
 * looked up in one table that also tells which tools take it. An option found there goes with its
 * value to TakeOption, which stores it. Rules that join several options are checked after the last
 * argument, because options and files come in any order. The first fault ends the parsing.
 */
#include "cli/tool_options.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "cli/console_out.h"
#include "cli/sound_options.h"

namespace mkrks {
namespace {

/// Which tools take an option.
enum ToolSet : unsigned {
  // Each bit is 1 shifted by the ToolKind's value, and FindOption computes it the same way: kCheck
  // is 0 and gives 1, kWav gives 2, kRead 4 and kCsw 8.
  kCheckTool = 1u << static_cast<unsigned>(ToolKind::kCheck),
  kWavTool = 1u << static_cast<unsigned>(ToolKind::kWav),
  kReadTool = 1u << static_cast<unsigned>(ToolKind::kRead),
  kCswTool = 1u << static_cast<unsigned>(ToolKind::kCsw),
};

/// An option of a tool, after the tool's own.
struct KnownOption {
  std::string_view name;        // "--force"
  std::string_view short_name;  // "-f", or empty
  unsigned tools;               // the ToolSet that takes it
  // Where true, the value follows "=" or is the next argument. Where false, a value after "=" is
  // refused, except for --fix.
  bool takes_value;
};

// A new option needs a row here, a branch in TakeOption and its place in ToolUsage. A row that
// takes a value but has no branch of its own ends in TakeSoundOption, which reads a name it does
// not test for as a level.
constexpr KnownOption kOptions[] = {
    {"--force", "-f", kCheckTool | kWavTool | kCswTool | kReadTool, false},
    {"--picture", "", kReadTool, false},
    {"--combine", "", kReadTool, false},
    {"--tape-names", "", kReadTool, false},
    {"--invert", "", kWavTool | kCswTool, false},
    {"--rate", "", kWavTool | kCswTool, true},
    {"--level", "", kWavTool, true},
    {"--shape", "", kWavTool, true},
    {"--output", "-o", kWavTool | kCswTool, true},
    {"--monitor", "", kWavTool | kCswTool | kReadTool, false},
    {"--layout", "", kWavTool | kCswTool, true},
    {"--name", "", kWavTool | kCswTool, true},
    {"--speed", "", kWavTool | kCswTool, true},
    {"--loaders", "", kCheckTool, false},
    {"--fix", "", kCheckTool, false},  // --fix=NAME names the one repair
};

/// The option `name` (as typed, long or short) of the tool `kind`; nothing
/// for one it does not take.
const KnownOption* FindOption(std::string_view name, ToolKind kind) {
  const unsigned tool = 1u << static_cast<unsigned>(kind);
  for (const KnownOption& known : kOptions) {
    // Long options without a short form hold an empty one, which must not count as a match. The
    // pointer returned leads into the constant table, so it stays valid.
    if ((known.tools & tool) != 0 && (name == known.name || (!known.short_name.empty() && name == known.short_name))) {
      return &known;
    }
  }
  return nullptr;
}

/// The layouts --layout takes, by name.
constexpr std::pair<std::string_view, TapeLayout> kLayouts[] = {
    {"plain", TapeLayout::kPlain},
    {"monitor", TapeLayout::kMonitor},
    {"monitor-named", TapeLayout::kMonitorNamed},
    {"commander", TapeLayout::kCommanderNamed},
    {"tape-utility", TapeLayout::kTapeUtilityNamed},
};

/// Takes the layout named `value`; false for one there is not.
bool TakeLayout(std::string_view value, TapeLayout* layout) {
  // Names match exactly, capitals included, and `layout` keeps its value where none does.
  for (const auto& [name, named] : kLayouts) {
    if (value == name) {
      *layout = named;
      return true;
    }
  }
  return false;
}

/// What an option that takes a value takes.
std::string ValueUsage(std::string_view name) {
  if (name == "--layout") {
    return "--layout takes plain, monitor, monitor-named, commander or tape-utility";
  }
  if (name == "--name") return "--name takes the name a named layout writes";
  if (name == "--output") return "--output takes the name of the sound file";
  // The other options that take a value are --speed, --rate, --level and --shape, whose ranges are
  // worded with the code that checks them.
  return std::string(name) + " takes " + SoundOptionRange(name);
}

/// The usage of the tool `option`.
std::string ToolUsage(const std::string& option, ToolKind kind) {
  return "Usage: mkrks " + option +
         (kind == ToolKind::kCheck  ? " [--loaders] [--fix[=NAME]] [-f] FILE.rks..."
          : kind == ToolKind::kRead ?  " [-f] [--picture] [--combine] [--monitor] [--tape-names] FILE.wav..."
          : kind == ToolKind::kCsw  ? " [-f] [-o NAME] [--rate HZ] [--invert] [--layout L] "
                                      "[--name NAME] [--speed S] [--monitor] FILE.rks..."
                                    : " [-f] [-o NAME] [--rate HZ] [--level DB] [--invert] "
                                      "[--shape square|soft] [--layout L] [--name NAME] [--speed S] [--monitor] "
                                      "FILE.rks...");
}

/// Whether an argument of a tool is an option: it begins with "-" and is
/// not "-" alone, which names standard input.
bool IsOption(const std::string& argument) {
  // The size is tested first, which also keeps front() from being called on an empty argument;
  // such an argument counts as a file.
  return argument.size() > 1 && argument.front() == '-';
}

/// Takes the rate of --csw's square wave; false, after saying why, for one
/// it does not take.
bool TakeCswRate(std::string_view value, ToolOptions& options, Console& console) {
  // The fault is worded to follow "--rate ", and the rate is stored only where there is none.
  const std::optional<std::string> fault = CswRateFault(value, &options.sound.rate);
  if (fault) WriteErrorLine(console, "mkrks: --rate " + *fault);
  return !fault;
}

/// Takes the option `known` with `value` (where it takes one) into
/// `options`; false, after saying why, for a value it does not take.
bool TakeOption(const KnownOption& known, std::string_view value, ToolOptions& options,
                Console& console) {
  // This comes first because a CSW file has rate limits of its own; further down, TakeSoundOption
  // would apply those of a WAV file.
  if (options.kind == ToolKind::kCsw && known.name == "--rate") {
    return TakeCswRate(value, options, console);
  }
  if (known.name == "--force") options.force = true;
  if (known.name == "--picture") options.picture = true;
  if (known.name == "--combine") options.combine = true;
  if (known.name == "--tape-names") options.tape_names = true;
  if (known.name == "--invert") options.sound.invert = true;
  if (known.name == "--loaders") options.loaders = true;
  if (known.name == "--monitor") options.monitor = true;
  if (known.name == "--layout" || known.name == "--name") {
    // An empty name is refused, so that an empty `tape_name` can later mean that --name was not
    // given.
    const bool taken = known.name == "--name" ? !value.empty() : TakeLayout(value, &options.layout);
    if (known.name == "--name") options.tape_name = value;
    if (!taken) WriteErrorLine(console, "mkrks: " + ValueUsage(known.name));
    return taken;
  }
  if (known.name == "--speed") {
    const bool taken = TakeWriterSpeed(value, &options.speed);
    if (!taken) WriteErrorLine(console, "mkrks: " + ValueUsage(known.name));
    return taken;
  }
  if (known.name == "--fix") {
    options.fix = true;
    // Plain "--fix" and "--fix=" both arrive with an empty value, which leaves the repair without
    // a given name. When the option is repeated, the last one counts.
    options.fix_name = value;
  }
  if (known.name == "--output") {
    options.output = value;
    if (!value.empty()) return true;
    WriteErrorLine(console, "mkrks: " + ValueUsage(known.name));
    return false;
  }
  // Options without a value were stored above and pass on to the end; --rate of --wav, --level and
  // --shape are taken here.
  if (known.takes_value && !TakeSoundOption(known.name, value, &options.sound)) {
    WriteErrorLine(console, "mkrks: " + ValueUsage(known.name));
    return false;
  }
  return true;
}

}  // namespace

bool IsToolOption(const std::string& argument) {
  return argument == "--check" || argument == "--wav" || argument == "--read" ||
         argument == "--csw";
}

std::optional<ToolOptions> ParseToolOptions(const std::vector<std::string>& arguments,
                                            Console& console) {
  // The caller must pass at least two arguments, as IsTapeToolCall makes sure of before it answers
  // true.
  const std::string& option = arguments[1];
  if (!IsToolOption(option)) {
    WriteErrorLine(console, "mkrks: unknown option '" + option + "'");
    WriteErrorLine(console, "Usage: mkrks FILE.obj [ADDRESS] | --check FILE.rks... | "
                            "--wav [-f] FILE.rks... | --csw [-f] FILE.rks... | "
                            "--read [-f] [--picture] [--combine] FILE.wav... | --help | --version");
    return std::nullopt;
  }
  ToolOptions options;
  // IsToolOption let only four words through, so what is left at the end of this chain is "--wav".
  options.kind = option == "--check" ? ToolKind::kCheck
                 : option == "--read" ? ToolKind::kRead
                 : option == "--csw"  ? ToolKind::kCsw
                                      : ToolKind::kWav;
  // Options and files in any order; after "--", files alone.
  bool files_only = false;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (files_only || !IsOption(argument)) {
      options.files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      files_only = true;
      continue;
    }
    // "--name=value" names its value; a short option never does.
    const std::size_t equals = argument.starts_with("--") ? argument.find('=') : std::string::npos;
    // For "--rate=8000" `equals` is 6 and the name "--rate". Without "=" it is npos, and substr
    // then gives the whole argument, so "-o=x" is looked up as it stands and not found.
    const std::string_view name = std::string_view(argument).substr(0, equals);
    const KnownOption* const known = FindOption(name, options.kind);
    if (known == nullptr) {
      WriteErrorLine(console, "mkrks: " + option + " takes no option '" + std::string(name) + "'");
      WriteErrorLine(console, ToolUsage(option, options.kind));
      return std::nullopt;
    }
    std::string_view value;
    if (equals != std::string::npos) {
      // --fix is the one option whose value may be left out: it never takes the next argument,
      // which would otherwise swallow a file's name.
      if (!known->takes_value && known->name != "--fix") {
        WriteErrorLine(console, "mkrks: " + std::string(known->name) + " takes no value");
        return std::nullopt;
      }
      value = std::string_view(argument).substr(equals + 1);
    } else if (known->takes_value) {
      if (i + 1 == arguments.size()) {
        WriteErrorLine(console, "mkrks: " + ValueUsage(known->name));
        return std::nullopt;
      }
      // The next argument is the value whatever it looks like, so "--level -6" works. Stepping `i`
      // keeps it from being read again as a file or an option.
      value = arguments[++i];
    }
    if (!TakeOption(*known, value, options, console)) return std::nullopt;
  }
  if (options.files.empty()) {
    WriteErrorLine(console, ToolUsage(option, options.kind));
    return std::nullopt;
  }
  // This waits for the end of the loop because --name may come before the --layout that it needs.
  if (!options.tape_name.empty() && !IsNamed(options.layout)) {
    WriteErrorLine(console, "mkrks: --name names the tape of a named layout: --layout "
                            "monitor-named, commander or tape-utility");
    return std::nullopt;
  }
  // One given name cannot serve several outputs, so it is refused with more than one file; the
  // same holds for --output below.
  if (!options.fix_name.empty() && options.files.size() > 1) {
    WriteErrorLine(console, "mkrks: --fix=NAME names the repair of one tape file, not of " +
                                std::to_string(options.files.size()));
    return std::nullopt;
  }
  if (!options.output.empty() && options.files.size() > 1) {
    WriteErrorLine(console, "mkrks: --output names the sound of one tape file, not of " +
                                std::to_string(options.files.size()));
    return std::nullopt;
  }
  return options;
}

}  // namespace mkrks
