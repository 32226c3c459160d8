#ifndef MKRKS_CLI_READ_TOOL_H_
#define MKRKS_CLI_READ_TOOL_H_

#include <functional>
#include <string>
#include <vector>

#include "audio/recording.h"
#include "cli/recording_reader.h"
#include "cli/tool_run.h"

namespace mkrks {

/// The name that stands for standard input.
inline constexpr const char* kStandardInputName = "-";

/// `mkrks --read FILE...`: writes the tape files each recording `names`
/// holds beside it, with a line each; `-` reads standard input as it
/// comes; with `picture`, draws where a reading went wrong. A file that
/// cannot be read is named and reported, and the next follows. Returns 0
/// when every recording held tape files and all are sound, else 1.
int RunRead(const std::vector<std::string>& names, bool picture, ToolRun& run);

/// Writes the tape file `name` read from a recording, through `directory`,
/// and prints its line with `note` after it, and the Monitor's verdict
/// where the run asks for it; one that cannot be written is
/// named and reported instead, so that the next can be tried. Where a file
/// took the name meanwhile and the run may not replace it, it goes under
/// the name `next_name` gives, if any. Returns whether it was written.
bool WriteReadTape(ToolRun& run, std::string name, const ReadTape& tape,
                   const InputFacts& facts, const SharedDirectory& directory,
                   const std::string& note = "",
                   const std::function<std::string()>& next_name = nullptr);

/// Where a tape file read from a recording goes: `name`, and where a file
/// took it meanwhile, the name `next` gives, if any.
struct ReadTapeName {
  std::string name;
  std::function<std::string()> next;
};

/// The name of the `number`th tape file read from the recording
/// `recording`, `tape`: the recording's series, or where the run asks for
/// the tapes' own names and the tape has one, the first free name of its
/// own series, never a file already there.
ReadTapeName ReadTapeNameOf(ToolRun& run, const std::string& recording, std::size_t number,
                            const ReadTape& tape);

/// What the line of the tape file `tape_name`, read from the recording
/// `recording` (whose facts are `facts`), tells of a picture of where its
/// reading went wrong: with `picture`, where it was drawn, else that
/// --picture draws it. Nothing for a sound one. A tape combined from
/// several readings is drawn where each was read, as `origins` tells.
std::string PictureNote(ToolRun& run, bool picture, const std::string& recording,
                        const InputFacts& facts, const SharedDirectory& directory,
                        const std::string& tape_name, const ReadTape& tape,
                        const std::vector<ReadingOrigin>& origins = {});

/// Whether the machine's Monitor loads the tape as it was read, from the
/// bit timing its reading measured: "; the Monitor loads it (...)", of
/// its timing alone where the reading is not ok.
std::string MonitorNote(const ReadTape& tape);

/// Warns that the recording `name` was not read, and what it is.
void WarnNotRead(ToolRun& run, const std::string& name, const RecordingContent& content);

}  // namespace mkrks

#endif  // MKRKS_CLI_READ_TOOL_H_
