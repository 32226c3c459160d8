#ifndef MKRKS_CLI_TOOL_OPTIONS_H_
#define MKRKS_CLI_TOOL_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "audio/wav_encoder.h"
#include "platform/console.h"
#include "tape/tape_layouts.h"

namespace mkrks {

/// The tape tools, each named by the option that asks for it.
enum class ToolKind { kCheck, kWav, kRead, kCsw };

/// What a tape tool's command line asks for.
struct ToolOptions {
  ToolKind kind = ToolKind::kCheck;
  bool force = false;    ///< a file at an output's name is replaced
  bool picture = false;  ///< --read pictures where its readings went wrong
  bool combine = false;  ///< --read reads the recordings as takes of one tape
  bool tape_names = false;  ///< --read names each named tape's file after it
  WavSound sound;        ///< of --wav; its rate and polarity of --csw too
  std::string output;    ///< the name of --wav's or --csw's one sound, where given
  TapeLayout layout = TapeLayout::kPlain;  ///< of --wav's and --csw's sound
  std::string tape_name;  ///< the name a named layout gives, where given
  WriterSpeed speed;      ///< of --wav's and --csw's bits
  bool monitor = false;  ///< whether the machine's Monitor loads the sound or what was read
  bool loaders = false;  ///< --check tells what each loader does with a file
  bool fix = false;      ///< --check repairs each file's container into a new file
  std::string fix_name;  ///< the name of --check --fix's one repair, where given
  std::vector<std::string> files;  ///< the files named, in order
};

/// Whether the argument is "--check", "--wav", "--csw" or "--read".
bool IsToolOption(const std::string& argument);

/// The options of the tape tool that `arguments[1]` asks for, and the
/// files it names. Where there is no such tool, an option is not taken,
/// or no file is named, says why on standard error, with the usage, and
/// returns nothing: the run ends with status 2.
std::optional<ToolOptions> ParseToolOptions(const std::vector<std::string>& arguments,
                                            Console& console);

}  // namespace mkrks

#endif  // MKRKS_CLI_TOOL_OPTIONS_H_
