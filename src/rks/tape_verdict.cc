/*
 * Looks for one, two or three doubtful bits whose flipping would make a tape's data agree with its
 * stored checksum. Each such bit is first turned into a small additive change, so that trying a
 * combination takes a few additions and one checksum, not another pass over the tape.
 */
#include <algorithm>
#include <cstdint>

#include "rks/rks_image.h"
#include "rks/tape_decoder.h"

namespace mkrks {
namespace {

// Of the tape's mean margin: a bit below it may have been read wrong.
constexpr double kDoubtfulMargin = 0.2;

}  // namespace

bool AnotherReadingMatches(const DecodedTape& tape) {
  // Seven bytes are the least that hold four of header, one of data and two of checksum, so
  // data_end - 1 is a data byte.
  if (tape.ending != DecodedTape::Ending::kComplete || tape.size < 7) return false;
  const std::size_t data_end = tape.size - 2;
  long long sum = 0;
  // The last data byte stays out of the sum because RksChecksumOfSum takes it separately.
  for (std::size_t i = 4; i + 1 < data_end; ++i) sum += tape.bytes[i];
  const unsigned last = tape.bytes[data_end - 1];
  const unsigned stored = tape.bytes[data_end] | tape.bytes[data_end + 1] << 8;

  // What flipping each weak bit changes: the sum, the last byte or the
  // stored checksum. Bits of the header change the length, which the
  // recording fixed.
  struct Change {
    long long sum = 0;
    int last = 0;
    int stored = 0;
  };
  Change changes[kWeakBits];
  std::size_t count = 0;
  const double doubtful =
      kDoubtfulMargin * tape.margin_sum / static_cast<double>(std::max<std::size_t>(tape.bit_count, 1));
  for (std::size_t i = 0; i < tape.weak_count; ++i) {
    const WeakBit& weak = tape.weakest[i];
    if (weak.byte < 4 || weak.byte >= tape.size || weak.margin >= doubtful) continue;
    const int mask = 1 << weak.bit;
    // A set bit can only be cleared, a clear one only set: with 0x12 as the checksum's high byte,
    // flipping its bit 2 adds 4 << 8, or 0x400.
    const int sign = tape.bytes[weak.byte] & mask ? -1 : 1;
    Change& change = changes[count++];
    if (weak.byte >= data_end) {
      change.stored = sign * (weak.byte == data_end ? mask : mask << 8);
    } else if (weak.byte == data_end - 1) {
      change.last = sign * mask;
    } else {
      change.sum = sign * mask;
    }
  }
  const auto matches = [&](const Change& change) {
    return RksChecksumOfSum(static_cast<std::uint64_t>(sum + change.sum),
                            static_cast<unsigned char>(static_cast<int>(last) + change.last)) ==
           static_cast<unsigned>(static_cast<int>(stored) + change.stored);
  };
  const auto plus = [](Change a, const Change& b) {
    a.sum += b.sum;
    a.last += b.last;
    a.stored += b.stored;
    return a;
  };
  // Starting b and c past the index before them tries each combination once. The unchanged reading
  // is not tried.
  for (std::size_t a = 0; a < count; ++a) {
    if (matches(changes[a])) return true;
    for (std::size_t b = a + 1; b < count; ++b) {
      const Change two = plus(changes[a], changes[b]);
      if (matches(two)) return true;
      for (std::size_t c = b + 1; c < count; ++c) {
        if (matches(plus(two, changes[c]))) return true;
      }
    }
  }
  return false;
}

}  // namespace mkrks
