/*
 * Checks the portable, SSE2 and AVX2 byte sums against std::accumulate, over one random buffer and
 * one long run of 0xFF. The vector versions are tested only where their macros are defined, and
 * the AVX2 one only when HasAvx2() agrees at run time.
 */
#include "bytes/byte_sum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes RandomBytes(std::mt19937& random, std::size_t length) {
  Bytes data(length);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  return data;
}

TEST(ByteSumTest, EverySumPassAddsEveryByteAtEveryLengthAndAlignment) {
  // The fixed seed gives the same bytes on each run, so a reported length and start can be
  // reproduced.
  std::mt19937 random(2026);
  const Bytes data = RandomBytes(random, 400);
  const Bytes high(100000, 0xFF);
  // Thirty-two consecutive starts meet every address modulo 32, wherever the vector was allocated.
  for (std::size_t start = 0; start < 32; ++start) {
    for (std::size_t length = 0; start + length <= data.size(); ++length) {
      const unsigned char* bytes = data.data() + start;
      const std::uint64_t expected =
          std::accumulate(bytes, bytes + length, std::uint64_t{0});
      ASSERT_EQ(SumBytesPortable(bytes, length), expected)
          << "length " << length << " from " << start;
#if defined(__SSE2__)
      ASSERT_EQ(SumBytesSse2(bytes, length), expected)
          << "length " << length << " from " << start;
#endif
#if defined(MKRKS_SUM_BYTES_AVX2)
      if (HasAvx2()) {
        ASSERT_EQ(SumBytesAvx2(bytes, length), expected)
            << "length " << length << " from " << start;
      }
#endif
    }
  }
  // The total, 25500000, needs more than 16 bits, so a count kept too narrow would show.
  EXPECT_EQ(SumBytesPortable(high.data(), high.size()), 100000u * 255);
#if defined(__SSE2__)
  EXPECT_EQ(SumBytesSse2(high.data(), high.size()), 100000u * 255);
#endif
#if defined(MKRKS_SUM_BYTES_AVX2)
  if (HasAvx2()) {
    EXPECT_EQ(SumBytesAvx2(high.data(), high.size()), 100000u * 255);
  }
#endif
}

}  // namespace
}  // namespace mkrks
