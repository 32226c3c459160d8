#ifndef MKRKS_BYTES_BYTE_SUM_H_
#define MKRKS_BYTES_BYTE_SUM_H_

#include <cstddef>
#include <cstdint>

namespace mkrks {

/// The exact sum of `count` bytes, by the fastest pass this build has.
std::uint64_t SumBytes(const unsigned char* data, std::size_t count);

/// The same sum by a loop any compiler builds.
std::uint64_t SumBytesPortable(const unsigned char* data, std::size_t count);

#if defined(__SSE2__)
/// The same sum, 16 bytes at a time.
std::uint64_t SumBytesSse2(const unsigned char* data, std::size_t count);

#if defined(__GNUC__)
#define MKRKS_SUM_BYTES_AVX2 1
/// Whether this processor has AVX2, for the pass below.
bool HasAvx2();
/// The same sum, 32 bytes at a time; only where HasAvx2 holds.
std::uint64_t SumBytesAvx2(const unsigned char* data, std::size_t count);
#endif
#endif

}  // namespace mkrks

#endif  // MKRKS_BYTES_BYTE_SUM_H_
