/*
 * Adds up bytes into an exact 64-bit sum, 16 at a time where SSE2 is available and one by one
 * elsewhere.
 */
#include "rks/byte_sum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mkrks {

std::uint64_t SumBytesPortable(const unsigned char* data, std::size_t count) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += data[i];
  return sum;
}

#if defined(__SSE2__)
std::uint64_t SumBytesSse2(const unsigned char* data, std::size_t count) {
  // Sums of absolute differences from zero add 16 bytes into two lanes.
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  std::size_t i = 0;
  // Whole blocks only, at any alignment: of 35 bytes, two blocks take 32 and the portable loop
  // adds the last 3. Each block adds at most 8 * 255 = 2040 to a lane.
  for (; i + 16 <= count; i += 16) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    lanes = _mm_add_epi64(lanes, _mm_sad_epu8(block, zero));
  }
  std::uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), lanes);
  return halves[0] + halves[1] + SumBytesPortable(data + i, count - i);
}
#endif

std::uint64_t SumBytes(const unsigned char* data, std::size_t count) {
#if defined(__SSE2__)
  return SumBytesSse2(data, count);
#else
  return SumBytesPortable(data, count);
#endif
}

}  // namespace mkrks
