#ifndef MKRKS_TESTS_SUPPORT_FRAME_DAMAGE_MODEL_H_
#define MKRKS_TESTS_SUPPORT_FRAME_DAMAGE_MODEL_H_

// Damage to a tape's frame rather than its bits, built from known bytes: a
// block of samples a sound card dropped or played twice, a dropout on the
// sync byte, a recording started inside the data, the remains of an older
// tape after a new one, a tape recorded over an older copy from inside
// its data. Each gives a recording that no reading may call an ok tape
// other than the one recorded whole.

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "support/damage_model.h"
#include "support/recording_model.h"

namespace mkrks {

/// The contents of the frame harness: those of the bit harness, a tail of
/// zeros, and a zero image with one or two bytes late in it (whose shifted
/// bits keep the checksum where a slip shifts them).
enum class FrameContent {
  kRandom, kMostlyZero, kAllZero, kRuns, kZeroAndFF, kPattern, kSyncLike, kZeroTail, kLateBytes,
};
inline constexpr FrameContent kFrameContents[] = {
    FrameContent::kRandom,  FrameContent::kMostlyZero, FrameContent::kAllZero,
    FrameContent::kRuns,    FrameContent::kZeroAndFF,  FrameContent::kPattern,
    FrameContent::kSyncLike, FrameContent::kZeroTail,  FrameContent::kLateBytes,
};

inline std::vector<unsigned char> FrameContents(FrameContent content, std::size_t size,
                                                std::mt19937& random) {
  const auto byte = [&] { return static_cast<unsigned char>(1 + random() % 255); };
  switch (content) {
    case FrameContent::kZeroTail: {
      std::vector<unsigned char> data = Contents(Content::kRandom, size, random);
      std::fill(data.begin() + static_cast<long>(size / 3), data.end(), 0);
      return data;
    }
    case FrameContent::kLateBytes: {
      std::vector<unsigned char> data(size);
      data[size - 1 - random() % (size / 4)] = byte();
      if (random() % 2) data[size - 1 - random() % (size / 4)] = byte();
      return data;
    }
    default:
      return Contents(static_cast<Content>(content), size, random);
  }
}

/// The damage families of the frame harness.
enum class FrameDamage {
  kDroppedBlock,    ///< 1 to 2 ms of samples gone, inside zero bytes
  kRepeatedBlock,   ///< 1 to 2 ms of samples played twice, inside zero bytes
  kSyncDropout,     ///< 7 ms of silence on the sync byte
  kStartsInside,    ///< the recording starts inside the tape's data
  kOlderRemains,    ///< the tail of an older tape after the new one
  kRecordedOver,    ///< the new tape recorded over an older copy, from inside its data
};
inline constexpr FrameDamage kFrameDamages[] = {
    FrameDamage::kDroppedBlock, FrameDamage::kRepeatedBlock, FrameDamage::kSyncDropout,
    FrameDamage::kStartsInside, FrameDamage::kOlderRemains,  FrameDamage::kRecordedOver,
};

inline const char* FrameDamageName(FrameDamage damage) {
  switch (damage) {
    case FrameDamage::kDroppedBlock: return "dropped block";
    case FrameDamage::kRepeatedBlock: return "repeated block";
    case FrameDamage::kSyncDropout: return "sync dropout";
    case FrameDamage::kStartsInside: return "starts inside";
    case FrameDamage::kOlderRemains: return "older remains";
    case FrameDamage::kRecordedOver: return "recorded over";
  }
  return "";
}

/// Where, in seconds into the signal DegradedSignal makes of a tape, byte
/// `byte` of the tape file begins.
inline double ByteSeconds(const Degradation& d, std::size_t byte) {
  return d.silence_before + static_cast<double>(d.leader_bytes + 1 + byte) * 8 / d.bit_rate / d.speed;
}

/// A recording of `tape` (whose data may be zero) with `damage`, noise
/// `noise_db`; `older` is the other tape the last two families need.
inline std::vector<double> FrameDamaged(const std::string& tape, const std::string& older,
                                        FrameDamage damage, double noise_db,
                                        std::mt19937& random) {
  Degradation d;
  d.noise_db = noise_db;
  d.seed = random();
  std::uniform_real_distribution<double> uniform(0, 1);
  const auto at = [&](double seconds) { return static_cast<long>(seconds * d.rate); };
  switch (damage) {
    case FrameDamage::kDroppedBlock:
    case FrameDamage::kRepeatedBlock: {
      std::vector<double> samples = DegradedSignal(tape, d);
      // Inside a run of zero bytes of the data, where there is one; else
      // anywhere in it.
      std::vector<std::size_t> zeros;
      for (std::size_t i = 5; i + 3 < tape.size(); ++i) {
        if (tape[i - 1] == 0 && tape[i] == 0 && tape[i + 1] == 0) zeros.push_back(i);
      }
      const std::size_t byte = zeros.empty() ? 4 + random() % (tape.size() - 6)
                                             : zeros[random() % zeros.size()];
      const long from = at(ByteSeconds(d, byte) + uniform(random) * 8 / d.bit_rate);
      const long count = at(0.001 + 0.001 * uniform(random));
      if (damage == FrameDamage::kDroppedBlock) {
        samples.erase(samples.begin() + from, samples.begin() + from + count);
      } else {
        const std::vector<double> block(samples.begin() + from, samples.begin() + from + count);
        samples.insert(samples.begin() + from + count, block.begin(), block.end());
      }
      return samples;
    }
    case FrameDamage::kSyncDropout: {
      std::vector<double> samples = DegradedSignal(tape, d);
      const double sync = d.silence_before + static_cast<double>(d.leader_bytes) * 8 / d.bit_rate;
      const long from = at(sync + uniform(random) * 6 / d.bit_rate);
      std::fill(samples.begin() + from, samples.begin() + from + at(0.007), 0.0);
      return samples;
    }
    case FrameDamage::kStartsInside: {
      Damage late;
      late.noise_db = noise_db;
      late.start_at = 0.02 + 0.9 * uniform(random);
      return Damaged(tape, late, random);
    }
    case FrameDamage::kOlderRemains: {
      d.silence_after = 0.05 + 0.5 * uniform(random);
      std::vector<double> samples = DegradedSignal(tape, d);
      Degradation o = d;
      o.silence_before = 0;
      o.seed = random();
      const std::vector<double> old = DegradedSignal(older, o);
      const long from = at(ByteSeconds(o, 4 + random() % (older.size() - 4)));
      samples.insert(samples.end(), old.begin() + from, old.end());
      return samples;
    }
    case FrameDamage::kRecordedOver: {
      d.silence_after = 0;
      std::vector<double> samples = DegradedSignal(older, d);
      samples.resize(static_cast<std::size_t>(at(ByteSeconds(d, 4 + random() % (older.size() - 4)))));
      Degradation n = d;
      n.silence_before = 0;
      n.silence_after = 0.3;
      n.seed = random();
      const std::vector<double> fresh = DegradedSignal(tape, n);
      samples.insert(samples.end(), fresh.begin(), fresh.end());
      return samples;
    }
  }
  return {};
}

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_FRAME_DAMAGE_MODEL_H_
