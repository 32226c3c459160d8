#ifndef MKRKS_CLI_CONSOLE_OUT_H_
#define MKRKS_CLI_CONSOLE_OUT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "report/failure_report.h"

namespace mkrks {

/// Standard output as the run writes it: opened at the first write, bytes
/// collected in a 128-byte buffer, lines ended by CR LF and written out
/// after each line when standard output is a console. A failure is recorded
/// in the I/O result code, for the caller to test.
class ConsoleOut final : public WaitingOutput {
 public:
  static constexpr std::size_t kBufferSize = 128;

  explicit ConsoleOut(Console& console) : console_(console) {}
  ConsoleOut(const ConsoleOut&) = delete;
  ConsoleOut& operator=(const ConsoleOut&) = delete;

  /// Writes the text and a line end, CR LF unless told otherwise.
  void WriteLine(std::string_view text, std::string_view line_end = "\r\n");
  /// Writes the text and the line end of the system's own text files.
  void WriteTextLine(std::string_view text) {
    WriteLine(text, console_.TextLineEnd());
  }
  /// Writes out the bytes that wait in the buffer, if any.
  void Flush() override;
  /// The console it writes to.
  Console& console() const { return console_; }

 private:
  enum class State { kUnopened, kOpen, kUnusable };

  /// Writes the text; after a refused write-out the rest is dropped.
  void Write(std::string_view text);
  bool EnsureOpen();
  /// One system write of all buffered bytes; the buffer is empty afterwards.
  bool WriteOut();

  Console& console_;
  State state_ = State::kUnopened;
  bool is_console_ = false;
  std::size_t used_ = 0;
  char buffer_[kBufferSize];
};

/// Writes a line of the run's own to standard error, ended as the system
/// ends lines of text; the outcome is not used.
void WriteErrorLine(Console& console, const std::string& text);

}  // namespace mkrks

#endif  // MKRKS_CLI_CONSOLE_OUT_H_
