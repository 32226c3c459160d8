#ifndef MKRKS_AUDIO_SOUND_RECORDING_H_
#define MKRKS_AUDIO_SOUND_RECORDING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio/csw.h"
#include "audio/recording.h"

namespace mkrks {

inline constexpr std::size_t kRecordingStartSize = 16;

/// Reads a recording that arrives in pieces of any size into decoders: a
/// WAV file as WavRecording reads it, or a CSW file, whose pulses are one
/// channel of full-scale samples at its rate. Which it is, its first bytes
/// tell.
class SoundRecording {
 public:
  /// `file_size` is the size of the whole file.
  SoundRecording(std::uint64_t file_size, std::span<const DecoderSettings> settings,
                 TapeReadings& readings);
  ~SoundRecording();
  SoundRecording(const SoundRecording&) = delete;
  SoundRecording& operator=(const SoundRecording&) = delete;

  void Add(const unsigned char* piece, std::size_t count);
  /// Ends the file; returns what is wrong with it as a recording, or null.
  const char* Finish();

  /// Tells `probe` what the decoders of `channel` see.
  void Probe(unsigned channel, DecoderProbe* probe);

  /// How many channels the file has; 0 before its samples.
  unsigned channels() const;
  /// What is wrong with the file so far, or null.
  const char* fault() const;
  /// As WavRecording::Unread; null for a CSW file.
  const char* Unread() const;
  /// As RecordingDecoders::Settle; 0 before the samples.
  double Settle();

  /// The file's first bytes, as far as they came, at most kRecordingStartSize.
  const unsigned char* start() const;
  std::size_t start_size() const;

 private:
  class CswChannel;

  /// Takes the first bytes held so far as the start of a WAV or CSW file.
  void Decide();

  std::uint64_t file_size_;
  std::span<const DecoderSettings> settings_;
  TapeReadings& readings_;
  unsigned char first_[kCswHeaderSize] = {};  // until it is known which file it is
  std::size_t first_size_ = 0;
  std::optional<WavRecording> wav_;
  std::unique_ptr<CswChannel> csw_;
  std::vector<std::pair<unsigned, DecoderProbe*>> probes_;
};

}  // namespace mkrks

#endif  // MKRKS_AUDIO_SOUND_RECORDING_H_
