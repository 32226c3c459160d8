#include "audio/monitor_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio/tape_decoder.h"
#include "support/recording_model.h"
#include "support/rks_model.h"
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
  // The same from what a reading measures of it: the mean speed, 11,489
  // cycles a byte against 1,100 bits a second; the gap, (882 + 695) /
  // (721 + 695) - 1 of a bit; the first half, 695 of 1,416 cycles.
  MeasuredBitTiming read;
  read.speed = 8 * kMachineClockHz / 11489 / 1100;
  read.byte_gap = 1577.0 / 1416 - 1;
  read.first_half = 695.0 / 1416;
  const CellTiming from_reading = CellTimingOf(read);
  EXPECT_NEAR(from_reading.first, 695, 0.01);
  EXPECT_NEAR(from_reading.second, 721, 0.01);
  EXPECT_NEAR(from_reading.last, 882, 0.01);
  EXPECT_NEAR(MonitorVerdictOfTiming(from_reading).slowest, 1.14, 0.02);
}

/// The edges the machine's input would see in a recording: where it
/// crosses zero, once it has gone past a tenth of its level the other way.
TapeSignal InputEdges(const std::vector<double>& samples, double rate) {
  double peak = 0;
  for (const double sample : samples) peak = std::max(peak, std::abs(sample));
  const double hysteresis = 0.1 * peak;
  TapeSignal signal;
  bool high = false;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double value = samples[i];
    if (high ? value < -hysteresis : value > hysteresis) {
      // The crossing before this sample, where the line through the last
      // two samples on either side of zero meets it.
      std::size_t j = i;
      while (j > 0 && (samples[j - 1] > 0) != high) --j;
      const double at = j == 0 ? 0 : static_cast<double>(j) - samples[j] / (samples[j] - samples[j - 1]);
      signal.edges.push_back(at * kMachineClockHz / rate);
      high = !high;
    }
  }
  return signal;
}

/// Whether the Monitor loads `tape` from `signal` at eight random poll phases.
bool MonitorLoads(const TapeSignal& signal, const std::vector<unsigned char>& tape,
                  std::mt19937& random) {
  std::uniform_real_distribution<double> phase(0, kMonitorPollCycles);
  for (int run = 0; run < 8; ++run) {
    std::vector<unsigned char> read(tape.size());
    MonitorReader reader(kMonitorReadConstant, phase(random), signal.first_high, read.data(),
                         read.size());
    for (const double edge : signal.edges) reader.Edge(edge);
    reader.Finish();
    if (!reader.Done() || read != tape) return false;
  }
  return true;
}

class TapesFound final : public TapeListener {
 public:
  void TapeFound(const DecodedTape& tape) override {
    tapes.push_back(tape);
    bytes.emplace_back(tape.bytes, tape.bytes + tape.size);
  }
  std::vector<DecodedTape> tapes;
  std::vector<std::vector<unsigned char>> bytes;
};

/// The tapes a decoder of the usual settings finds in `samples`.
TapesFound Decoded(const std::vector<double>& samples, double rate) {
  TapesFound found;
  std::vector<unsigned char> buffer(kLargestTape);
  TapeDecoder decoder(rate, DecoderSettings(), buffer.data(), found);
  for (const double sample : samples) decoder.Add(sample);
  decoder.Finish();
  return found;
}

TEST(MonitorSoundTest, TheVerdictFromAReadingsSpeedIsWhatTheMonitorDoesWithTheRecording) {
  // Recordings from a deck, fast and slow, with wow, noise and its band
  // limits: the Monitor's model over the edges of each, and the verdict
  // from the speed a reading of it measures, agree.
  std::mt19937 random(36);
  std::vector<unsigned char> data(200);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  const std::vector<unsigned char> tape = ModelImage(data, 0x4000);
  const std::string text(tape.begin(), tape.end());
  const struct {
    double speed;
    double wow;
    bool loads;
  } kCases[] = {
      {1.00, 0.000, true},  {1.00, 0.015, true},  {1.25, 0.005, true},
      {0.95, 0.010, true},  {1.35, 0.000, true},  {0.85, 0.000, false},
      {0.80, 0.010, false}, {1.50, 0.000, false}, {1.60, 0.005, false},
  };
  for (const auto& c : kCases) {
    Degradation d;
    d.speed = c.speed;
    d.wow_depth = c.wow;
    d.wow_hz = 0.7;
    d.flutter_depth = c.wow / 5;
    d.flutter_hz = 9;
    d.high_pass_hz = 150;
    d.low_pass_hz = 5000;
    d.noise_db = 30;
    d.inverted = c.speed > 1.2;
    d.seed = static_cast<std::uint32_t>(c.speed * 100);
    const std::vector<double> samples = DegradedSignal(text, d);
    const std::string what = "speed " + std::to_string(c.speed) + " wow " + std::to_string(c.wow);
    EXPECT_EQ(MonitorLoads(InputEdges(samples, d.rate), tape, random), c.loads) << what;

    const TapesFound found = Decoded(samples, d.rate);
    ASSERT_EQ(found.tapes.size(), 1u) << what;
    EXPECT_NEAR(found.tapes[0].speed, c.speed, 0.02) << what;
    MeasuredBitTiming measured;
    measured.speed = found.tapes[0].speed;
    EXPECT_EQ(MonitorVerdictOfTiming(CellTimingOf(measured)).loads, c.loads) << what;
  }
}

