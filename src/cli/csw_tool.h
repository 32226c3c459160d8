#ifndef MKRKS_CLI_CSW_TOOL_H_
#define MKRKS_CLI_CSW_TOOL_H_

#include <string>
#include <vector>

#include "audio/csw.h"
#include "cli/layout_prefix.h"
#include "cli/tool_run.h"

namespace mkrks {

/// `mkrks --csw FILE...`: writes the CSW file of each tape file `names`
/// beside it (or of the one tape file to `output` where that names a
/// file), the square wave `sound` has, each tape file laid out as `layout`
/// has it, with a warning for a file that is
/// not sound; a file that cannot be read or written is named and reported,
/// and the next follows. Returns 0 when all were written or their very
/// sound is there already, else 1.
int RunCswPlay(const std::vector<std::string>& names, const CswSound& sound,
               const std::string& output, ToolRun& run, const PlayLayout& layout = {});

}  // namespace mkrks

#endif  // MKRKS_CLI_CSW_TOOL_H_
