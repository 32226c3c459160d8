#ifndef MKRKS_CLI_COMBINE_TOOL_H_
#define MKRKS_CLI_COMBINE_TOOL_H_

#include <string>
#include <vector>

#include "cli/tool_run.h"

namespace mkrks {

/// `mkrks --read --combine FILE...`: reads the recordings `names` as
/// recordings of one tape. Each tape that several hold is combined from
/// all their readings and written once, in the series of the first that
/// holds it, its line naming the readings and how often each was
/// outvoted; the rest are written as --read writes them. Returns 0 when
/// every recording was read, held tape files, and all are sound, else 1.
int RunCombine(const std::vector<std::string>& names, bool picture, ToolRun& run);

}  // namespace mkrks

#endif  // MKRKS_CLI_COMBINE_TOOL_H_