TEST(MonitorSoundTest, TheVerdictOnAReadingKeepsTheMonitorsTolerancesAtEitherWritersSpeed) {
  // At 1,100 bits a second the Monitor loads durations 0.71 to 1.11
  // times; a tape it wrote itself, 0.82 to 1.14. Decks fast and slow
  // (durations the inverse of the speed), with wow, noise and band
  // limits: the Monitor's model over each recording's edges, and the
  // verdict from what a reading measured, both say what those give.
  std::mt19937 random(1412);
  std::vector<unsigned char> data(150);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  const std::vector<unsigned char> tape = ModelImage(data, 0x2000);
  const std::string text(tape.begin(), tape.end());
  const struct {
    bool monitor;  // the writer's timing
    double speed;
    double wow;
    double noise_db;
    double rate;
    bool loads;
  } kCases[] = {
      {false, 1.00, 0.000, 200, 44100, true},  {false, 1.35, 0.005, 30, 44100, true},
      {false, 0.96, 0.000, 30, 22050, true},   {false, 1.48, 0.000, 30, 44100, false},
      {false, 0.87, 0.005, 200, 48000, false}, {true, 1.00, 0.000, 200, 44100, true},
      {true, 1.00, 0.010, 25, 44100, true},    {true, 1.17, 0.000, 30, 48000, true},
      {true, 0.91, 0.003, 30, 22050, true},    {true, 1.27, 0.000, 30, 44100, false},
      {true, 0.85, 0.000, 200, 44100, false},  {true, 0.80, 0.005, 30, 11025, false},
      {true, 1.05, 0.000, 20, 11025, true},
  };
  for (const auto& c : kCases) {
    Degradation d;
    d.monitor_timing = c.monitor;
    d.speed = c.speed;
    d.rate = c.rate;
    d.wow_depth = c.wow;
    d.wow_hz = 0.7;
    d.high_pass_hz = 150;
    d.low_pass_hz = 5000;
    d.noise_db = c.noise_db;
    d.inverted = c.speed < 1;
    d.seed = static_cast<std::uint32_t>(c.speed * 100 + c.rate);
    const std::vector<double> samples = DegradedSignal(text, d);
    const std::string what = std::string(c.monitor ? "the Monitor's timing" : "1,100 bits a second") +
                             ", speed " + std::to_string(c.speed) + ", rate " + std::to_string(c.rate);
    EXPECT_EQ(MonitorLoads(InputEdges(samples, d.rate), tape, random), c.loads) << what;

    const TapesFound found = Decoded(samples, d.rate);
    ASSERT_EQ(found.tapes.size(), 1u) << what;
    EXPECT_EQ(found.bytes[0], tape) << what;
    EXPECT_EQ(found.tapes[0].doubtful_count, 0u) << what;
    const MonitorVerdict verdict = MonitorVerdictOfReading(found.tapes[0]);
    EXPECT_EQ(verdict.loads, c.loads) << what << ": " << MonitorVerdictText(verdict);
    // The limits are those of the writer's own durations, met at this speed.
    const double fastest = c.monitor ? 0.82 : 0.71;
    const double slowest = c.monitor ? 1.14 : 1.11;
    if (c.loads && c.wow == 0) {
      EXPECT_NEAR(verdict.fastest / c.speed, fastest, 0.025) << what;
      EXPECT_NEAR(verdict.slowest / c.speed, slowest, 0.025) << what;
    }
  }
}

}  // namespace
}  // namespace mkrks
