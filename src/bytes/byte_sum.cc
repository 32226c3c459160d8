#include "bytes/byte_sum.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__GLIBC__) && defined(__x86_64__)
#define _Bool bool  // the header is C's; C++ has no _Bool
#include <sys/platform/x86.h>
#undef _Bool
#endif

namespace mkrks {

std::uint64_t SumBytesPortable(const unsigned char* data, std::size_t count) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += data[i];
  return sum;
}

#if defined(__SSE2__)
std::uint64_t SumBytesSse2(const unsigned char* data, std::size_t count) {
  // Sums of absolute differences from zero add 16 bytes into two lanes;
  // four blocks at a time, into sums of their own, keep the loop's own
  // steps few and the additions independent.
  const __m128i zero = _mm_setzero_si128();
  const auto block_sum = [&](std::size_t at) {
    return _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), zero);
  };
  __m128i lanes = zero;
  __m128i lanes1 = zero;
  __m128i lanes2 = zero;
  __m128i lanes3 = zero;
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    lanes = _mm_add_epi64(lanes, block_sum(i));
    lanes1 = _mm_add_epi64(lanes1, block_sum(i + 16));
    lanes2 = _mm_add_epi64(lanes2, block_sum(i + 32));
    lanes3 = _mm_add_epi64(lanes3, block_sum(i + 48));
  }
  lanes = _mm_add_epi64(_mm_add_epi64(lanes, lanes1), _mm_add_epi64(lanes2, lanes3));
  for (; i + 16 <= count; i += 16) lanes = _mm_add_epi64(lanes, block_sum(i));
  std::uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), lanes);
  return halves[0] + halves[1] + SumBytesPortable(data + i, count - i);
}

#if defined(MKRKS_SUM_BYTES_AVX2)
bool HasAvx2() {
#if defined(__GLIBC__) && defined(__x86_64__)
  // What the C library found at the program's start: asking the processor
  // again takes a trip to the hypervisor on a virtual machine, each time.
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  return __builtin_cpu_supports("avx2");
#endif
}

[[gnu::target("avx2")]] std::uint64_t SumBytesAvx2(const unsigned char* data,
                                                   std::size_t count) {
  // As the SSE2 pass, with blocks twice as long.
  const __m256i zero = _mm256_setzero_si256();
  const auto* const blocks = reinterpret_cast<const __m256i*>(data);
  __m256i lanes = zero;
  __m256i lanes1 = zero;
  __m256i lanes2 = zero;
  __m256i lanes3 = zero;
  std::size_t block = 0;
  for (; (block + 4) * 32 <= count; block += 4) {
    lanes = _mm256_add_epi64(lanes, _mm256_sad_epu8(_mm256_loadu_si256(blocks + block), zero));
    lanes1 = _mm256_add_epi64(lanes1, _mm256_sad_epu8(_mm256_loadu_si256(blocks + block + 1), zero));
    lanes2 = _mm256_add_epi64(lanes2, _mm256_sad_epu8(_mm256_loadu_si256(blocks + block + 2), zero));
    lanes3 = _mm256_add_epi64(lanes3, _mm256_sad_epu8(_mm256_loadu_si256(blocks + block + 3), zero));
  }
  lanes = _mm256_add_epi64(_mm256_add_epi64(lanes, lanes1),
                           _mm256_add_epi64(lanes2, lanes3));
  const std::size_t i = block * 32;
  std::uint64_t quarters[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(quarters), lanes);
  // Cleared, the upper halves cost the SSE2 code after this nothing: left
  // set, they slow it several times over on some processors.
  _mm256_zeroupper();
  return quarters[0] + quarters[1] + quarters[2] + quarters[3] +
         SumBytesSse2(data + i, count - i);
}
#endif
#endif

std::uint64_t SumBytes(const unsigned char* data, std::size_t count) {
#if defined(MKRKS_SUM_BYTES_AVX2)
  // Shorter, the AVX2 pass would hand it all to the SSE2 pass.
  static const bool avx2 = HasAvx2();
  if (avx2 && count >= 128) return SumBytesAvx2(data, count);
#endif
#if defined(__SSE2__)
  return SumBytesSse2(data, count);
#else
  return SumBytesPortable(data, count);
#endif
}

}  // namespace mkrks
