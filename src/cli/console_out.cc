#include "cli/console_out.h"

#include <algorithm>

#include "report/io_result.h"

namespace mkrks {

void WriteErrorLine(Console& console, const std::string& text) {
  const std::string line = text + console.TextLineEnd();
  console.WriteStandardError(line.data(), line.size());
}

void ConsoleOut::WriteLine(std::string_view text, std::string_view line_end) {
  Write(text);
  Write(line_end);
  if (state_ == State::kOpen && is_console_) WriteOut();
}

void ConsoleOut::Flush() {
  if (state_ == State::kOpen) WriteOut();
}

void ConsoleOut::Write(std::string_view text) {
  if (!EnsureOpen()) return;
  while (!text.empty()) {
    const std::size_t count = std::min(text.size(), kBufferSize - used_);
    std::copy_n(text.data(), count, buffer_ + used_);
    used_ += count;
    text.remove_prefix(count);
    if (used_ == kBufferSize && !WriteOut()) return;
  }
}

bool ConsoleOut::EnsureOpen() {
  if (state_ == State::kUnopened) {
    const bool opened = console_.OpenStandardOutput(&is_console_) == 0;
    state_ = opened ? State::kOpen : State::kUnusable;
  }
  // Every write to a standard output that could not be opened fails anew.
  if (state_ == State::kUnusable) SetIoResult(kNoStandardOutput);
  return state_ == State::kOpen;
}

bool ConsoleOut::WriteOut() {
  // A pipe or a file may take part of a write: the rest follows, until all
  // is written or a write fails or takes nothing.
  ErrorCode code = 0;
  for (std::size_t done = 0; done < used_ && code == 0;) {
    std::size_t transferred = 0;
    code = console_.WriteStandardOutput(buffer_ + done, used_ - done, &transferred);
    if (code == 0 && transferred == 0) code = kIoDiskFull;
    done += transferred;
  }
  used_ = 0;
  if (code != 0) SetIoResult(code);
  return code == 0;
}

}  // namespace mkrks
