// The page's way into mkrks: each call does one of the program's jobs on
// bytes or samples the page holds and leaves what it made as entries, a
// name, a line and bytes each, for the page to show and offer.

#include <emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/names.h"
#include "cli/recording_advice.h"
#include "cli/start_address.h"
#include "report/errors.h"
#include "tape/object_tape.h"
#include "audio/csw.h"
#include "audio/recording.h"
#include "audio/tape_lines.h"
#include "audio/tape_picture.h"
#include "tape/tape_reader.h"
#include "audio/wav_encoder.h"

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
};

std::vector<Entry> entries;

/// How much of a recording the page hands over at once.
constexpr std::size_t kPiece = std::size_t{1} << 20;
/// The most channels a recording the browser decoded is read in.
constexpr unsigned kMostChannels = 8;

RksTapeFacts FactsOf(std::span<const unsigned char> tape) {
  RksTapeReader reader(tape.size());
  reader.Add(tape.data(), tape.size());
  return reader.Facts();
}

/// Reads a recording once more, with the settings given, the decoders of
/// a channel told to a probe.
using ReadProbed = std::function<void(std::span<const DecoderSettings>, TapeReadings&,
                                      unsigned channel, DecoderProbe& probe)>;

/// Adds the tapes read from the recording `name`, each that is not sound
/// with a picture of where its reading went wrong.
void AddReadTapes(const std::string& name, const std::vector<ReadTape>& tapes,
                  const ReadProbed& read_probed) {
  for (std::size_t i = 0; i < tapes.size(); ++i) {
    const ReadTape& tape = tapes[i];
    const std::string tape_name = ReadOutputName(name, i + 1);
    Entry entry{tape_name, ReadLine(tape_name, tape), tape.bytes, IsSound(tape), ""};
    if (!entry.ok) {
      TapePicture picture(PictureWindowsOf(tape), tape.bytes);
      TapeReadings again;
      read_probed({&tape.settings, 1}, again, tape.channel, picture);
      entry.picture = picture.Svg(tape_name + ": " + name);
    }
    entries.push_back(std::move(entry));
  }
  if (tapes.empty()) entries.push_back({name, name + ": no tape file found", {}, false, ""});
}

/// A recording heard as it is made: the first channel with the first
/// settings, each tape told as soon as it ends.
class Live {
 public:
  Live(std::string recording_name, double rate)
      : name_(std::move(recording_name)), decoders_(rate, 1, {&kFirstSettings, 1}, readings_) {}

  /// Takes samples, then tells every tape that nothing still to come can
  /// change: a tape followed by silence is told within a second of its end.
  void Add(const float* samples, std::size_t count) {
    const double* const channels[1] = {block_.data()};
    for (std::size_t done = 0; done < count; done += kBlockFrames) {
      const std::size_t n = std::min(kBlockFrames, count - done);
      std::copy(samples + done, samples + done + n, block_.begin());
      decoders_.Add(channels, n);
    }
    Tell(readings_.TakeSettled(decoders_.Settle()));
  }

  /// Ends the recording: a tape it ends inside of is told too.
  void Finish() {
    decoders_.Finish();
    Tell(readings_.Take());
  }

 private:
  void Tell(const std::vector<ReadTape>& tapes) {
    for (const ReadTape& tape : tapes) {
      const std::string tape_name = ReadOutputName(name_, ++told_);
      entries.push_back({tape_name, ReadLine(tape_name, tape), tape.bytes, IsSound(tape), ""});
    }
  }

  std::string name_;
  TapeReadings readings_;
  RecordingDecoders decoders_;
  std::vector<double> block_ = std::vector<double>(kBlockFrames);  // samples for the decoders
  std::size_t told_ = 0;
};

std::unique_ptr<Live> live;

}  // namespace
}  // namespace mkrks

using namespace mkrks;

// The page's source of a recording's bytes or samples, read on demand so
// that a long recording never needs to be held whole here.
EM_JS(void, mk_pull_bytes, (double offset, unsigned char* out, std::size_t count), {
  HEAPU8.set(Module.pullBytes(offset, count), out);
});
EM_JS(void, mk_pull_frames, (double frame, float* out, std::size_t count), {
  HEAPF32.set(Module.pullFrames(frame, count), out >> 2);
});

