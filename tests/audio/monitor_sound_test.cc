#include "audio/monitor_sound.h"

#include <gtest/gtest.h>

#include <vector>

#include "tape/monitor_reader.h"

namespace mkrks {
namespace {

WavSound SoundAt(std::uint32_t rate, WavShape shape = WavShape::kSquare) {
  WavSound sound;
  sound.rate = rate;
  sound.shape = shape;
  return sound;
}

TEST(MonitorSoundTest, TheEdgesOfTheSoundAreWhereItsSamplesCrossZero) {
  // At 44,000 samples a second each half bit is 20 samples: the leader's
  // edges fall half a sample before every 20th.
  const TapeSignal signal = SignalOfSound(SoundAt(44000), WriterSpeed(), MonitorProbeTape());
  EXPECT_FALSE(signal.first_high);  // a zero's first half
  ASSERT_GT(signal.edges.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_NEAR(signal.edges[i], (20.0 * (i + 1) - 0.5) * kMachineClockHz / 44000, 0.01);
  }
  // Soft, the edges move by the same time, half the change, and no more;
  // the sound begins with a change to the first level, from the other.
  const TapeSignal soft = SignalOfSound(SoundAt(44000, WavShape::kSoft), WriterSpeed(),
                                         MonitorProbeTape());
  EXPECT_TRUE(soft.first_high);
  ASSERT_EQ(soft.edges.size(), signal.edges.size() + 1);
  const double shift = soft.edges[1] - signal.edges[0];
  EXPECT_GT(shift, 0);
  for (std::size_t i = 0; i < signal.edges.size(); ++i) {
    EXPECT_NEAR(soft.edges[i + 1] - signal.edges[i], shift, 0.01);
  }
}

TEST(MonitorSoundTest, WhatWavWritesLoadsWithTheMarginItsRateLeaves) {
  // The sound's own: half-cells of 454.5 us against the reference read
  // 507.5 us after an edge, from 71% to 111% of its durations.
  const MonitorVerdict standard = MonitorVerdictOfSound(WavSound());
  EXPECT_TRUE(standard.loads);
  EXPECT_NEAR(standard.margin_us, 53, 1);
  EXPECT_NEAR(standard.fastest, 0.71, 0.02);
  EXPECT_NEAR(standard.slowest, 1.11, 0.02);
  for (const std::uint32_t rate : {11025u, 22050u, 44100u, 48000u, 96000u}) {
    for (const WavShape shape : {WavShape::kSquare, WavShape::kSoft}) {
      const MonitorVerdict verdict = MonitorVerdictOfSound(SoundAt(rate, shape));
      EXPECT_TRUE(verdict.loads) << rate;
      // The samples move an edge by up to one sample.
      EXPECT_NEAR(verdict.margin_us, 53, 1e6 / rate + 1) << rate;
    }
  }
  // At 8,000 a second the half-cells are 3 or 4 samples: 500 us of them
  // leave the reference read some 7.5 us after the edge to be skipped.
  const MonitorVerdict slow_rate = MonitorVerdictOfSound(SoundAt(8000));
  EXPECT_TRUE(slow_rate.loads);
  EXPECT_LT(slow_rate.margin_us, 10);
  EXPECT_LT(slow_rate.slowest, 1.03);
}

TEST(MonitorSoundTest, AtTheMonitorsOwnSpeedTheSoundLoadsAsTheMonitorsOwnTape) {
  WriterSpeed monitor;
  monitor.monitor = true;
  for (const std::uint32_t rate : {22050u, 44100u, 48000u}) {
    const MonitorVerdict verdict = MonitorVerdictOfSound(SoundAt(rate), monitor);
    EXPECT_TRUE(verdict.loads) << rate;
    EXPECT_NEAR(verdict.fastest, 0.82, 0.02) << rate;
    // The long last half-cell of a byte, 441 us, against the reference
    // read at 507.5 us.
    EXPECT_NEAR(verdict.margin_us, 507.5 - 441, 1e6 / rate + 1) << rate;
  }
}

TEST(MonitorSoundTest, AMeasuredTimingGivesTheVerdictOfItsHalfCells) {
  // The speed alone: half-cells of the bit time.
  MeasuredBitTiming measured;
  measured.speed = 1;
  EXPECT_TRUE(MonitorVerdictOfTiming(CellTimingOf(measured)).loads);
  measured.speed = 0.8;  // 568 us half-cells: past the delay
  const MonitorVerdict slow = MonitorVerdictOfTiming(CellTimingOf(measured));
  EXPECT_FALSE(slow.loads);
  EXPECT_TRUE(slow.some_constant);
  // The levels' own durations where measured: one stretched by 50 us loads,
  // by 60 us not.
  measured.speed = 1;
  measured.low_half_us = 454.5;
  measured.high_half_us = 504.5;
  EXPECT_TRUE(MonitorVerdictOfTiming(CellTimingOf(measured)).loads);
  measured.high_half_us = 514.5;
  EXPECT_FALSE(MonitorVerdictOfTiming(CellTimingOf(measured)).loads);
  // The ROM's own timing, measured as a reading would: 347.5 and 360.5 us,
  // 441 us the last of a byte.
  MeasuredBitTiming rom;
  rom.high_half_us = 354;
  rom.low_half_us = 354;
  rom.last_half_us = 441;
  const CellTiming timing = CellTimingOf(rom);
  EXPECT_EQ(timing.last, 882);
  const MonitorVerdict verdict = MonitorVerdictOfTiming(timing);
  EXPECT_TRUE(verdict.loads);
  EXPECT_NEAR(verdict.fastest, 0.82, 0.02);
}

}  // namespace
}  // namespace mkrks
