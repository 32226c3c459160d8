#include "audio/bit_shapes.h"

#include <gtest/gtest.h>

namespace mkrks {
namespace {

/// A bit of the shapes a tape starts with, its halves at `scale` of the
/// sync byte's level (1), `twist` of that level added to its eighths in
/// turn up and down: a shape no bit of the tape has.
TapeBit ScaledOne(double scale, double twist = 0) {
  TapeBit bit;
  bit.one = true;
  bit.confidence = 1;
  bit.strength = 2 * scale;
  for (int i = 0; i < TapeBit::kEighths; ++i) {
    bit.shape[i] = (i < TapeBit::kEighths / 2 ? scale : -scale) + (i % 2 == 0 ? twist : -twist);
  }
  return bit;
}

/// The log of how much likelier a one is than a zero for `bit`, under
/// Gaussian noise of `sigma` in each eighth about the shapes of a one
/// (+`at` then -`at`) and a zero (-`at` then +`at`).
double LogLikelihoodRatio(const TapeBit& bit, double sigma, double at = 1) {
  double one = 0;
  double zero = 0;
  for (int i = 0; i < TapeBit::kEighths; ++i) {
    const double level = i < TapeBit::kEighths / 2 ? at : -at;
    one += (bit.shape[i] - level) * (bit.shape[i] - level);
    zero += (bit.shape[i] + level) * (bit.shape[i] + level);
  }
  return (zero - one) / (2 * sigma * sigma);
}

/// A bit is clean only where its value is at least e^14 (over a million)
/// times likelier than the other under the tape's noise, it is not faint,
/// and its shape is near its value's: a table of bits judged by the
/// shapes a tape starts with (the sync byte's halves at its level, the
/// noise half of that level, a bit faint below a fifth of three quarters
/// of the sync byte's strength).
TEST(BitShapesTest, ABitIsCleanOnlyWhereItsValueIsAMillionTimesLikelier) {
  BitShapes shapes;
  shapes.Start(1, 2);
  constexpr double kSigma = 0.5;
  constexpr double kBound = 14;
  constexpr double kFaintScale = 0.2 * 0.75;
  const struct {
    const char* what;
    double scale;
    double twist;
    bool clean;
  } kCases[] = {
      {"as strong as the sync byte (e^64)", 1, 0, true},
      {"a third as strong (e^21)", 0.33, 0, true},
      {"a quarter as strong (e^16)", 0.25, 0, true},
      {"a fifth as strong (e^12.8)", 0.2, 0, false},
      {"a sixth as strong (e^10.7)", 1.0 / 6, 0, false},
      {"an eighth as strong (e^8), faint", 0.125, 0, false},
      {"its shape broken (e^64, like neither value)", 1, 3, false},
  };
  for (const auto& c : kCases) {
    const TapeBit bit = ScaledOne(c.scale, c.twist);
    if (c.twist == 0 && c.scale >= kFaintScale) {
      // The row's verdict is the bound's, under the noise the tape starts with.
      EXPECT_EQ(LogLikelihoodRatio(bit, kSigma) >= kBound, c.clean) << c.what;
    }
    EXPECT_EQ(shapes.IsClean(bit), c.clean) << c.what;
  }
  TapeBit faulty = ScaledOne(1);
  faulty.faulty = true;
  EXPECT_FALSE(shapes.IsClean(faulty));
}

/// Judged at the level of a fade, a bit is measured against the usual
/// shapes at that level and the tape's noise as it is: the likelier value
/// by the same bound, so a faded bit is clean only as far as the noise
/// lets it be, however well it fits the fade's level.
TEST(BitShapesTest, AtTheLevelOfAFadeTheNoiseStaysTheTapes) {
  BitShapes shapes;
  shapes.Start(1, 2);
  constexpr double kSigma = 0.5;
  constexpr double kBound = 14;
  const struct {
    double scale;
    double level;
    bool clean;
  } kCases[] = {
      {0.6, 0.6, true},    // e^23
      {0.5, 0.5, true},    // e^16
      {0.4, 0.4, false},   // e^10.2
      {0.3, 0.3, false},   // e^5.8
      {0.1, 0.5, false},   // faint at that level
  };
  for (const auto& c : kCases) {
    const TapeBit bit = ScaledOne(c.scale);
    if (c.scale == c.level) {
      EXPECT_EQ(LogLikelihoodRatio(bit, kSigma, c.level) >= kBound, c.clean) << c.scale;
    }
    EXPECT_EQ(shapes.IsClean(bit, c.level), c.clean) << c.scale << " at " << c.level;
  }
  // A third as strong, at the tape's own level, is a one e^19 times over.
  EXPECT_TRUE(shapes.IsClean(ScaledOne(0.3)));
}

}  // namespace
}  // namespace mkrks
