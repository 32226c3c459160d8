#ifndef MKRKS_TESTS_SUPPORT_DAMAGE_MODEL_H_
#define MKRKS_TESTS_SUPPORT_DAMAGE_MODEL_H_

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/recording_model.h"
#include "support/rks_model.h"

namespace mkrks {

inline std::string TapeOf(const std::vector<unsigned char>& data, unsigned start) {
  const auto image = ModelImage(data, start);
  return {image.begin(), image.end()};
}

/// The contents memory images have: mostly zero, all zero, runs, 00 and FF,
/// a pattern that repeats, and bytes that look like a tape's start.
enum class Content { kRandom, kMostlyZero, kAllZero, kRuns, kZeroAndFF, kPattern, kSyncLike };
inline constexpr Content kContents[] = {Content::kRandom, Content::kMostlyZero, Content::kAllZero,
                                 Content::kRuns,   Content::kZeroAndFF,  Content::kPattern,
                                 Content::kSyncLike};

inline std::vector<unsigned char> Contents(Content content, std::size_t size, std::mt19937& random) {
  std::vector<unsigned char> data(size);
  const auto byte = [&] { return static_cast<unsigned char>(random() & 0xFF); };
  switch (content) {
    case Content::kRandom:
      for (auto& b : data) b = byte();
      break;
    case Content::kMostlyZero:
      // Code at the start, then zeros with a byte here and there.
      for (std::size_t i = 0; i < size; ++i) {
        data[i] = i < size / 10 || random() % 40 == 0 ? byte() : 0;
      }
      break;
    case Content::kAllZero:
      break;
    case Content::kRuns:
      for (std::size_t i = 0; i < size;) {
        const unsigned char value = random() % 3 == 0 ? 0 : byte();
        for (std::size_t n = 1 + random() % 200; n > 0 && i < size; --n) data[i++] = value;
      }
      break;
    case Content::kZeroAndFF:
      for (std::size_t i = 0; i < size; ++i) data[i] = (i / 64) % 2 ? 0xFF : 0x00;
      break;
    case Content::kPattern: {
      const unsigned char pattern[] = {0x21, 0x00, 0x90, 0x36, 0x00, 0x23, 0xC3};
      for (std::size_t i = 0; i < size; ++i) data[i] = pattern[i % sizeof pattern];
      break;
    }
    case Content::kSyncLike:
      // Zeros, then the sync byte and a header of zeros: a tape of one
      // byte, inside this one.
      for (std::size_t i = 0; i + 64 < size; i += 64) data[i + 40] = 0xE6;
      break;
  }
  return data;
}

/// Damage of the kinds worn tapes and poor recordings give, at random.
struct Damage {
  int bursts = 0;          // of noise, 1 to 3 ms, 1 to 10 times the signal
  double noise_db = 200;   // white noise
  double start_at = -1;    // seconds into the tape's bits where the recording starts
  double dropout = 0;      // seconds of silence
  double clog = 0;         // seconds of a head clog: -6 dB, and the highs gone
  int clicks = 0;
  double from_share = 0;   // of the tape's bits, where the damage may be
  double to_share = 1;
  bool monitor_timing = false;  // the bits timed as the Monitor writes them
};

inline std::vector<double> Damaged(const std::string& tape, const Damage& damage, std::mt19937& random) {
  Degradation d;
  d.noise_db = damage.noise_db;
  d.monitor_timing = damage.monitor_timing;
  d.seed = random();
  std::vector<double> samples = DegradedSignal(tape, d);
  const double amplitude = std::pow(10, d.level_db / 20);
  const double begin = d.silence_before;
  const double length = static_cast<double>(samples.size()) / d.rate - begin - d.silence_after;
  std::uniform_real_distribution<double> uniform(0, 1);
  // Where the tape file's bits are, past the leader and sync.
  const double data_begin = begin + (damage.monitor_timing ? 257 * 11489 / 2e6 : 257 * 8 / 1100.0);
  const auto at = [&](double seconds) {
    return std::min(samples.size(), static_cast<std::size_t>(seconds * d.rate));
  };
  const auto inside = [&] {
    const double share = damage.from_share + uniform(random) * (damage.to_share - damage.from_share);
    return data_begin + share * (begin + length - data_begin);
  };
  std::normal_distribution<double> gauss(0, 1);
  for (int i = 0; i < damage.bursts; ++i) {
    const double from = inside();
    const double scale = amplitude * (1 + 9 * uniform(random));
    for (std::size_t s = at(from); s < at(from + 0.001 + 0.002 * uniform(random)); ++s) {
      samples[s] += scale * gauss(random);
    }
  }
  for (int i = 0; i < damage.clicks; ++i) {
    samples[at(inside())] += (random() % 2 ? 10 : -10) * amplitude;
  }
  if (damage.dropout > 0) {
    const double from = inside();
    for (std::size_t s = at(from); s < at(from + damage.dropout); ++s) samples[s] *= 0.01;
  }
  if (damage.clog > 0) {
    const double from = inside();
    double y = samples[at(from)];
    const double g = 1 - std::exp(-2 * 3.14159265358979323846 * 500 / d.rate);
    for (std::size_t s = at(from); s < at(from + damage.clog); ++s) {
      y += g * (samples[s] - y);
      samples[s] = y / 2;
    }
  }
  if (damage.start_at >= 0) {
    samples.erase(samples.begin(), samples.begin() + static_cast<long>(at(
                                                         begin + damage.start_at * (length))));
  }
  return samples;
}

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_DAMAGE_MODEL_H_
