#include "intel_hex/hex_digits.h"

#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mkrks {
namespace {

/// The value of each byte as a hexadecimal digit, and kNoDigit for every
/// other byte: a pair of values shifted together shows either one's
/// kNoDigit in kNoPair.
constexpr unsigned kNoDigit = 0x100;
constexpr unsigned kNoPair = kNoDigit | kNoDigit << 4;
constexpr std::array<std::uint16_t, 256> kDigitValues = [] {
  std::array<std::uint16_t, 256> values{};
  values.fill(kNoDigit);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint16_t>(i);
  for (int i = 0; i < 6; ++i) {
    values['A' + i] = values['a' + i] = static_cast<std::uint16_t>(10 + i);
  }
  return values;
}();

}  // namespace

int HexDigitValue(unsigned char c) {
  const unsigned value = kDigitValues[c];
  return value == kNoDigit ? -1 : static_cast<int>(value);
}

std::size_t DecodeHexPairsPortable(const unsigned char* text, std::size_t,
                                   std::size_t pairs, unsigned char* bytes) {
  std::size_t i = 0;
  for (; i < pairs; ++i) {
    const unsigned pair =
        kDigitValues[text[2 * i]] << 4 | kDigitValues[text[2 * i + 1]];
    if (pair & kNoPair) break;
    bytes[i] = static_cast<unsigned char>(pair);
  }
  return i;
}

#if defined(__SSE2__)
std::size_t DecodeHexPairsSse2(const unsigned char* text, std::size_t readable,
                               std::size_t pairs, unsigned char* bytes) {
  const auto bytes_of = [](char c) { return _mm_set1_epi8(c); };
  std::size_t i = 0;
  // Sixteen digits a block while sixteen bytes may be read; the last block
  // may hold fewer pairs, and its other bytes are written but not counted.
  while (i < pairs && 2 * i + 16 <= readable) {
    const __m128i c =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * i));
    const __m128i lower = _mm_or_si128(c, bytes_of(0x20));
    // Signed comparisons: bytes from 80H up are negative, so no digits.
    const __m128i decimal = _mm_and_si128(_mm_cmpgt_epi8(c, bytes_of('0' - 1)),
                                          _mm_cmpgt_epi8(bytes_of('9' + 1), c));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(lower, bytes_of('a' - 1)),
                      _mm_cmpgt_epi8(bytes_of('f' + 1), lower));
    const auto invalid = static_cast<unsigned>(
        ~_mm_movemask_epi8(_mm_or_si128(decimal, letter)) & 0xFFFF);
    const unsigned valid_digits = invalid == 0 ? 16 : __builtin_ctz(invalid);
    const std::size_t taken = std::min<std::size_t>(valid_digits / 2, pairs - i);
    const __m128i values = _mm_or_si128(
        _mm_and_si128(decimal, _mm_sub_epi8(c, bytes_of('0'))),
        _mm_and_si128(letter, _mm_sub_epi8(lower, bytes_of('a' - 10))));
    // Each 16-bit lane holds a pair, its first digit in the low byte.
    const __m128i joined =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0xFF)), 4),
                     _mm_srli_epi16(values, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + i),
                     _mm_packus_epi16(joined, joined));
    i += taken;
    if (taken < 8) return i;
  }
  return i + DecodeHexPairsPortable(text + 2 * i, readable - 2 * i, pairs - i, bytes + i);
}
#endif

std::size_t DecodeHexPairs(const unsigned char* text, std::size_t readable,
                           std::size_t pairs, unsigned char* bytes) {
#if defined(__SSE2__)
  return DecodeHexPairsSse2(text, readable, pairs, bytes);
#else
  return DecodeHexPairsPortable(text, readable, pairs, bytes);
#endif
}

}  // namespace mkrks
