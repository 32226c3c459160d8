#include "cli/tape_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/input_file.h"
#include "cli/names.h"
#include "cli/output_file.h"
#include "cli/recording_advice.h"
#include "cli/recording_reader.h"
#include "cli/transfer.h"
#include "report/errors.h"
#include "report/failure_report.h"
#include "report/io_result.h"
#include "report/memory.h"
#include "audio/tape_lines.h"
#include "audio/tape_picture.h"
#include "tape/tape_reader.h"
#include "audio/wav_encoder.h"

namespace mkrks {
namespace {

/// Why a sound is not written where a warning said why already.
constexpr const char* kNotWritten = "not written";

/// The name that stands for standard input, and the stem of the names of
/// the tape files read from it.
constexpr const char* kStandardInputName = "-";
constexpr const char* kStandardInputStem = "stdin";

/// The faintest sound --wav writes, below full scale.
constexpr double kMostLevelDb = 60;

void WriteErrorLine(Console& console, const std::string& text) {
  const std::string line = text + console.TextLineEnd();
  console.WriteStandardError(line.data(), line.size());
}

/// Takes the value of an option of --wav's sound; false for one it does
/// not take.
bool TakeSoundOption(const std::string& flag, const std::string& value, WavSound* sound) {
  if (flag == "--shape") {
    if (value != "square" && value != "soft") return false;
    sound->shape = value == "soft" ? WavShape::kSoft : WavShape::kSquare;
    return true;
  }
  const bool whole = flag == "--rate";
  // A number: digits, and for a level a sign before and a fraction after.
  const std::string_view digits = !whole && value.starts_with('-') ? std::string_view(value).substr(1)
                                                                   : std::string_view(value);
  std::size_t dots = 0;
  for (const char c : digits) {
    if (c == '.' && !whole) ++dots;
    else if (c < '0' || c > '9') return false;
  }
  if (digits.empty() || dots > 1 || digits.size() > 8) return false;
  const double number = std::stod(std::string(digits));
  if (whole) {
    if (number < kWavLeastRate || number > kWavMostRate) return false;
    sound->rate = static_cast<std::uint32_t>(number);
    return true;
  }
  if (number > kMostLevelDb) return false;
  sound->level_db = number;
  return true;
}

/// What an option of --wav's sound takes.
std::string SoundOptionUsage(const std::string& flag) {
  if (flag == "--rate") return "--rate takes samples a second, from 8000 to 192000";
  if (flag == "--level") return "--level takes decibels below full scale, from 0 to 60";
  return "--shape takes square or soft";
}

bool IsToolOption(const std::string& argument) {
  return argument == "--check" || argument == "--wav" || argument == "--read";
}

/// Collects the samples of tape bytes and writes them on whenever the
/// buffer is full.
class SampleWriter {
 public:
  /// `step` is told of each write, and of the end of each: what fails if
  /// the step under way does.
  SampleWriter(OutputStep& output, const TapeSound& sound, unsigned char* buffer,
               std::size_t capacity, std::string& step, std::string writing)
      : output_(output), sound_(sound), buffer_(buffer), capacity_(capacity), step_(step),
        writing_(std::move(writing)) {}

  void Put(unsigned char byte) {
    used_ += sound_.Encode(byte, buffer_ + used_);
    if (used_ + sound_.MostBytesPerByte() > capacity_) WriteOut();
  }

  void WriteOut() {
    if (used_ == 0) return;
    std::string before = std::move(step_);
    step_ = writing_;
    output_.Write(buffer_, used_);
    step_ = std::move(before);
    used_ = 0;
  }

 private:
  OutputStep& output_;
  TapeSound sound_;
  unsigned char* buffer_;
  std::size_t capacity_;
  std::string& step_;
  std::string writing_;
  std::size_t used_ = 0;
};

class TapeTool {
 public:
  TapeTool(FileSystem& files, ConsoleOut& console_out, Console& console,
           Process& process, std::size_t chunk_size, bool force, bool picture,
           const WavSound& sound)
      : force_(force),
        picture_(picture),
        sound_(sound),
        files_(files),
        console_out_(console_out),
        console_(console),
        process_(process),
        tape_piece_(std::max<std::size_t>(1, chunk_size / TapeSound(sound).MostBytesPerByte())),
        chunk_size_(chunk_size) {}

  /// Takes note of the files named to be read, so that no output of this
  /// run replaces one of them, under any of its names.
  void NoteInputs(const std::vector<std::string>& names) {
    for (const std::string& name : names) NoteInUse(name);
  }

  /// What failed, named, where a step of Play failed.
  const std::string& failed_step() const { return step_; }

