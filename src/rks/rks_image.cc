#include "rks/rks_image.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mkrks {
namespace {

// The checksum is a byte sum in disguise. Its low byte is the sum of all
// bytes modulo 256. Its high byte adds, for every byte but the last, the
// byte and the carry out of its addition into the low byte; those carries
// number exactly the times the running sum passed a multiple of 256. So
// with S the exact sum of every byte but the last, the high byte is
// S + S / 256 and the low byte S + last, both modulo 256.
std::uint16_t ChecksumOf(std::uint64_t leading_sum, unsigned char last) {
  const auto high = static_cast<unsigned char>(leading_sum + (leading_sum >> 8));
  const auto low = static_cast<unsigned char>(leading_sum + last);
  return static_cast<std::uint16_t>(high << 8 | low);
}

/// The exact sum of `count` bytes from `source`. With kMoveUp, the same pass
/// copies them to `destination`, which may lie above `source` in the same
/// block: the last byte goes first.
template <bool kMoveUp>
std::uint64_t SumBytes(const unsigned char* source, std::size_t count,
                       unsigned char* destination) {
  std::uint64_t sum = 0;
  std::size_t rest = count;
#if defined(__SSE2__)
  // Sums of absolute differences from zero add 16 bytes into two lanes.
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  while (rest >= 16) {
    rest -= 16;
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + rest));
    lanes = _mm_add_epi64(lanes, _mm_sad_epu8(block, zero));
    if constexpr (kMoveUp) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + rest), block);
    }
  }
  std::uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), lanes);
  sum = halves[0] + halves[1];
  for (std::size_t i = rest; i-- > 0;) {
    sum += source[i];
    if constexpr (kMoveUp) destination[i] = source[i];
  }
#else
  for (std::size_t i = 0; i < rest; ++i) sum += source[i];
  if constexpr (kMoveUp) std::memmove(destination, source, count);
#endif
  return sum;
}

}  // namespace

std::uint16_t RksChecksum(const unsigned char* data, std::size_t count) {
  if (count == 0) return 0;
  const std::uint64_t leading_sum = SumBytes<false>(data, count - 1, nullptr);
  return ChecksumOf(leading_sum, data[count - 1]);
}

void BuildRksImage(unsigned char* buffer, std::size_t count,
                   StartAddress start_address) {
  // One pass moves the data behind the header and sums it.
  const std::uint64_t sum = SumBytes<true>(buffer, count, buffer + 4);
  const unsigned char last = count == 0 ? 0 : buffer[count + 3];
  const std::uint16_t checksum = count == 0 ? 0 : ChecksumOf(sum - last, last);
  // The end address keeps only its low 16 bits, whatever the length.
  const auto end_address =
      static_cast<std::uint16_t>(start_address + count - 1);
  buffer[0] = static_cast<unsigned char>(start_address);
  buffer[1] = static_cast<unsigned char>(start_address >> 8);
  buffer[2] = static_cast<unsigned char>(end_address);
  buffer[3] = static_cast<unsigned char>(end_address >> 8);
  buffer[count + 4] = static_cast<unsigned char>(checksum);
  buffer[count + 5] = static_cast<unsigned char>(checksum >> 8);
}

}  // namespace mkrks
