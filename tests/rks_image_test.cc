#include "rks/rks_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;

/// The image of `input`, built in a buffer whose six spare bytes hold junk.
Bytes ImageOf(Bytes input, std::uint16_t start_address) {
  const std::size_t count = input.size();
  input.resize(count + kRksOverhead, 0xA5);
  BuildRksImage(input.data(), count, start_address);
  return input;
}

/// The checksum said another way: every byte but the last added to a 16-bit
/// sum as the word with both bytes equal to it; the last byte joins only the
/// low byte.
std::uint16_t WordSumChecksum(const Bytes& data) {
  if (data.empty()) return 0;
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    sum = static_cast<std::uint16_t>(sum + data[i] * 257);
  }
  const auto low = static_cast<unsigned char>(sum + data.back());
  return static_cast<std::uint16_t>((sum & 0xFF00) | low);
}

TEST(RksImageTest, WholeImages) {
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
  const Bytes last_carry = {0x80, 0x80};
  EXPECT_EQ(RksChecksum(last_carry.data(), last_carry.size()), 0x8000);
  EXPECT_EQ(RksChecksum(nullptr, 0), 0);
}

TEST(RksImageTest, ChecksumMatchesTheWordSumOnRandomData) {
  std::mt19937 random(2026);
  for (std::size_t length = 0; length <= 300; ++length) {
    Bytes data(length);
    for (auto& byte : data) byte = static_cast<unsigned char>(random());
    EXPECT_EQ(RksChecksum(data.data(), data.size()), WordSumChecksum(data))
        << "length " << length;
  }
}

TEST(RksImageTest, LongInputsWrapTheEndAddressAndKeepEveryByte) {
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
      input[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    const Bytes image = ImageOf(input, c.start_address);
    ASSERT_EQ(image.size(), c.length + 6) << "length " << c.length;
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), c.header)
        << "length " << c.length;
    EXPECT_TRUE(std::equal(input.begin(), input.end(), image.begin() + 4))
        << "length " << c.length;
    const std::uint16_t checksum = WordSumChecksum(input);
    EXPECT_EQ(image[c.length + 4], checksum & 0xFF) << "length " << c.length;
    EXPECT_EQ(image[c.length + 5], checksum >> 8) << "length " << c.length;
  }
}

}  // namespace
}  // namespace mkrks
