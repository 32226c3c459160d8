#ifndef MKRKS_AUDIO_NAME_BLOCK_H_
#define MKRKS_AUDIO_NAME_BLOCK_H_

#include <cstddef>

#include "audio/bit_shapes.h"

namespace mkrks {

/// The longest name a named layout writes: the Monitor's, as typed.
inline constexpr std::size_t kLongestTapeName = 16;

/// Which part of a name block a bit in doubt was read in.
enum class NameBlockDoubt {
  kNone,
  kMarks,   ///< its marks D9 D9 D9
  kName,    ///< the name
  kLeader,  ///< the zeros between the name and the header's sync byte
};

/// What a named layout put between a tape's first sync byte and the sync
/// byte its header follows: the marks D9 D9 D9, the name, a leader.
struct TapeNameBlock {
  bool named = false;
  unsigned char name[kLongestTapeName] = {};
  std::size_t name_size = 0;
  std::size_t leader_bits = 0;  ///< the zero bits after the name
  NameBlockDoubt doubt = NameBlockDoubt::kNone;  ///< the first part a bit is in doubt in
};

/// Reads, bit by bit, what follows a tape's first bytes where they are the
/// marks D9 D9 D9: a name of non-zero bytes in the marks' bit phase, a
/// leader of zero bits, then the sync byte in any bit phase, its bits
/// clean. Anything else is no name block.
class NameBlockReader {
 public:
  enum class Step {
    kOff,         ///< no name block is being read: none began, or what was read is none
    kReading,
    kHeaderNext,  ///< the block's sync byte was read: the header's first bit is next
  };

  /// Begins a block after its marks, whose leader holds at least
  /// `least_leader_bits` zero bits.
  void Begin(std::size_t least_leader_bits);
  void Stop() { step_ = Step::kOff; }
  /// The bit phase jumped, or the signal broke, among the bits taken: the
  /// block read so far and the bits after may be of two recordings. The
  /// leader's zeros are counted afresh from here.
  void FrameBroke();
  /// Whether the frame broke in the block, which then names nothing: a
  /// name belongs to a tape only where the frame from it to the tape's
  /// header is unbroken.
  bool Broken() const { return broken_; }
  bool Reading() const { return step_ == Step::kReading; }

  /// Takes the next bit, `clean` as the tape's reading judged it then.
  Step Take(const TapeBit& bit, bool clean);

  /// The block read, after kHeaderNext: its name's bits judged by `shapes`,
  /// as the header's are, since few bits had been read before them, and
  /// the marks' as `marks_in_doubt` tells.
  TapeNameBlock Block(const BitShapes& shapes, bool marks_in_doubt) const;

 private:
  enum class Stage { kName, kLeader, kSync };

  Step Fail() { return step_ = Step::kOff; }
  Step TakeNameBit(const TapeBit& bit, bool clean);

  std::size_t least_leader_bits_ = 0;
  Step step_ = Step::kOff;
  Stage stage_ = Stage::kName;
  bool broken_ = false;
  unsigned shift_ = 0;
  int bits_ = 0;
  // The name's bits and those of the zero byte that ends it.
  TapeBit name_bits_[8 * (kLongestTapeName + 1)] = {};
  bool name_clean_[8 * (kLongestTapeName + 1)] = {};
  TapeNameBlock block_;
};

}  // namespace mkrks

#endif  // MKRKS_AUDIO_NAME_BLOCK_H_
