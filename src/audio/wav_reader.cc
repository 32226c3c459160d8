/*
 * Finds the format and the samples of a WAV file that arrives in pieces, and turns stored samples
 * into doubles. Add is a state machine: it gathers wanted_ bytes in collected_, across calls if
 * need be, then acts on them by state_, which leads from the RIFF header through the chunks to the
 * samples or to a failure. ReadChunkHeader sets wanted_ and skip_ for the chunk that follows, and
 * ReadFormat fills the format that WavSample and WavSamples need. Finish turns a header that never
 * reached its samples into a fault.
 */
#include "audio/wav_reader.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace mkrks {
namespace {

constexpr unsigned kPcm = 1;
constexpr unsigned kIeeeFloat = 3;
constexpr unsigned kExtensible = 0xFFFE;
// What follows the format tag in the sub-format of an extensible header.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

unsigned Get16(const unsigned char* bytes) { return bytes[0] | bytes[1] << 8; }

std::uint32_t Get32(const unsigned char* bytes) {
  // The top byte is shifted as unsigned, since from 80H up it would pass the range of an int.
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t Get64(const unsigned char* bytes) {
  return Get32(bytes) | static_cast<std::uint64_t>(Get32(bytes + 4)) << 32;
}

}  // namespace

std::size_t WavHeaderReader::Add(const unsigned char* data, std::size_t count) {
  // Kept apart from the parsing, so that start_ can fill to 16 bytes even where the first 12
  // already fail.
  const std::size_t kept = std::min(count, sizeof start_ - start_size_);
  std::memcpy(start_ + start_size_, data, kept);
  start_size_ += kept;
  std::size_t used = 0;
  while (used < count && state_ != State::kSamples && state_ != State::kFailed) {
    // A chunk of size 0 comes here with skip_ at 0: it uses no bytes and goes straight on to the
    // next chunk header.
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
    // The piece ran out in the middle of an item; have_ keeps the place for the next call.
    if (have_ < wanted_) break;
    have_ = 0;
    if (state_ == State::kRiff) {
      large_ = std::memcmp(collected_, "RF64", 4) == 0 || std::memcmp(collected_, "BW64", 4) == 0;
      if ((std::memcmp(collected_, "RIFF", 4) != 0 && !large_) ||
          std::memcmp(collected_ + 8, "WAVE", 4) != 0) {
        Fail("not a WAV file");
        break;
      }
      state_ = State::kChunkHeader;
      wanted_ = 8;
    } else if (state_ == State::kChunkHeader) {
      ReadChunkHeader();
      if (state_ == State::kFailed) break;
    } else if (state_ == State::kFormat) {
      // ReadFormat takes wanted_ as the number of format bytes gathered, so wanted_ goes back to 8
      // only after it.
      ReadFormat();
      if (state_ == State::kFailed) break;
      state_ = skip_ > 0 ? State::kSkip : State::kChunkHeader;
      wanted_ = 8;
    } else if (state_ == State::kSizes) {
      // The first 8 bytes are the size of the RIFF, the next 8 that of the samples.
      large_data_size_ = Get64(collected_ + 8);
      state_ = skip_ > 0 ? State::kSkip : State::kChunkHeader;
      wanted_ = 8;
    }
  }
  return used;
}

void WavHeaderReader::ReadChunkHeader() {
  const std::uint32_t size = Get32(collected_ + 4);
  if (std::memcmp(collected_, "fmt ", 4) == 0) {
    if (has_format_) {
      Fail("a WAV file with two formats");
    } else if (size < 16) {
      Fail("a WAV file whose format is cut short");
    } else {
      state_ = State::kFormat;
      // At most 40 bytes are gathered and the rest skipped, with the pad byte that follows a chunk
      // of odd size: a size of 41 gives 40 wanted and 2 to skip.
      wanted_ = std::min<std::size_t>(size, sizeof collected_);
      skip_ = size - wanted_ + (size & 1);
    }
  } else if (std::memcmp(collected_, "ds64", 4) == 0 && large_ && size >= 24) {
    // The sizes of an RF64 file: of the RIFF, of the samples, and more.
    state_ = State::kSizes;
    wanted_ = 24;
    skip_ = size - wanted_ + (size & 1);
  } else if (std::memcmp(collected_, "data", 4) == 0) {
    if (!has_format_) {
      Fail("a WAV file with no format before its samples");
      return;
    }
    // In an RF64 or BW64 file FFFFFFFFH refers to the ds64 chunk. If none came before, the size is
    // 0, and DataBytes takes all the rest.
    data_size_ = large_ && size == 0xFFFFFFFFu ? large_data_size_ : size;
    state_ = State::kSamples;
  } else {
    state_ = State::kSkip;
    // Widened before the pad byte is added: FFFFFFFFH is odd, and in 32 bits the sum would wrap to
    // 0.
    skip_ = static_cast<std::uint64_t>(size) + (size & 1);
  }
}

std::uint64_t WavHeaderReader::DataBytes(std::uint64_t rest) const {
  const bool none = data_size_ == 0 || (!large_ && data_size_ == 0xFFFFFFFFu);
  // 5,000,000,000 bytes of samples leave 705,032,704 in a 32-bit size, exactly 4 GiB less. The
  // test holds only where the samples run to the end of the file, as anything after them changes
  // the difference.
  const bool wrapped = rest > 0xFFFFFFFFu && data_size_ < rest && (rest - data_size_) % (std::uint64_t{1} << 32) == 0;
  return none || wrapped || data_size_ > rest ? rest : data_size_;
}

void WavHeaderReader::Finish() {
  if (state_ == State::kSamples || state_ == State::kFailed) return;
  // Past kRiff the tag has been checked already. Before that only the bytes that came are
  // compared, so "RI" or an empty file counts as a WAV file cut short.
  const bool riff = state_ != State::kRiff ||
                    std::memcmp(collected_, "RIFF", std::min<std::size_t>(have_, 4)) == 0 ||
                    std::memcmp(collected_, "RF64", std::min<std::size_t>(have_, 4)) == 0;
  Fail(riff ? "a WAV file that ends before its samples" : "not a WAV file");
}

void WavHeaderReader::Fail(const char* fault) {
  // Only the pointer is kept, so the text must outlive the reader; the callers here pass string
  // literals.
  fault_ = fault;
  state_ = State::kFailed;
}

void WavHeaderReader::ReadFormat() {
  unsigned tag = Get16(collected_);
  const unsigned channels = Get16(collected_ + 2);
  const std::uint32_t rate = Get32(collected_ + 4);
  const unsigned block_align = Get16(collected_ + 12);
  unsigned bits = Get16(collected_ + 14);
  // The bytes of one sample, from the frame's size: a block of 6 with 2 channels gives 3. With no
  // channels it is 0, which fails below.
  const unsigned container = channels > 0 ? block_align / channels : 0;
  if (tag == kExtensible) {
    // The valid bits of each container, and the sub-format, which is PCM
    // or floats, or something else entirely.
    const bool known = wanted_ >= 40 && std::memcmp(collected_ + 26, kSubFormatTail, 14) == 0;
    tag = known ? Get16(collected_ + 24) : 0;
    const unsigned valid = wanted_ >= 20 ? Get16(collected_ + 18) : 0;
    if (valid != 0) bits = valid;
  }
  WavFormat format;
  format.channels = channels;
  format.rate = rate;
  format.bytes_per_sample = container;
  // Fewer valid bits than the container holds leave the sample format as it is: 20 bits in 3 bytes
  // are read as kSigned24.
  bool known = bits >= 1 && bits <= 8 * container;
  if (tag == kPcm && container == 1) {
    format.sample = WavSampleFormat::kUnsigned8;
  } else if (tag == kPcm && container == 2) {
    format.sample = WavSampleFormat::kSigned16;
  } else if (tag == kPcm && container == 3) {
    format.sample = WavSampleFormat::kSigned24;
  } else if (tag == kPcm && container == 4) {
    format.sample = WavSampleFormat::kSigned32;
  } else if (tag == kIeeeFloat && container == 4 && bits == 32) {
    format.sample = WavSampleFormat::kFloat32;
  } else if (tag == kIeeeFloat && container == 8 && bits == 64) {
    format.sample = WavSampleFormat::kFloat64;
  } else {
    known = false;
  }
  // The block test catches a division with a remainder: a block of 7 with 2 channels gives 3 bytes
  // each, and 6 is not 7.
  if (!known || channels < 1 || channels > 8 || rate < 4000 || rate > 192000 ||
      block_align != channels * container) {
    Fail("a WAV format mkrks does not read");
    return;
  }
  // Stored only once every check has passed; has_format_ then lets a data chunk through and turns
  // a second format away.
  format_ = format;
  has_format_ = true;
}

namespace {

template <WavSampleFormat kFormat>
double SampleAt(const unsigned char* at) {
  if constexpr (kFormat == WavSampleFormat::kUnsigned8) {
    // 0 gives -1, 128 gives 0 and 255 about 0.992.
    return (at[0] - 128) / 128.0;
  } else if constexpr (kFormat == WavSampleFormat::kSigned16) {
    return static_cast<std::int16_t>(Get16(at)) / 32768.0;
  } else if constexpr (kFormat == WavSampleFormat::kSigned24) {
    // Shifted to the top of 32 bits and back, so that bit 23 fills the upper byte as the sign:
    // FFFFFFH becomes -1.
    const std::int32_t value =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) << 8) >> 8;
    return value / 8388608.0;
  } else if constexpr (kFormat == WavSampleFormat::kSigned32) {
    return static_cast<std::int32_t>(Get32(at)) / 2147483648.0;
  } else if constexpr (kFormat == WavSampleFormat::kFloat32) {
    const std::uint32_t bits = Get32(at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    // Floats come back as stored, with no clamp, so a file can give values beyond -1 to 1.
    return value;
  } else {
    const std::uint64_t bits = Get64(at);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
}

template <WavSampleFormat kFormat>
void SamplesOf(const WavFormat& format, const unsigned char* frames, std::size_t count,
               double* const* channels) {
  const unsigned width = format.bytes_per_sample;
  // The step from one sample of a channel to its next: with 2 channels of 16 bits it is 4, and
  // channel 1 starts at byte 2.
  const std::size_t frame = std::size_t{format.channels} * width;
  for (unsigned c = 0; c < format.channels; ++c) {
    const unsigned char* at = frames + c * width;
    double* const out = channels[c];
    for (std::size_t i = 0; i < count; ++i, at += frame) out[i] = SampleAt<kFormat>(at);
  }
}

/// Calls `take` with the sample format as a constant of its type.
template <typename Take>
auto WithFormat(WavSampleFormat format, Take take) {
  using Kind = WavSampleFormat;
  // Each case hands over a different type, so `take` is compiled once for each format and must
  // return the same type for all of them.
  switch (format) {
    case Kind::kUnsigned8:
      return take(std::integral_constant<Kind, Kind::kUnsigned8>{});
    case Kind::kSigned16:
      return take(std::integral_constant<Kind, Kind::kSigned16>{});
    case Kind::kSigned24:
      return take(std::integral_constant<Kind, Kind::kSigned24>{});
    case Kind::kSigned32:
      return take(std::integral_constant<Kind, Kind::kSigned32>{});
    case Kind::kFloat32:
      return take(std::integral_constant<Kind, Kind::kFloat32>{});
    case Kind::kFloat64:
      break;
  }
  return take(std::integral_constant<Kind, Kind::kFloat64>{});
}

}  // namespace

double WavSample(const WavFormat& format, const unsigned char* frame,
                 unsigned channel) {
  // There is no range check: `channel` must be below format.channels.
  const unsigned char* const at = frame + channel * format.bytes_per_sample;
  return WithFormat(format.sample, [at](auto kind) { return SampleAt<kind.value>(at); });
}

void WavSamples(const WavFormat& format, const unsigned char* frames, std::size_t count,
                double* const* channels) {
  // The format is chosen once for the whole run, not for each sample as in WavSample, so long runs
  // belong here.
  WithFormat(format.sample, [&](auto kind) { SamplesOf<kind.value>(format, frames, count, channels); });
}

}  // namespace mkrks
