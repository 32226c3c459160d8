// The page's way into mkrks: each call does one of the program's jobs on
// bytes or samples the page holds and leaves what it made as entries, a
// name, a line and bytes each, for the page to show and offer.

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "cli/names.h"
#include "cli/recording_advice.h"
#include "cli/sound_options.h"
#include "cli/start_address.h"
#include "report/errors.h"
#include "tape/object_tape.h"
#include "audio/csw.h"
#include "audio/monitor_sound.h"
#include "audio/recording.h"
#include "audio/recording_source.h"
#include "audio/tape_lines.h"
#include "tape/tape_reader.h"
#include "audio/wav_encoder.h"

// The page's source of a recording's bytes or samples, read on demand so
// that a long recording never needs to be held whole here.
EM_JS(void, mk_pull_bytes, (double offset, unsigned char* out, std::size_t count), {
  HEAPU8.set(Module.pullBytes(offset, count), out);
});
EM_JS(void, mk_pull_frames, (double frame, float* out, std::size_t count), {
  HEAPF32.set(Module.pullFrames(frame, count), out >> 2);
});

namespace mkrks {
namespace {

/// What reads the tapes of a recording, and what plays a tape file, as the
/// page's user knows them.
constexpr const char* kPageReader = "Read a recording";
constexpr const char* kPagePlayer = "Play into the machine";

struct Entry {
  std::string name;
  std::string line;
  std::vector<unsigned char> bytes;
  bool ok = false;
  std::string picture;  ///< of where the reading of a tape went wrong, in SVG
  std::string picture_name;
};

std::vector<Entry> entries;

/// Where the samples of the last sound made lie in its WAV file, 16-bit
/// and mono, as the page plays them.
struct SoundSamples {
  std::size_t offset = 0;  ///< in bytes
  std::size_t count = 0;
  unsigned rate = 0;       ///< samples a second
};
SoundSamples sound_samples;

/// The largest sound the page makes: a WAV file and the samples it plays
/// must both fit in what a browser lets a page hold.
constexpr std::uint64_t kLargestSound = std::uint64_t{512} << 20;

/// A time to play, rounded up to the second: "2:07:08", "3:05".
std::string PlayingTime(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

/// Why the sound of the tape file `name`, `size` bytes of WAV file at
/// `rate`, is not made.
std::string TooLargeText(const std::string& name, std::uint64_t size, unsigned rate) {
  const double seconds = static_cast<double>((size - kWavHeaderSize) / 2) / rate;
  const double mib = static_cast<double>(size) / (1 << 20);
  char amount[32];
  if (mib >= 1024) {
    std::snprintf(amount, sizeof amount, "%.1f GB", mib / 1024);
  } else {
    std::snprintf(amount, sizeof amount, "%.0f MB", mib);
  }
  return name + ": its sound would last " + PlayingTime(seconds) + " and take " + amount +
         ", more than this page can hold (" + std::to_string(kLargestSound >> 20) +
         " MB); a tape file of the machine is at most 64 KiB.";
}

/// How much of a recording the page hands over at once.
constexpr std::size_t kPiece = std::size_t{1} << 20;


RksTapeFacts FactsOf(std::span<const unsigned char> tape) {
  RksTapeReader reader(tape.size());
  reader.Add(tape.data(), tape.size());
  return reader.Facts();
}

/// A recording file of `size` bytes that the page hands over piece by piece.
class PulledRecording final : public RecordingFile {
 public:
  explicit PulledRecording(std::uint64_t size) : size_(size), piece_(kPiece) {}

 protected:
  std::uint64_t Open() override { return size_; }
  void ReadPieces(const PieceTaker& take) override {
    for (std::uint64_t offset = 0; offset < size_; offset += kPiece) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size_ - offset));
      mk_pull_bytes(static_cast<double>(offset), piece_.data(), count);
      take(piece_.data(), count);
    }
  }

 private:
  std::uint64_t size_;
  std::vector<unsigned char> piece_;
};

