#include "cli/play_tool.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "cli/input_file.h"
#include "cli/names.h"
#include "cli/output_file.h"
#include "audio/tape_lines.h"
#include "report/memory.h"
#include "tape/tape_reader.h"

namespace mkrks {
namespace {

/// Why a sound is not written where a warning said why already.
constexpr const char* kNotWritten = "not written";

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

/// Writes the sounds of tape files.
class Player {
 public:
  Player(ToolRun& run, const WavSound& sound)
      : run_(run),
        sound_(sound),
        tape_piece_(std::max<std::size_t>(1, run.chunk_size() / TapeSound(sound).MostBytesPerByte())) {}

  /// What failed, named, where a step of Play failed.
  const std::string& failed_step() const { return step_; }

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
    InputFile input(run_.files(), name);
    const std::uint64_t size = input.Size();
    // An empty file is refused as too short, for a leader and the sync alone
    // load nothing.
    if (size == 0) return "too short for a tape file";
    const std::uint64_t data_size = sound.DataSize(kWavLeaderBytes + 1 + size);
    if (data_size > kWavMaxDataSize) return "too long for a WAV file";
    if (!run_.MayWrite(wav_name)) return kNotWritten;
    step_ = writing;
    OutputStep output(run_.files(), wav_name, input.facts());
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
    run_.NoteInUse(wav_name);
    return reader.Facts();
  }

 private:
  ToolRun& run_;
  WavSound sound_;
  std::size_t tape_piece_;
  std::string step_;  // what fails, named, if the step under way does
};

}  // namespace

int RunPlay(const std::vector<std::string>& names, const WavSound& sound, ToolRun& run) {
  run.NoteInputs(names);
  Player player(run, sound);
  int status = 0;
  for (const std::string& name : names) {
    // Only the file's own steps are caught: a failure of standard output
    // ends the run as anywhere else.
    std::variant<RksTapeFacts, const char*> result;
    std::optional<EInOutError> failure;
    try {
      result = player.Play(name);
    } catch (const EInOutError& error) {
      failure = error;
    }
    const auto* const facts = std::get_if<RksTapeFacts>(&result);
    if (failure) {
      run.Warn(player.failed_step());
      run.Report(*failure);
      status = 1;
    } else if (!facts && std::get<const char*>(result) == kNotWritten) {
      status = 1;
    } else if (!facts) {
      run.Warn(name + ": " + std::get<const char*>(result));
      status = 1;
    } else if (!facts->Sound()) {
      run.Warn("warning: " + name + ": " + Faults(*facts));
    }
  }
  run.Finish();
  return status;
}

}  // namespace mkrks
