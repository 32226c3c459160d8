/*
 * Turns a tape's bytes into run lengths of a square wave, and reads such a file back into pulses.
 * CswFileOf splits each bit into two halves and hands them to a CswPulseWriter, which joins
 * neighbours of one level and gives out a pulse only once the level changes, so the last one waits
 * for Finish. CswReader is a state machine over pieces of any size: it gathers the header, checks
 * it, then passes each pulse to the sink and flips the level. A fault ends the reading for good.
 */
#include "audio/csw.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tape/tape_layouts.h"

namespace mkrks {
namespace {

constexpr char kSignature[] = "Compressed Square Wave";
constexpr std::size_t kSignatureSize = sizeof kSignature - 1;
constexpr unsigned char kTerminator = 0x1A;
constexpr unsigned char kMajor = 1;
constexpr unsigned char kMinor = 1;
constexpr unsigned char kRle = 1;
constexpr unsigned char kStartsHigh = 0x01;
constexpr std::size_t kLongLengthBytes = 4;

// Zero marks the long form, so a length of 0 cannot go in one byte either. 255 is written as FF,
// 300 as 00 2C 01 00 00.
std::size_t PutPulse(std::uint64_t samples, unsigned char* out) {
  if (samples >= 1 && samples <= 0xFF) {
    out[0] = static_cast<unsigned char>(samples);
    return 1;
  }
  out[0] = 0;
  for (std::size_t i = 0; i < kLongLengthBytes; ++i) {
    out[1 + i] = static_cast<unsigned char>(samples >> (8 * i));
  }
  return 1 + kLongLengthBytes;
}

}  // namespace

void PutCswHeader(std::uint32_t rate, bool starts_high, unsigned char* header) {
  std::memcpy(header, kSignature, kSignatureSize);
  header[0x16] = kTerminator;
  header[0x17] = kMajor;
  header[0x18] = kMinor;
  header[0x19] = static_cast<unsigned char>(rate);
  header[0x1A] = static_cast<unsigned char>(rate >> 8);
  header[0x1B] = kRle;
  header[0x1C] = starts_high ? kStartsHigh : 0;
  header[0x1D] = header[0x1E] = header[0x1F] = 0;
}

// An empty stretch returns before the level is looked at, so it never splits a pulse. High 20,
// high 20, low 20 writes nothing twice, then one pulse of 40.
std::size_t CswPulseWriter::Add(bool high, std::uint64_t samples, unsigned char* out) {
  if (samples == 0) return 0;
  std::size_t written = 0;
  if (started_ && high != high_) {
    written = PutPulse(run_, out);
    run_ = 0;
  }
  started_ = true;
  high_ = high;
  run_ += samples;
  return written;
}

// Clearing `started_` makes a second call write nothing and lets the writer begin a new wave.
std::size_t CswPulseWriter::Finish(unsigned char* out) {
  if (!started_) return 0;
  started_ = false;
  return PutPulse(std::exchange(run_, 0), out);
}

std::vector<unsigned char> CswFileOf(const CswSound& sound, std::span<const unsigned char> tape) {
  return CswFileOf(sound, TapePrefix(TapeLayout::kPlain, {}), tape, WriterSpeed());
}

std::vector<unsigned char> CswFileOf(const CswSound& sound, std::span<const unsigned char> prefix,
                                     std::span<const unsigned char> tape, const WriterSpeed& speed) {
  std::vector<unsigned char> file(kCswHeaderSize);
  // Every layout begins with a leader, whose first half bit is a zero's
  // first half: low.
  PutCswHeader(sound.rate, sound.invert, file.data());
  // Sixteen half bits a byte, at one byte a pulse: enough while no pulse passes 255 samples.
  // Beyond that the vector grows.
  file.reserve(kCswHeaderSize + 16 * (prefix.size() + tape.size()) + kCswMostPulseBytes);
  CswPulseWriter pulses;
  unsigned char pulse[kCswMostPulseBytes];
  std::uint64_t half = 0;
  std::uint64_t sample = 0;
  const auto put = [&](unsigned char byte) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool one = (byte >> bit & 1) != 0;
      for (int second = 0; second < 2; ++second) {
        // A 1 is high then low, a 0 low then high, and `invert` swaps both. The bits 1, 0 give
        // high, low, low, high: three pulses, the middle one of two halves.
        const bool high = ((second == 0) == one) != sound.invert;
        // Each end is counted from the start of the sound and the length taken as a difference, so
        // rounding does not add up along the tape.
        const std::uint64_t end = FirstSampleOfHalf(sound.rate, speed, ++half);
        const std::size_t written = pulses.Add(high, end - sample, pulse);
        file.insert(file.end(), pulse, pulse + written);
        sample = end;
      }
    }
  };
  for (const unsigned char byte : prefix) put(byte);
  for (const unsigned char byte : tape) put(byte);
  const std::size_t written = pulses.Finish(pulse);
  file.insert(file.end(), pulse, pulse + written);
  return file;
}