  /// Whether the file `name` checked last was a WAV recording.
  bool checked_wav() const { return checked_wav_; }

  /// The facts of the tape file `name`, read through the buffer.
  RksTapeFacts Check(const std::string& name) {
    const PageBlock buffer(chunk_size_);
    InputFile input(files_, name);
    const std::uint64_t size = input.Size();
    RksTapeReader reader(size);
    unsigned char start[12] = {};
    std::size_t start_size = 0;
    input.ReadPieces(size, buffer.get(), chunk_size_,
                     [&](const unsigned char* piece, std::size_t count) {
                       const std::size_t kept = std::min(count, sizeof start - start_size);
                       std::copy(piece, piece + kept, start + start_size);
                       start_size += kept;
                       reader.Add(piece, count);
                     });
    input.Close();
    checked_wav_ = LooksLikeWav(start, start_size);
    return reader.Facts();
  }

  /// Writes the sound of the tape file `name` beside it and returns its
  /// facts; for a file that has no sound, why not.
  std::variant<RksTapeFacts, const char*> Play(const std::string& name) {
    const Block tape(AllocateBlock(tape_piece_));
    const TapeSound sound(sound_);
    const std::size_t capacity = (tape_piece_ + 1) * sound.MostBytesPerByte();
    const Block samples(AllocateBlock(capacity));
    const std::string reading = name + ": cannot be read";
    const std::string wav_name = WavOutputName(name);
    const std::string writing = wav_name + ": cannot be written";
    step_ = reading;
    InputFile input(files_, name);
    const std::uint64_t size = input.Size();
    // An empty file is refused as too short, for a leader and the sync alone
    // load nothing.
    if (size == 0) return "too short for a tape file";
    const std::uint64_t data_size = sound.DataSize(kWavLeaderBytes + 1 + size);
    if (data_size > kWavMaxDataSize) return "too long for a WAV file";
    if (!MayWrite(wav_name)) return kNotWritten;
    step_ = writing;
    OutputStep output(files_, wav_name, input.facts());
    unsigned char header[kWavHeaderSize];
    PutWavHeader(static_cast<std::uint32_t>(data_size), sound_.rate, header);
    output.Write(header, sizeof header);

    SampleWriter writer(output, sound, samples.get(), capacity, step_, writing);
    for (std::size_t i = 0; i < kWavLeaderBytes; ++i) writer.Put(0x00);
    writer.Put(kWavSyncByte);
    RksTapeReader reader(size);
    step_ = reading;
    input.ReadPieces(size, tape.get(), tape_piece_,
                     [&](const unsigned char* piece, std::size_t count) {
                       reader.Add(piece, count);
                       for (std::size_t i = 0; i < count; ++i) writer.Put(piece[i]);
                     });
    writer.WriteOut();
    input.Close();
    step_ = writing;
    output.Commit();
    NoteInUse(wav_name);
    return reader.Facts();
  }

  /// Reads the WAV stream on standard input as it comes, every setting at
  /// once, and writes each tape file as soon as no reading can change it,
  /// with its line: under the first free names of the series stdin.rks,
  /// stdin-2.rks and so on, never over a file. Returns whether it held tape
  /// files and all were sound.
  bool ReadStandardInput() {
    std::vector<DecoderSettings> settings = {kFirstSettings};
    settings.insert(settings.end(), std::begin(kOtherSettings), std::end(kOtherSettings));
    TapeReadings readings;
    WavRecording recording(~std::uint64_t{0}, settings, readings);
    const PageBlock buffer(chunk_size_);
    std::size_t number = 0;  // of the last name of the series taken
    bool found = false;
    bool sound = true;
    const auto write = [&](const std::vector<ReadTape>& tapes) {
      for (const ReadTape& tape : tapes) {
        found = true;
        std::string name;
        do {
          name = ReadOutputName(kStandardInputStem, ++number);
        } while (Exists(name));
        sound = WriteReadTape(name, tape, InputFacts()) && sound && IsSound(tape);
        Finish();
      }
    };
    for (;;) {
      std::size_t got = 0;
      SetIoResult(console_.ReadStandardInput(buffer.get(), chunk_size_, &got));
      TestIoResult();
      if (got == 0) break;
      recording.Add(buffer.get(), got);
      if (recording.fault() != nullptr) break;
      write(readings.TakeSettled(recording.Settle()));
    }
    if (const char* fault = recording.Finish()) {
      Warn(std::string(kStandardInputName) + ": " + fault);
      return false;
    }
    if (const char* unread = recording.Unread()) Warn(std::string(kStandardInputName) + ": " + unread);
    write(readings.Take());
    if (!found) PrintLine(std::string(kStandardInputName) + ": no tape file found");
    return found && sound;
  }

