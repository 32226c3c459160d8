#include "cli/csw_tool.h"

#include <optional>

#include "cli/input_file.h"
#include "cli/names.h"
#include "audio/tape_lines.h"
#include "tape/tape_reader.h"

namespace mkrks {
namespace {

/// The largest tape file --csw plays: a CSW file is made whole, and no
/// loader takes a tape file of more than 64 KiB of data.
constexpr std::uint64_t kMostCswTape = std::uint64_t{1} << 20;

/// The bytes of the file `name`, read whole; its facts and its directory
/// go to `facts` and `directory`.
std::vector<unsigned char> ReadWhole(ToolRun& run, const std::string& name, InputFacts* facts,
                                     SharedDirectory* directory) {
  InputFile input(run.files(), name);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(input.Size(), kMostCswTape + 1)));
  if (!bytes.empty()) input.Read(bytes.data(), bytes.size());
  *facts = input.facts();
  *directory = input.directory();
  input.Close();
  return bytes;
}

/// Whether the file at `name` holds exactly `bytes`.
bool Holds(ToolRun& run, const std::string& name, const std::vector<unsigned char>& bytes) {
  try {
    InputFile there(run.files(), name);
    if (there.Size() != bytes.size()) return false;
    std::vector<unsigned char> theirs(bytes.size());
    if (!theirs.empty()) there.Read(theirs.data(), theirs.size());
    return theirs == bytes;
  } catch (const EInOutError&) {
    return false;
  }
}

/// Writes the CSW file of the tape file `name` to `csw_name`; returns
/// whether it is there, after saying why not where it is not. `step` is
/// told what fails if the step under way does.
bool Play(ToolRun& run, const std::string& name, const std::string& csw_name,
          const CswSound& sound, const PlayLayout& layout, std::string& step) {
  std::string why;
  const std::optional<std::vector<unsigned char>> prefix = LayoutPrefix(layout, name, &why);
  if (!prefix) {
    run.Warn(name + ": " + why);
    return false;
  }
  step = name + ": cannot be read";
  InputFacts facts;
  SharedDirectory directory;
  const std::vector<unsigned char> tape = ReadWhole(run, name, &facts, &directory);
  if (tape.empty()) {
    run.Warn(name + ": too short for a tape file");
    return false;
  }
  if (tape.size() > kMostCswTape) {
    run.Warn(name + ": too long for a tape file");
    return false;
  }
  const std::vector<unsigned char> csw =
      CswFileOf(sound, *prefix, tape, layout.speed);
  RksTapeReader reader(tape.size());
  reader.Add(tape.data(), tape.size());
  const RksTapeFacts tape_facts = reader.Facts();
  if (!run.force() && run.Exists(csw_name) && !run.InUse(csw_name) && Holds(run, csw_name, csw)) {
    run.Warn(csw_name + ": the sound of " + name + " already, nothing to replace");
    run.NoteInUse(csw_name);
  } else {
    if (!run.MayWrite(csw_name)) return false;
    step = csw_name + ": cannot be written";
    // Beside its tape file, in the tape file's directory; named elsewhere,
    // in its own.
    run.WriteFile(csw_name, csw, facts, csw_name == CswOutputName(name) ? directory : nullptr,
                  run.force());
  }
  if (!tape_facts.Sound()) run.Warn("warning: " + name + ": " + Faults(tape_facts));
  return true;
}

}  // namespace

int RunCswPlay(const std::vector<std::string>& names, const CswSound& sound,
               const std::string& output, ToolRun& run, const PlayLayout& layout) {
  run.NoteInputs(names);
  int status = 0;
  for (const std::string& name : names) {
    // Only the file's own steps are caught: a failure of standard output
    // ends the run as anywhere else.
    std::string step;
    std::optional<EInOutError> failure;
    bool played = false;
    try {
      played = Play(run, name, output.empty() ? CswOutputName(name) : output, sound, layout, step);
    } catch (const EInOutError& error) {
      failure = error;
    }
    if (failure) {
      run.Warn(step);
      run.Report(*failure);
    }
    if (!played) status = 1;
  }
  run.Finish();
  return status;
}

}  // namespace mkrks
