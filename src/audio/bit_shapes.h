#ifndef MKRKS_AUDIO_BIT_SHAPES_H_
#define MKRKS_AUDIO_BIT_SHAPES_H_

namespace mkrks {

/// A bit of a tape as read from the filtered signal: its value, how
/// clearly its two halves differ against the signal's level (from 0 to
/// about 1), their difference, and its shape. Where the bit before it has
/// its value, an edge begins it; otherwise its first half goes on from the
/// last half before it, which a recording's high-pass or low-pass has let
/// fade, by as much as the bit before that one left: bits differ by the two
/// bits before them, their kind.
struct TapeBit {
  static constexpr int kEighths = 8;

  bool one = false;
  double confidence = 0;
  double strength = 0;   ///< the difference of its halves
  int kind = 0;          ///< how it and the two bits before it agree
  double shape[kEighths] = {};  ///< its eighths, a one's first half positive
  bool faulty = false;   ///< about a sample that was no number
};

/// Why a bit is in doubt, as BitShapes and the decoder judge it.
enum class BitDoubt {
  kNone,
  kNoNumber,     ///< about a sample that was no number
  kFaint,        ///< far weaker than the tape's bits of its kind: a fade
  kSmallMargin,  ///< its value not likely enough against the other
  kUnlikeEither, ///< a shape like neither value's: a click, a burst
  kAfterFade,    ///< clean, but one of the bits after a fade, before the signal is back for a while
};

/// The usual confidence, strength and shape of a tape's bits of each kind
/// and value, and the noise about those shapes, learnt from its clear bits:
/// what a bit is judged by.
class BitShapes {
 public:
  static constexpr int kKinds = 4;

  /// Starts a tape whose sync byte's bits had `confidence` and `strength`
  /// on average: the shapes are its halves at that level, the noise half of
  /// it, until bits tell their own.
  void Start(double confidence, double strength);

  /// How much likelier a bit's value is than the other, as the log of how
  /// many times: a clean bit's is at least 14. `level`: of the bits about
  /// it against the tape's usual, what the usual shapes are scaled by to
  /// judge it; the noise is the tape's at any level.
  double Margin(const TapeBit& bit, double level = 1) const;
  /// Whether a bit is far weaker than the tape's bits of its kind at
  /// `level`: a fade.
  bool IsFaint(const TapeBit& bit, double level = 1) const;
  /// The mean square of a bit's eighths against the square of the usual
  /// strength of its kind: how loud what it holds is, whatever its halves.
  double Loudness(const TapeBit& bit) const;
  /// Whether a bit's halves differ as clearly as the tape's bits of its
  /// kind usually do, and as strongly.
  bool IsClear(const TapeBit& bit) const;
  /// Whether a bit is strong at `level`, and its shape is so much nearer to
  /// the usual shape of its value than to that of the other value, both at
  /// that level, that the noise about those shapes would rarely make it
  /// so, and near it: a burst or a click leaves a shape that is like
  /// neither.
  bool IsClean(const TapeBit& bit, double level = 1) const {
    return DoubtOf(bit, level) == BitDoubt::kNone;
  }
  /// Why IsClean finds a bit in doubt at `level`; kNone where it is clean.
  BitDoubt DoubtOf(const TapeBit& bit, double level = 1) const;
  /// A bit's strength against the usual strength of its kind.
  double LevelOf(const TapeBit& bit) const { return bit.strength / strength_[bit.kind]; }
  /// The least level a fade is followed to, for bits of `bit`'s kind: far
  /// enough above the tape's noise that noise alone, taken for the level,
  /// leaves no bit as clean.
  double LeastLevel(const TapeBit& bit) const;
  /// Makes the usual confidence, strength and shape of `bit`'s kind and
  /// value, and the noise, a little more like its own.
  void Learn(const TapeBit& bit);

 private:
  /// The squared distance of `bit`'s shape from the usual shape of a bit
  /// `one` in its place, at `level`.
  double Distance(const TapeBit& bit, bool one, double level) const;
  /// The noise `bit` is judged against at `level`: the tape's, or a floor.
  double Noise(const TapeBit& bit, double level) const;

  double confidence_[kKinds] = {};
  double strength_[kKinds] = {};
  int bits_[kKinds] = {};
  double shapes_[kKinds][2][TapeBit::kEighths] = {};
  int shape_bits_[kKinds][2] = {};
  double noise_ = 0;  // the mean square of an eighth of a bit about its shape
  int noise_bits_ = 0;
};

}  // namespace mkrks

#endif  // MKRKS_AUDIO_BIT_SHAPES_H_
