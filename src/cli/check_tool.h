#ifndef MKRKS_CLI_CHECK_TOOL_H_
#define MKRKS_CLI_CHECK_TOOL_H_

#include <string>
#include <vector>

#include "cli/tool_run.h"

namespace mkrks {

/// `mkrks --check FILE...`: prints one line for each tape file `names`,
/// with "ok" or what is wrong with it; a file that cannot be read is
/// named and reported, and the next follows. Returns 0 when all are
/// sound, else 1.
int RunCheck(const std::vector<std::string>& names, ToolRun& run);

}  // namespace mkrks

#endif  // MKRKS_CLI_CHECK_TOOL_H_