extern "C" {

EMSCRIPTEN_KEEPALIVE void mk_clear() { entries.clear(); }
EMSCRIPTEN_KEEPALIVE int mk_count() { return static_cast<int>(entries.size()); }
EMSCRIPTEN_KEEPALIVE const char* mk_name(int i) { return entries[i].name.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* mk_line(int i) { return entries[i].line.c_str(); }
EMSCRIPTEN_KEEPALIVE const unsigned char* mk_bytes(int i) { return entries[i].bytes.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t mk_size(int i) { return entries[i].bytes.size(); }
EMSCRIPTEN_KEEPALIVE int mk_ok(int i) { return entries[i].ok ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE const char* mk_picture(int i) { return entries[i].picture.c_str(); }

/// Converts the object file `name`, loaded at `address` where it is not
/// empty, as the program does: the tape file and its --check line, or the
/// message of an Intel HEX fault.
EMSCRIPTEN_KEEPALIVE void mk_convert(const char* name, const unsigned char* data, std::size_t size,
                                     const char* address) {
  const std::string input = name;
  const std::string tape_name = HasObjExtension(LowerAscii(input, NoLeadBytes), NoLeadBytes)
                                    ? RksOutputName(input)
                                    : input + ".rks";
  const std::optional<StartAddress> load =
      *address != '\0' ? std::optional(ParseStartAddress(address)) : std::nullopt;
  ObjectTape tape = TapeOfObject({data, size}, load);
  if (tape.fault != IntelHexFault::kNone) {
    const EIntelHexError error(tape.fault_line, IntelHexFaultText(tape.fault), nullptr);
    entries.push_back({input, std::string(error.MessageText()) + ".", {}, false, ""});
    return;
  }
  const RksTapeFacts facts = FactsOf(tape.bytes);
  entries.push_back({tape_name, CheckLine(tape_name, facts), std::move(tape.bytes), facts.Sound(), ""});
}

/// The --check line of the file `name`, with `loaders` --check --loaders's.
EMSCRIPTEN_KEEPALIVE void mk_check(const char* name, const unsigned char* data, std::size_t size,
                                   int loaders) {
  const std::string file = name;
  if (LooksLikeWav(data, size)) {
    entries.push_back({file, WavNotTapeLine(file, kPageReader), {}, false, ""});
    return;
  }
  if (const char* kind = NotATapeKind(data, size, size)) {
    entries.push_back({file, file + ": " + kind + ", not a tape file", {}, false, ""});
    return;
  }
  if (LooksLikeCsw(data, size)) {
    entries.push_back({file, CswNotTapeLine(file), {}, false, ""});
    return;
  }
  const RksTapeFacts facts = FactsOf({data, size});
  bool sound = false;
  const std::string line = KnownFaultsLine(file, {data, size}, facts, loaders != 0, &sound);
  entries.push_back({file, line, {}, sound, ""});
}

/// The sound of the tape file `name` as --wav writes it, with its --check
/// line; none for an empty file.
EMSCRIPTEN_KEEPALIVE void mk_wav(const char* name, const unsigned char* data, std::size_t size,
                                 unsigned rate, double level_db, int invert, int soft) {
  const std::string file = name;
  const RksTapeFacts facts = FactsOf({data, size});
  Entry entry{WavOutputName(file), CheckLine(file, facts), {}, facts.Sound(), ""};
  if (size > 0) {
    const WavSound sound{rate, level_db, invert != 0, soft != 0 ? WavShape::kSoft : WavShape::kSquare};
    entry.bytes = WavFileOf(sound, {data, size});
  }
  entries.push_back(std::move(entry));
}

/// Reads the WAV file `name` of `size` bytes, pulled from the page piece
/// by piece, as --read does. Returns 0, or 1 where it is no WAV file read
/// here: its entry then tells what it is.
EMSCRIPTEN_KEEPALIVE int mk_read_wav(const char* name, double size) {
  const std::string file = name;
  const auto file_size = static_cast<std::uint64_t>(size);
  std::vector<unsigned char> piece(kPiece);
  unsigned char start[16] = {};
  std::size_t start_size = 0;
  const auto read_probed = [&](std::span<const DecoderSettings> settings, TapeReadings& readings,
                               unsigned channel, DecoderProbe* probe) {
    WavRecording recording(file_size, settings, readings);
    if (probe != nullptr) recording.Probe(channel, probe);
    for (std::uint64_t offset = 0; offset < file_size; offset += kPiece) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, file_size - offset));
      mk_pull_bytes(static_cast<double>(offset), piece.data(), count);
      recording.Add(piece.data(), count);
    }
    const char* const fault = recording.Finish();
    start_size = recording.start_size();
    std::copy(recording.start(), recording.start() + start_size, start);
    return fault;
  };
  const auto read_once = [&](std::span<const DecoderSettings> settings, TapeReadings& readings) {
    return read_probed(settings, readings, 0, nullptr);
  };
  std::vector<ReadTape> tapes;
  int passes = 0;
  if (const char* fault = ReadInPasses(read_once, &tapes, &passes)) {
    entries.push_back({file,
                       file + ": " +
                           NotReadAdvice(file, fault, start, start_size, file_size, kPagePlayer),
                       {}, false, ""});
    return 1;
  }
  AddReadTapes(file, tapes, [&](std::span<const DecoderSettings> settings, TapeReadings& readings,
                                unsigned channel, DecoderProbe& probe) {
    read_probed(settings, readings, channel, &probe);
  });
  return 0;
}

/// Reads a recording the browser decoded: `frames` samples a channel at
/// `rate`, pulled from the page as interleaved frames.
EMSCRIPTEN_KEEPALIVE void mk_read_samples(const char* name, double rate, unsigned channels,
                                          double frames) {
  channels = std::clamp(channels, 1u, kMostChannels);
  const auto frame_count = static_cast<std::uint64_t>(frames);
  const std::size_t piece_frames = kPiece / channels;
  std::vector<float> piece(piece_frames * channels);
  std::vector<std::vector<double>> block(channels, std::vector<double>(kBlockFrames));
  const double* block_channels[kMostChannels] = {};
  for (unsigned c = 0; c < channels; ++c) block_channels[c] = block[c].data();
  const auto read_probed = [&](std::span<const DecoderSettings> settings, TapeReadings& readings,
                               unsigned channel, DecoderProbe* probe) {
    RecordingDecoders decoders(rate, channels, settings, readings);
    if (probe != nullptr) decoders.Probe(channel, probe);
    for (std::uint64_t at = 0; at < frame_count; at += piece_frames) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece_frames, frame_count - at));
      mk_pull_frames(static_cast<double>(at), piece.data(), count * channels);
      for (std::size_t done = 0; done < count; done += kBlockFrames) {
        const std::size_t n = std::min(kBlockFrames, count - done);
        for (unsigned c = 0; c < channels; ++c) {
          for (std::size_t i = 0; i < n; ++i) block[c][i] = piece[(done + i) * channels + c];
        }
        decoders.Add(block_channels, n);
      }
    }
    decoders.Finish();
    return static_cast<const char*>(nullptr);
  };
  const auto read_once = [&](std::span<const DecoderSettings> settings, TapeReadings& readings) {
    return read_probed(settings, readings, 0, nullptr);
  };
  std::vector<ReadTape> tapes;
  int passes = 0;
  ReadInPasses(read_once, &tapes, &passes);
  AddReadTapes(name, tapes, [&](std::span<const DecoderSettings> settings, TapeReadings& readings,
                                unsigned channel, DecoderProbe& probe) {
    read_probed(settings, readings, channel, &probe);
  });
}

/// Starts to read a recording as it is made, at `rate` samples a second.
EMSCRIPTEN_KEEPALIVE void mk_live_start(const char* name, double rate) {
  live = std::make_unique<Live>(name, rate);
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
