#include "audio/tape_decoder.h"
#include "audio/tape_verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/read_recording.h"
#include "support/recording_model.h"
#include "support/rks_model.h"

namespace mkrks {
namespace {

/// What a decoder found.
class Found final : public TapeListener {
 public:
  void TapeFound(const DecodedTape& tape) override {
    tapes.push_back(tape);
    contents.emplace_back(tape.bytes, tape.bytes + tape.size);
  }
  std::vector<DecodedTape> tapes;
  std::vector<std::string> contents;
};

Found Decode(const std::vector<double>& samples, double rate) {
  Found found;
  std::vector<unsigned char> buffer(kLargestTape);
  TapeDecoder decoder(rate, DecoderSettings(), buffer.data(), found);
  for (const double sample : samples) decoder.Add(sample);
  decoder.Finish();
  // The decoder's buffer goes: the tapes keep their own bytes.
  for (std::size_t i = 0; i < found.tapes.size(); ++i) {
    found.tapes[i].bytes = reinterpret_cast<const unsigned char*>(found.contents[i].data());
  }
  return found;
}

std::string TestTape(std::size_t length, unsigned start = 0x4000) {
  std::vector<unsigned char> data(length);
  for (std::size_t i = 0; i < length; ++i) {
    data[i] = static_cast<unsigned char>(i * 73 + i / 5 + 0x5A);
  }
  const auto image = ModelImage(data, start);
  return {image.begin(), image.end()};
}

TEST(TapeDecoderTest, ReadsBackEveryTapeThroughEachSingleDegradation) {
  const std::string tape = TestTape(300);
  const struct {
    const char* what;
    Degradation degradation;
  } kCases[] = {
      {"clean 44.1 kHz", {}},
      {"8 kHz", {.rate = 8000}},
      {"6 kHz", {.rate = 6000}},
      {"192 kHz", {.rate = 192000}},
      {"25% slow", {.speed = 0.75}},
      {"25% fast", {.speed = 1.25}},
      {"0.6 times the bit rate", {.bit_rate = 660}},
      {"1.6 times the bit rate", {.bit_rate = 1760}},
      {"1% wow at 0.5 Hz and flutter", {.wow_depth = 0.01, .wow_hz = 0.5, .flutter_depth = 0.002, .flutter_hz = 20}},
      {"1% wow at 10 Hz", {.wow_depth = 0.01, .wow_hz = 10}},
      {"3% wow at 4 Hz", {.wow_depth = 0.03, .wow_hz = 4}},
      {"5% wow at 0.5 Hz", {.wow_depth = 0.05, .wow_hz = 0.5}},
      {"a speed that drifts by nearly a third along the tape", {.wow_depth = 0.3, .wow_hz = 0.2}},
      {"20 dB noise", {.noise_db = 20}},
      {"6 dB noise", {.noise_db = 6}},
      {"0 dB noise", {.noise_db = 0}},
      {"20 dB noise at 8 kHz", {.rate = 8000, .noise_db = 20}},
      {"6 dB noise at 11,025 Hz", {.rate = 11025, .noise_db = 6}},
      {"hum as loud as the signal", {.hum = 1}},
      {"DC of a quarter", {.dc = 0.25}},
      {"wandering DC", {.dc_wander = 0.2}},
      {"clipped 20 dB", {.clip = 20}},
      {"-40 dBFS", {.level_db = -40}},
      {"inverted", {.inverted = true}},
      {"high-pass 800 Hz", {.high_pass_hz = 800}},
      {"low-pass 1.5 kHz", {.low_pass_hz = 1500}},
      // A worn tape on a cheap deck: a little of everything.
      {"worn tape, cheap deck",
       {.rate = 22050, .speed = 1.08, .wow_depth = 0.01, .wow_hz = 2, .flutter_depth = 0.002,
        .flutter_hz = 15, .high_pass_hz = 300, .low_pass_hz = 2500, .noise_db = 15, .hum = 0.3,
        .dc = 0.1, .level_db = -20}},
      {"old recording at 8 kHz, 8 bits' worth",
       {.rate = 8000, .speed = 0.9, .wow_depth = 0.02, .wow_hz = 0.7, .low_pass_hz = 2000,
        .noise_db = 18, .dc_wander = 0.1, .clip = 6, .inverted = true}},
  };
  for (const auto& c : kCases) {
    const RecordingContent found = ReadSignals({DegradedSignal(tape, c.degradation)}, c.degradation.rate);
    ASSERT_EQ(found.tapes.size(), 1u) << c.what;
    const ReadTape& read = found.tapes[0];
    EXPECT_TRUE(TextOf(read.bytes) == tape) << c.what;
    EXPECT_TRUE(IsSound(read)) << c.what << ": " << static_cast<int>(read.doubt) << ", "
                               << read.reading.doubtful_count << " in doubt";
    // A strong high-pass leaves little of the levels that tell polarity.
    if (c.degradation.high_pass_hz == 0) {
      EXPECT_EQ(read.reading.inverted, c.degradation.inverted) << c.what;
    }
    // The mean speed, where the speed comes back to where it started.
    if (c.degradation.wow_depth == 0 || c.degradation.wow_hz >= 0.5) {
      EXPECT_NEAR(read.reading.speed,
                  c.degradation.speed * c.degradation.bit_rate / kNominalBitRate, 0.03)
          << c.what;
    }
  }
}

TEST(TapeDecoderTest, AMatchingChecksumIsNoProofWhereOtherReadingsMatchToo) {
  const std::string tape = TestTape(64);
  // Bit 3 of data bytes 10 and 20 read the other way, in opposite
  // directions: the sum of the bytes, and so the checksum, stays. Both are
  // recorded faintly, as a worn tape gives them.
  std::string damaged = tape;
  std::size_t first = 4;
  while (tape[first] & 0x08) ++first;
  std::size_t second = first + 1;
  while (!(tape[second] & 0x08)) ++second;
  damaged[first] = static_cast<char>(damaged[first] | 0x08);
  damaged[second] = static_cast<char>(damaged[second] & ~0x08);
  ASSERT_NE(damaged[first], tape[first]);
  ASSERT_NE(damaged[second], tape[second]);
  Degradation faint;
  faint.noise_db = 30;
  const std::vector<std::size_t> weak = {first * 8 + 4, second * 8 + 4};
  faint.weak_level = 0.1;
  const Found found = Decode(DegradedSignal(damaged, faint, weak), faint.rate);
  ASSERT_EQ(found.tapes.size(), 1u);
  EXPECT_TRUE(found.contents[0] == damaged);
  EXPECT_EQ(DoubtOf(found.tapes[0]), ReadingDoubt::kAnotherReading);

  // The same recording with those bits as strong as the rest proves it.
  faint.weak_level = 1;
  const Found strong = Decode(DegradedSignal(damaged, faint, weak), faint.rate);
  ASSERT_EQ(strong.tapes.size(), 1u);
  EXPECT_EQ(DoubtOf(strong.tapes[0]), ReadingDoubt::kNone);
}

TEST(TapeDecoderTest, ThroughADropoutTheClockRunsOnAndTheStretchIsInDoubt) {
  const std::string tape = TestTape(2000);
  const struct {
    const char* what;
    Degradation degradation;
  } kCases[] = {
      // The data begins after 2.2 s.
      {"50 ms of silence", {.noise_db = 20, .silence_at = 3.0, .silence_seconds = 0.05}},
      {"200 ms of silence", {.noise_db = 30, .silence_at = 3.0, .silence_seconds = 0.2}},
      {"20 ms at -40 dB", {.noise_db = 30, .dropout_at = 3.0, .dropout_seconds = 0.02, .dropout_db = -40}},
      {"100 ms at -40 dB", {.noise_db = 20, .dropout_at = 3.0, .dropout_seconds = 0.1, .dropout_db = -40}},
  };
  for (const auto& c : kCases) {
    const Found found = Decode(DegradedSignal(tape, c.degradation), c.degradation.rate);
    ASSERT_EQ(found.tapes.size(), 1u) << c.what;
    const DecodedTape& read = found.tapes[0];
    EXPECT_EQ(read.ending, DecodedTape::Ending::kComplete) << c.what;
    ASSERT_EQ(found.contents[0].size(), tape.size()) << c.what;
    EXPECT_NE(DoubtOf(read), ReadingDoubt::kNone) << c.what;
    ASSERT_GE(read.stretch_count, 1u) << c.what;
    const DoubtfulStretch& stretch = read.stretches[0];
    EXPECT_NEAR(stretch.seconds, 3.0, 0.01) << c.what;
    // Every byte more than two from the stretch is right.
    for (std::size_t i = 0; i < tape.size(); ++i) {
      if (i + 2 >= stretch.first && i <= stretch.last + 2) continue;
      ASSERT_EQ(found.contents[0][i], tape[i]) << c.what << ", byte " << i;
    }
  }
}

TEST(TapeDecoderTest, AtTheMonitorsTimingAShortStretchInDoubtIsNoJumpOfTheClock) {
  // Its bytes each end in a longer half bit: the clock, back on the
  // edges after a stretch in doubt, is where the bits and those gaps put
  // it, never where a jump of the samples would.
  const std::string tape = TestTape(600);
  for (int i = 0; i < 8; ++i) {
    // The data begins some 2.0 s in; a stretch of a few bits, at eight
    // places across a byte: a fade, the signal still above the noise (where
    // it is gone, a whole bit may be hidden, and the clock is not proven).
    Degradation d;
    d.monitor_timing = true;
    d.noise_db = 26;
    d.dropout_at = 2.5 + i * 0.00072;
    d.dropout_seconds = 0.003;
    d.dropout_db = -20;
    const Found found = Decode(DegradedSignal(tape, d), d.rate);
    ASSERT_EQ(found.tapes.size(), 1u) << i;
    const DecodedTape& read = found.tapes[0];
    EXPECT_EQ(read.ending, DecodedTape::Ending::kComplete) << i;
    EXPECT_FALSE(read.clock_jumped) << i << ", at byte " << read.jump_byte;
    EXPECT_GT(read.doubtful_count, 0u) << i;
    EXPECT_EQ(found.contents[0].size(), tape.size()) << i;
  }
}

/// Through a short fade whose bits stand clear of the noise, the bits are
/// judged against the level they fade to, followed over two bits: only the
/// first few, before the level is known, are in doubt, and the tape is ok.
/// The bits of a fade longer than the clean bits after it can prove the
/// clock's place through, or a fade into the noise, are in doubt.
TEST(TapeDecoderTest, ThroughAFadeClearOfTheNoiseTheLevelIsFollowed) {
  const std::string tape = TestTape(1000);
  const struct {
    const char* what;
    Degradation degradation;
    bool ok;
  } kCases[] = {
      // The data begins after 2.2 s.
      {"20 ms at -20 dB, hiss at 30 dB", {.noise_db = 30, .dropout_at = 3.0, .dropout_seconds = 0.02, .dropout_db = -20}, true},
      {"10 ms at -14 dB, 1800 Hz low-pass",
       {.low_pass_hz = 1800, .noise_db = 30, .dropout_at = 3.0, .dropout_seconds = 0.01, .dropout_db = -14}, true},
      {"10 ms at -10 dB, 600 Hz high-pass",
       {.high_pass_hz = 600, .noise_db = 40, .dropout_at = 3.0, .dropout_seconds = 0.01, .dropout_db = -10}, true},
      {"150 ms at -20 dB, hiss at 40 dB", {.noise_db = 40, .dropout_at = 3.0, .dropout_seconds = 0.15, .dropout_db = -20}, false},
      {"50 ms at -40 dB, under hiss at 30 dB", {.noise_db = 30, .dropout_at = 3.0, .dropout_seconds = 0.05, .dropout_db = -40}, false},
  };
  for (const auto& c : kCases) {
    const Found found = Decode(DegradedSignal(tape, c.degradation), c.degradation.rate);
    ASSERT_EQ(found.tapes.size(), 1u) << c.what;
    const DecodedTape& read = found.tapes[0];
    ASSERT_GE(read.stretch_count, 1u) << c.what;
    EXPECT_NEAR(read.stretches[0].seconds, 3.0, 0.01) << c.what;
    if (c.ok) {
      EXPECT_EQ(found.contents[0], tape) << c.what;
      EXPECT_EQ(DoubtOf(read), ReadingDoubt::kNone) << c.what;
      EXPECT_LE(read.doubtful_count, 8u) << c.what;
    } else {
      EXPECT_NE(DoubtOf(read), ReadingDoubt::kNone) << c.what;
      EXPECT_GE(read.doubtful_count, 50u) << c.what;
    }
  }
}

/// What puts a bit in doubt, case by case: each weak bit is in doubt and
/// counted, however many clean bytes lie between them, and through a fade
/// into the noise every byte is.
TEST(TapeDecoderTest, EachWeakBitIsInDoubtAndCounted) {
  const std::string tape = TestTape(1000);
  const struct {
    const char* what;
    double noise_db;
    double weak_level;
    std::vector<std::size_t> weak_bits;  // of the tape file, from its first bit
  } kCases[] = {
      {"three bits at a third", 30, 0.33, {8 * 100 + 2, 8 * 300 + 5, 8 * 500 + 7}},
      {"three bits at a half", 30, 0.5, {8 * 100 + 2, 8 * 300 + 5, 8 * 500 + 7}},
      {"fourteen bits in bytes far apart", 30, 0.33,
       {8 * 40, 8 * 90, 8 * 140, 8 * 190, 8 * 240, 8 * 290, 8 * 340, 8 * 390, 8 * 440, 8 * 490,
        8 * 540, 8 * 590, 8 * 640, 8 * 690}},
  };
  for (const auto& c : kCases) {
    Degradation d;
    d.noise_db = c.noise_db;
    d.weak_level = c.weak_level;
    const Found found = Decode(DegradedSignal(tape, d, c.weak_bits), d.rate);
    ASSERT_EQ(found.tapes.size(), 1u) << c.what;
    const DecodedTape& read = found.tapes[0];
    EXPECT_EQ(found.contents[0], tape) << c.what;
    EXPECT_GE(read.doubtful_count, c.weak_bits.size()) << c.what;
    const DoubtfulBit* const kept = read.doubtful + std::min(read.doubtful_count, kDoubtfulKept);
    for (std::size_t i = 0; i < std::min(c.weak_bits.size(), kDoubtfulKept); ++i) {
      const auto weak = [&](const DoubtfulBit& b) {
        return b.byte == c.weak_bits[i] / 8 && b.bit == 7 - c.weak_bits[i] % 8;
      };
      EXPECT_NE(std::find_if(read.doubtful, kept, weak), kept) << c.what << ", " << i;
    }
    if (c.weak_bits.size() > kDoubtfulKept) {
      EXPECT_EQ(DoubtOf(read), ReadingDoubt::kManyDoubts) << c.what;
    }
  }
  // A fade of 150 ms to a hundredth, under the noise: every byte of it in doubt.
  Degradation fade;
  fade.noise_db = 30;
  fade.dropout_at = 3.0;
  fade.dropout_seconds = 0.15;
  fade.dropout_db = -40;
  const Found faded = Decode(DegradedSignal(tape, fade), fade.rate);
  ASSERT_EQ(faded.tapes.size(), 1u);
  ASSERT_GE(faded.tapes[0].stretch_count, 1u);
  const DoubtfulStretch& stretch = faded.tapes[0].stretches[0];
  const auto byte_at = [&](double seconds) {
    return static_cast<std::size_t>((seconds - fade.silence_before) * 1100 / 8) - 257;
  };
  EXPECT_LE(stretch.first, byte_at(3.0) + 1);
  EXPECT_GE(stretch.last + 1, byte_at(3.15));
}

/// Every bit a decoder takes, and whether it was clean.
class Bits final : public DecoderProbe {
 public:
  void Signal(double, double, double) override {}
  void Bit(const ProbedBit& bit) override { bits.push_back(bit); }
  std::vector<ProbedBit> bits;
};

/// What a fade leaves of how bits are judged: a weak bit soon after it is
/// in doubt as one before it is. The faint bits of a fade are no bits of
/// the tape to learn its usual strength, shapes and noise from: learnt,
/// they make the noise seem greater after it, and weak bits clean.
TEST(TapeDecoderTest, AWeakBitAfterAFadeIsInDoubtAsOneBeforeIt) {
  const std::string tape = TestTape(300);
  const struct {
    const char* what;
    double noise_db;
    double fade_seconds;
    double fade_db;
    double weak_level;
  } kCases[] = {
      {"100 ms at -20 dB, bits at a third", 40, 0.1, -20, 0.33},
      {"100 ms at -20 dB, bits at a half", 30, 0.1, -20, 0.5},
      {"50 ms at -30 dB, bits at a half", 40, 0.05, -30, 0.5},
      {"200 ms at -16 dB, bits at a half", 40, 0.2, -16, 0.5},
      {"30 ms at -40 dB, bits at a half", 30, 0.03, -40, 0.5},
  };
  for (const auto& c : kCases) {
    Degradation d;
    d.noise_db = c.noise_db;
    d.dropout_at = 3.0;
    d.dropout_seconds = c.fade_seconds;
    d.dropout_db = c.fade_db;
    d.weak_level = c.weak_level;
    const double data_at = d.silence_before + 8.0 * (d.leader_bytes + 1) / d.bit_rate;
    const auto bit_at = [&](double seconds) { return static_cast<std::size_t>((seconds - data_at) * d.bit_rate); };
    // One before the fade, three in the 150 ms after it.
    const double end = d.dropout_at + c.fade_seconds;
    const std::vector<std::size_t> weak = {bit_at(2.6), bit_at(end + 0.03), bit_at(end + 0.08), bit_at(end + 0.15)};
    Found found;
    std::vector<unsigned char> buffer(kLargestTape);
    TapeDecoder decoder(d.rate, DecoderSettings(), buffer.data(), found);
    Bits probe;
    decoder.SetProbe(&probe);
    for (const double sample : DegradedSignal(tape, d, weak)) decoder.Add(sample);
    decoder.Finish();
    ASSERT_EQ(found.tapes.size(), 1u) << c.what;
    EXPECT_EQ(found.contents[0].size(), tape.size()) << c.what;
    for (const std::size_t index : weak) {
      const auto at = std::find_if(probe.bits.begin(), probe.bits.end(), [&](const ProbedBit& b) {
        return b.byte == index / 8 && b.bit == 7 - index % 8;
      });
      ASSERT_NE(at, probe.bits.end()) << c.what << ", bit " << index;
      EXPECT_FALSE(at->clean) << c.what << ", bit " << index;
    }
  }
}

/// `samples` with an echo of them, `gain` as loud and `delay` samples
/// late, from `from` to `to` seconds: bits as strong as ever, their shapes
/// broken.
std::vector<double> EchoedFrom(const std::vector<double>& samples, double rate, double from, double to,
                               double gain, std::size_t delay) {
  std::vector<double> echoed = samples;
  for (auto i = static_cast<std::size_t>(from * rate); i < to * rate; ++i) echoed[i] += gain * samples[i - delay];
  return echoed;
}

/// Where the signal stays and only its shape is broken, for longer than a
/// dropout that ends a tape, the tape is read on through it, in doubt;
/// where it fades, a bit of the tape's own shape inside the fade, read
/// wrong, is in doubt like the rest: only bits clean a while end a fade.
TEST(TapeDecoderTest, AnEchoIsNoDropoutAndABitInAFadeIsInDoubt) {
  const std::string tape = TestTape(2000);
  Degradation d;
  d.noise_db = 40;
  const std::vector<double> clean = DegradedSignal(tape, d);
  // Its bits after 2.2 s are data; half a second of echo, 550 bits.
  const struct {
    double gain;
    std::size_t delay;
  } kEchoes[] = {{0.8, 8}, {0.8, 25}, {-0.6, 15}};
  for (const auto& echo : kEchoes) {
    const Found found = Decode(EchoedFrom(clean, d.rate, 3.0, 3.5, echo.gain, echo.delay), d.rate);
    ASSERT_GE(found.tapes.size(), 1u) << echo.gain << ", " << echo.delay;
    EXPECT_EQ(found.tapes[0].ending, DecodedTape::Ending::kComplete) << echo.gain << ", " << echo.delay;
    EXPECT_GT(found.tapes[0].doubtful_count, 275u) << echo.gain << ", " << echo.delay;
    ASSERT_EQ(found.contents[0].size(), tape.size()) << echo.gain << ", " << echo.delay;
    EXPECT_EQ(found.contents[0].substr(1000), tape.substr(1000)) << echo.gain << ", " << echo.delay;
  }
  // A fade of 30 ms to -30 dB, with one bit at the full level inside it,
  // the other value than the tape's.
  const std::size_t flipped = 8 * 100 + 3;  // of the tape file, from its first
  std::string other = tape;
  other[flipped / 8] = static_cast<char>(other[flipped / 8] ^ (0x80 >> flipped % 8));
  const std::vector<double> wrong = DegradedSignal(other, d);
  const double bit_at = d.silence_before + (8.0 * (d.leader_bytes + 1) + flipped) / d.bit_rate;
  std::vector<double> faded = clean;
  for (auto i = static_cast<std::size_t>((bit_at - 0.015) * d.rate); i < (bit_at + 0.015) * d.rate; ++i) {
    const bool inside_bit = i >= bit_at * d.rate && i < (bit_at + 1 / d.bit_rate) * d.rate;
    faded[i] = inside_bit ? wrong[i] : faded[i] * 0.03;
  }
  Found found;
  std::vector<unsigned char> buffer(kLargestTape);
  TapeDecoder decoder(d.rate, DecoderSettings(), buffer.data(), found);
  Bits probe;
  decoder.SetProbe(&probe);
  for (const double sample : faded) decoder.Add(sample);
  decoder.Finish();
  const auto at = std::find_if(probe.bits.begin(), probe.bits.end(), [&](const ProbedBit& b) {
    return b.byte == flipped / 8 && b.bit == 7 - flipped % 8;
  });
  ASSERT_NE(at, probe.bits.end());
  EXPECT_NE(at->one, ((static_cast<unsigned char>(tape[flipped / 8]) >> (7 - flipped % 8)) & 1) != 0);
  EXPECT_FALSE(at->clean);
}

TEST(TapeDecoderTest, WhereTheSignalIsGoneTheTapeEndsAndSaysWhere) {
  const std::string tape = TestTape(2000);
  Degradation gap;
  gap.noise_db = 20;
  gap.silence_at = 3.0;
  gap.silence_seconds = 0.5;
  const Found found = Decode(DegradedSignal(tape, gap), gap.rate);
  ASSERT_GE(found.tapes.size(), 1u);
  EXPECT_EQ(found.tapes[0].ending, DecodedTape::Ending::kLostSync);
  EXPECT_NEAR(found.tapes[0].lost_seconds, 3.0, 0.01);
  ASSERT_LT(found.tapes[0].size, tape.size());
  EXPECT_EQ(found.contents[0], tape.substr(0, found.tapes[0].size));
  // What follows the silence is data, not a tape's start.
  for (const DecodedTape& after : found.tapes) EXPECT_NE(after.ending, DecodedTape::Ending::kComplete);

  Degradation cut;
  const std::vector<double> whole = DegradedSignal(tape, cut);
  const std::vector<double> half(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 3 / 4));
  const Found ended = Decode(half, cut.rate);
  ASSERT_EQ(ended.tapes.size(), 1u);
  EXPECT_EQ(ended.tapes[0].ending, DecodedTape::Ending::kRecordingEnded);
  EXPECT_EQ(ended.contents[0], tape.substr(0, ended.tapes[0].size));
}

TEST(TapeDecoderTest, TheSpeedOfATapeLostIsItsSpeedUpToWhereItWasLost) {
  const std::string tape = TestTape(2000);
  const struct {
    const char* name;
    Degradation degradation;
  } kCases[] = {
      {"silence in noise at 3 s", {.noise_db = 20, .silence_at = 3.0, .silence_seconds = 0.5}},
      {"10% slow, 22,050 a second, silence at 3.5 s",
       {.rate = 22050, .speed = 0.9, .noise_db = 30, .silence_at = 3.5, .silence_seconds = 1.0}},
      {"12% fast, 48,000 a second, a dropout at 4 s",
       {.rate = 48000, .speed = 1.12, .dropout_at = 4.0, .dropout_seconds = 0.6, .dropout_db = 80}},
      {"a dropout half a second into the data",
       {.speed = 1.04, .dropout_at = 2.6, .dropout_seconds = 0.8, .dropout_db = 80}},
  };
  for (const auto& c : kCases) {
    const Degradation& d = c.degradation;
    const Found found = Decode(DegradedSignal(tape, d), d.rate);
    ASSERT_GE(found.tapes.size(), 1u) << c.name;
    EXPECT_EQ(found.tapes[0].ending, DecodedTape::Ending::kLostSync) << c.name;
    // A quarter of a second coasted would be 8% at 3 s.
    EXPECT_NEAR(found.tapes[0].speed, d.speed * d.bit_rate / kNominalBitRate, 0.003) << c.name;
  }
}

TEST(TapeDecoderTest, SeveralTapesInOneRecordingInTheirOrder) {
  const std::string a = TestTape(100, 0x1000);
  const std::string b = TestTape(50, 0x2000);
  Degradation d;
  std::vector<double> both = DegradedSignal(a, d);
  const std::vector<double> second = DegradedSignal(b, d);
  both.insert(both.end(), second.begin(), second.end());
  const Found found = Decode(both, d.rate);
  ASSERT_EQ(found.tapes.size(), 2u);
  EXPECT_TRUE(found.contents[0] == a);
  EXPECT_TRUE(found.contents[1] == b);
  EXPECT_LT(found.tapes[0].end_seconds, found.tapes[1].start_seconds);
}

TEST(TapeDecoderTest, ASampleThatIsNoNumberSpoilsOnlyItsOwnStretch) {
  const std::string a = TestTape(100, 0x1000);
  const std::string b = TestTape(50, 0x2000);
  Degradation d;
  std::vector<double> both = DegradedSignal(a, d);
  // Inside the data, which begins after 2.17 s.
  const auto inside = static_cast<std::size_t>(2.3 * d.rate);
  both[inside] = std::nan("");
  both[inside + 100] = 1e300;
  both[inside + 200] = -std::numeric_limits<double>::infinity();
  const std::vector<double> second = DegradedSignal(b, d);
  both.insert(both.end(), second.begin(), second.end());
  const Found found = Decode(both, d.rate);
  ASSERT_EQ(found.tapes.size(), 2u);
  // The bits about them are in doubt; the checksum tells which reading of
  // them is right.
  EXPECT_TRUE(found.contents[0] == a);
  ASSERT_GE(found.tapes[0].stretch_count, 1u);
  EXPECT_NEAR(found.tapes[0].stretches[0].seconds, 2.3, 0.01);
  EXPECT_TRUE(found.contents[1] == b);
  EXPECT_EQ(DoubtOf(found.tapes[1]), ReadingDoubt::kNone);
}

/// Everything a decoder tells of the tapes it found, to the last bit of
/// every number.
std::string Told(const Found& found) {
  std::string told;
  const auto number = [&told](double x) { told += std::to_string(std::bit_cast<std::uint64_t>(x)) + " "; };
  for (std::size_t i = 0; i < found.tapes.size(); ++i) {
    const DecodedTape& tape = found.tapes[i];
    told += found.contents[i] + "|" + std::to_string(static_cast<int>(tape.ending)) + " ";
    for (const double x : {tape.start_seconds, tape.end_seconds, tape.lost_seconds, tape.speed, tape.jump_seconds}) {
      number(x);
    }
    told += std::to_string(tape.doubtful_count) + " " + std::to_string(tape.stretch_count) + " " +
            std::to_string(tape.leader_bits) + " " + std::to_string(tape.sync_errors) + " " +
            std::to_string(tape.inverted) + std::to_string(tape.runs_on) + std::to_string(tape.joined) +
            std::to_string(tape.clock_jumped) + std::to_string(tape.end_in_zeros) + " ";
    for (std::size_t d = 0; d < std::min(tape.doubtful_count, kDoubtfulKept); ++d) {
      told += std::to_string(tape.doubtful[d].byte) + "." + std::to_string(tape.doubtful[d].bit) + " ";
    }
    for (std::size_t d = 0; d < tape.stretch_count; ++d) number(tape.stretches[d].seconds);
    told += "\n";
  }
  return told;
}

TEST(TapeDecoderTest, TwoDecodersTakingTheSamplesTogetherReadAsEachAlone) {
  const std::string tape = TestTape(200);
  std::vector<double> faulty = DegradedSignal(tape, {.noise_db = 12});
  faulty[static_cast<std::size_t>(2.4 * 44100)] = std::nan("");
  const struct {
    const char* what;
    std::vector<double> samples;
    double rate;
  } kRecordings[] = {
      {"clean", DegradedSignal(tape, {}), 44100},
      {"6 dB noise, a dropout", DegradedSignal(tape, {.noise_db = 6, .dropout_at = 2.5, .dropout_seconds = 0.03}), 44100},
      {"a sample that is no number", faulty, 44100},
      {"8 kHz, sampled up", DegradedSignal(tape, {.rate = 8000, .noise_db = 15}), 8000},
  };
  // The clock's gains alone differ, as they do between two of the settings
  // a recording is read with, and so do the filters.
  const DecoderSettings kOthers[] = {{.phase_gain = 0.3, .rate_gain = 0.005}, {.high_pass_hz = 450}};
  for (const auto& recording : kRecordings) {
    for (const DecoderSettings& other : kOthers) {
      Found alone[2];
      Found together[2];
      std::vector<unsigned char> buffers[4];
      for (auto& buffer : buffers) buffer.resize(kLargestTape);
      TapeDecoder first_alone(recording.rate, DecoderSettings(), buffers[0].data(), alone[0]);
      TapeDecoder second_alone(recording.rate, other, buffers[1].data(), alone[1]);
      TapeDecoder first(recording.rate, DecoderSettings(), buffers[2].data(), together[0]);
      TapeDecoder second(recording.rate, other, buffers[3].data(), together[1]);
      // In blocks of every size, from one sample up.
      for (std::size_t at = 0, block = 1; at < recording.samples.size(); at += block, block = block * 3 % 4099 + 1) {
        const std::size_t count = std::min(block, recording.samples.size() - at);
        first_alone.Add(recording.samples.data() + at, count);
        second_alone.Add(recording.samples.data() + at, count);
        TapeDecoder::AddAlike(first, second, recording.samples.data() + at, count);
      }
      for (TapeDecoder* decoder : {&first_alone, &second_alone, &first, &second}) decoder->Finish();
      ASSERT_FALSE(alone[0].tapes.empty()) << recording.what;
      EXPECT_EQ(Told(together[0]), Told(alone[0])) << recording.what;
      EXPECT_EQ(Told(together[1]), Told(alone[1])) << recording.what;
    }
  }
}

TEST(TapeDecoderTest, NoiseAloneHoldsNoTape) {
  Degradation d;
  d.noise_db = -20;  // noise far above the signal
  const Found found = Decode(DegradedSignal(TestTape(100), d), d.rate);
  for (const DecodedTape& tape : found.tapes) {
    EXPECT_NE(tape.ending, DecodedTape::Ending::kComplete);
  }
}

}  // namespace
}  // namespace mkrks
