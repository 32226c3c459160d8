#ifndef MKRKS_CLI_PLAY_TOOL_H_
#define MKRKS_CLI_PLAY_TOOL_H_

#include <string>
#include <vector>

#include "audio/wav_encoder.h"
#include "cli/layout_prefix.h"
#include "cli/tool_run.h"

namespace mkrks {

/// `mkrks --wav FILE...`: writes `sound` of each tape file `names` beside
/// it, or of the one tape file to `output` where that names a file, laid
/// out as `layout` has it, with a
/// warning for a file that is not sound; a file that cannot be read or
/// written is named and reported, and the next follows. Returns 0 when all
/// were written or their very sound is there already, else 1.
int RunPlay(const std::vector<std::string>& names, const WavSound& sound,
            const std::string& output, ToolRun& run, const PlayLayout& layout = {});

}  // namespace mkrks

#endif  // MKRKS_CLI_PLAY_TOOL_H_
