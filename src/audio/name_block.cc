/*
 * Follows a name block one bit at a time: name bytes up to a zero byte, the leader's zeros, then
 * the sync byte. Begin must come first; each Take then moves the stage on, and once the step is no
 * longer kReading, further bits change nothing until the next Begin. Block judges the kept name
 * bits a second time, with the shapes known by then.
 */
#include "audio/name_block.h"

namespace mkrks {
namespace {

constexpr unsigned kSyncByte = 0xE6;

}  // namespace

void NameBlockReader::Begin(std::size_t least_leader_bits) {
  least_leader_bits_ = least_leader_bits;
  step_ = Step::kReading;
  stage_ = Stage::kName;
  shift_ = 0;
  bits_ = 0;
  broken_ = false;
  block_ = TapeNameBlock();
}

void NameBlockReader::FrameBroke() {
  broken_ = true;
  block_.leader_bits = 0;
}

NameBlockReader::Step NameBlockReader::TakeNameBit(const TapeBit& bit, bool clean) {
  // The arrays hold one byte more than the longest name, so the zero byte after 16 name bytes, at
  // bits 128 to 135, still fits.
  const std::size_t at = 8 * block_.name_size + static_cast<std::size_t>(bits_);
  name_bits_[at] = bit;
  name_clean_[at] = clean;
  shift_ = shift_ << 1 | (bit.one ? 1 : 0);
  if (++bits_ < 8) return step_;
  bits_ = 0;
  if (shift_ == 0) {
    // The byte that ends the name is the leader's first.
    stage_ = Stage::kLeader;
    block_.leader_bits = 8;
  } else if (block_.name_size == kLongestTapeName) {
    return Fail();
  } else {
    block_.name[block_.name_size++] = static_cast<unsigned char>(shift_);
  }
  shift_ = 0;
  return step_;
}

NameBlockReader::Step NameBlockReader::Take(const TapeBit& bit, bool clean) {
  if (step_ != Step::kReading) return step_;
  switch (stage_) {
    case Stage::kName:
      return TakeNameBit(bit, clean);
    case Stage::kLeader:
      if (!bit.one) {
        ++block_.leader_bits;
        // A zero in doubt does not end the block, and a doubt already noted is kept.
        if (!clean && block_.doubt == NameBlockDoubt::kNone) block_.doubt = NameBlockDoubt::kLeader;
        return step_;
      }
      // A sync byte's first bit: it proves nothing unless a leader came
      // before it, and each of its bits is clean.
      if (block_.leader_bits < least_leader_bits_ || !clean) return Fail();
      stage_ = Stage::kSync;
      // The sync byte E6 is 1110 0110, so the one that ends the zeros is its top bit, and seven
      // are left to take.
      shift_ = 1;
      bits_ = 1;
      return step_;
    case Stage::kSync:
      if (!clean) return Fail();
      shift_ = shift_ << 1 | (bit.one ? 1 : 0);
      if (++bits_ < 8) return step_;
      if (shift_ != kSyncByte) return Fail();
      block_.named = true;
      return step_ = Step::kHeaderNext;
  }
  return Fail();
}

TapeNameBlock NameBlockReader::Block(const BitShapes& shapes, bool marks_in_doubt) const {
  TapeNameBlock block = block_;
  bool name_in_doubt = false;
  for (std::size_t i = 0; i < 8 * block.name_size + 8; ++i) {
    name_in_doubt = name_in_doubt || !name_clean_[i] || !shapes.IsClean(name_bits_[i]);
  }
  // The name's doubt replaces the leader's, and the marks' replaces both, so the part that comes
  // first on the tape is the one told.
  if (name_in_doubt) block.doubt = NameBlockDoubt::kName;
  if (marks_in_doubt) block.doubt = NameBlockDoubt::kMarks;
  return block;
}

}  // namespace mkrks
