#ifndef MKRKS_TESTS_SUPPORT_RUN_PROGRAM_H_
#define MKRKS_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mkrks {

/// What a finished program left.
struct ProgramRun {
  int exit_status = -1;  ///< -1 when a signal ended it
  int signal = 0;        ///< the signal that ended it, else 0
  std::string standard_output;
  std::string standard_error;
};

/// Where the program's standard output goes.
enum class StandardOutput {
  kCaptured,          ///< a pipe, read into ProgramRun
  kClosed,            ///< descriptor 1 closed
  kWithStandardError, ///< the same file as standard error, read back into it
  kDevFull,           ///< /dev/full
};

struct RunOptions {
  std::string directory;  ///< the working directory
  StandardOutput standard_output = StandardOutput::kCaptured;
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> address_space_limit;
  std::optional<rlim_t> open_files_limit;
  bool ignore_file_size_signal = false;
  /// Run as an unprivileged user when the test runs as root.
  bool unprivileged = false;
  /// Called with the child's process id while it runs.
  std::function<void(pid_t)> while_running;
};

/// Runs `arguments` (the program first, found by path) and waits for it.
ProgramRun RunProgram(const std::vector<std::string>& arguments,
                      const RunOptions& options);

/// The user and group an unprivileged run takes, or nothing when the tests
/// do not run as root or no such user exists.
std::optional<std::pair<uid_t, gid_t>> UnprivilegedUser();

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_RUN_PROGRAM_H_
