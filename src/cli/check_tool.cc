#include "cli/check_tool.h"

#include <algorithm>
#include <optional>

#include "cli/input_file.h"
#include "cli/recording_advice.h"
#include "audio/tape_lines.h"
#include "report/memory.h"
#include "tape/tape_reader.h"

namespace mkrks {
namespace {

/// What --check finds in a file.
struct CheckedFile {
  RksTapeFacts facts;
  bool wav = false;                   // the file is a WAV recording
  const char* other_kind = nullptr;   // what else it clearly is, if anything
};

/// The facts of the tape file `name`, read through the buffer.
CheckedFile Check(const std::string& name, ToolRun& run) {
  const PageBlock buffer(run.chunk_size());
  InputFile input(run.files(), name);
  const std::uint64_t size = input.Size();
  RksTapeReader reader(size);
  unsigned char start[kAdviceStartSize] = {};
  std::size_t start_size = 0;
  input.ReadPieces(size, buffer.get(), run.chunk_size(),
                   [&](const unsigned char* piece, std::size_t count) {
                     const std::size_t kept = std::min(count, sizeof start - start_size);
                     std::copy(piece, piece + kept, start + start_size);
                     start_size += kept;
                     reader.Add(piece, count);
                   });
  input.Close();
  return {reader.Facts(), LooksLikeWav(start, start_size), NotATapeKind(start, start_size, size)};
}

}  // namespace

int RunCheck(const std::vector<std::string>& names, ToolRun& run) {
  int status = 0;
  for (const std::string& name : names) {
    // Only the file's own steps are caught: a failure of standard output
    // ends the run as anywhere else.
    std::optional<CheckedFile> checked;
    std::optional<EInOutError> failure;
    try {
      checked = Check(name, run);
    } catch (const EInOutError& error) {
      failure = error;
    }
    if (failure) {
      run.PrintLine(name + ": cannot be read");
      run.Report(*failure);
      status = 1;
    } else if (checked->wav) {
      run.PrintLine(WavNotTapeLine(name));
      status = 1;
    } else if (checked->other_kind != nullptr) {
      run.PrintLine(name + ": " + checked->other_kind + ", not a tape file");
      status = 1;
    } else {
      run.PrintLine(CheckLine(name, checked->facts));
      if (!checked->facts.Sound()) status = 1;
    }
  }
  run.Finish();
  return status;
}

}  // namespace mkrks
