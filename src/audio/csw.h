#ifndef MKRKS_AUDIO_CSW_H_
#define MKRKS_AUDIO_CSW_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/wav_encoder.h"

namespace mkrks {

// CSW-1, the compressed square wave that emulators keep tapes in: a 32-byte
// header ("Compressed Square Wave", 1A, version 1.01, the rate in two
// bytes, RLE, a flag of the starting level, three zero bytes), then one
// byte for each pulse, its length in samples, the level changing after
// each; a pulse over 255 samples is a zero byte and its length in four
// bytes, low byte first.

inline constexpr std::size_t kCswHeaderSize = 0x20;
inline constexpr std::uint32_t kCswLeastRate = 4000;
inline constexpr std::uint32_t kCswMostRate = 65535;  ///< what two bytes hold
/// Of one pulse.
inline constexpr std::size_t kCswMostPulseBytes = 5;

/// The square wave's form.
struct CswSound {
  std::uint32_t rate = kWavSampleRate;  ///< samples a second
  bool invert = false;                  ///< a 1 starts low
};

/// Writes the header of a CSW 1.01 file of RLE pulses at `rate`, whose
/// first pulse is high where `starts_high`.
void PutCswHeader(std::uint32_t rate, bool starts_high, unsigned char* header);

/// The pulses of a square wave given as stretches of one level or the
/// other: stretches of one level make one pulse.
class CswPulseWriter {
 public:
  /// Takes `samples` samples at level `high`. Where the level changes,
  /// writes the pulse before into `out`; returns its bytes (0, 1 or 5).
  std::size_t Add(bool high, std::uint64_t samples, unsigned char* out);
  /// Writes the last pulse into `out`; returns its bytes.
  std::size_t Finish(unsigned char* out);

 private:
  bool started_ = false;
  bool high_ = false;
  std::uint64_t run_ = 0;
};

/// The whole CSW file of the tape file `tape`: the same bits, at the same
/// times, as the WAV file of --wav at that rate, with no level or shape.
std::vector<unsigned char> CswFileOf(const CswSound& sound, std::span<const unsigned char> tape);

/// The same with `prefix` (a layout's leader, sync and name) before the
/// tape's bytes in place of the leader and the sync byte, at `speed`.
std::vector<unsigned char> CswFileOf(const CswSound& sound, std::span<const unsigned char> prefix,
                                     std::span<const unsigned char> tape, const WriterSpeed& speed);

/// What a CSW header says.
struct CswFormat {
  std::uint32_t rate = 0;
  unsigned minor = 1;
  bool starts_high = false;  ///< a 1.00 file has no flag: taken as low
};

/// Told of each pulse of a CSW file, in order.
class CswPulseSink {
 public:
  virtual void Pulse(std::uint64_t samples, bool high) = 0;

 protected:
  ~CswPulseSink() = default;
};

/// Whether the first bytes of a file are those of a CSW file.
bool LooksLikeCsw(const unsigned char* start, std::size_t size);

/// Reads a CSW-1 file that arrives in pieces of any size: its header, then
/// its pulses. A reader takes the pulses as one channel of samples at the
/// file's rate: a full-scale square wave, +1 for each sample of a high
/// pulse and -1 for each of a low one (CswSamples below).
class CswReader {
 public:
  /// Takes the file's next bytes, and tells `sink` of the pulses in them.
  void Add(const unsigned char* data, std::size_t count, CswPulseSink& sink);
  /// Ends the file.
  void Finish();
  bool HeaderDone() const { return state_ == State::kPulses || state_ == State::kLongPulse; }
  /// What is wrong, null while nothing is: not CSW, a version or
  /// compression it does not read, a rate out of range, or (after Finish)
  /// a file that ends inside its header or inside a pulse's length.
  const char* fault() const { return fault_; }
  const CswFormat& format() const { return format_; }

 private:
  enum class State { kHeader, kPulses, kLongPulse, kFailed };

  void ReadHeader();

  State state_ = State::kHeader;
  const char* fault_ = nullptr;
  unsigned char header_[kCswHeaderSize] = {};
  std::size_t have_ = 0;  // of the header, or of a long pulse's length
  std::uint32_t long_length_ = 0;
  bool high_ = false;
  CswFormat format_;
};

/// The samples of a CSW file's pulses, each handed to `take` as a double.
template <typename Take>
class CswSamples final : public CswPulseSink {
 public:
  explicit CswSamples(Take take) : take_(take) {}
  void Pulse(std::uint64_t samples, bool high) override {
    for (std::uint64_t i = 0; i < samples; ++i) take_(high ? 1.0 : -1.0);
  }

 private:
  Take take_;
};

}  // namespace mkrks

#endif  // MKRKS_AUDIO_CSW_H_
