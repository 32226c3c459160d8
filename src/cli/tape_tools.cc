/*
 * Decides whether a command line belongs to the tape tools and runs the one it asks for. The
 * arguments are parsed first, and a refused command line ends with status 2 before a ToolRun
 * exists. Otherwise one ToolRun carries the files, the consoles and the run's choices to the
 * chosen tool, whose result becomes the exit status.
 */
#include "cli/tape_tools.h"

#include "cli/check_tool.h"
#include "cli/combine_tool.h"
#include "cli/csw_tool.h"
#include "cli/names.h"
#include "cli/play_tool.h"
#include "cli/read_tool.h"
#include "cli/tool_options.h"
#include "cli/tool_run.h"
#include "audio/monitor_sound.h"

namespace mkrks {
namespace {

/// Prints whether the machine's Monitor loads the sound `sound` has,
/// before it is written.
void PrintMonitorVerdict(const WavSound& sound, const WriterSpeed& speed, ToolRun& run) {
  run.PrintLine(MonitorSoundLine(sound, speed));
}

}  // namespace

bool IsTapeToolCall(const std::vector<std::string>& arguments,
                    LeadByteTest is_lead_byte) {
  if (arguments.size() < 2) return false;
  const std::string& first = arguments[1];
  if (IsToolOption(first)) return true;
  // An unknown "--" word counts too, so that RunTapeTool refuses it with a message. The extension
  // is tested on the lowered name, so capitals in it make no difference.
  return first.starts_with("--") && first != "--help" && first != "--version" &&
         !HasObjExtension(LowerAscii(first, is_lead_byte), is_lead_byte);
}

int RunTapeTool(const std::vector<std::string>& arguments, FileSystem& files,
                ConsoleOut& console_out, Console& console, Process& process,
                std::size_t chunk_size) {
  const std::optional<ToolOptions> options = ParseToolOptions(arguments, console);
  if (!options) return 2;
  ToolRun run(files, console_out, console, process, chunk_size, options->force);
  // For --read the verdict is only asked for here, since it belongs to each tape's line. For the
  // two sound tools it is printed once, before any file is handled.
  if (options->monitor && options->kind == ToolKind::kRead) run.AskMonitorVerdict();
  if (options->tape_names) run.AskTapeNames();
  if (options->monitor && options->kind == ToolKind::kWav) PrintMonitorVerdict(options->sound, options->speed, run);
  if (options->monitor && options->kind == ToolKind::kCsw) {
    // Of the sound options --csw takes only the rate and the polarity, so the level is given as 0
    // and the shape as square.
    PrintMonitorVerdict({options->sound.rate, 0, options->sound.invert, WavShape::kSquare},
                        options->speed, run);
  }
  switch (options->kind) {
    case ToolKind::kCheck:
      return RunCheck(options->files, run,
                      {options->loaders, options->fix, options->fix_name});
    case ToolKind::kWav:
      return RunPlay(options->files, options->sound, options->output, run,
                     {options->layout, options->tape_name, options->speed});
    case ToolKind::kCsw:
      return RunCswPlay(options->files, {options->sound.rate, options->sound.invert},
                        options->output, run, {options->layout, options->tape_name, options->speed});
    case ToolKind::kRead:
      return options->combine ? RunCombine(options->files, options->picture, run)
                              : RunRead(options->files, options->picture, run);
  }
  // Each ToolKind returns from the switch, so this is reached only by a value outside the
  // enumeration.
  return 2;
}

}  // namespace mkrks
