#include "audio/tape_verdict.h"

#include <algorithm>
#include <cstdint>

#include "tape/rks_image.h"

namespace mkrks {

ReadingDoubt FrameDoubtOf(const DecodedTape& tape) {
  if (tape.leader_bits < kProvenLeaderBits) return ReadingDoubt::kNoLeader;
  if (tape.sync_errors != 0) return ReadingDoubt::kSyncInexact;
  if (tape.clock_jumped) return ReadingDoubt::kClockJumped;
  if (tape.end_in_zeros) return ReadingDoubt::kEndInZeros;
  return ReadingDoubt::kNone;
}

namespace {

ReadingDoubt NameBlockDoubtOf(const TapeNameBlock& block) {
  switch (block.doubt) {
    case NameBlockDoubt::kMarks:
      return ReadingDoubt::kNameMarks;
    case NameBlockDoubt::kName:
      return ReadingDoubt::kName;
    case NameBlockDoubt::kLeader:
      return ReadingDoubt::kNameLeader;
    case NameBlockDoubt::kNone:
      break;
  }
  return ReadingDoubt::kNone;
}

/// As DoubtOf, of the tape file's own bytes.
ReadingDoubt TapeFileDoubtOf(const DecodedTape& tape) {
  if (const ReadingDoubt frame = FrameDoubtOf(tape); frame != ReadingDoubt::kNone) return frame;
  if (tape.runs_on) return ReadingDoubt::kRunsOn;
  if (tape.doubtful_count > kDoubtfulKept) return ReadingDoubt::kManyDoubts;
  for (std::size_t i = 0; i < tape.doubtful_count; ++i) {
    if (tape.doubtful[i].byte < kRksHeaderSize) return ReadingDoubt::kHeader;
  }
  if (tape.doubtful_count == 0 || tape.size < kRksOverhead + 1) return ReadingDoubt::kNone;

  // What flipping each doubtful bit changes: the sum of the bytes but the
  // last, the last byte, or the stored checksum.
  const std::size_t data_end = tape.size - kRksChecksumSize;
  struct Change {
    long long sum = 0;
    int last = 0;
    int stored = 0;
  };
  Change changes[kDoubtfulKept];
  const std::size_t count = tape.doubtful_count;
  for (std::size_t i = 0; i < count; ++i) {
    const DoubtfulBit& doubtful = tape.doubtful[i];
    const int mask = 1 << doubtful.bit;
    const int sign = tape.bytes[doubtful.byte] & mask ? -1 : 1;
    if (doubtful.byte >= data_end) {
      changes[i].stored = sign * (doubtful.byte == data_end ? mask : mask << 8);
    } else if (doubtful.byte == data_end - 1) {
      changes[i].last = sign * mask;
    } else {
      changes[i].sum = sign * mask;
    }
  }
  long long sum = 0;
  for (std::size_t i = kRksHeaderSize; i + 1 < data_end; ++i) sum += tape.bytes[i];
  const int last = tape.bytes[data_end - 1];
  const int stored = tape.bytes[data_end] | tape.bytes[data_end + 1] << 8;
  // Every subset of them, flipped together.
  for (std::uint32_t subset = 1; subset < (1u << count); ++subset) {
    Change total;
    for (std::size_t i = 0; i < count; ++i) {
      if ((subset >> i & 1) == 0) continue;
      total.sum += changes[i].sum;
      total.last += changes[i].last;
      total.stored += changes[i].stored;
    }
    const std::uint16_t checksum = RksChecksumOfSum(
        static_cast<std::uint64_t>(sum + total.sum), static_cast<unsigned char>(last + total.last));
    if (checksum == static_cast<unsigned>(stored + total.stored)) {
      return ReadingDoubt::kAnotherReading;
    }
  }
  return ReadingDoubt::kNone;
}

/// As DoubtOf, of BASIC's program, which carries no sum.
ReadingDoubt BasicDoubtOf(const DecodedTape& tape) {
  // Its end is its three zero bytes, as the loader takes it, whatever
  // zeros follow them.
  DecodedTape framed = tape;
  framed.end_in_zeros = false;
  return SumlessDoubtOf(framed);
}

/// Below this loudness a bit holds what silence does: 50 dB below the
/// tape's bits.
constexpr double kSilent = 1e-5;
/// The loudest a tape's hiss is: 30 dB below its bits.
constexpr double kHiss = 1e-3;
/// How much louder than the hiss that follows it the place of a sum may
/// be and still hold only that hiss.
constexpr double kHissRatio = 4;

}  // namespace

bool EndsAfterData(const DecodedTape::AfterData& after) {
  if (after.bits <= DecodedTape::AfterData::kFadingBits || after.sum_loudness <= kSilent) return true;
  return after.later_bits > 0 && after.later_loudness <= kHiss &&
         after.sum_loudness <= kHissRatio * after.later_loudness;
}

ReadingDoubt SumlessDoubtOf(const DecodedTape& tape) {
  if (const ReadingDoubt frame = FrameDoubtOf(tape); frame != ReadingDoubt::kNone) return frame;
  if (tape.runs_on) return ReadingDoubt::kRunsOn;
  return tape.doubtful_count > 0 ? ReadingDoubt::kNoSumToTry : ReadingDoubt::kNoSum;
}

ReadingDoubt DoubtOf(const DecodedTape& tape) {
  if (tape.basic) return BasicDoubtOf(tape);
  const ReadingDoubt doubt = TapeFileDoubtOf(tape);
  return doubt != ReadingDoubt::kNone ? doubt : NameBlockDoubtOf(tape.name_block);
}

std::optional<std::size_t> SumlessSizeOf(const DecodedTape& tape) {
  if (tape.basic || FrameDoubtOf(tape) != ReadingDoubt::kNone || tape.runs_on ||
      !EndsAfterData(tape.after_data) || tape.size < kRksHeaderSize) {
    return std::nullopt;
  }
  const unsigned start = tape.bytes[0] | tape.bytes[1] << 8;
  const unsigned end = tape.bytes[2] | tape.bytes[3] << 8;
  const std::size_t length = ((end - start) & 0xFFFF) + 1;
  const std::size_t size = kRksHeaderSize + length;
  if (tape.size < size || tape.size > size + kRksChecksumSize) return std::nullopt;
  // Each bit read after the data in doubt: the signal ended there. The
  // doubts are noted in the order of the bits, the header's once the
  // bytes they are judged by are read, so where the tape is shorter its
  // doubts must all be kept to be seen.
  const std::size_t after = tape.size - size;
  const std::size_t kept = std::min(tape.doubtful_count, kDoubtfulKept);
  if (tape.doubtful_count < 8 * after || (size < kHeaderJudgedAt && kept < tape.doubtful_count)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kept; ++i) {
    if (tape.doubtful[i].byte < size) return std::nullopt;
  }
  return size;
}

std::vector<bool> OkWithJoinedTapes(const std::vector<bool>& joined, std::vector<bool> ok) {
  for (std::size_t first = 0; first < ok.size();) {
    std::size_t end = first + 1;
    while (end < ok.size() && joined[end]) ++end;
    bool all = true;
    for (std::size_t i = first; i < end; ++i) all = all && ok[i];
    for (std::size_t i = first; i < end; ++i) ok[i] = all;
    first = end;
  }
  return ok;
}

}  // namespace mkrks
