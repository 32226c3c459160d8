#include "cli/play_tool.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "cli/input_file.h"
#include "cli/names.h"
#include "cli/new_output.h"
#include "cli/recording_advice.h"
#include "audio/tape_lines.h"
#include "report/memory.h"
#include "tape/tape_reader.h"

namespace mkrks {
namespace {

/// Why a sound is not written where a warning said why already.
constexpr const char* kNotWritten = "not written";

/// Collects the samples of tape bytes and hands them on to `put` whenever
/// the buffer is full.
template <typename Sink>
class SampleWriter {
 public:
  /// `step` is told of each hand-over, and of the end of each: what fails
  /// if the step under way does, `putting` the name of the hand-over's.
  SampleWriter(Sink put, const TapeSound& sound, unsigned char* buffer, std::size_t capacity,
               std::string& step, std::string putting)
      : put_(put), sound_(sound), buffer_(buffer), capacity_(capacity), step_(step),
        putting_(std::move(putting)) {}

  void Put(unsigned char byte) {
    used_ += sound_.Encode(byte, buffer_ + used_);
    if (used_ + sound_.MostBytesPerByte() > capacity_) WriteOut();
  }

  void WriteOut() {
    if (used_ == 0) return;
    std::string before = std::move(step_);
    step_ = putting_;
    put_(buffer_, used_);
    step_ = std::move(before);
    used_ = 0;
  }

 private:
  Sink put_;
  TapeSound sound_;
  unsigned char* buffer_;
  std::size_t capacity_;
  std::string& step_;
  std::string putting_;
  std::size_t used_ = 0;
};

/// What stands at the name of a sound before --wav writes it.
enum class Standing {
  kThisSound,     // the very sound this run would write
  kAnotherSound,  // a WAV file, but another sound or a recording
  kSomethingElse, // anything else, or what cannot be read
};

/// Writes the sounds of tape files.
class Player {
 public:
  Player(ToolRun& run, const WavSound& sound, const WriterSpeed& speed)
      : run_(run),
        sound_(sound),
        speed_(speed),
        tape_piece_(std::max<std::size_t>(
            1, run.chunk_size() / TapeSound(sound, speed).MostBytesPerByte())) {}

  /// What failed, named, where a step of Play failed.
  const std::string& failed_step() const { return step_; }

  /// What comes before each tape file from now on: its layout's leader,
  /// sync and name.
  void SetPrefix(std::vector<unsigned char> prefix) { prefix_ = std::move(prefix); }

  /// Writes the sound of the tape file `name` to `wav_name` and returns
  /// its facts; for a file that has no sound, why not. Where the very
  /// sound is at the name already, it is left as it is, and said so.
  std::variant<RksTapeFacts, const char*> Play(const std::string& name,
                                               const std::string& wav_name) {
    const TapeSound sound(sound_, speed_);
    const std::string reading = name + ": cannot be read";
    step_ = reading;
    InputFile input(run_.files(), name);
    const std::uint64_t size = input.Size();
    // An empty file is refused as too short, for a leader and the sync alone
    // load nothing.
    if (size == 0) return "too short for a tape file";
    const std::uint64_t data_size = sound.DataSize(prefix_.size() + size);
    if (data_size > kWavMaxDataSize) return "too long for a WAV file";
    if (!run_.force() && run_.Exists(wav_name) && !run_.InUse(wav_name)) {
      RksTapeFacts facts;
      switch (LookAtSound(input, size, data_size, reading, wav_name, &facts)) {
        case Standing::kThisSound:
          run_.Warn(wav_name + ": the sound of " + name + " already, nothing to replace");
          run_.NoteInUse(wav_name);
          return facts;
        case Standing::kAnotherSound:
          run_.Warn(wav_name + ": a recording or another sound, not replaced "
                    "(-o NAME writes this one under NAME)");
          return kNotWritten;
        case Standing::kSomethingElse:
          break;
      }
    }
    if (!run_.MayWrite(wav_name)) return kNotWritten;
    const std::string writing = wav_name + ": cannot be written";
    step_ = writing;
    // A sound beside its tape file is made in the tape file's directory,
    // whatever its path comes to lead to; one named elsewhere, in its own.
    OutputStep output(run_.files(), run_.console(), wav_name, input.facts(),
                      wav_name == WavOutputName(name) ? input.directory() : nullptr,
                      run_.force());
    const RksTapeFacts facts = Encode(
        input, size, data_size,
        [&](const unsigned char* bytes, std::size_t count) { output.Write(bytes, count); },
        reading, writing);
    step_ = writing;
    output.Commit();
    run_.NoteInUse(wav_name);
    return facts;
  }

