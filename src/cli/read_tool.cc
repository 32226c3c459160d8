#include "cli/read_tool.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

#include "cli/input_file.h"
#include "cli/names.h"
#include "cli/recording_advice.h"
#include "audio/monitor_sound.h"
#include "audio/recording_source.h"
#include "audio/tape_lines.h"
#include "report/io_result.h"
#include "report/memory.h"
#include "tape/tape_layouts.h"

namespace mkrks {
namespace {

/// The stem of the names of the tape files read from standard input.
constexpr const char* kStandardInputStem = "stdin";
/// The code of a name that another file took meanwhile.
constexpr ErrorCode kFileExists = 80;

/// While it lives, a user's interrupt ends standard input as its end
/// would: what was read so far is read to its end and written.
class InterruptEndsInput {
 public:
  explicit InterruptEndsInput(Console& console) : console_(console) {
    console_.EndInputOnInterrupt(true);
  }
  ~InterruptEndsInput() { console_.EndInputOnInterrupt(false); }
  InterruptEndsInput(const InterruptEndsInput&) = delete;
  InterruptEndsInput& operator=(const InterruptEndsInput&) = delete;

 private:
  Console& console_;
};

/// Reads standard input on until `start` holds kAdviceStartSize bytes,
/// or it ends.
void ReadOn(Console& console, unsigned char* start, std::size_t& start_size) {
  while (start_size < kAdviceStartSize) {
    std::size_t got = 0;
    SetIoResult(console.ReadStandardInput(start + start_size, kAdviceStartSize - start_size, &got));
    TestIoResult();
    if (got == 0) return;
    start_size += got;
  }
}

/// Reads the WAV stream on standard input as it comes, every setting at
/// once, and writes each tape file as soon as no reading can change it,
/// with its line: under the first free names of the series stdin.rks,
/// stdin-2.rks and so on, never over a file. An interrupt ends the stream
/// as its end does. Returns whether it held tape files and all were sound.
bool ReadStandardInput(ToolRun& run) {
  std::vector<DecoderSettings> settings = {kFirstSettings};
  settings.insert(settings.end(), std::begin(kOtherSettings), std::end(kOtherSettings));
  StreamedRecording stream(~std::uint64_t{0}, settings);
  const PageBlock buffer(run.chunk_size());
  // The first bytes, for the advice where they are no WAV stream.
  unsigned char start[kAdviceStartSize];
  std::size_t start_size = 0;
  std::uint64_t size = 0;
  std::size_t number = 0;  // of the last name of the series taken
  bool found = false;
  bool sound = true;
  // A name taken by another program meanwhile is passed over too.
  const auto next_free = [&] {
    std::string name;
    do {
      name = ReadOutputName(kStandardInputStem, ++number);
    } while (run.Stands(name));
    return name;
  };
  const auto write = [&](const std::vector<ReadTape>& tapes) {
    for (const ReadTape& tape : tapes) {
      found = true;
      ReadTapeName own = ReadTapeNameOf(run, kStandardInputStem, 1, tape);
      if (own.next == nullptr) own = {next_free(), next_free};
      sound = WriteReadTape(run, own.name, tape, InputFacts(), nullptr, "", own.next) &&
              sound && IsSound(tape);
      run.Finish();
    }
  };
  {
    const InterruptEndsInput interrupt(run.console());
    for (;;) {
      std::size_t got = 0;
      const ErrorCode read = run.console().ReadStandardInput(buffer.get(), run.chunk_size(), &got);
      if (read == kNoStandardInput) {
        run.Warn(std::string(kStandardInputName) + ": standard input is closed, no recording");
        return false;
      }
      SetIoResult(read);
      TestIoResult();
      if (got == 0) break;
      const std::size_t kept = std::min(got, sizeof start - start_size);
      std::copy(buffer.get(), buffer.get() + kept, start + start_size);
      start_size += kept;
      size += got;
      const std::vector<ReadTape> settled = stream.Add(buffer.get(), got);
      if (stream.recording().fault() != nullptr) {
        size = kUnknownSize;  // the stream goes on
        ReadOn(run.console(), start, start_size);
        break;
      }
      write(settled);
    }
  }
  std::vector<ReadTape> rest;
  if (const char* fault = stream.Finish(&rest)) {
    run.Warn(std::string(kStandardInputName) + ": " +
             NotReadAdvice(kStandardInputName, fault, start, start_size, size));
    return false;
  }
  if (const char* unread = stream.recording().Unread()) {
    run.Warn(std::string(kStandardInputName) + ": " + unread);
  }
  write(rest);
  if (!found) run.PrintLine(std::string(kStandardInputName) + ": no tape file found");
  return found && sound;
}

}  // namespace

ReadTapeName ReadTapeNameOf(ToolRun& run, const std::string& recording, std::size_t number,
                            const ReadTape& tape) {
  const TapeNameBlock& block = tape.reading.name_block;
  const std::string own = TapeNameText(NamedLayoutOf(block.name_size, block.leader_bits),
                                       {block.name, block.name_size});
  // A tape whose own name is one of the recording's series, which its
  // other tapes take, keeps its place in that series.
  const std::optional<std::string> first = OwnTapeFileName(recording, own, 1);
  if (!run.tape_names() || !block.named || !first || InReadSeries(recording, *first)) {
    return {ReadOutputName(recording, number), nullptr};
  }
  // A name taken by another program meanwhile is passed over too.
  auto taken = std::make_shared<std::size_t>(0);
  std::function<std::string()> next = [&run, recording, own, taken] {
    std::string name;
    do {
      name = *OwnTapeFileName(recording, own, ++*taken);
    } while (run.Stands(name));
    return name;
  };
  return {next(), next};
}

namespace {

/// Warns of the tape files after the `written` first of the series of
/// the recording `name` that this read did not write: they are of an
/// earlier one.
void WarnOfOlderTapes(ToolRun& run, const std::string& name, std::size_t written) {
  std::string older;
  for (std::size_t number = written + 1;; ++number) {
    const std::string tape_name = ReadOutputName(name, number);
    if (!run.Stands(tape_name)) break;
    older += (older.empty() ? "" : ", ") + tape_name;
  }
  if (!older.empty()) run.Warn("warning: " + name + ": not of this read: " + older);
}

/// Writes every tape file found in the recording `name` beside it, and
/// prints a line for each; returns whether it held tape files and all
/// were sound.
bool Read(ToolRun& run, bool picture, const std::string& name) {
  if (name == kStandardInputName) return ReadStandardInput(run);
  const SharedDirectory directory = OpenDirectoryStep(run.files(), name);
  RecordingContent content = ReadRecording(run.files(), name, run.chunk_size(), directory);
  const InputFacts& facts = content.facts;
  if (content.fault != nullptr) {
    WarnNotRead(run, name, content);
    return false;
  }
  if (content.unread != nullptr) run.Warn(name + ": " + content.unread);
  if (content.tapes.empty()) {
    run.PrintLine(name + ": no tape file found");
    return false;
  }
  bool sound = true;
  std::size_t written = 0;
  for (std::size_t i = 0; i < content.tapes.size(); ++i) {
    const ReadTape& tape = content.tapes[i];
    const ReadTapeName tape_name = ReadTapeNameOf(run, name, i + 1, tape);
    if (!run.MayWrite(tape_name.name)) {
      sound = false;
      continue;
    }
    if (!WriteReadTape(run, tape_name.name, tape, facts, directory,
                       PictureNote(run, picture, name, facts, directory, tape_name.name, tape),
                       tape_name.next)) {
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
  // The advice looks further into the file than the reading kept.
  unsigned char start[kAdviceStartSize];
  std::size_t count = 0;
  try {
    InputFile input(run.files(), name);
    count = static_cast<std::size_t>(std::min<std::uint64_t>(input.Size(), sizeof start));
    input.Read(start, count);
    input.Close();
  } catch (const EInOutError&) {
    count = content.start_size;
    std::copy(content.start, content.start + count, start);
  }
  run.Warn(name + ": " + NotReadAdvice(name, content.fault, start, count, content.facts.size));
}

bool WriteReadTape(ToolRun& run, std::string name, const ReadTape& tape,
                   const InputFacts& facts, const SharedDirectory& directory,
                   const std::string& note, const std::function<std::string()>& next_name) {
  std::optional<EInOutError> failure;
  for (;;) {
    try {
      run.WriteFile(name, tape.bytes, facts, directory, next_name == nullptr && run.force());
    } catch (const EInOutError& error) {
      failure = error;
    }
    if (!failure || failure->IoCode() != kFileExists || next_name == nullptr) break;
    failure.reset();
    name = next_name();
  }
  if (failure) {
    run.PrintLine(name + ": cannot be written");
    run.Report(*failure);
    return false;
  }
  run.PrintLine(ReadLine(name, tape) + note + (run.monitor_verdict() ? MonitorNote(tape) : ""));
  return true;
}

std::string PictureNote(ToolRun& run, bool picture, const std::string& recording,
                        const InputFacts& facts, const SharedDirectory& directory,
                        const std::string& tape_name, const ReadTape& tape,
                        const std::vector<ReadingOrigin>& origins) {
  if (!IsPictured(tape)) return "";
  if (!picture) return "; --picture shows where";
  const std::string picture_name = PictureOutputName(tape_name);
  if (!run.MayWrite(picture_name)) return "";
  std::optional<EInOutError> failure;
  try {
    const std::string svg = DrawPicture(run.files(), recording, tape, origins,
                                        tape_name + ": " + recording, run.chunk_size());
    run.WriteFile(picture_name, {svg.begin(), svg.end()}, facts, directory, run.force());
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
