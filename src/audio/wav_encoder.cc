/*
 * Turns the bytes of a tape into 16-bit PCM samples and puts them in a WAV file. Each half bit's
 * end is worked out from the count of half bits since the start, not added to the last end, so
 * rounding does not build up. TapeSound keeps the levels and the place reached, so Encode must get
 * the bytes in tape order. WavFileOf takes the size from DataSize first, then sends the prefix and
 * the tape through one TapeSound.
 */
#include "audio/wav_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "tape/tape_layouts.h"

namespace mkrks {
namespace {

constexpr double kSoftSeconds = 0.0001;  // a soft change from one level to the other

void PutLittleEndian(std::uint32_t value, int width, unsigned char* out) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutSample(std::int16_t value, unsigned char* out) {
  // Unsigned first, for the two's complement bytes: -2 becomes FFFEH and goes out as FE, FF.
  const auto bits = static_cast<std::uint16_t>(value);
  out[0] = static_cast<unsigned char>(bits & 0xFF);
  out[1] = static_cast<unsigned char>(bits >> 8);
}

std::uint64_t FirstSampleOfHalfBit(std::uint32_t rate, std::uint64_t half) {
  // The first sample n whose middle, (n + 1/2) / rate, is at or past
  // half / 2200.
  if (half == 0) return 0;
  // This is (rate * half - 1100) / 2200, rounded up. At 8,000 samples a second half bits 1, 2 and
  // 3 begin at samples 4, 7 and 11. Half 0 has to return before this, or the subtraction would
  // wrap.
  const std::uint64_t scaled = static_cast<std::uint64_t>(rate) * half - kWavBitRate;
  return (scaled + 2 * kWavBitRate - 1) / (2 * kWavBitRate);
}

}  // namespace

void PutWavHeader(std::uint32_t data_size, std::uint32_t rate, unsigned char* header) {
  constexpr std::uint32_t kChannels = 1;
  constexpr std::uint32_t kBitsPerSample = 16;
  constexpr std::uint32_t kBlockAlign = kChannels * kBitsPerSample / 8;
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out the 8 bytes of its own tag and size: 44 - 8 = 36.
  PutLittleEndian(36 + data_size, 4, header + 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLittleEndian(16, 4, header + 16);  // the size of the format chunk
  PutLittleEndian(1, 2, header + 20);   // PCM
  PutLittleEndian(kChannels, 2, header + 22);
  PutLittleEndian(rate, 4, header + 24);
  PutLittleEndian(rate * kBlockAlign, 4, header + 28);
  PutLittleEndian(kBlockAlign, 2, header + 32);
  PutLittleEndian(kBitsPerSample, 2, header + 34);
  std::memcpy(header + 36, "data", 4);
  PutLittleEndian(data_size, 4, header + 40);
}

TapeSound::TapeSound(const WavSound& sound, const WriterSpeed& speed)
    : rate_(sound.rate), speed_(speed), soft_(sound.shape == WavShape::kSoft) {
  // Full scale is +32767 and -32768, as the emulator's tool writes it;
  // below it, the two levels are as far from zero.
  high_ = 32767;
  low_ = -32768;
  if (sound.level_db > 0) {
    high_ = static_cast<std::int16_t>(std::lround(32767 * std::pow(10, -sound.level_db / 20)));
    low_ = static_cast<std::int16_t>(-high_);
  }
  // Swapped before the table below is filled, so that an inverted sound's table runs the other
  // way.
  if (sound.invert) std::swap(high_, low_);
  if (!soft_) return;
  // At 44,000 samples a second 4.4 rounds to 4; the clamp keeps at least one step and stays inside
  // rise_.
  rise_samples_ = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::lround(kSoftSeconds * rate_)), 1, std::size(rise_));
  for (std::size_t i = 0; i < rise_samples_; ++i) {
    const double share =
        (1 - std::cos(3.14159265358979323846 * (static_cast<double>(i) + 0.5) /
                      static_cast<double>(rise_samples_))) / 2;
    rise_[i] = static_cast<std::int16_t>(std::lround(low_ + (high_ - low_) * share));
  }
}