bool LooksLikeCsw(const unsigned char* start, std::size_t size) {
  return size >= kSignatureSize + 1 && std::memcmp(start, kSignature, kSignatureSize) == 0 &&
         start[kSignatureSize] == kTerminator;
}

void CswReader::Add(const unsigned char* data, std::size_t count, CswPulseSink& sink) {
  if (count == 0) return;
  std::size_t i = 0;
  if (state_ == State::kHeader) {
    // Whatever the piece holds past the header stays for the loop below.
    const std::size_t taken = std::min(count, kCswHeaderSize - have_);
    std::memcpy(header_ + have_, data, taken);
    have_ += taken;
    i = taken;
    if (have_ == kCswHeaderSize) ReadHeader();
  }
  for (; i < count && state_ != State::kFailed; ++i) {
    const unsigned char byte = data[i];
    if (state_ == State::kLongPulse) {
      // `have_` now counts the bytes of the length: 2C 01 00 00 adds up to 0x2C + 0x100 = 300.
      long_length_ |= static_cast<std::uint32_t>(byte) << (8 * have_);
      if (++have_ < kLongLengthBytes) continue;
      state_ = State::kPulses;
      sink.Pulse(long_length_, high_);
      high_ = !high_;
    } else if (byte == 0) {
      state_ = State::kLongPulse;
      have_ = 0;
      long_length_ = 0;
    } else {
      sink.Pulse(byte, high_);
      high_ = !high_;
    }
  }
}

void CswReader::ReadHeader() {
  const auto fail = [this](const char* fault) {
    fault_ = fault;
    state_ = State::kFailed;
  };
  if (!LooksLikeCsw(header_, kCswHeaderSize)) return fail("not a CSW file");
  // The minor version is not checked, only kept for the flag below.
  if (header_[0x17] != kMajor || header_[0x1B] != kRle) {
    return fail("a CSW version or compression mkrks does not read");
  }
  format_.minor = header_[0x18];
  format_.rate = static_cast<std::uint32_t>(header_[0x19] | header_[0x1A] << 8);
  // Version 1.00 has no flags: the byte is reserved, and a low start is
  // as good as any to a reader of either polarity.
  format_.starts_high = format_.minor > 0 && (header_[0x1C] & kStartsHigh) != 0;
  if (format_.rate < kCswLeastRate) return fail("a CSW file of a rate mkrks does not read");
  high_ = format_.starts_high;
  state_ = State::kPulses;
}

void CswReader::Finish() {
  if (state_ == State::kHeader) {
    // Comparing no bytes counts as equal, so an empty file needs the test of `have_` to be called
    // not CSW.
    const bool csw = std::memcmp(header_, kSignature, std::min(have_, kSignatureSize)) == 0;
    fault_ = csw && have_ > 0 ? "a CSW file that ends inside its header" : "not a CSW file";
    state_ = State::kFailed;
  } else if (state_ == State::kLongPulse) {
    fault_ = "a CSW file that ends inside a pulse's length";
    state_ = State::kFailed;
  }
}

}  // namespace mkrks
