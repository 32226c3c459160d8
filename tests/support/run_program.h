#ifndef MKRKS_TESTS_SUPPORT_RUN_PROGRAM_H_
#define MKRKS_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <functional>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/types.h>
#endif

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
  kCaptured,           ///< a pipe, read into ProgramRun
  kMissing,            ///< none: descriptor 1 closed, or no handle at all
  kWithStandardError,  ///< the same pipe as standard error, read into it
  kDevFull,            ///< /dev/full (POSIX only)
  kBrokenPipe,         ///< a pipe whose reader has gone (POSIX only)
};

struct RunOptions {
  std::string directory;  ///< the working directory
  StandardOutput standard_output = StandardOutput::kCaptured;
  /// The file standard input reads, relative to `directory`; else the
  /// null device.
  std::string standard_input;
#ifndef _WIN32
  bool standard_input_closed = false;  ///< descriptor 0 closed, whatever the above
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> address_space_limit;
  std::optional<rlim_t> open_files_limit;
  bool ignore_file_size_signal = false;
  /// Run as an unprivileged user when the test runs as root.
  bool unprivileged = false;
  /// Called with the child's process id while it runs.
  std::function<void(pid_t)> while_running;
#else
  /// Called with the child's process handle while it runs.
  std::function<void(void*)> while_running;
  /// An inheritable handle standard input reads, in place of a file; the
  /// caller keeps and closes it.
  void* standard_input_handle = nullptr;
  /// The command line is UTF-8, handed over whole through the wide
  /// interface, whatever the tests' own code page.
  bool utf8_command_line = false;
#endif
};

/// Runs `arguments` (the program's path first) and waits for it.
ProgramRun RunProgram(const std::vector<std::string>& arguments,
                      const RunOptions& options);

#ifdef _WIN32
/// Runs `program` with `command_line` handed over exactly as written.
ProgramRun RunCommandLine(const std::string& program,
                          const std::string& command_line,
                          const RunOptions& options);
#else
/// The user and group an unprivileged run takes, or nothing when the tests
/// do not run as root or no such user exists.
std::optional<std::pair<uid_t, gid_t>> UnprivilegedUser();
#endif

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_RUN_PROGRAM_H_
