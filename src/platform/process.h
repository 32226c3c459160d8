#ifndef MKRKS_PLATFORM_PROCESS_H_
#define MKRKS_PLATFORM_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mkrks {

/// The running process: how it was started, where its code lies, and how
/// it ends.
class Process {
 public:
  virtual ~Process() = default;

  /// The command line as one text, where the system hands it over so;
  /// nothing where it hands over the arguments already split.
  virtual std::optional<std::string> CommandLineText() = 0;
  /// The running executable's file name after its directory part, at most
  /// `capacity` bytes of it; returns its length. Asks for no memory.
  virtual std::size_t ExecutableFileName(char* name,
                                         std::size_t capacity) = 0;
  /// A code location as its offset from the start of the image holding it.
  virtual std::uintptr_t ImageOffset(const void* location) = 0;
  /// Whether an unhandled failure is reported (it is not under a debugger).
  virtual bool ReportsFailures() = 0;
  /// Hands a failure found at `failure_location` to the debugger, as a
  /// system exception that stops it there; ends the process with status 1
  /// when the debugger passes it on.
  [[noreturn]] virtual void HandOverToDebugger(const void* failure_location) = 0;
  [[noreturn]] virtual void ExitProcess(int status) = 0;
};

/// The process as the system runs it, with `program_name` as it was
/// started (argument 0). Made first thing at process start: from then on a
/// signal or console event that ends the process leaves no unfinished
/// output behind.
std::unique_ptr<Process> CreateSystemProcess(const char* program_name);

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_PROCESS_H_
