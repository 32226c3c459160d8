/*
 * Turns an error into text on standard error and ends the process. ReportFailure flushes the
 * waiting output first, then WriteReport gathers the module name and offset, has ComposeReport lay
 * out the text in a stack buffer, converts it and writes it.
 */
#include "report/failure_report.h"

#include <algorithm>
#include <cstdlib>

#include "report/io_result.h"

namespace mkrks {
namespace {

/// Appends to a fixed buffer, cutting off what does not fit.
class ReportWriter {
 public:
  explicit ReportWriter(char (&buffer)[kReportCapacity]) : buffer_(buffer) {}

  void Append(std::string_view text) {
    // `length_` never passes the capacity, so the subtraction cannot wrap; once the buffer is
    // full, the count is 0.
    const std::size_t count = std::min(text.size(), kReportCapacity - length_);
    std::copy_n(text.data(), count, buffer_ + length_);
    length_ += count;
  }

  // Writes the low 32 bits as eight digits, filled from the right: 1A2BH becomes "00001A2B".
  void AppendOffset(std::uintptr_t offset) {
    char digits[8];
    for (int i = 7; i >= 0; --i) {
      digits[i] = "0123456789ABCDEF"[offset & 0xF];
      offset >>= 4;
    }
    Append({digits, sizeof digits});
  }

  std::size_t length() const { return length_; }

 private:
  char* buffer_;
  std::size_t length_ = 0;
};

}  // namespace

std::size_t ComposeReport(const Exception& error, std::string_view module_name,
                          std::uintptr_t offset,
                          char (&report)[kReportCapacity]) {
  const std::string_view message = error.MessageText();
  ReportWriter writer(report);
  writer.Append("Exception ");
  writer.Append(error.ClassName());
  writer.Append(" in module ");
  writer.Append(module_name.substr(0, kModuleNameCapacity));
  writer.Append(" at ");
  writer.AppendOffset(offset);
  writer.Append(".\r\n");
  writer.Append(message);
  // An empty message gets no full stop, and the test for emptiness must come first because back()
  // needs a character.
  if (!message.empty() && message.back() != '.') writer.Append(".");
  writer.Append("\r\n");
  return writer.length();
}

void ReportFailure(const Exception& error, Console& console,
                   Process& process, WaitingOutput& waiting) {
  try {
    // Flush only records a failure, so TestIoResult has to turn it into an exception. That also
    // sets the code back to 0, which lets the nested call get past its own test and end the
    // process.
    waiting.Flush();
    TestIoResult();
  } catch (const EInOutError& flush_error) {
    // A refused write-out empties the buffer, so this second flush finds
    // nothing to write and the flush's own failure is the one reported.
    ReportFailure(flush_error, console, process, waiting);
  }
  WriteReport(error, console, process);
  process.ExitProcess(1);
  std::abort();  // not reached: a virtual call does not carry [[noreturn]]
}

void WriteReport(const Exception& error, Console& console, Process& process) {
  char module_name[kModuleNameCapacity];
  const std::size_t module_length =
      process.ExecutableFileName(module_name, sizeof module_name);
  char report[kReportCapacity];
  const std::size_t length =
      ComposeReport(error, {module_name, module_length},
                    process.ImageOffset(error.FailureLocation()), report);
  // Converts in place, so the length from ComposeReport serves for the write as well.
  console.ConvertToOem(report, length);
  console.WriteStandardError(report, length);
  console.WriteStandardError("\r\n", 2);
}

}  // namespace mkrks