/// The line of the tape `tape` read and named `tape_name`, with `monitor`
/// whether the Monitor loads it, as --read --monitor tells.
std::string TapeLine(const std::string& tape_name, const ReadTape& tape, bool monitor) {
  return ReadLine(tape_name, tape) + (monitor ? MonitorNote(tape) : "");
}

/// Adds the tapes read from the recording `name` in `source`, named as
/// `name_of` tells, each that went wrong where a picture can show with a
/// picture of where; with `monitor`, each line tells whether the
/// Monitor loads it.
void AddReadTapes(const std::string& name, const std::vector<ReadTape>& tapes, RecordingSource& source,
                  const std::function<std::string(std::size_t number)>& name_of, bool monitor) {
  for (std::size_t i = 0; i < tapes.size(); ++i) {
    const ReadTape& tape = tapes[i];
    const std::string tape_name = name_of(i + 1);
    Entry entry{tape_name, TapeLine(tape_name, tape, monitor), tape.bytes, IsSound(tape), "", ""};
    if (IsPictured(tape)) {
      entry.picture = PictureOf(tape, tape_name + ": " + name, [&](const std::string&, DecoderProbe& probe) {
        ReadProbed(source, tape.settings, {{tape.channel, &probe}});
      });
      entry.picture_name = PictureOutputName(tape_name);
    }
    entries.push_back(std::move(entry));
  }
  if (tapes.empty()) entries.push_back({name, name + ": no tape file found", {}, false, "", ""});
}

/// A recording heard as it is made: the first channel with the first
/// settings, each tape told as soon as it ends; with `monitor`, with
/// whether the Monitor loads it.
class Live {
 public:
  Live(std::string recording_name, double rate, bool monitor)
      : name_(std::move(recording_name)), samples_(rate, {&kFirstSettings, 1}), monitor_(monitor) {}

  /// Takes samples, then tells every tape that nothing still to come can
  /// change: a tape followed by silence is told within a second of its end.
  void Add(const float* samples, std::size_t count) { Tell(samples_.Add(samples, count)); }

  /// Ends the recording: a tape it ends inside of is told too.
  void Finish() { Tell(samples_.Finish()); }

 private:
  void Tell(const std::vector<ReadTape>& tapes) {
    for (const ReadTape& tape : tapes) {
      const std::string tape_name = ReadOutputName(name_, ++told_);
      entries.push_back({tape_name, TapeLine(tape_name, tape, monitor_), tape.bytes, IsSound(tape), "", ""});
    }
  }

  std::string name_;
  StreamedSamples samples_;
  bool monitor_;
  std::size_t told_ = 0;
};

std::unique_ptr<Live> live;

}  // namespace
}  // namespace mkrks

using namespace mkrks;