 private:
  /// Reads the tape file `input` of `size` bytes, its steps named
  /// `reading`, and hands its sound, `data_size` bytes of samples after the
  /// header, to `put` in pieces, the step of each named `putting`; returns
  /// the tape's facts.
  template <typename Sink>
  RksTapeFacts Encode(InputFile& input, std::uint64_t size, std::uint64_t data_size, Sink put,
                      const std::string& reading, const std::string& putting) {
    const Block tape(AllocateBlock(tape_piece_));
    const TapeSound sound(sound_, speed_);
    const std::size_t capacity = (tape_piece_ + 1) * sound.MostBytesPerByte();
    const Block samples(AllocateBlock(capacity));
    unsigned char header[kWavHeaderSize];
    PutWavHeader(static_cast<std::uint32_t>(data_size), sound_.rate, header);
    step_ = putting;
    put(header, sizeof header);

    SampleWriter<Sink> writer(put, sound, samples.get(), capacity, step_, putting);
    for (const unsigned char byte : prefix_) writer.Put(byte);
    RksTapeReader reader(size);
    step_ = reading;
    input.ReadPieces(size, tape.get(), tape_piece_,
                     [&](const unsigned char* piece, std::size_t count) {
                       reader.Add(piece, count);
                       for (std::size_t i = 0; i < count; ++i) writer.Put(piece[i]);
                     });
    writer.WriteOut();
    input.Close();
    return reader.Facts();
  }

  /// What stands at `wav_name`: the sound of the tape file `input` would
  /// be, or another. Reads the tape file to its end, its steps named
  /// `reading`; its facts go to `facts`. A failure to read the file at the
  /// name only makes it another.
  Standing LookAtSound(InputFile& input, std::uint64_t size, std::uint64_t data_size,
                       const std::string& reading, const std::string& wav_name,
                       RksTapeFacts* facts) {
    std::optional<InputFile> there;
    unsigned char start[12] = {};
    try {
      there.emplace(run_.files(), wav_name);
      if (there->Size() < sizeof start) return Standing::kSomethingElse;
      there->Read(start, sizeof start);
    } catch (const EInOutError&) {
      return Standing::kSomethingElse;
    }
    if (!LooksLikeWav(start, sizeof start)) return Standing::kSomethingElse;
    if (there->Size() != kWavHeaderSize + data_size) return Standing::kAnotherSound;
    const Block theirs(AllocateBlock(run_.chunk_size()));
    bool same = true;
    std::uint64_t compared = 0;
    const auto compare = [&](const unsigned char* bytes, std::size_t count) {
      while (same && count > 0) {
        // The first bytes were read already.
        const bool at_start = compared < sizeof start;
        const std::size_t piece =
            std::min(count, at_start ? sizeof start - static_cast<std::size_t>(compared)
                                     : run_.chunk_size());
        if (!at_start) {
          try {
            there->Read(theirs.get(), piece);
          } catch (const EInOutError&) {
            same = false;
            return;
          }
        }
        same = std::equal(bytes, bytes + piece, at_start ? start + compared : theirs.get());
        bytes += piece;
        count -= piece;
        compared += piece;
      }
    };
    *facts = Encode(input, size, data_size, compare, reading, reading);
    return same ? Standing::kThisSound : Standing::kAnotherSound;
  }

  ToolRun& run_;
  WavSound sound_;
  WriterSpeed speed_;
  std::size_t tape_piece_;
  std::string step_;  // what fails, named, if the step under way does
  std::vector<unsigned char> prefix_ = TapePrefix(TapeLayout::kPlain, {});
};

}  // namespace

int RunPlay(const std::vector<std::string>& names, const WavSound& sound,
            const std::string& output, ToolRun& run, const PlayLayout& layout) {
  run.NoteInputs(names);
  Player player(run, sound, layout.speed);
  int status = 0;
  for (const std::string& name : names) {
    // Only the file's own steps are caught: a failure of standard output
    // ends the run as anywhere else.
    std::string why;
    std::optional<std::vector<unsigned char>> prefix = LayoutPrefix(layout, name, &why);
    if (!prefix) {
      run.Warn(name + ": " + why);
      status = 1;
      continue;
    }
    player.SetPrefix(std::move(*prefix));
    std::variant<RksTapeFacts, const char*> result;
    std::optional<EInOutError> failure;
    try {
      result = player.Play(name, output.empty() ? WavOutputName(name) : output);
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