  bool Exists(const std::string& name) {
    OutputFacts found;
    return LookAtOutput(files_, name, &found) != 0 || found.kind != OutputKind::kNone;
  }

  /// Reads the recordings `names` as recordings of one tape: each tape
  /// that several hold is combined from all their readings and written
  /// once, in the series of the first that holds it, its line naming the
  /// readings and how often each was outvoted; the rest are written as
  /// --read writes them. Returns whether every recording was read, held
  /// tape files, and all are sound.
  bool ReadCombined(const std::vector<std::string>& names) {
    bool sound = true;
    std::vector<std::string> read;
    std::vector<RecordingContent> contents;
    for (const std::string& name : names) {
      if (name == kStandardInputName) {
        Warn(std::string(kStandardInputName) + ": standard input cannot be read again to combine");
        sound = false;
        continue;
      }
      try {
        RecordingContent content = ReadRecording(files_, name, chunk_size_);
        if (content.fault != nullptr) {
          Warn(name + ": " + NotReadAdvice(name, content.fault, content.start, content.start_size,
                                           content.facts.size));
          sound = false;
          continue;
        }
        if (content.unread != nullptr) Warn(name + ": " + content.unread);
        if (const std::string* same = SameRecording(name, content.facts, read, contents)) {
          Warn(name + ": the same recording as " + *same + ", which is combined once");
          sound = false;
          continue;
        }
        if (content.tapes.empty()) {
          PrintLine(name + ": no tape file found");
          sound = false;
        }
        read.push_back(name);
        contents.push_back(std::move(content));
      } catch (const EInOutError& error) {
        PrintLine(name + ": cannot be read");
        Report(error);
        sound = false;
      }
    }
    std::vector<CombinedTape> tapes;
    try {
      tapes = CombineRecordings(files_, read, contents, chunk_size_);
    } catch (const EInOutError& error) {
      PrintLine("the recordings cannot be read again to combine");
      Report(error);
      return false;
    }
    for (const CombinedTape& combined : tapes) {
      const std::string& recording = read[combined.recording];
      const std::string tape_name = ReadOutputName(recording, combined.number);
      if (!MayWrite(tape_name)) {
        sound = false;
        continue;
      }
      std::string note;
      if (!combined.readings.empty()) {
        note = "; combined from";
        for (std::size_t i = 0; i < combined.readings.size(); ++i) {
          const auto& [label, outvoted] = combined.readings[i];
          note += (i == 0 ? " " : ", ") + label + " (outvoted " + std::to_string(outvoted) +
                  (outvoted == 1 ? " time)" : " times)");
        }
      }
      for (std::size_t i = 0; i < combined.left_out.size(); ++i) {
        note += (i == 0 ? "; left out: " : ", ") + combined.left_out[i];
      }
      note += PictureNote(recording, contents[combined.recording].facts, tape_name, combined.tape);
      if (!WriteReadTape(tape_name, combined.tape, contents[combined.recording].facts, note)) {
        sound = false;
        continue;
      }
      sound = sound && IsSound(combined.tape);
    }
    return sound;
  }

  /// Writes every tape file found in the recording `name` beside it, and
  /// prints a line for each; returns whether it held tape files and all
  /// were sound.
  bool Read(const std::string& name) {
    if (name == kStandardInputName) return ReadStandardInput();
    RecordingContent content = ReadRecording(files_, name, chunk_size_);
    const InputFacts& facts = content.facts;
    if (content.fault != nullptr) {
      Warn(name + ": " + NotReadAdvice(name, content.fault, content.start, content.start_size,
                                       content.facts.size));
      return false;
    }
    if (content.unread != nullptr) Warn(name + ": " + content.unread);
    if (content.tapes.empty()) {
      PrintLine(name + ": no tape file found");
      return false;
    }
    bool sound = true;
    std::size_t written = 0;
    for (std::size_t i = 0; i < content.tapes.size(); ++i) {
      const ReadTape& tape = content.tapes[i];
      const std::string tape_name = ReadOutputName(name, i + 1);
      if (!MayWrite(tape_name)) {
        sound = false;
        continue;
      }
      if (!WriteReadTape(tape_name, tape, facts, PictureNote(name, facts, tape_name, tape))) {
        sound = false;
        continue;
      }
      sound = sound && IsSound(tape);
      ++written;
    }
    if (written == content.tapes.size()) WarnOfOlderTapes(name, written);
    return sound;
  }

