/*
 * Finds the samples in a WAV stream and turns them into numbers. Add drives a state machine that
 * gathers a fixed-size piece in collected_, acts on it and sets how much to gather or skip next,
 * so a piece may be split between calls at any byte. A format that passes ReadFormat's checks must
 * come before the data chunk, and WavSample then relies on that format to find and scale a sample.
 * Both the samples state and a failure are final.
 */
#include "rks/wav_reader.h"

#include <algorithm>
#include <cstring>

namespace mkrks {
namespace {

constexpr unsigned kPcm = 1;
constexpr unsigned kIeeeFloat = 3;
constexpr unsigned kExtensible = 0xFFFE;

unsigned Get16(const unsigned char* bytes) { return bytes[0] | bytes[1] << 8; }

std::uint32_t Get32(const unsigned char* bytes) {
  // The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
  // signed int.
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::size_t WavHeaderReader::Add(const unsigned char* data, std::size_t count) {
  std::size_t used = 0;
  // Stopping as soon as the samples are reached leaves their first byte unconsumed, so `used`
  // tells the caller where they begin.
  while (used < count && state_ != State::kSamples && state_ != State::kFailed) {
    if (state_ == State::kSkip) {
      const auto skipped =
          static_cast<std::size_t>(std::min<std::uint64_t>(skip_, count - used));
      skip_ -= skipped;
      used += skipped;
      if (skip_ == 0) {
        state_ = State::kChunkHeader;
        wanted_ = 8;
      }
      continue;
    }
    const std::size_t taken = std::min(wanted_ - have_, count - used);
    std::memcpy(collected_ + have_, data + used, taken);
    have_ += taken;
    used += taken;
    // The data ran out in mid-piece; have_ keeps the place for the next call.
    if (have_ < wanted_) break;
    have_ = 0;
    if (state_ == State::kRiff) {
      if (std::memcmp(collected_, "RIFF", 4) != 0 ||
          std::memcmp(collected_ + 8, "WAVE", 4) != 0) {
        Fail("not a WAV file");
        break;
      }
      state_ = State::kChunkHeader;
      wanted_ = 8;
    } else if (state_ == State::kChunkHeader) {
      const std::uint32_t size = Get32(collected_ + 4);
      if (std::memcmp(collected_, "fmt ", 4) == 0) {
        if (size < 16) {
          Fail("a WAV file whose format is cut short");
          break;
        }
        state_ = State::kFormat;
        // The cap keeps the copy within collected_; what is beyond it is skipped, with the pad
        // byte that follows a chunk of odd size. A size of 41 collects 40 and skips 1 + 1.
        wanted_ = std::min<std::size_t>(size, sizeof collected_);
        skip_ = size - wanted_ + (size & 1);
      } else if (std::memcmp(collected_, "data", 4) == 0) {
        if (!has_format_) {
          Fail("a WAV file with no format before its samples");
          break;
        }
        data_size_ = size;
        state_ = State::kSamples;
      } else {
        state_ = State::kSkip;
        // The sum is made in 64 bits so that the pad byte cannot wrap the largest size to 0. An
        // empty chunk passes through kSkip with nothing to skip.
        skip_ = static_cast<std::uint64_t>(size) + (size & 1);
      }
    } else if (state_ == State::kFormat) {
      ReadFormat();
      if (state_ == State::kFailed) break;
      state_ = skip_ > 0 ? State::kSkip : State::kChunkHeader;
      // Only now may wanted_ change: ReadFormat uses it to tell how much of the format was
      // collected.
      wanted_ = 8;
    }
  }
  return used;
}

void WavHeaderReader::Finish() {
  if (state_ == State::kSamples || state_ == State::kFailed) return;
  // Compares just the bytes that came, so an empty file or one cut off after "RI" counts as ended
  // early, not as another kind of file.
  const bool riff = state_ != State::kRiff ||
                    std::memcmp(collected_, "RIFF", std::min<std::size_t>(have_, 4)) == 0;
  Fail(riff ? "a WAV file that ends before its samples" : "not a WAV file");
}

void WavHeaderReader::Fail(const char* fault) {
  fault_ = fault;
  state_ = State::kFailed;
}

void WavHeaderReader::ReadFormat() {
  unsigned tag = Get16(collected_);
  // The extensible format keeps the real tag in the first two bytes of its subformat, at 24. With
  // fewer than 26 bytes the tag stays 0xFFFE and is refused below.
  if (tag == kExtensible && wanted_ >= 26) tag = Get16(collected_ + 24);
  const unsigned channels = Get16(collected_ + 2);
  const std::uint32_t rate = Get32(collected_ + 4);
  const unsigned block_align = Get16(collected_ + 12);
  const unsigned bits = Get16(collected_ + 14);
  WavFormat format;
  format.channels = channels;
  format.rate = rate;
  format.bytes_per_sample = bits / 8;
  bool known = true;
  if (tag == kPcm && bits == 8) {
    format.sample = WavSampleFormat::kUnsigned8;
  } else if (tag == kPcm && bits == 16) {
    format.sample = WavSampleFormat::kSigned16;
  } else if (tag == kPcm && bits == 24) {
    format.sample = WavSampleFormat::kSigned24;
  } else if (tag == kPcm && bits == 32) {
    format.sample = WavSampleFormat::kSigned32;
  } else if (tag == kIeeeFloat && bits == 32) {
    format.sample = WavSampleFormat::kFloat32;
  } else if (tag == kIeeeFloat && bits == 64) {
    format.sample = WavSampleFormat::kFloat64;
  } else {
    known = false;
  }
  // The block align must equal the packed frame, such as 2 * 2 = 4 for 16-bit stereo, because
  // WavSample steps between channels by bytes_per_sample alone.
  if (!known || channels < 1 || channels > 8 || rate < 4000 || rate > 192000 ||
      block_align != channels * format.bytes_per_sample) {
    Fail("a WAV format mkrks does not read");
    return;
  }
  // Stored only after every check, so a refused format leaves format_ as it was.
  format_ = format;
  has_format_ = true;
}

double WavSample(const WavFormat& format, const unsigned char* frame,
                 unsigned channel) {
  // Channels are interleaved within a frame; `channel` counts from 0 and must be below
  // format.channels.
  const unsigned char* const at = frame + channel * format.bytes_per_sample;
  switch (format.sample) {
    case WavSampleFormat::kUnsigned8:
      // 8-bit samples are unsigned with silence at 128: 0 gives -1 and 255 gives 127/128.
      return (at[0] - 128) / 128.0;
    case WavSampleFormat::kSigned16:
      return static_cast<std::int16_t>(Get16(at)) / 32768.0;
    case WavSampleFormat::kSigned24: {
      // Moving the 24 bits to the top and back down copies their sign bit into the upper byte: FF
      // FF FF becomes 0xFFFFFF00, then -1.
      const std::int32_t value =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) << 8) >> 8;
      return value / 8388608.0;
    }
    case WavSampleFormat::kSigned32:
      return static_cast<std::int32_t>(Get32(at)) / 2147483648.0;
    case WavSampleFormat::kFloat32: {
      const std::uint32_t bits = Get32(at);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case WavSampleFormat::kFloat64: {
      const std::uint64_t bits = Get32(at) | static_cast<std::uint64_t>(Get32(at + 4)) << 32;
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
  }
  return 0;
}

}  // namespace mkrks
