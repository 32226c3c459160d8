#ifndef MKRKS_CLI_CHECK_TOOL_H_
#define MKRKS_CLI_CHECK_TOOL_H_

#include <string>
#include <vector>

#include "cli/tool_run.h"

namespace mkrks {

/// What --check is asked for beyond each file's line.
struct CheckRequest {
  bool loaders = false;  ///< what each loader does with the file, on its line
  bool fix = false;      ///< the container repaired into a new file
  std::string fix_name;  ///< of the one file's repair; else NAME-fixed.rks
};

/// `mkrks --check FILE...`: prints one line for each tape file `names`,
/// with "ok" or what is wrong with it in the terms of the collections'
/// known faults; a file that cannot be read is named and reported, and the
/// next follows. Returns 0 when all are sound (or, with `fix`, sound or
/// repaired), else 1.
int RunCheck(const std::vector<std::string>& names, ToolRun& run,
             const CheckRequest& request = {});

}  // namespace mkrks

#endif  // MKRKS_CLI_CHECK_TOOL_H_
