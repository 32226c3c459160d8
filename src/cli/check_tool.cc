#include "cli/check_tool.h"

#include <algorithm>
#include <optional>

#include "cli/input_file.h"
#include "cli/names.h"
#include "cli/recording_advice.h"
#include "audio/csw.h"
#include "audio/tape_lines.h"
#include "report/memory.h"
#include "tape/tape_reader.h"

namespace mkrks {
namespace {

/// What --check finds in a file.
struct CheckedFile {
  RksTapeFacts facts;
  std::string not_tape;              // its line, where it is clearly no tape file
  bool diagnosed = false;            // read whole, for its known faults
  std::vector<unsigned char> bytes;  // the whole file, where it is diagnosed
  InputFacts input;
  SharedDirectory directory;         // the file's, for a repair beside it
};

/// The facts of the tape file `name`, read through the buffer.
CheckedFile Check(const std::string& name, ToolRun& run) {
  const PageBlock buffer(run.chunk_size());
  InputFile input(run.files(), name);
  const std::uint64_t size = input.Size();
  RksTapeReader reader(size);
  unsigned char start[std::max(kAdviceStartSize, kCswHeaderSize)] = {};
  std::size_t start_size = 0;
  std::vector<unsigned char> bytes;
  const bool whole = size <= kMostDiagnosedSize;
  input.ReadPieces(size, buffer.get(), run.chunk_size(),
                   [&](const unsigned char* piece, std::size_t count) {
                     const std::size_t kept = std::min(count, sizeof start - start_size);
                     std::copy(piece, piece + kept, start + start_size);
                     start_size += kept;
                     reader.Add(piece, count);
                     if (whole) bytes.insert(bytes.end(), piece, piece + count);
                   });
  input.Close();
  return {reader.Facts(),
          NotATapeLine(name, start, start_size, size),
          whole,
          std::move(bytes),
          input.facts(),
          input.directory()};
}

/// The name of the repair of the tape file `name`: its ".rks", in any
/// letter case, replaced by "-fixed.rks", which is added to any other name.
std::string FixedName(const std::string& name, const CheckRequest& request) {
  return request.fix_name.empty() ? FixedOutputName(name) : request.fix_name;
}

/// Writes the repair of the checked file `name`, whose line found it
/// `sound` or not, where it needs one; returns what its line tells of it,
/// and whether the file is now sound or has a sound copy.
std::pair<std::string, bool> Fix(const std::string& name, const CheckedFile& checked, bool sound,
                                 const CheckRequest& request, ToolRun& run) {
  if (!checked.diagnosed) return {kTooLongToFix, false};
  const ContainerFix fix = ContainerFixOf(checked.bytes, sound);
  if (fix.bytes.empty()) return {fix.text, fix.sound};
  const std::string fixed = FixedName(name, request);
  if (!run.MayWrite(fixed)) return {"; not fixed: " + fixed + " not written", false};
  std::optional<EInOutError> failure;
  try {
    run.WriteFile(fixed, fix.bytes, checked.input,
                  request.fix_name.empty() ? checked.directory : nullptr, run.force());
  } catch (const EInOutError& error) {
    failure = error;
  }
  if (failure) {
    run.Report(*failure);
    return {"; not fixed: " + fixed + " cannot be written", false};
  }
  return {FixedText(fixed, fix), true};
}

/// The line of the checked tape file `name`, with the loaders' view where
/// asked. Whether the file is sound goes to `sound`.
std::string TapeLine(const std::string& name, const CheckedFile& checked,
                     const CheckRequest& request, bool* sound) {
  *sound = checked.facts.Sound();
  if (!checked.diagnosed) return CheckLine(name, checked.facts);
  return KnownFaultsLine(name, checked.bytes, checked.facts, request.loaders, sound);
}

}  // namespace

int RunCheck(const std::vector<std::string>& names, ToolRun& run,
             const CheckRequest& request) {
  if (request.fix) run.NoteInputs(names);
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
    } else if (!checked->not_tape.empty()) {
      run.PrintLine(checked->not_tape);
      status = 1;
    } else {
      bool sound = false;
      std::string line = TapeLine(name, *checked, request, &sound);
      if (request.fix) {
        const auto [fix_text, fixed] = Fix(name, *checked, sound, request, run);
        line += fix_text;
        sound = fixed;
      }
      run.PrintLine(line);
      if (!sound) status = 1;
    }
  }
  run.Finish();
  return status;
}

}  // namespace mkrks
