#ifndef MKRKS_TESTS_SUPPORT_RECORDING_MODEL_H_
#define MKRKS_TESTS_SUPPORT_RECORDING_MODEL_H_

// A small model of what happens to a tape's sound between the computer and
// a WAV file: the ideal signal, then speed and wow, filters, hum, DC, noise
// from a fixed seed, clipping, level and polarity, then the sample format.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mkrks {

/// How a recording differs from the ideal signal.
struct Degradation {
  double rate = 44100;          ///< samples a second of the recording
  double speed = 1;             ///< tape speed against the nominal
  double bit_rate = 1100;       ///< of the sending machine
  /// Half-cells as the Monitor writes them at its start's write constant:
  /// 695 and 721 cycles of its 2 MHz clock, each byte's last 882 in place
  /// of 721, in place of `bit_rate`'s.
  bool monitor_timing = false;
  double wow_depth = 0;         ///< of the speed, e.g. 0.01
  double wow_hz = 0;
  double flutter_depth = 0;
  double flutter_hz = 0;
  double high_pass_hz = 0;      ///< 0: none
  double low_pass_hz = 0;
  double noise_db = 200;        ///< signal to white noise; 200: none
  double hum = 0;               ///< of the signal's amplitude, 50 Hz and harmonics
  double dc = 0;                ///< offset, of full scale
  double dc_wander = 0;         ///< of full scale, at 3 Hz
  double clip = 0;              ///< dB into the rails; 0: none
  double level_db = -6;         ///< of full scale
  bool inverted = false;
  double dropout_at = -1;       ///< seconds into the recording
  double dropout_seconds = 0;
  double dropout_db = 0;
  double silence_before = 0.3;  ///< seconds
  double silence_after = 0.3;
  std::uint32_t seed = 1;
  double weak_level = 1;         ///< of the bits DegradedSignal is told of
  /// Seconds of silence, with the noise going on, from `silence_at`.
  double silence_at = -1;
  double silence_seconds = 0;
  unsigned char sync = 0xE6;     ///< as the machine sent it
  std::size_t leader_bytes = 256;  ///< zero bytes before the sync
};

