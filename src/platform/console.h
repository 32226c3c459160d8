#ifndef MKRKS_PLATFORM_CONSOLE_H_
#define MKRKS_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <memory>

#include "platform/error_code.h"

namespace mkrks {

/// The code of a process that has no usable standard output.
inline constexpr ErrorCode kNoStandardOutput = 105;
/// The code of a read of standard input where the process has none: the
/// system's own for a handle that is closed.
inline constexpr ErrorCode kNoStandardInput = 6;

/// Standard input, standard output and standard error.
class Console {
 public:
  virtual ~Console() = default;

  /// Opens standard output; fails with kNoStandardOutput when the process
  /// has none.
  virtual ErrorCode OpenStandardOutput(bool* is_console) = 0;
  /// One write request; `transferred` may come out short of `count`.
  virtual ErrorCode WriteStandardOutput(const void* data, std::size_t count,
                                        std::size_t* transferred) = 0;
  /// One read request of standard input; `transferred` comes out 0 at its
  /// end, and may come out short of `count` before. Fails with
  /// kNoStandardInput when the process has none.
  virtual ErrorCode ReadStandardInput(void* data, std::size_t count,
                                      std::size_t* transferred) = 0;
  /// From a call with `on` to one without, the signals by which a user
  /// ends a run (interrupt, termination and hangup; Ctrl-C and Ctrl-Break
  /// on Windows) end standard input instead, as its end would: the read
  /// that waits, or the next, comes out with 0 bytes, and so does every
  /// read after it until the call without.
  virtual void EndInputOnInterrupt(bool on) = 0;

  /// Writes to standard error; the outcome is not used.
  virtual void WriteStandardError(const void* data, std::size_t count) = 0;
  /// How this system ends a line of text: LF, or CR LF on Windows. The
  /// converter's banner and reports end theirs with CR LF everywhere.
  virtual const char* TextLineEnd() const = 0;
  /// Converts text in place from the ANSI to the OEM code page.
  virtual void ConvertToOem(char* text, std::size_t length) = 0;
};

/// The console of the system this program was built for. Made at process
/// start, before any file is opened.
std::unique_ptr<Console> CreateSystemConsole();

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_CONSOLE_H_
