#include "audio/bit_shapes.h"

#include <algorithm>
#include <cmath>

namespace mkrks {
namespace {

constexpr double kClear = 0.5;     // of the usual confidence: a bit in doubt
constexpr double kFaint = 0.2;     // of the usual strength: a bit faded
constexpr double kFirstShare = 0.75;  // of the sync byte's, until bits of a kind tell
constexpr double kLearntBits = 32;    // bits the usual confidence and shape follow
constexpr double kNoiseBits = 256;    // bits the usual noise follows
constexpr double kLeastLikelihood = 14;  // its log: one bit in a million may be read wrong
constexpr double kMostNoise = 6;    // times the usual, about a bit's shape: a burst
constexpr double kNoiseFloor = 0.1;  // of a bit's strength: the least noise there is
constexpr double kLevelOverNoise = 8;  // of the noise's root mean square, the least level followed

/// The weight of the next of `count` values in a mean that follows the
/// last `span` of them.
double Weight(int* count, double span) { return 1 / std::min(++*count + 1.0, span); }

}  // namespace

void BitShapes::Start(double confidence, double strength) {
  const double level = strength / 2;
  for (int kind = 0; kind < kKinds; ++kind) {
    confidence_[kind] = kFirstShare * confidence;
    strength_[kind] = kFirstShare * strength;
    bits_[kind] = 0;
    for (int value = 0; value < 2; ++value) {
      for (int i = 0; i < TapeBit::kEighths; ++i) {
        shapes_[kind][value][i] = (i < TapeBit::kEighths / 2) == (value == 1) ? level : -level;
      }
      shape_bits_[kind][value] = 0;
    }
  }
  noise_ = level * level / 4;
  noise_bits_ = 0;
}

bool BitShapes::IsFaint(const TapeBit& bit, double level) const {
  return bit.strength < kFaint * level * strength_[bit.kind];
}

double BitShapes::LeastLevel(const TapeBit& bit) const {
  return std::min(1.0, kLevelOverNoise * std::sqrt(noise_) / strength_[bit.kind]);
}

double BitShapes::Loudness(const TapeBit& bit) const {
  double sum = 0;
  for (const double eighth : bit.shape) sum += eighth * eighth;
  const double usual = strength_[bit.kind];
  return usual > 0 ? sum / TapeBit::kEighths / (usual * usual) : 0;
}

bool BitShapes::IsClear(const TapeBit& bit) const {
  return bit.confidence >= kClear * confidence_[bit.kind] && !IsFaint(bit);
}

double BitShapes::Distance(const TapeBit& bit, bool one, double level) const {
  const int kind = one == bit.one ? bit.kind : bit.kind ^ 1;
  const double* const shape = shapes_[kind][one ? 1 : 0];
  double sum = 0;
  for (int i = 0; i < TapeBit::kEighths; ++i) {
    const double difference = bit.shape[i] - level * shape[i];
    sum += difference * difference;
  }
  return sum;
}

double BitShapes::Noise(const TapeBit& bit, double level) const {
  // Below a tenth of its strength, a difference of shape is no noise: the
  // bits before a bit shape it a little, beyond what its kind tells.
  const double floor = kNoiseFloor * level * strength_[bit.kind];
  return std::max(noise_, floor * floor);
}

double BitShapes::Margin(const TapeBit& bit, double level) const {
  return (Distance(bit, !bit.one, level) - Distance(bit, bit.one, level)) / (2 * Noise(bit, level));
}

BitDoubt BitShapes::DoubtOf(const TapeBit& bit, double level) const {
  if (bit.faulty) return BitDoubt::kNoNumber;
  if (IsFaint(bit, level)) return BitDoubt::kFaint;
  if (Margin(bit, level) < kLeastLikelihood) return BitDoubt::kSmallMargin;
  if (Distance(bit, bit.one, level) / (TapeBit::kEighths * Noise(bit, level)) > kMostNoise) {
    return BitDoubt::kUnlikeEither;
  }
  return BitDoubt::kNone;
}

void BitShapes::Learn(const TapeBit& bit) {
  const double weight = Weight(&bits_[bit.kind], kLearntBits);
  confidence_[bit.kind] += weight * (bit.confidence - confidence_[bit.kind]);
  strength_[bit.kind] += weight * (bit.strength - strength_[bit.kind]);
  const int value = bit.one ? 1 : 0;
  const double shape_weight = Weight(&shape_bits_[bit.kind][value], kLearntBits);
  double* const shape = shapes_[bit.kind][value];
  const double distance = Distance(bit, bit.one, 1);
  for (int i = 0; i < TapeBit::kEighths; ++i) shape[i] += shape_weight * (bit.shape[i] - shape[i]);
  noise_ += Weight(&noise_bits_, kNoiseBits) * (distance / TapeBit::kEighths - noise_);
}

}  // namespace mkrks