/// The ideal signal of `tape` (leader, sync, bytes), as -1 and +1 levels,
/// sampled at `rate` through the degradation's speed, wow and flutter, and
/// then degraded. The bits `weak_bits` of the tape file (counted from its
/// first, most significant first) are recorded at `weak_level`.
inline std::vector<double> DegradedSignal(const std::string& tape, const Degradation& d,
                                          const std::vector<std::size_t>& weak_bits = {}) {
  std::string sent(d.leader_bytes, '\0');
  sent += static_cast<char>(d.sync);
  sent += tape;
  std::vector<bool> bits;
  for (const char c : sent) {
    for (int bit = 7; bit >= 0; --bit) bits.push_back((static_cast<unsigned char>(c) >> bit) & 1);
  }
  std::mt19937 random(d.seed);
  std::normal_distribution<double> gauss(0, 1);
  const double amplitude = std::pow(10, d.level_db / 20);
  const double noise = amplitude / std::sqrt(2.0) * std::pow(10, -d.noise_db / 20) * std::sqrt(2.0);
  std::vector<double> out;
  const auto silence = [&](double seconds) {
    for (int i = 0; i < seconds * d.rate; ++i) out.push_back(0);
  };
  silence(d.silence_before);
  const double start = static_cast<double>(out.size()) / d.rate;
  double position = 0;  // in bits of the tape
  const double pi = 3.14159265358979323846;
  // Sampled eight times as often and averaged, as a recorder's filter
  // keeps what it cannot sample from folding back.
  constexpr int kOversampling = 8;
  // At the Monitor's timing `position` counts cycles: which bit, and which
  // half of it, a cycle falls in.
  constexpr double kFirst = 695, kSecond = 721, kLast = 882;
  constexpr double kByte = 8 * kFirst + 7 * kSecond + kLast;
  const auto monitor_half = [&](double cycle, std::size_t* index) {
    const double byte = std::floor(cycle / kByte);
    const double inside = std::min(cycle - byte * kByte, kByte - 1);
    const double bit = std::min(std::floor(inside / (kFirst + kSecond)), 7.0);
    *index = static_cast<std::size_t>(byte) * 8 + static_cast<std::size_t>(bit);
    return inside - bit * (kFirst + kSecond) < kFirst;
  };
  const double end = d.monitor_timing ? static_cast<double>(bits.size()) / 8 * kByte
                                      : static_cast<double>(bits.size());
  const double step = d.monitor_timing ? 2e6 / (d.rate * kOversampling)
                                       : d.bit_rate / (d.rate * kOversampling);
  while (position < end) {
    const double t = static_cast<double>(out.size()) / d.rate - start;
    const double speed = d.speed * (1 + d.wow_depth * std::sin(2 * pi * d.wow_hz * t) +
                                    d.flutter_depth * std::sin(2 * pi * d.flutter_hz * t));
    double sum = 0;
    for (int i = 0; i < kOversampling; ++i) {
      std::size_t index = static_cast<std::size_t>(position);
      bool first_half = position - static_cast<double>(index) < 0.5;
      if (d.monitor_timing) first_half = monitor_half(position, &index);
      index = std::min(index, bits.size() - 1);
      const std::size_t first = (d.leader_bytes + 1) * 8;
      const bool weak = index >= first &&
                        std::find(weak_bits.begin(), weak_bits.end(), index - first) !=
                            weak_bits.end();
      sum += (first_half == bits[index] ? 1.0 : -1.0) * (weak ? d.weak_level : 1.0);
      position += step * speed;
    }
    out.push_back(sum / kOversampling);
  }
  silence(d.silence_after);
  // Band limits, one pole each.
  if (d.low_pass_hz > 0) {
    const double g = 1 - std::exp(-2 * pi * d.low_pass_hz / d.rate);
    double y = 0;
    for (double& x : out) x = y += g * (x - y);
  }
  if (d.high_pass_hz > 0) {
    const double g = std::exp(-2 * pi * d.high_pass_hz / d.rate);
    double y = 0, previous = 0;
    for (double& x : out) {
      y = g * (y + x - previous);
      previous = x;
      x = y;
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / d.rate;
    double x = out[i] * amplitude;
    if (d.dropout_at >= 0 && t >= d.dropout_at && t < d.dropout_at + d.dropout_seconds) {
      x *= std::pow(10, d.dropout_db / 20);
    }
    if (d.silence_at >= 0 && t >= d.silence_at && t < d.silence_at + d.silence_seconds) x = 0;
    x += amplitude * d.hum * (std::sin(2 * pi * 50 * t) + 0.5 * std::sin(2 * pi * 150 * t));
    x += d.dc + d.dc_wander * std::sin(2 * pi * 3 * t);
    x += noise * gauss(random);
    if (d.clip > 0) {
      const double rail = amplitude * std::pow(10, -d.clip / 20);
      x = std::clamp(x, -rail, rail) / rail * amplitude;
    }
    out[i] = d.inverted ? -x : x;
  }
  return out;
}

/// A WAV file of the signals, one a channel: 16-bit PCM unless told.
inline std::string WavOf(const std::vector<std::vector<double>>& channels, double rate,
                         unsigned bits = 16, bool floating = false, bool extensible = false) {
  std::string data;
  const std::size_t frames = channels.front().size();
  for (std::size_t i = 0; i < frames; ++i) {
    for (const auto& channel : channels) {
      const double x = std::clamp(channel[i], -1.0, 1.0);
      if (floating && bits == 32) {
        const float f = static_cast<float>(x);
        data.append(reinterpret_cast<const char*>(&f), 4);
      } else if (floating) {
        data.append(reinterpret_cast<const char*>(&x), 8);
      } else if (bits == 8) {
        data += static_cast<char>(std::lround(x * 127) + 128);
      } else {
        const double scale = std::pow(2.0, bits - 1) - 1;
        const auto value = static_cast<std::int64_t>(std::llround(x * scale));
        for (unsigned b = 0; b < bits / 8; ++b) data += static_cast<char>(value >> (8 * b) & 0xFF);
      }
    }
  }
  std::string wav;
  const auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  const auto channel_count = static_cast<unsigned>(channels.size());
  const unsigned block = channel_count * bits / 8;
  const unsigned tag = floating ? 3 : 1;
  const unsigned format_size = extensible ? 40 : 16;
  wav += "RIFF";
  put(4 + 8 + format_size + 8 + data.size() + 8 + 4, 4);
  wav += "WAVE";
  wav += "LIST";  // a chunk of no interest, first
  put(4, 4);
  wav += "INFO";
  wav += "fmt ";
  put(format_size, 4);
  put(extensible ? 0xFFFE : tag, 2);
  put(channel_count, 2);
  put(static_cast<std::uint32_t>(rate), 4);
  put(static_cast<std::uint32_t>(rate) * block, 4);
  put(block, 2);
  put(bits, 2);
  if (extensible) {
    put(22, 2);
    put(bits, 2);
    put(0, 4);
    put(tag, 2);
    wav += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  wav += "data";
  put(data.size(), 4);
  return wav + data;
}

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_RECORDING_MODEL_H_
