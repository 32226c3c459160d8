#include "tape/monitor_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/rks_model.h"
#include "tape/tape_signal.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;

/// A tape file of `length` random bytes.
Bytes RandomTape(std::mt19937& random, std::size_t length) {
  Bytes data(length);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  return ModelImage(data, 0x4000);
}

/// The signal of a leader of `leader` zero bytes, E6 and `tape`.
TapeSignal SignalOf(const Bytes& tape, const CellTiming& timing, bool invert = false,
                    std::size_t leader = 256) {
  Bytes bytes(leader, 0x00);
  bytes.push_back(0xE6);
  bytes.insert(bytes.end(), tape.begin(), tape.end());
  TapeSignalBuilder builder;
  builder.AddBytes(bytes, timing, invert);
  return builder.Take();
}

/// Whether the Monitor, its first poll at `phase`, reads `tape` back whole.
bool Loads(const TapeSignal& signal, const Bytes& tape, double phase,
           unsigned constant = kMonitorReadConstant) {
  Bytes read(tape.size());
  MonitorReader reader(constant, phase, signal.first_high, read.data(), read.size());
  for (const double edge : signal.edges) reader.Edge(edge);
  reader.Finish();
  return reader.Done() && reader.SumMatches() && read == tape;
}

/// Whether it loads at each of `runs` random poll phases, in either polarity.
bool LoadsEachTime(std::mt19937& random, const Bytes& tape, const CellTiming& timing,
                   int runs = 8) {
  std::uniform_real_distribution<double> phase(0, 4 * kMonitorPollCycles);
  for (int run = 0; run < runs; ++run) {
    for (const bool invert : {false, true}) {
      if (!Loads(SignalOf(tape, timing, invert), tape, phase(random))) return false;
    }
  }
  return true;
}

/// Whether it fails at each of them.
bool FailsEachTime(std::mt19937& random, const Bytes& tape, const CellTiming& timing,
                   int runs = 8) {
  std::uniform_real_distribution<double> phase(0, 4 * kMonitorPollCycles);
  for (int run = 0; run < runs; ++run) {
    for (const bool invert : {false, true}) {
      if (Loads(SignalOf(tape, timing, invert), tape, phase(random))) return false;
    }
  }
  return true;
}

constexpr double kMicroseconds = kMachineClockHz / 1e6;  // cycles in one

TEST(MonitorReaderTest, TheReferenceDelayOfEachConstant) {
  EXPECT_EQ(MonitorReferenceDelay(0x3C), 1015);  // 507.5 us
  EXPECT_EQ(MonitorReferenceDelay(1), 130);
  EXPECT_EQ(MonitorReferenceDelay(0), 115 + 15 * 256);
}

TEST(MonitorReaderTest, ItReadsAToneOfOneHalfCellWithinItsLimits) {
  // Uniform half-cells load from 330 to 500 us and fail at 320 and 510:
  // a half-cell to be skipped must end before the reference read, 507.5
  // us after the edge; the next edge must come after it, 111.5 us later
  // across a byte.
  std::mt19937 random(11);
  const Bytes tape = RandomTape(random, 200);
  for (const double half_us : {330.0, 400.0, 454.5, 500.0}) {
    const double half = half_us * kMicroseconds;
    EXPECT_TRUE(LoadsEachTime(random, tape, {half, half, half, 0})) << half_us << " us";
  }
  for (const double half_us : {320.0, 510.0}) {
    const double half = half_us * kMicroseconds;
    EXPECT_TRUE(FailsEachTime(random, tape, {half, half, half, 0})) << half_us << " us";
  }
}

TEST(MonitorReaderTest, TheSoundOfWavLoadsFrom71To111PercentOfItsDurations) {
  // Within 0.02 of the limits the facts give, both ways.
  std::mt19937 random(1100);
  const Bytes tape = RandomTape(random, 200);
  const CellTiming wav = SteadyCellTiming(1100);
  for (const double factor : {0.73, 0.8, 1.0, 1.05, 1.09}) {
    EXPECT_TRUE(LoadsEachTime(random, tape, Scaled(wav, factor))) << "times " << factor;
  }
  for (const double factor : {0.69, 0.6, 1.13, 1.3}) {
    EXPECT_TRUE(FailsEachTime(random, tape, Scaled(wav, factor))) << "times " << factor;
  }
  const MonitorVerdict verdict = MonitorVerdictOfTiming(wav);
  EXPECT_TRUE(verdict.loads);
  EXPECT_NEAR(verdict.fastest, 0.71, 0.02);
  EXPECT_NEAR(verdict.slowest, 1.11, 0.02);
  // The reads fall at least 53 us from an edge: the 507.5 us of the delay
  // against the 454.5 us of a half-cell.
  EXPECT_NEAR(verdict.margin_us, 507.5 - 454.5, 1);
}

TEST(MonitorReaderTest, OneLevelMayBeStretchedBy50MicrosecondsNot60) {
  std::mt19937 random(50);
  const Bytes tape = RandomTape(random, 200);
  CellTiming stretched = SteadyCellTiming(1100);
  stretched.high_extra = 50 * kMicroseconds;
  EXPECT_TRUE(LoadsEachTime(random, tape, stretched));
  stretched.high_extra = 60 * kMicroseconds;
  EXPECT_TRUE(FailsEachTime(random, tape, stretched));
}

