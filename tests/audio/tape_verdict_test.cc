#include "audio/tape_verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio/tape_lines.h"
#include "cli/recording_reader.h"
#include "support/read_recording.h"
#include "support/recording_model.h"
#include "support/damage_model.h"
#include "support/frame_damage_model.h"
#include "support/rks_model.h"
#include "support/wav_model.h"

namespace mkrks {
namespace {

/// Bit `bit` of byte `byte`, in doubt.
struct Doubt {
  std::size_t byte;
  unsigned bit;
};

/// The verdict on `image` read with `doubts`.
ReadingDoubt VerdictOf(const std::vector<unsigned char>& image, const std::vector<Doubt>& doubts) {
  DecodedTape tape;
  tape.bytes = image.data();
  tape.size = image.size();
  tape.leader_bits = kProvenLeaderBits;
  for (const Doubt& doubt : doubts) tape.doubtful[tape.doubtful_count++] = {doubt.byte, doubt.bit};
  return DoubtOf(tape);
}

TEST(TapeVerdictTest, AReadingIsInDoubtWhereAnySetOfItsDoubtfulBitsFlippedMatchesToo) {
  // Data bytes 00H to 0FH at 4000H: byte 4 + i holds i.
  std::vector<unsigned char> data(16);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  const std::vector<unsigned char> image = ModelImage(data, 0x4000);
  const struct {
    const char* what;
    std::vector<Doubt> doubts;
    ReadingDoubt verdict;
  } kCases[] = {
      {"no bit in doubt", {}, ReadingDoubt::kNone},
      {"one bit, which the checksum decides", {{4 + 2, 0}}, ReadingDoubt::kNone},
      // 02H +8, 05H -4 and 06H -4: only all three flipped keep the sum.
      {"three that cancel together", {{4 + 2, 3}, {4 + 5, 2}, {4 + 6, 2}},
       ReadingDoubt::kAnotherReading},
      {"two of those three", {{4 + 2, 3}, {4 + 5, 2}}, ReadingDoubt::kNone},
      {"a header bit", {{1, 0}}, ReadingDoubt::kHeader},
      // The sum of bytes 0 to 14 is 69H: checksum 78H, 69H. Bit 2 of 02H
      // adds 4 to both; a bit of each stored byte gives them back, each
      // in its own byte.
      {"a data bit and a bit of each stored byte", {{4 + 2, 2}, {20, 2}, {21, 2}},
       ReadingDoubt::kAnotherReading},
      {"a data bit and the stored high byte's", {{4 + 2, 2}, {21, 2}}, ReadingDoubt::kNone},
      // The last byte is in the low checksum byte only.
      {"the last byte's bit 7 and the stored low byte's", {{19, 7}, {20, 7}},
       ReadingDoubt::kAnotherReading},
      {"the last byte's bit 7", {{19, 7}}, ReadingDoubt::kNone},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(VerdictOf(image, c.doubts), c.verdict) << c.what;
  }
  ASSERT_EQ(image[20], 0x78);
  ASSERT_EQ(image[21], 0x69);
  DecodedTape tape;
  tape.bytes = image.data();
  tape.size = image.size();
  tape.leader_bits = kProvenLeaderBits;
  tape.doubtful_count = kDoubtfulKept + 1;
  EXPECT_EQ(DoubtOf(tape), ReadingDoubt::kManyDoubts);
}

/// No damage to a recording and no content of a tape makes a wrong tape
/// ok: every tape called ok is byte for byte what was recorded.
TEST(TapeVerdictTest, NoDamageMakesAWrongTapeOk) {
  std::mt19937 random(20261219);
  int readings = 0;
  int oks = 0;
  for (int round = 0; round < 12; ++round) {
    for (const Content content : kContents) {
      const std::size_t size = round % 4 == 3 ? 1500 : 64 + random() % 300;
      const std::string tape = TapeOf(Contents(content, size, random), random() % 2 ? 0 : random() & 0xFFFF);
      Damage damage;
      switch (round % 6) {
        case 0: damage.bursts = 2; break;
        case 1: damage.noise_db = static_cast<double>(random() % 7); break;
        case 2: damage.start_at = 0.01 + 0.5 * (random() % 100) / 100.0; break;
        case 3: damage.dropout = 0.005 + 0.1 * (random() % 100) / 100.0; break;
        case 4: damage.clog = 0.005 + 0.1 * (random() % 100) / 100.0; damage.clicks = 3; break;
        default:
          damage.bursts = static_cast<int>(random() % 3);
          damage.noise_db = 3 + static_cast<double>(random() % 20);
          damage.clicks = static_cast<int>(random() % 3);
          damage.dropout = random() % 2 ? 0.02 : 0;
          break;
      }
      const std::vector<ReadTape> found = ReadSignals({Damaged(tape, damage, random)}, 44100).tapes;
      ++readings;
      for (std::size_t i = 0; i < found.size(); ++i) {
        if (!IsSound(found[i])) continue;
        ++oks;
        EXPECT_EQ(TextOf(found[i].bytes), tape)
            << "round " << round << ", content " << static_cast<int>(content) << ", tape " << i;
      }
    }
  }
  // Not every damage leaves a tape that can be known, but most do.
  EXPECT_GT(oks, readings / 3);
}

TEST(TapeVerdictTest, WhatWavWritesOfEveryContentIsReadOk) {
  std::mt19937 random(6);
  for (const Content content : kContents) {
    const std::string tape = TapeOf(Contents(content, 1000, random), 0x4000);
    const std::string wav = ModelWav(tape);
    FakeSystem system;
    system.files["t.wav"].assign(wav.begin(), wav.end());
    const RecordingContent found = ReadRecording(system, "t.wav", 1 << 16);
    ASSERT_EQ(found.tapes.size(), 1u) << static_cast<int>(content);
    EXPECT_EQ(TextOf(found.tapes[0].bytes), tape) << static_cast<int>(content);
    EXPECT_TRUE(IsSound(found.tapes[0])) << static_cast<int>(content);
    EXPECT_EQ(found.passes, 1) << static_cast<int>(content);
  }
}

/// The tape file of `data`, whose stored end address is `end` where the
/// recording's bits go on to the real end: as a header bit read wrong
/// gives it.
std::string WithEnd(std::string tape, unsigned end) {
  tape[2] = static_cast<char>(end & 0xFF);
  tape[3] = static_cast<char>(end >> 8);
  return tape;
}

TEST(TapeVerdictTest, ALengthThatEndsInsideTheBitsIsNoOkTape) {
  // Zeros, whose checksum is zero: cut short anywhere, they match it.
  const std::string zeros = TapeOf(std::vector<unsigned char>(3000), 0);
  for (const unsigned end : {0x0AB7u, 0x00FFu, 0x0BB6u, 0x0BB5u}) {
    Degradation d;
    d.noise_db = 30;
    const RecordingContent found = ReadSignals({DegradedSignal(WithEnd(zeros, end), d)}, d.rate);
    ASSERT_FALSE(found.tapes.empty()) << end;
    for (const ReadTape& tape : found.tapes) EXPECT_FALSE(IsSound(tape)) << end;
    EXPECT_TRUE(found.tapes[0].reading.runs_on) << end;
  }
}

TEST(TapeVerdictTest, AHeaderBitInDoubtIsATapeInDoubt) {
  // The same bit of the start and the end address read wrong moves the
  // tape and keeps its length and checksum: only its doubt can tell.
  const std::string tape = TapeOf(std::vector<unsigned char>(200, 0x11), 0x2781);
  for (const std::size_t bit : {3u, 8u + 2u, 16u + 7u, 24u + 5u}) {
    Degradation d;
    d.noise_db = 30;
    d.weak_level = 0.15;
    const RecordingContent found = ReadSignals({DegradedSignal(tape, d, {bit})}, d.rate);
    ASSERT_EQ(found.tapes.size(), 1u) << bit;
    EXPECT_EQ(found.tapes[0].doubt, ReadingDoubt::kHeader) << bit;
    EXPECT_FALSE(IsSound(found.tapes[0])) << bit;
  }
}

TEST(TapeVerdictTest, ARecordingThatStartsInsideTheDataHoldsNoOkTape) {
  std::mt19937 random(3);
  for (const Content content : {Content::kSyncLike, Content::kMostlyZero, Content::kAllZero}) {
    const std::string tape = TapeOf(Contents(content, 3000, random), 0);
    for (const double start : {0.1, 0.3, 0.55, 0.8}) {
      Damage late;
      late.start_at = start;
      const RecordingContent found = ReadSignals({Damaged(tape, late, random)}, 44100);
      for (const ReadTape& read : found.tapes) {
        EXPECT_FALSE(IsSound(read)) << static_cast<int>(content) << " from " << start;
      }
    }
  }
}

TEST(TapeVerdictTest, TapesJoinedWithoutAGapAreReadAndStandTogether) {
  std::mt19937 random(4);
  const std::string a = TapeOf(Contents(Content::kRandom, 100, random), 0x1000);
  const std::string b = TapeOf(Contents(Content::kMostlyZero, 300, random), 0x2000);
  Degradation d;
  d.noise_db = 30;
  d.silence_after = 0;
  std::vector<double> both = DegradedSignal(a, d);
  d.silence_before = 0;
  d.silence_after = 0.3;
  const std::vector<double> second = DegradedSignal(b, d);
  both.insert(both.end(), second.begin(), second.end());
  const RecordingContent found = ReadSignals({both}, d.rate);
  ASSERT_EQ(found.tapes.size(), 2u);
  EXPECT_EQ(TextOf(found.tapes[0].bytes), a);
  EXPECT_EQ(TextOf(found.tapes[1].bytes), b);
  EXPECT_TRUE(IsSound(found.tapes[0]));
  EXPECT_TRUE(IsSound(found.tapes[1]));
  EXPECT_TRUE(found.tapes[1].reading.joined);
}

/// A sync byte read with a bit wrong may start a reading, never an ok one:
/// data holds such bytes.
TEST(TapeVerdictTest, OneBitOfTheSyncByteReadWrongStillTellsWhereTheBytesBegin) {
  std::mt19937 random(5);
  const std::string tape = TapeOf(Contents(Content::kMostlyZero, 500, random), 0x4000);
  for (const unsigned flip : {0x01u, 0x10u, 0x80u}) {
    Degradation d;
    d.sync = static_cast<unsigned char>(0xE6 ^ flip);
    const RecordingContent found = ReadSignals({DegradedSignal(tape, d)}, d.rate);
    ASSERT_EQ(found.tapes.size(), 1u) << flip;
    EXPECT_EQ(TextOf(found.tapes[0].bytes), tape) << flip;
    EXPECT_EQ(found.tapes[0].doubt, ReadingDoubt::kSyncInexact) << flip;
    EXPECT_FALSE(IsSound(found.tapes[0])) << flip;
  }
}

/// What the first Monitor's `O` writes: the header and the data, nothing after.
std::string SumlessOf(const std::string& tape) { return tape.substr(0, tape.size() - 2); }

/// A tape file with no sum, every bit clean and the signal ending after its
/// data, whatever follows: a verdict of its own, never ok, its bytes those
/// sent; one whose bits are not all clean, or that bits go on after, is
/// not taken for one.
TEST(TapeVerdictTest, ATapeFileWithNoSumIsNeverOkAndSaysSo) {
  std::mt19937 random(1);
  const std::string tape = TapeOf(Contents(Content::kRandom, 300, random), 0x4000);
  const std::string sent = SumlessOf(tape);
  const struct {
    const char* what;
    Degradation d;
  } kCases[] = {
      {"the recording ends", {.silence_after = 0}},
      {"silence", {.silence_after = 2}},
      {"noise after", {.noise_db = 30, .silence_after = 1.5}},
      {"inverted, fast, 22050", {.rate = 22050, .speed = 1.2, .inverted = true}},
  };
  for (const auto& c : kCases) {
    const std::vector<ReadTape> found = ReadSignals({DegradedSignal(sent, c.d)}, c.d.rate).tapes;
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(TextOf(found[0].bytes), sent) << c.what;
    EXPECT_EQ(found[0].doubt, ReadingDoubt::kNoSum) << c.what << ": " << ReadLine("t.rks", found[0]);
    EXPECT_FALSE(IsSound(found[0])) << c.what;
    EXPECT_EQ(ReadLine("t.rks", found[0]).rfind("t.rks: start 4000 end 412B length 300 checksum ", 0), 0u);
    EXPECT_NE(ReadLine("t.rks", found[0]).find(" no sum (every bit clean, nothing to confirm it by); "),
              std::string::npos)
        << ReadLine("t.rks", found[0]);
  }
  // A tape with its sum is no tape without one; nor is one whose sum
  // falls in a fade the signal comes back from, nor one whose data has a
  // bit in doubt.
  Degradation whole;
  EXPECT_TRUE(IsSound(ReadSignals({DegradedSignal(tape, whole)}, whole.rate).tapes.at(0)));
  Degradation faded;
  faded.noise_db = 35;
  faded.dropout_at = ByteSeconds(faded, tape.size() - 2);
  faded.dropout_seconds = 16 / 1100.0;
  faded.dropout_db = -40;
  for (const ReadTape& found : ReadSignals({DegradedSignal(tape + std::string(40, '\x55'), faded)}, faded.rate).tapes) {
    EXPECT_NE(found.doubt, ReadingDoubt::kNoSum) << ReadLine("t.rks", found);
  }
  Degradation weak;
  weak.noise_db = 30;
  weak.weak_level = 0.3;
  const std::vector<ReadTape> doubtful =
      ReadSignals({DegradedSignal(sent, weak, {8 * 100 + 3})}, weak.rate).tapes;
  ASSERT_EQ(doubtful.size(), 1u);
  EXPECT_NE(doubtful[0].doubt, ReadingDoubt::kNoSum) << ReadLine("t.rks", doubtful[0]);
  EXPECT_FALSE(IsSound(doubtful[0]));
}

/// A tape whose sum is drowned in noise, the recording ending or silent
/// after it, or hissing far more quietly: the sum was heard, so the tape
/// is a damaged one with its sum, never one without.
TEST(TapeVerdictTest, ASumDrownedInNoiseIsNoTapeWithoutOne) {
  std::mt19937 random(5);
  const std::string tape = TapeOf(Contents(Content::kRandom, 300, random), 0x4000);
  const struct {
    const char* what;
    double level;        // of the noise, of full scale
    bool gaussian;       // else uniform
    double silence_after;
    double noise_db;     // of the whole recording
  } kCases[] = {
      {"uniform, the recording ends", 0.09, false, 0, 200},
      {"uniform, then silence", 0.09, false, 1, 200},
      {"quieter, then silence", 0.03, false, 1, 200},
      {"gaussian, the recording ends", 0.05, true, 0, 200},
      {"loud, then hiss", 0.3, true, 1, 40},
  };
  for (const auto& c : kCases) {
    Degradation d;
    d.silence_after = c.silence_after;
    d.noise_db = c.noise_db;
    std::vector<double> signal = DegradedSignal(tape, d);
    const auto sample = [&d](double seconds) { return static_cast<std::size_t>(seconds * d.rate); };
    std::uniform_real_distribution<double> uniform(-c.level, c.level);
    std::normal_distribution<double> gauss(0, c.level);
    for (std::size_t i = sample(ByteSeconds(d, tape.size() - 2));
         i < std::min(signal.size(), sample(ByteSeconds(d, tape.size())) + 10); ++i) {
      signal[i] = c.gaussian ? gauss(random) : uniform(random);
    }
    for (const ReadTape& found : ReadSignals({signal}, d.rate).tapes) {
      EXPECT_NE(found.doubt, ReadingDoubt::kNoSum) << c.what << ": " << ReadLine("t.rks", found);
      EXPECT_FALSE(IsSound(found)) << c.what;
      EXPECT_EQ(found.bytes.size(), tape.size()) << c.what << ": " << ReadLine("t.rks", found);
    }
  }
}

/// No damage makes a tape file with no sum read as one with other bytes.
TEST(TapeVerdictTest, NoDamageMakesAWrongTapeWithNoSum) {
  std::mt19937 random(99);
  int sumless = 0;
  for (int round = 0; round < 6; ++round) {
    for (const Content content : kContents) {
      const std::string sent = SumlessOf(TapeOf(Contents(content, 64 + random() % 200, random), random() & 0xFFFF));
      Damage damage;
      switch (round % 3) {
        case 0: damage.bursts = 2; break;
        case 1: damage.dropout = 0.005 + 0.05 * (random() % 100) / 100.0; break;
        default: damage.noise_db = 3 + static_cast<double>(random() % 20); damage.clicks = 2; break;
      }
      for (const ReadTape& found : ReadSignals({Damaged(sent, damage, random)}, 44100).tapes) {
        EXPECT_FALSE(IsSound(found));
        if (found.doubt != ReadingDoubt::kNoSum) continue;
        ++sumless;
        EXPECT_EQ(TextOf(found.bytes), sent) << "round " << round << ", content " << static_cast<int>(content);
      }
    }
  }
  EXPECT_GT(sumless, 0);
}

}  // namespace
}  // namespace mkrks