std::uint64_t FirstSampleOfHalf(std::uint32_t rate, const WriterSpeed& speed, std::uint64_t half) {
  if (!speed.monitor) return FirstSampleOfHalfBit(rate, half);
  // The first sample n whose middle, (n + 1/2) / rate, is at or past
  // cycle / 2,000,000.
  const std::uint64_t cycle = MonitorCycleOfHalf(speed.write_constant, half);
  constexpr auto kClock = static_cast<std::uint64_t>(kMachineClockHz);
  if (cycle == 0) return 0;
  // 100 cycles at 44,000 samples a second are 2.2 samples, which gives sample 2, whose middle is
  // 2.5. A start within the first half sample gives 0, which also keeps the subtraction from
  // wrapping.
  const std::uint64_t scaled = 2 * cycle * rate;
  return scaled <= kClock ? 0 : (scaled - kClock + 2 * kClock - 1) / (2 * kClock);
}

std::uint64_t TapeSound::FirstSampleOf(std::uint64_t half) const {
  return FirstSampleOfHalf(rate_, speed_, half);
}

std::size_t TapeSound::MostBytesPerByte() const {
  // Every byte lasts as long: its samples, and one for each half rounded up.
  if (speed_.monitor) return 2 * (static_cast<std::size_t>(FirstSampleOf(16)) + 16);
  return 2 * (static_cast<std::size_t>(16 * static_cast<std::uint64_t>(rate_) / (2 * kWavBitRate)) + 16);
}

std::size_t TapeSound::Encode(unsigned char byte, unsigned char* out) {
  unsigned char* at = out;
  for (int bit = 7; bit >= 0; --bit) {
    const bool one = (byte >> bit & 1) != 0;
    for (int second = 0; second < 2; ++second) {
      // A 1 is high then low and a 0 low then high, so a 0 followed by a 1 stays high for two half
      // bits.
      const bool high = (second == 0) == one;
      const std::uint64_t end = FirstSampleOf(++half_);
      const auto count = static_cast<std::size_t>(end - sample_);
      sample_ = end;
      std::size_t i = 0;
      // The very first half bit also gets a change, though no level came before it.
      if (soft_ && (high != was_high_ || !started_)) {
        // The change, from the other level.
        for (; i < std::min(count, rise_samples_); ++i) {
          const std::int16_t rising = rise_[i];
          // A fall mirrors the rise between the two levels: at full scale their sum is -1, so
          // -32768 turns into 32767.
          PutSample(high ? rising : static_cast<std::int16_t>(high_ + low_ - rising), at);
          at += 2;
        }
      }
      const std::int16_t level = high ? high_ : low_;
      for (; i < count; ++i, at += 2) PutSample(level, at);
      was_high_ = high;
      started_ = true;
    }
  }
  return static_cast<std::size_t>(at - out);
}

std::vector<unsigned char> WavFileOf(const WavSound& sound, std::span<const unsigned char> tape) {
  return WavFileOf(sound, TapePrefix(TapeLayout::kPlain, {}), tape, WriterSpeed());
}

std::vector<unsigned char> WavFileOf(const WavSound& sound, std::span<const unsigned char> prefix,
                                     std::span<const unsigned char> tape, const WriterSpeed& speed) {
  TapeSound samples(sound, speed);
  const std::uint64_t data_size = samples.DataSize(prefix.size() + tape.size());
  // The samples come to data_size exactly; the room for one more byte is spare, and the resize
  // below cuts it off.
  std::vector<unsigned char> file(kWavHeaderSize + data_size + samples.MostBytesPerByte());
  PutWavHeader(static_cast<std::uint32_t>(data_size), sound.rate, file.data());
  std::size_t used = kWavHeaderSize;
  for (const unsigned char byte : prefix) used += samples.Encode(byte, file.data() + used);
  for (const unsigned char byte : tape) used += samples.Encode(byte, file.data() + used);
  file.resize(used);
  return file;
}

}  // namespace mkrks
