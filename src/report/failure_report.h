#ifndef MKRKS_REPORT_FAILURE_REPORT_H_
#define MKRKS_REPORT_FAILURE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/console.h"
#include "platform/process.h"
#include "report/errors.h"

namespace mkrks {

/// The buffer a report is composed in; no report comes near its size.
inline constexpr std::size_t kReportCapacity = 1024;
/// The most of the executable's file name that a report takes.
inline constexpr std::size_t kModuleNameCapacity = 260;

/// Output that waits to be written, such as the run's standard output.
class WaitingOutput {
 public:
  /// Writes out what waits; a failure is left in the I/O result code.
  virtual void Flush() = 0;

 protected:
  ~WaitingOutput() = default;
};

/// Composes the first two lines of the report of `error` into `report`:
/// "Exception CLASS in module MODULE at OFFSET.", CR LF, the message with a
/// full stop added where it has none, CR LF. Returns the length.
std::size_t ComposeReport(const Exception& error, std::string_view module_name,
                          std::uintptr_t offset,
                          char (&report)[kReportCapacity]);

/// Ends a failed run: writes out what waits for standard output, writes the
/// report on standard error
/// followed by an empty line and ends the process with exit status 1. When
/// the waiting output cannot be written, that failure is reported instead.
/// Asks for no memory.
/// Writes the three-line report of `error` on standard error, converted to
/// the OEM code page. Asks for no memory.
void WriteReport(const Exception& error, Console& console, Process& process);

[[noreturn]] void ReportFailure(const Exception& error, Console& console,
                                Process& process, WaitingOutput& waiting);

}  // namespace mkrks

#endif  // MKRKS_REPORT_FAILURE_REPORT_H_
