#ifndef MKRKS_INTEL_HEX_HEX_DIGITS_H_
#define MKRKS_INTEL_HEX_HEX_DIGITS_H_

#include <cstddef>

namespace mkrks {

/// The value of a hexadecimal digit in either case; -1 for any other byte.
int HexDigitValue(unsigned char c);

/// The most bytes past the pairs read that a pass may write into.
inline constexpr std::size_t kHexPairsSlack = 8;

/// Reads up to `pairs` pairs of hexadecimal digits, in either case, from
/// `text` into `bytes`, the first digit of each pair the high half; stops
/// before the first pair that holds any other byte. Returns the pairs read.
/// `text` may be read for `readable` bytes, at least 2 × `pairs`; `bytes`
/// has room for kHexPairsSlack bytes more than `pairs`. By the fastest pass
/// this build has.
std::size_t DecodeHexPairs(const unsigned char* text, std::size_t readable,
                           std::size_t pairs, unsigned char* bytes);

/// The same by a loop any compiler builds.
std::size_t DecodeHexPairsPortable(const unsigned char* text,
                                   std::size_t readable, std::size_t pairs,
                                   unsigned char* bytes);

#if defined(__SSE2__)
/// The same, eight pairs at a time.
std::size_t DecodeHexPairsSse2(const unsigned char* text, std::size_t readable,
                               std::size_t pairs, unsigned char* bytes);
#endif

}  // namespace mkrks

#endif  // MKRKS_INTEL_HEX_HEX_DIGITS_H_
