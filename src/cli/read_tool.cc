#include "cli/read_tool.h"

#include <iterator>
#include <optional>

#include "cli/names.h"
#include "cli/recording_advice.h"
#include "audio/sound_recording.h"
#include "audio/tape_lines.h"
#include "audio/tape_picture.h"
#include "report/io_result.h"
#include "report/memory.h"
#include "tape/monitor_reader.h"

namespace mkrks {
namespace {

/// The stem of the names of the tape files read from standard input.
constexpr const char* kStandardInputStem = "stdin";

/// Reads the WAV stream on standard input as it comes, every setting at
/// once, and writes each tape file as soon as no reading can change it,
/// with its line: under the first free names of the series stdin.rks,
/// stdin-2.rks and so on, never over a file. Returns whether it held tape
/// files and all were sound.
bool ReadStandardInput(ToolRun& run) {
  std::vector<DecoderSettings> settings = {kFirstSettings};
  settings.insert(settings.end(), std::begin(kOtherSettings), std::end(kOtherSettings));
  TapeReadings readings;
  SoundRecording recording(~std::uint64_t{0}, settings, readings);
  const PageBlock buffer(run.chunk_size());
  std::size_t number = 0;  // of the last name of the series taken
  bool found = false;
  bool sound = true;
  const auto write = [&](const std::vector<ReadTape>& tapes) {
    for (const ReadTape& tape : tapes) {
      found = true;
      std::string name;
      do {
        name = ReadOutputName(kStandardInputStem, ++number);
      } while (run.Exists(name));
      sound = WriteReadTape(run, name, tape, InputFacts()) && sound && IsSound(tape);
      run.Finish();
    }
  };
  for (;;) {
    std::size_t got = 0;
    SetIoResult(run.console().ReadStandardInput(buffer.get(), run.chunk_size(), &got));
    TestIoResult();
    if (got == 0) break;
    recording.Add(buffer.get(), got);
    if (recording.fault() != nullptr) break;
    write(readings.TakeSettled(recording.Settle()));
  }
  if (const char* fault = recording.Finish()) {
    run.Warn(std::string(kStandardInputName) + ": " + fault);
    return false;
  }
  write(readings.Take());
  if (!found) run.PrintLine(std::string(kStandardInputName) + ": no tape file found");
  return found && sound;
}

/// Warns of the tape files after the `written` first of the series of
/// the recording `name` that this read did not write: they are of an
/// earlier one.
void WarnOfOlderTapes(ToolRun& run, const std::string& name, std::size_t written) {
  std::string older;
  for (std::size_t number = written + 1;; ++number) {
    const std::string tape_name = ReadOutputName(name, number);
    if (!run.Exists(tape_name)) break;
    older += (older.empty() ? "" : ", ") + tape_name;
  }
  if (!older.empty()) run.Warn("warning: " + name + ": not of this read: " + older);
}

/// Writes every tape file found in the recording `name` beside it, and
/// prints a line for each; returns whether it held tape files and all
/// were sound.
bool Read(ToolRun& run, bool picture, const std::string& name) {
  if (name == kStandardInputName) return ReadStandardInput(run);
  RecordingContent content = ReadRecording(run.files(), name, run.chunk_size());
  const InputFacts& facts = content.facts;
  if (content.fault != nullptr) {
    WarnNotRead(run, name, content);
    return false;
  }
  if (content.tapes.empty()) {
    run.PrintLine(name + ": no tape file found");
    return false;
  }
  bool sound = true;
  std::size_t written = 0;
  for (std::size_t i = 0; i < content.tapes.size(); ++i) {
    const ReadTape& tape = content.tapes[i];
    const std::string tape_name = ReadOutputName(name, i + 1);
    if (!run.MayWrite(tape_name)) {
      sound = false;
      continue;
    }
    if (!WriteReadTape(run, tape_name, tape, facts,
                       PictureNote(run, picture, name, facts, tape_name, tape))) {
      sound = false;
      continue;
    }
    sound = sound && IsSound(tape);
    ++written;
  }
  if (written == content.tapes.size()) WarnOfOlderTapes(run, name, written);
  return sound;
}

}  // namespace

void WarnNotRead(ToolRun& run, const std::string& name, const RecordingContent& content) {
  run.Warn(name + ": " + NotReadAdvice(name, content.fault, content.start, content.start_size,
                                       content.facts.size));
}

bool WriteReadTape(ToolRun& run, const std::string& name, const ReadTape& tape,
                   const InputFacts& facts, const std::string& note) {
  std::optional<EInOutError> failure;
  try {
    run.WriteFile(name, tape.bytes, facts);
  } catch (const EInOutError& error) {
    failure = error;
  }
  if (failure) {
    run.PrintLine(name + ": cannot be written");
    run.Report(*failure);
    return false;
  }
  run.PrintLine(ReadLine(name, tape) + note + (run.monitor_verdict() ? MonitorNote(tape) : ""));
  return true;
}

std::string MonitorNote(const ReadTape& tape) {
  return "; " + MonitorVerdictText(MonitorVerdictOfTiming(CellTimingOf({tape.reading.speed})));
}

std::string PictureNote(ToolRun& run, bool picture, const std::string& recording,
                        const InputFacts& facts, const std::string& tape_name,
                        const ReadTape& tape) {
  if (IsSound(tape)) return "";
  if (!picture) return "; --picture shows where";
  const std::string picture_name = PictureOutputName(tape_name);
  if (!run.MayWrite(picture_name)) return "";
  std::optional<EInOutError> failure;
  try {
    TapePicture drawing(PictureWindowsOf(tape), tape.bytes);
    ReadProbed(run.files(), recording, tape.settings, {{tape.channel, &drawing}},
               run.chunk_size());
    const std::string svg = drawing.Svg(tape_name + ": " + recording);
    run.WriteFile(picture_name, {svg.begin(), svg.end()}, facts);
  } catch (const EInOutError& error) {
    failure = error;
  }
  if (failure) {
    run.Warn(picture_name + ": cannot be written");
    run.Report(*failure);
    return "";
  }
  return "; pictured in " + picture_name;
}

int RunRead(const std::vector<std::string>& names, bool picture, ToolRun& run) {
  run.NoteInputs(names);
  int status = 0;
  for (const std::string& name : names) {
    try {
      if (!Read(run, picture, name)) status = 1;
    } catch (const EInOutError& error) {
      run.PrintLine(name + ": cannot be read");
      run.Report(error);
      status = 1;
    }
  }
  run.Finish();
  return status;
}

}  // namespace mkrks
