#ifndef MKRKS_AUDIO_WAV_ENCODER_H_
#define MKRKS_AUDIO_WAV_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tape/tape_signal.h"

namespace mkrks {

// The sound of a tape as the Specialist hears it: 16-bit mono PCM; each
// byte sent most significant bit first; each bit a full cycle at 1,100 bits
// a second, its first half high for a 1 and low for a 0. Before the tape
// file's bytes come a leader of 256 zero bytes and the sync byte. By
// default 44,000 samples a second, 20 at full scale and 20 at the other
// extreme for each bit: byte for byte what the emulator's tape tool writes.

inline constexpr std::uint32_t kWavSampleRate = 44000;
inline constexpr std::size_t kWavHeaderSize = 44;
inline constexpr std::size_t kWavLeaderBytes = 256;
inline constexpr unsigned char kWavSyncByte = 0xE6;
inline constexpr std::uint32_t kWavBitRate = 1100;
inline constexpr std::uint32_t kWavLeastRate = 8000;
inline constexpr std::uint32_t kWavMostRate = 192000;

/// The largest data size that a WAV file's 32-bit sizes can state.
inline constexpr std::uint64_t kWavMaxDataSize = 0xFFFFFFFFu - 36;

/// How a bit changes from one level to the other.
enum class WavShape {
  kSquare,  ///< at once
  kSoft,    ///< over a tenth of a millisecond, as a tape gives it back
};

/// How fast the bits go: 1,100 a second, each half bit alike, or as the
/// Monitor itself writes them at its write constant (about 1,412 a second
/// inside a byte at its start's 28H, each byte's last half-cell longer).
struct WriterSpeed {
  bool monitor = false;
  unsigned write_constant = kMonitorWriteConstant;
};

/// The sound's form.
struct WavSound {
  std::uint32_t rate = kWavSampleRate;  ///< samples a second
  double level_db = 0;                  ///< the peak, below full scale
  bool invert = false;                  ///< a 1 starts low
  WavShape shape = WavShape::kSquare;
};

/// Writes the standard 44-byte header of a WAV file of `data_size` bytes of
/// 16-bit mono samples at `rate` into `header`.
void PutWavHeader(std::uint32_t data_size, std::uint32_t rate, unsigned char* header);

/// The first sample, at `rate` samples a second, of half bit `half` of a
/// sound at `speed`: the first whose middle is at or past the half bit's
/// start, in time or, at the Monitor's speed, in cycles of its clock.
std::uint64_t FirstSampleOfHalf(std::uint32_t rate, const WriterSpeed& speed, std::uint64_t half);

/// The samples of a tape's bytes, one byte after the other. Half bit h
/// begins with the first sample whose middle is at or past its start, so
/// that at any rate the bits keep their time exactly, on average: no drift
/// over a long tape.
class TapeSound {
 public:
  explicit TapeSound(const WavSound& sound, const WriterSpeed& speed = {});

  /// The bytes of samples that `count` bytes of tape take, from the first.
  std::uint64_t DataSize(std::uint64_t count) const { return 2 * FirstSampleOf(16 * count); }
  /// The most bytes of samples that one byte of tape takes.
  std::size_t MostBytesPerByte() const;
  /// Writes the samples of the next byte into `out`; returns their bytes.
  std::size_t Encode(unsigned char byte, unsigned char* out);

 private:
  /// The first sample of half bit `half`, counted from the sound's start.
  std::uint64_t FirstSampleOf(std::uint64_t half) const;

  std::uint32_t rate_;
  WriterSpeed speed_;
  bool soft_;
  std::int16_t high_;
  std::int16_t low_;
  std::int16_t rise_[64] = {};  // from low to high, of a soft change
  std::size_t rise_samples_ = 0;
  std::uint64_t half_ = 0;       // half bits so far
  std::uint64_t sample_ = 0;     // samples so far
  bool was_high_ = false;
  bool started_ = false;
};

/// The whole WAV file of the tape file `tape`, held whole: the header, the
/// leader, the sync byte and the tape's bytes, as `sound` has them. The
/// tape's data size must be at most kWavMaxDataSize.
std::vector<unsigned char> WavFileOf(const WavSound& sound, std::span<const unsigned char> tape);

/// The same with `prefix` (a layout's leader, sync and name) before the
/// tape's bytes in place of the leader and the sync byte, at `speed`.
std::vector<unsigned char> WavFileOf(const WavSound& sound, std::span<const unsigned char> prefix,
                                     std::span<const unsigned char> tape, const WriterSpeed& speed);

}  // namespace mkrks

#endif  // MKRKS_AUDIO_WAV_ENCODER_H_