extern "C" {

EMSCRIPTEN_KEEPALIVE void mk_clear() { entries.clear(); }
EMSCRIPTEN_KEEPALIVE int mk_count() { return static_cast<int>(entries.size()); }
EMSCRIPTEN_KEEPALIVE const char* mk_name(int i) { return entries[i].name.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* mk_line(int i) { return entries[i].line.c_str(); }
EMSCRIPTEN_KEEPALIVE const unsigned char* mk_bytes(int i) { return entries[i].bytes.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t mk_size(int i) { return entries[i].bytes.size(); }
EMSCRIPTEN_KEEPALIVE int mk_ok(int i) { return entries[i].ok ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE const char* mk_picture(int i) { return entries[i].picture.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* mk_picture_name(int i) { return entries[i].picture_name.c_str(); }
EMSCRIPTEN_KEEPALIVE std::size_t mk_sound_offset() { return sound_samples.offset; }
EMSCRIPTEN_KEEPALIVE std::size_t mk_sound_count() { return sound_samples.count; }
EMSCRIPTEN_KEEPALIVE unsigned mk_sound_rate() { return sound_samples.rate; }

/// Converts the object file `name`, loaded at `address` where it is not
/// empty, as the program does: the tape file and its --check line, or the
/// message of an Intel HEX fault.
EMSCRIPTEN_KEEPALIVE void mk_convert(const char* name, const unsigned char* data, std::size_t size,
                                     const char* address) {
  const std::string input = name;
  const std::string tape_name = ConvertOutputName(input);
  const std::optional<StartAddress> load =
      *address != '\0' ? std::optional(ParseStartAddress(address)) : std::nullopt;
  ObjectTape tape = TapeOfObject({data, size}, load);
  if (tape.fault != IntelHexFault::kNone) {
    const EIntelHexError error(tape.fault_line, IntelHexFaultText(tape.fault), nullptr);
    entries.push_back({input, std::string(error.MessageText()) + ".", {}, false, "", ""});
    return;
  }
  const RksTapeFacts facts = FactsOf(tape.bytes);
  entries.push_back({tape_name, CheckLine(tape_name, facts), std::move(tape.bytes), facts.Sound(), "", ""});
}

/// The --check line of the file `name`, with `loaders` --check --loaders's;
/// with `fix`, --check --fix's, and its repair, where it needs one, under
/// the name --fix gives it.
EMSCRIPTEN_KEEPALIVE void mk_check(const char* name, const unsigned char* data, std::size_t size,
                                   int loaders, int fix) {
  const std::string file = name;
  const std::string not_tape = NotATapeLine(file, data, size, size, kPageReader);
  if (!not_tape.empty()) {
    entries.push_back({file, not_tape, {}, false, "", ""});
    return;
  }
  const RksTapeFacts facts = FactsOf({data, size});
  if (size > kMostDiagnosedSize) {
    entries.push_back({file, CheckLine(file, facts) + (fix != 0 ? kTooLongToFix : ""), {}, false, "", ""});
    return;
  }
  bool sound = false;
  std::string line = KnownFaultsLine(file, {data, size}, facts, loaders != 0, &sound);
  if (fix == 0) {
    entries.push_back({file, line, {}, sound, "", ""});
    return;
  }
  ContainerFix repair = ContainerFixOf({data, size}, sound);
  if (repair.bytes.empty()) {
    entries.push_back({file, line + repair.text, {}, repair.sound, "", ""});
    return;
  }
  const std::string fixed = FixedOutputName(file);
  entries.push_back({fixed, line + FixedText(fixed, repair), std::move(repair.bytes), true, "", ""});
}

/// The sound of the tape file `name` as --wav writes it, with its --check
/// line; none for an empty file. `rate` and `level` are as the user wrote
/// them, and taken as --wav takes them: a value it does not take makes no
/// sound, and the line says what it takes. With `monitor`, a second entry's
/// line says whether the Monitor loads the sound, as --wav --monitor does.
EMSCRIPTEN_KEEPALIVE void mk_wav(const char* name, const unsigned char* data, std::size_t size,
                                 const char* rate, const char* level, int invert, int soft,
                                 int monitor) {
  const std::string file = name;
  const RksTapeFacts facts = FactsOf({data, size});
  sound_samples = {};
  Entry entry{WavOutputName(file), CheckLine(file, facts), {}, facts.Sound(), "", ""};
  WavSound sound{kWavSampleRate, 0, invert != 0, soft != 0 ? WavShape::kSoft : WavShape::kSquare};
  for (const auto& [option, value, what] : {std::tuple{"--rate", rate, "The rate"},
                                            std::tuple{"--level", level, "The level"}}) {
    if (!TakeSoundOption(option, value, &sound)) {
      entries.push_back({entry.name, std::string(what) + " takes " + SoundOptionRange(option) + ".", {},
                         false, "", ""});
      return;
    }
  }
  const std::uint64_t sound_size = kWavHeaderSize + TapeSound(sound).DataSize(kWavLeaderBytes + 1 + size);
  if (sound_size > kLargestSound) {
    entry.line = TooLargeText(file, sound_size, sound.rate);
    entry.ok = false;
  } else if (size > 0) {
    entry.bytes = WavFileOf(sound, {data, size});
    sound_samples = {kWavHeaderSize, (entry.bytes.size() - kWavHeaderSize) / 2, sound.rate};
  }
  entries.push_back(std::move(entry));
  if (monitor != 0) entries.push_back({"", MonitorSoundLine(sound), {}, false, "", ""});
}

/// The CSW file of the tape file `name` as --csw writes it, at `rate` as
/// the user wrote it and taken as --csw takes it; none for an empty file.
/// A rate it does not take makes none, and the line says why.
EMSCRIPTEN_KEEPALIVE void mk_csw(const char* name, const unsigned char* data, std::size_t size,
                                 const char* rate, int invert) {
  const std::string file = name;
  CswSound sound{kWavSampleRate, invert != 0};
  if (const std::optional<std::string> fault = CswRateFault(rate, &sound.rate)) {
    entries.push_back({CswOutputName(file), "The rate " + *fault + ".", {}, false, "", ""});
    return;
  }
  const RksTapeFacts facts = FactsOf({data, size});
  Entry entry{CswOutputName(file), CheckLine(file, facts), {}, facts.Sound(), "", ""};
  if (size > 0) entry.bytes = CswFileOf(sound, {data, size});
  entries.push_back(std::move(entry));
}

/// Reads the recording file `name` of `size` bytes, pulled from the page
/// piece by piece, as --read does, and with `monitor` as --read --monitor
/// does. Returns 0, or 1 where it is no recording read here: its entry
/// then tells what it is.
EMSCRIPTEN_KEEPALIVE int mk_read_wav(const char* name, double size, int monitor) {
  const std::string file = name;
  const auto file_size = static_cast<std::uint64_t>(size);
  PulledRecording recording(file_size);
  const RecordingRead read = ReadRecording(recording);
  if (read.fault != nullptr) {
    entries.push_back({file,
                       file + ": " +
                           NotReadAdvice(file, read.fault, read.start, read.start_size, file_size, kPagePlayer),
                       {}, false, "", ""});
    return 1;
  }
  AddReadTapes(file, read.tapes, recording,
               [&](std::size_t number) { return ReadOutputName(file, number); }, monitor != 0);
  return 0;
}

/// Reads a recording the browser decoded: `frames` samples a channel at
/// `rate`, pulled from the page as interleaved frames. Its tapes are named
/// as those of a WAV file of its name; with `monitor`, each line tells
/// whether the Monitor loads it.
EMSCRIPTEN_KEEPALIVE void mk_read_samples(const char* name, double rate, unsigned channels,
                                          double frames, int monitor) {
  const std::string file = name;
  DecodedRecording recording(rate, channels, static_cast<std::uint64_t>(frames),
                             [channels](std::uint64_t frame, float* out, std::size_t count) {
                               mk_pull_frames(static_cast<double>(frame), out, count * channels);
                             });
  const RecordingRead read = ReadRecording(recording);
  AddReadTapes(file, read.tapes, recording,
               [&](std::size_t number) { return DecodedReadOutputName(file, number); }, monitor != 0);
}

/// Starts to read a recording as it is made, at `rate` samples a second;
/// with `monitor`, each line tells whether the Monitor loads its tape.
EMSCRIPTEN_KEEPALIVE void mk_live_start(const char* name, double rate, int monitor) {
  live = std::make_unique<Live>(name, rate, monitor != 0);
}

/// Takes the next `count` samples of the recording; the tapes that ended
/// in them are added as entries.
EMSCRIPTEN_KEEPALIVE void mk_live_add(const float* samples, std::size_t count) {
  if (live) live->Add(samples, count);
}

/// Ends the recording: a tape it ends inside of is added too.
EMSCRIPTEN_KEEPALIVE void mk_live_finish() {
  if (!live) return;
  live->Finish();
  live.reset();
}

EMSCRIPTEN_KEEPALIVE void* mk_alloc(std::size_t size) { return ::operator new(size == 0 ? 1 : size); }
EMSCRIPTEN_KEEPALIVE void mk_free(void* block) { ::operator delete(block); }

}  // extern "C"