  /// Writes the tape file `name` read from a recording and prints its line;
  /// one that cannot be written is named and reported instead, so that the
  /// next can be tried. Returns whether it was written.
  bool WriteReadTape(const std::string& name, const ReadTape& tape, const InputFacts& facts,
                     const std::string& note = "") {
    std::optional<EInOutError> failure;
    try {
      WriteTape(name, tape.bytes, facts);
    } catch (const EInOutError& error) {
      failure = error;
    }
    if (failure) {
      PrintLine(name + ": cannot be written");
      Report(*failure);
      return false;
    }
    PrintLine(ReadLine(name, tape) + note);
    return true;
  }

  /// What the line of the tape file `tape_name`, read from the recording
  /// `recording` (whose facts are `facts`), tells of a picture of where its reading went wrong: where
  /// --picture drew it, or that --picture draws it. Nothing for a sound one.
  std::string PictureNote(const std::string& recording, const InputFacts& facts,
                          const std::string& tape_name, const ReadTape& tape) {
    if (IsSound(tape)) return "";
    if (!picture_) return "; --picture shows where";
    const std::string picture_name = PictureOutputName(tape_name);
    if (!MayWrite(picture_name)) return "";
    std::optional<EInOutError> failure;
    try {
      TapePicture picture(PictureWindowsOf(tape), tape.bytes);
      ReadProbed(files_, recording, tape.settings, {{tape.channel, &picture}}, chunk_size_);
      const std::string svg = picture.Svg(tape_name + ": " + recording);
      WriteTape(picture_name, {svg.begin(), svg.end()}, facts);
    } catch (const EInOutError& error) {
      failure = error;
    }
    if (failure) {
      Warn(picture_name + ": cannot be written");
      Report(*failure);
      return "";
    }
    return "; pictured in " + picture_name;
  }

  /// Writes the tape file `name`, replaced whole or not at all.
  void WriteTape(const std::string& name, const std::vector<unsigned char>& bytes,
                 const InputFacts& facts) {
    OutputStep output(files_, name, facts);
    output.Write(bytes.data(), bytes.size());
    output.Commit();
    NoteInUse(name);
  }

  void NoteInUse(const std::string& name) {
    OutputFacts found;
    if (LookAtOutput(files_, name, &found) == 0 && found.kind == OutputKind::kFile) {
      in_use_.push_back(found.identity);
    }
  }

  /// Whether the file `name` may be written: never where it is a file this
  /// run reads or has written, and where something is there already only
  /// when told to replace it. Warns where not.
  bool MayWrite(const std::string& name) {
    OutputFacts found;
    if (LookAtOutput(files_, name, &found) != 0 || found.kind == OutputKind::kNone) return true;
    if (found.kind == OutputKind::kFile &&
        std::find(in_use_.begin(), in_use_.end(), found.identity) != in_use_.end()) {
      Warn(name + ": a file this run reads or has written, not replaced");
      return false;
    }
    if (force_) return true;
    Warn(name + ": exists, not replaced (--force replaces it)");
    return false;
  }

  /// Warns of the tape files after the `written` first of the series of
  /// the recording `name` that this read did not write: they are of an
  /// earlier one.
  void WarnOfOlderTapes(const std::string& name, std::size_t written) {
    std::string older;
    for (std::size_t number = written + 1;; ++number) {
      const std::string tape_name = ReadOutputName(name, number);
      OutputFacts found;
      if (LookAtOutput(files_, tape_name, &found) != 0 || found.kind == OutputKind::kNone) break;
      older += (older.empty() ? "" : ", ") + tape_name;
    }
    if (!older.empty()) Warn("warning: " + name + ": not of this read: " + older);
  }

  /// Reports a file that could not be read or written, after what waits
  /// for standard output.
  void Report(const Exception& error) {
    console_out_.Flush();
    TestIoResult();
    WriteReport(error, console_, process_);
  }

  void Warn(const std::string& text) {
    console_out_.Flush();
    TestIoResult();
    WriteErrorLine(console_, "mkrks: " + text);
  }

  void PrintLine(const std::string& line) {
    console_out_.WriteTextLine(line);
    TestIoResult();
  }

  /// Writes out what waits for standard output: a failure is reported.
  void Finish() {
    console_out_.Flush();
    TestIoResult();
  }

