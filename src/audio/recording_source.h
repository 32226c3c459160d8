#ifndef MKRKS_AUDIO_RECORDING_SOURCE_H_
#define MKRKS_AUDIO_RECORDING_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/recording.h"
#include "audio/sound_recording.h"
#include "audio/tape_decoder.h"

namespace mkrks {

/// The decoders of each channel named, told to its probe.
using ChannelProbes = std::vector<std::pair<unsigned, DecoderProbe*>>;

/// What a reading of a recording through learnt of it, beside its tapes.
struct RecordingPass {
  const char* fault = nullptr;   ///< of a recording that is none read here
  const char* unread = nullptr;  ///< what follows its samples unread, as WavRecording::Unread
  unsigned channels = 0;         ///< of its samples
  unsigned char start[kRecordingStartSize] = {};  ///< its first bytes, as far as it has them
  std::size_t start_size = 0;
};

/// A recording that can be read from its start as often as a reading
/// takes: a file, the bytes or the decoded samples a page holds.
class RecordingSource {
 public:
  virtual ~RecordingSource() = default;
  /// Reads it once through with `settings`, offering its tapes to
  /// `readings`, the decoders of the channels `probes` names told to them.
  virtual RecordingPass ReadThrough(std::span<const DecoderSettings> settings, TapeReadings& readings,
                                    const ChannelProbes& probes) = 0;
};

/// A recording file, WAV or CSW, whose bytes come in pieces.
class RecordingFile : public RecordingSource {
 public:
  RecordingPass ReadThrough(std::span<const DecoderSettings> settings, TapeReadings& readings,
                            const ChannelProbes& probes) final;

 protected:
  using PieceTaker = std::function<void(const unsigned char* piece, std::size_t count)>;
  /// Opens the file for a reading through; returns its size.
  virtual std::uint64_t Open() = 0;
  /// Hands the bytes of the file opened, from its start, to `take`.
  virtual void ReadPieces(const PieceTaker& take) = 0;
  /// Ends the reading through.
  virtual void Close() {}
};

/// A recording decoded already: `channels` channels of samples from -1 to
/// 1 at `rate`, `frames` of them each, pulled as interleaved frames.
class DecodedRecording final : public RecordingSource {
 public:
  /// `pull(frame, out, count)` gives the `count` frames from `frame` on.
  using Puller = std::function<void(std::uint64_t frame, float* out, std::size_t count)>;
  /// The most channels it is read in.
  static constexpr unsigned kMostChannels = 8;

  DecodedRecording(double rate, unsigned channels, std::uint64_t frames, Puller pull);

  RecordingPass ReadThrough(std::span<const DecoderSettings> settings, TapeReadings& readings,
                            const ChannelProbes& probes) override;

 private:
  double rate_;
  unsigned channels_;
  std::uint64_t frames_;
  Puller pull_;
};

/// A recording file, WAV or CSW, read as it comes, in pieces of any size:
/// each tape is handed out as soon as no reading still under way can change
/// it, so that none waits for the end.
class StreamedRecording {
 public:
  StreamedRecording(std::uint64_t file_size, std::span<const DecoderSettings> settings)
      : recording_(file_size, settings, readings_) {}

  /// Takes the next piece; returns the tapes it settled.
  std::vector<ReadTape> Add(const unsigned char* piece, std::size_t count);
  /// Ends the file; returns what is wrong with it as a recording, or null,
  /// and the tapes still to come in `rest`.
  const char* Finish(std::vector<ReadTape>* rest);

  const SoundRecording& recording() const { return recording_; }

 private:
  TapeReadings readings_;
  SoundRecording recording_;
};

/// A channel of samples from -1 to 1, read as they come, as
/// StreamedRecording reads a file.
class StreamedSamples {
 public:
  StreamedSamples(double rate, std::span<const DecoderSettings> settings)
      : decoders_(rate, 1, settings, readings_) {}

  /// Takes the next samples; returns the tapes they settled.
  std::vector<ReadTape> Add(const float* samples, std::size_t count);
  /// Ends the samples; returns the tapes still to come.
  std::vector<ReadTape> Finish();

 private:
  TapeReadings readings_;
  RecordingDecoders decoders_;
};

/// What a recording held.
struct RecordingRead {
  const char* fault = nullptr;   ///< of a recording that is none read here
  const char* unread = nullptr;  ///< what follows its samples unread, as WavRecording::Unread
  unsigned char start[kRecordingStartSize] = {};  ///< its first bytes, as far as it has them
  std::size_t start_size = 0;
  unsigned channels = 0;         ///< of its samples
  std::vector<ReadTape> tapes;   ///< in the order they were recorded
  int passes = 0;                ///< how often it was read
};

/// Reads `source` in as many passes as it takes, as ReadInPasses tells.
RecordingRead ReadRecording(RecordingSource& source);

/// Reads `source` once more with `settings` alone, the decoders of each
/// channel named told to its probe.
void ReadProbed(RecordingSource& source, const DecoderSettings& settings, const ChannelProbes& probes);

/// Whether the reading of `tape` went wrong where a picture can show it:
/// not for a sound tape, nor for one with no sum, whose bits are all clean.
bool IsPictured(const ReadTape& tape);

/// A picture, in SVG and titled `title`, of where the reading of `tape`
/// went wrong: `read_again(reading, probe)` reads once more the reading
/// each window names (empty for the tape's own), with the channel and
/// settings that read it, telling its decoders to `probe`.
std::string PictureOf(const ReadTape& tape, const std::string& title,
                      const std::function<void(const std::string& reading, DecoderProbe& probe)>& read_again);

}  // namespace mkrks

#endif  // MKRKS_AUDIO_RECORDING_SOURCE_H_
