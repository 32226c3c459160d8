/*
 * Turns a tape into the signal its WAV sound carries and has the Monitor's reader judge it, or
 * judges the bit timing of a tape already read. On the first path a probe tape is encoded to
 * samples, their zero crossings become edges, and those edges are judged against the same tape.
 * The second path only hands measured timing on and needs no samples. Both verdicts become text
 * through MonitorVerdictText.
 */
#include "audio/monitor_sound.h"

#include <array>
#include <cstdint>
#include <vector>

namespace mkrks {
namespace {

double SampleAt(const unsigned char* bytes) {
  // Low byte first; the cast brings the sign back, so FF FF is -1 and not 65535.
  return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

TapeSignal SignalOfSound(const WavSound& sound, const WriterSpeed& speed,
                         std::span<const unsigned char> tape) {
  TapeSound samples(sound, speed);
  std::vector<unsigned char> byte_samples(samples.MostBytesPerByte());
  TapeSignal signal;
  const double cycles_per_sample = kMachineClockHz / sound.rate;
  bool started = false;
  bool high = false;
  double previous = 0;
  std::uint64_t index = 0;
  const auto take = [&](unsigned char byte) {
    const std::size_t size = samples.Encode(byte, byte_samples.data());
    for (std::size_t i = 0; i < size; i += 2, ++index) {
      const double value = SampleAt(byte_samples.data() + i);
      if (!started) {
        started = true;
        // The first sample only sets the level and makes no edge; a sample of zero counts as low.
        high = value > 0;
        signal.first_high = high;
      } else if ((value > 0) != high) {
        // Where the line from the last sample to this one crosses zero.
        const double at = static_cast<double>(index) - value / (value - previous);
        // From -100 at sample 9 to 300 at sample 10 the crossing is at 10 - 300 / 400 = 9.25. The
        // divisor is never zero, since just one of the two values is above zero.
        signal.edges.push_back(at * cycles_per_sample);
        high = !high;
      }
      previous = value;
    }
  };
  // Leader, sync and tape go through one encoder and one sample count, so every edge is timed from
  // the leader's first sample.
  for (std::size_t i = 0; i < kWavLeaderBytes; ++i) take(0x00);
  take(kWavSyncByte);
  for (const unsigned char byte : tape) take(byte);
  return signal;
}

MonitorVerdict MonitorVerdictOfSound(const WavSound& sound, const WriterSpeed& speed) {
  const auto tape = MonitorProbeTape();
  return MonitorVerdictOfSignal(SignalOfSound(sound, speed, tape), tape, true);
}

std::string MonitorSoundLine(const WavSound& sound, const WriterSpeed& speed) {
  return "the sound at " + std::to_string(sound.rate) + " samples a second" +
         (speed.monitor ? ", the Monitor's speed" : "") + ": " +
         MonitorVerdictText(MonitorVerdictOfSound(sound, speed));
}

MonitorVerdict MonitorVerdictOfReading(const DecodedTape& reading) {
  MeasuredBitTiming measured;
  measured.speed = reading.speed;
  measured.byte_gap = reading.byte_gap;
  measured.first_half = reading.first_half;
  return MonitorVerdictOfTiming(CellTimingOf(measured));
}

std::string MonitorReadingText(const DecodedTape& reading, bool ok) {
  const std::string text = MonitorVerdictText(MonitorVerdictOfReading(reading));
  if (ok) return text;
  return "at its timing " + text + "; the reading is not ok, and what stops it may stop the Monitor";
}

}  // namespace mkrks