 private:
  bool force_;  // whether a file at an output's name is replaced
  bool picture_;  // whether --read pictures where its readings went wrong
  WavSound sound_;  // of --wav
  FileSystem& files_;
  ConsoleOut& console_out_;
  Console& console_;
  Process& process_;
  std::size_t tape_piece_;
  std::size_t chunk_size_;
  bool checked_wav_ = false;
  std::string step_;  // what fails, named, if the step under way does
  // The files this run reads, under any of their names, and those it wrote.
  std::vector<FileIdentity> in_use_;
};

}  // namespace

bool IsTapeToolCall(const std::vector<std::string>& arguments,
                    LeadByteTest is_lead_byte) {
  if (arguments.size() < 2) return false;
  const std::string& first = arguments[1];
  if (IsToolOption(first)) return true;
  return first.starts_with("--") && first != "--help" && first != "--version" &&
         !HasObjExtension(LowerAscii(first, is_lead_byte), is_lead_byte);
}

int RunTapeTool(const std::vector<std::string>& arguments, FileSystem& files,
                ConsoleOut& console_out, Console& console, Process& process,
                std::size_t chunk_size) {
  const std::string& option = arguments[1];
  if (!IsToolOption(option)) {
    WriteErrorLine(console, "mkrks: unknown option '" + option + "'");
    WriteErrorLine(console, "Usage: mkrks FILE.obj [ADDRESS] | --check FILE.rks... | "
                            "--wav [-f] FILE.rks... | --read [-f] [--picture] [--combine] FILE.wav... | --help | --version");
    return 2;
  }
  const bool check = option == "--check";
  const bool read = option == "--read";
  // The options of --wav and --read, right after it: --wav and --read
  // replace a file at an output's name only when told to.
  bool force = false;
  bool picture = false;
  bool combine = false;
  WavSound sound;
  std::size_t first = 2;
  while (!check && first < arguments.size()) {
    const std::string& flag = arguments[first];
    if (flag == "-f" || flag == "--force") {
      force = true;
      ++first;
    } else if (read && flag == "--picture") {
      picture = true;
      ++first;
    } else if (read && flag == "--combine") {
      combine = true;
      ++first;
    } else if (!read && flag == "--invert") {
      sound.invert = true;
      ++first;
    } else if (!read && (flag == "--rate" || flag == "--level" || flag == "--shape")) {
      if (first + 1 == arguments.size() || !TakeSoundOption(flag, arguments[first + 1], &sound)) {
        WriteErrorLine(console, "mkrks: " + SoundOptionUsage(flag));
        return 2;
      }
      first += 2;
    } else {
      break;
    }
  }
  if (arguments.size() == first) {
    WriteErrorLine(console, "Usage: mkrks " + option +
                                (check  ? " FILE.rks..."
                                 : read ? " [-f] [--picture] [--combine] FILE.wav..."
                                        : " [-f] [--rate HZ] [--level DB] [--invert] "
                                          "[--shape square|soft] FILE.rks..."));
    return 2;
  }
  TapeTool tool(files, console_out, console, process, chunk_size, force, picture, sound);
  if (!check) tool.NoteInputs({arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end()});
  int status = 0;
  if (read && combine) {
    const bool sound = tool.ReadCombined({arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end()});
    tool.Finish();
    return sound ? 0 : 1;
  }
  if (read) {
    for (std::size_t i = first; i < arguments.size(); ++i) {
      try {
        if (!tool.Read(arguments[i])) status = 1;
      } catch (const EInOutError& error) {
        tool.PrintLine(arguments[i] + ": cannot be read");
        tool.Report(error);
        status = 1;
      }
    }
    tool.Finish();
    return status;
  }
  for (std::size_t i = first; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // Only the file's own steps are caught: a failure of standard output
    // ends the run as anywhere else.
    std::variant<RksTapeFacts, const char*> result;
    std::optional<EInOutError> failure;
    try {
      result = check ? tool.Check(name) : tool.Play(name);
    } catch (const EInOutError& error) {
      failure = error;
    }
    const auto* const facts = std::get_if<RksTapeFacts>(&result);
    if (failure) {
      if (check) {
        tool.PrintLine(name + ": cannot be read");
      } else {
        tool.Warn(tool.failed_step());
      }
      tool.Report(*failure);
      status = 1;
    } else if (check && tool.checked_wav()) {
      tool.PrintLine(WavNotTapeLine(name));
      status = 1;
    } else if (check) {
      tool.PrintLine(CheckLine(name, *facts));
      if (!facts->Sound()) status = 1;
    } else if (!facts && std::get<const char*>(result) == kNotWritten) {
      status = 1;
    } else if (!facts) {
      tool.Warn(name + ": " + std::get<const char*>(result));
      status = 1;
    } else if (!facts->Sound()) {
      tool.Warn("warning: " + name + ": " + Faults(*facts));
    }
  }
  tool.Finish();
  return status;
}

}  // namespace mkrks