TEST(MonitorReaderTest, ATapeTheMonitorWroteLoadsFrom82To114PercentOfItsDurations) {
  std::mt19937 random(28);
  const Bytes tape = RandomTape(random, 200);
  const CellTiming rom = MonitorCellTiming(kMonitorWriteConstant);
  EXPECT_EQ(rom.first, 695);   // 347.5 us
  EXPECT_EQ(rom.second, 721);  // 360.5 us
  EXPECT_EQ(rom.last, 882);
  for (const double factor : {0.84, 1.0, 1.08, 1.13}) {
    EXPECT_TRUE(LoadsEachTime(random, tape, Scaled(rom, factor))) << "times " << factor;
  }
  // Fast, the next byte's first mid-cell edge comes before the poll on
  // entry, 1,015 + 223 cycles and a poll after the last one's:
  // (882 + 695) times 0.817. Slow, the long last half-cell ends after the
  // last bit's reference read, 1,015 cycles after its edge, from 1.151
  // times on: the entry polls against that read and takes the level the
  // half-cell ends in for the next bit.
  for (const double factor : {0.80, 1.16, 1.2, 1.3}) {
    EXPECT_TRUE(FailsEachTime(random, tape, Scaled(rom, factor))) << "times " << factor;
  }
  const MonitorVerdict verdict = MonitorVerdictOfTiming(rom);
  EXPECT_TRUE(verdict.loads);
  EXPECT_NEAR(verdict.fastest, 0.82, 0.02);
  EXPECT_NEAR(verdict.slowest, 1.14, 0.02);
  // The last half-cell's 441 us against the read at 507.5 us.
  EXPECT_NEAR(verdict.margin_us, 507.5 - 441, 1);
}

TEST(MonitorReaderTest, ItFindsTheSyncInEitherPolarityAfterAnyLeader) {
  std::mt19937 random(7);
  const Bytes tape = RandomTape(random, 20);
  for (const std::size_t leader : {std::size_t{2}, std::size_t{255}, std::size_t{765}}) {
    for (const bool invert : {false, true}) {
      const TapeSignal signal = SignalOf(tape, SteadyCellTiming(1100), invert, leader);
      Bytes read(tape.size());
      MonitorReader reader(kMonitorReadConstant, 13, signal.first_high, read.data(), read.size());
      for (const double edge : signal.edges) reader.Edge(edge);
      reader.Finish();
      EXPECT_TRUE(reader.Synced());
      // The level after a mid-cell edge is the bit's complement: as --wav
      // plays it, the Monitor finds 19 and reads every byte inverted.
      EXPECT_EQ(reader.Inverted(), !invert) << "leader " << leader;
      EXPECT_EQ(read, tape) << "leader " << leader << " invert " << invert;
      EXPECT_TRUE(reader.SumMatches());
    }
  }
}

TEST(MonitorReaderTest, ItStopsAfterTheSumAndChecksIt) {
  std::mt19937 random(3);
  Bytes tape = RandomTape(random, 30);
  tape.back() ^= 0x01;  // a sum that does not match
  Bytes with_more = tape;
  with_more.insert(with_more.end(), {0x12, 0x34, 0x56});
  const TapeSignal signal = SignalOf(with_more, SteadyCellTiming(1100));
  Bytes read(64);
  MonitorReader reader(kMonitorReadConstant, 0, signal.first_high, read.data(), read.size());
  for (const double edge : signal.edges) reader.Edge(edge);
  reader.Finish();
  EXPECT_TRUE(reader.Done());
  EXPECT_EQ(reader.size(), tape.size());
  EXPECT_FALSE(reader.SumMatches());
  // Cut before its sum, the tape leaves the Monitor waiting.
  const Bytes cut(tape.begin(), tape.end() - 2);
  const TapeSignal short_signal = SignalOf(cut, SteadyCellTiming(1100));
  MonitorReader waiting(kMonitorReadConstant, 0, short_signal.first_high, read.data(), read.size());
  for (const double edge : short_signal.edges) waiting.Edge(edge);
  waiting.Finish();
  EXPECT_FALSE(waiting.Done());
}

TEST(MonitorReaderTest, WhereTheDefaultFailsItNamesAConstantThatLoads) {
  std::mt19937 random(30);
  const Bytes tape = RandomTape(random, 200);
  // 30% slow: half-cells of 591 us, past the 507.5 us of the default's
  // delay. A delay between the half-cell and two of them, less a poll and
  // the gap between bytes, loads it: N from about 47H to 83H.
  const CellTiming slow = Scaled(SteadyCellTiming(1100), 1.3);
  const MonitorVerdict verdict = MonitorVerdictOfTiming(slow);
  EXPECT_FALSE(verdict.loads);
  ASSERT_TRUE(verdict.some_constant);
  EXPECT_GT(verdict.constant, 0x47u);
  EXPECT_LT(verdict.constant, 0x83u);
  std::uniform_real_distribution<double> phase(0, kMonitorPollCycles);
  for (int run = 0; run < 8; ++run) {
    EXPECT_TRUE(Loads(SignalOf(tape, slow), tape, phase(random), verdict.constant));
  }
  EXPECT_EQ(MonitorVerdictText(verdict).rfind("the Monitor does not load it at its read "
                                              "constant 3C; R ", 0), 0u)
      << MonitorVerdictText(verdict);
  // Too fast for any delay: the half-cell to skip and the gap between
  // bytes leave no room.
  const MonitorVerdict none = MonitorVerdictOfTiming(Scaled(SteadyCellTiming(1100), 0.3));
  EXPECT_FALSE(none.loads);
  EXPECT_FALSE(none.some_constant);
  EXPECT_EQ(MonitorVerdictText(none), "no read constant of the Monitor loads it");
}

TEST(MonitorReaderTest, TheVerdictsLine) {
  MonitorVerdict verdict;
  verdict.loads = true;
  verdict.margin_us = 53;
  verdict.fastest = 0.709;
  verdict.slowest = 1.117;
  EXPECT_EQ(MonitorVerdictText(verdict),
            "the Monitor loads it (margin 53 us, durations 0.71 to 1.12 times)");
}

}  // namespace
}  // namespace mkrks
