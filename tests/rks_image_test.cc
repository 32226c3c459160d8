/*
 * Checks the bytes that BuildRksImage lays out and the sum that RksChecksum returns. An image is
 * the start address, the end address, the input and the checksum, with each 16-bit value stored
 * low byte first. Fixed cases pin down exact bytes, while random and long inputs are compared with
 * StepByStepChecksum, a second and slower way to get the same sum.
 */
#include "rks/rks_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;

/// The image of `input`, built in a buffer whose six spare bytes hold junk.
Bytes ImageOf(Bytes input, std::uint16_t start_address) {
  const std::size_t count = input.size();
  // The image is built in place: the input starts at the front of the buffer and must move up four
  // bytes to make room for the addresses. The 0xA5 filler makes a spare byte that was never
  // written show up in the comparison.
  input.resize(count + kRksOverhead, 0xA5);
  BuildRksImage(input.data(), count, start_address);
  return input;
}

/// The checksum step by step: each byte is added to an 8-bit low
/// accumulator, and every byte but the last, with the carry out of that
/// addition, to the high accumulator.
std::uint16_t StepByStepChecksum(const Bytes& data) {
  unsigned low = 0;
  std::uint32_t high = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const unsigned t = low + data[i];
    // The sum of two 8-bit values is at most 510, so the carry is 0 or 1.
    const unsigned carry = t >> 8;
    low = t % 256;
    // For C0 50 F0 the high sum is C0, then C0 + 50 + 1 = 111, the 1 being the carry out of C0 +
    // 50. F0 brings the low byte to 00 and its carry is dropped, giving 0x1100.
    if (i + 1 < data.size()) high += data[i] + carry;
  }
  return static_cast<std::uint16_t>((high % 256) << 8 | low);
}

Bytes RandomBytes(std::mt19937& random, std::size_t length) {
  Bytes data(length);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  return data;
}

TEST(RksImageTest, WholeImages) {
  // The end address is start + count - 1 in 16 bits, so an empty input at 0 ends at FFFF, and two
  // bytes at FFFF end at 0000. The checksum 0xC326 of 61 62 63 is stored as 26 C3.
  const struct {
    Bytes input;
    std::uint16_t start_address;
    Bytes image;
  } kCases[] = {
      {{}, 0x0000, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
      {{}, 0x4000, {0x00, 0x40, 0xFF, 0x3F, 0x00, 0x00}},
      {{}, 0xFFFF, {0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {{0x5A}, 0x1234, {0x34, 0x12, 0x34, 0x12, 0x5A, 0x5A, 0x00}},
      {{0xFF}, 0x0000, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00}},
      {{0x61, 0x62, 0x63}, 0x0000,
       {0x00, 0x00, 0x02, 0x00, 0x61, 0x62, 0x63, 0x26, 0xC3}},
      {{0xC0, 0x50, 0xF0}, 0x0100,
       {0x00, 0x01, 0x02, 0x01, 0xC0, 0x50, 0xF0, 0x00, 0x11}},
      {{0x80, 0x80}, 0xFFFF,
       {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80, 0x00, 0x80}},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFE,
       {0xFE, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF}},
      {{0, 0, 0, 0, 0}, 0x0000, {0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ImageOf(c.input, c.start_address), c.image)
        << "input of " << c.input.size() << " bytes at 0x" << std::hex
        << c.start_address;
  }
}

TEST(RksImageTest, ChecksumDropsTheCarryOutOfTheLastByte) {
  const Bytes abc = {0x61, 0x62, 0x63};
  EXPECT_EQ(RksChecksum(abc.data(), abc.size()), 0xC326);
  const Bytes carries = {0xC0, 0x50, 0xF0};
  EXPECT_EQ(RksChecksum(carries.data(), carries.size()), 0x1100);
  // 80 + 80 leaves 00 in the low byte. Counting the carry of that last addition would give 0x8100
  // instead.
  const Bytes last_carry = {0x80, 0x80};
  EXPECT_EQ(RksChecksum(last_carry.data(), last_carry.size()), 0x8000);
  EXPECT_EQ(RksChecksum(nullptr, 0), 0);
}

TEST(RksImageTest, ChecksumMatchesTheStepByStepSumOnRandomData) {
  // A fixed seed gives the same inputs on every run, so a failing length can be reproduced.
  std::mt19937 random(2026);
  for (std::size_t length = 0; length <= 300; ++length) {
    const Bytes data = RandomBytes(random, length);
    EXPECT_EQ(RksChecksum(data.data(), data.size()), StepByStepChecksum(data))
        << "length " << length;
  }
  // Long runs of high bytes carry on almost every step.
  const Bytes high(100000, 0xFF);
  EXPECT_EQ(RksChecksum(high.data(), high.size()), StepByStepChecksum(high));
}

TEST(RksImageTest, ImagesOfEveryShortLengthMatchTheStepByStepSum) {
  std::mt19937 random(1983);
  for (std::size_t length = 0; length <= 300; ++length) {
    const Bytes input = RandomBytes(random, length);
    const auto start = static_cast<std::uint16_t>(random());
    const Bytes image = ImageOf(input, start);
    const std::uint16_t checksum = StepByStepChecksum(input);
    // For length 0 the subtraction wraps and the cast keeps the low 16 bits, giving the address
    // just before start.
    const auto end = static_cast<std::uint16_t>(start + length - 1);
    Bytes expected(length + 6);
    expected[0] = static_cast<unsigned char>(start);
    expected[1] = static_cast<unsigned char>(start >> 8);
    expected[2] = static_cast<unsigned char>(end);
    expected[3] = static_cast<unsigned char>(end >> 8);
    std::copy(input.begin(), input.end(), expected.begin() + 4);
    expected[length + 4] = static_cast<unsigned char>(checksum);
    expected[length + 5] = static_cast<unsigned char>(checksum >> 8);
    EXPECT_EQ(image, expected) << "length " << length;
  }
}

TEST(RksImageTest, LongInputsWrapTheEndAddressAndKeepEveryByte) {
  // 65537 bytes from 0 end at 0x10000, kept as 0000, and 65540 bytes from 0x0010 end at 0x10013,
  // kept as 0013. Only the address wraps; the data is not cut at 64 KB.
  const struct {
    std::size_t length;
    std::uint16_t start_address;
    Bytes header;
  } kCases[] = {
      {65536, 0x0000, {0x00, 0x00, 0xFF, 0xFF}},
      {65537, 0x0000, {0x00, 0x00, 0x00, 0x00}},
      {65540, 0x0010, {0x10, 0x00, 0x13, 0x00}},
  };
  for (const auto& c : kCases) {
    Bytes input(c.length);
    for (std::size_t i = 0; i < c.length; ++i) {
      // i * 7 alone would repeat every 256 bytes. The second term shifts later blocks, so byte 0
      // is 0 but byte 256 is 1, and data copied from the wrong block is noticed.
      input[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    const Bytes image = ImageOf(input, c.start_address);
    // Stops the test here on a wrong size, since the checks below index up to the last byte.
    ASSERT_EQ(image.size(), c.length + 6) << "length " << c.length;
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), c.header)
        << "length " << c.length;
    EXPECT_TRUE(std::equal(input.begin(), input.end(), image.begin() + 4))
        << "length " << c.length;
    const std::uint16_t checksum = StepByStepChecksum(input);
    EXPECT_EQ(image[c.length + 4], checksum & 0xFF) << "length " << c.length;
    EXPECT_EQ(image[c.length + 5], checksum >> 8) << "length " << c.length;
  }
}

}  // namespace
}  // namespace mkrks
