/*
 * Checks the header and checksum functions of a tape image against bytes written out by hand and
 * against StepByStepChecksum. ImageOf puts the pieces together in file order, so the whole-image
 * cases cover the layout as well as the values. The random generators have fixed seeds, so a
 * failing length or split comes back on the next run.
 */
#include "tape/rks_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/rks_model.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;

/// The image of `input` as the converter writes it: header, data, checksum.
Bytes ImageOf(const Bytes& input, std::uint16_t start_address) {
  // The functions write through bare pointers, so room is made before each call: the header's
  // first, the checksum's after the data has been appended.
  Bytes image(kRksHeaderSize);
  PutRksHeader(start_address, input.size(), image.data());
  image.insert(image.end(), input.begin(), input.end());
  image.resize(image.size() + kRksChecksumSize);
  PutRksChecksum(RksChecksum(input.data(), input.size()),
                 image.data() + kRksHeaderSize + input.size());
  return image;
}

// Keeps the low eight bits of each draw and advances the caller's generator, so successive calls
// give different data.
Bytes RandomBytes(std::mt19937& random, std::size_t length) {
  Bytes data(length);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  return data;
}

TEST(RksImageTest, WholeImages) {
  // The end address is start plus length minus one in 16 bits, low byte first. Four bytes at FFFE
  // end at 0001, and no bytes at 4000 end at 3FFF, one below the start.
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

// Each byte but the last is added to the low half and, with the carry, to the high half; the last
// goes to the low half alone. For C0 50 F0 the low half runs C0, 10, 00 and the high half C0, 11,
// then stays, which gives 1100.
TEST(RksImageTest, ChecksumDropsTheCarryOutOfTheLastByte) {
  const Bytes abc = {0x61, 0x62, 0x63};
  EXPECT_EQ(RksChecksum(abc.data(), abc.size()), 0xC326);
  const Bytes carries = {0xC0, 0x50, 0xF0};
  EXPECT_EQ(RksChecksum(carries.data(), carries.size()), 0x1100);
  const Bytes last_carry = {0x80, 0x80};
  EXPECT_EQ(RksChecksum(last_carry.data(), last_carry.size()), 0x8000);
  EXPECT_EQ(RksChecksum(nullptr, 0), 0);
}

TEST(RksImageTest, TheMonitorsOwnSumOfKnownBytes) {
  // Sums the machine's Monitor and its disk system compute for these bytes,
  // as the two sum bytes stand on tape: low, then high.
  Bytes counting(256);
  // Traced for 00 to FF: the bytes add up to 7F80, so the low half is 80. The first 255 add up to
  // 7E81 and carry 7E times, and 81 plus 7E gives the high half FF.
  std::iota(counting.begin(), counting.end(), 0);
  const struct {
    const char* what;
    Bytes data;
    unsigned char low;
    unsigned char high;
  } kCases[] = {
      {"5A", {0x5A}, 0x5A, 0x00},
      {"01 02 03", {0x01, 0x02, 0x03}, 0x06, 0x03},
      {"FF FF FF", {0xFF, 0xFF, 0xFF}, 0xFD, 0xFF},
      {"256 times FF", Bytes(256, 0xFF), 0x00, 0xFF},
      {"00 to FF", counting, 0x80, 0xFF},
  };
  for (const auto& c : kCases) {
    unsigned char sum[kRksChecksumSize];
    PutRksChecksum(RksChecksum(c.data.data(), c.data.size()), sum);
    EXPECT_EQ(sum[0], c.low) << c.what;
    EXPECT_EQ(sum[1], c.high) << c.what;
    // The reference sum is held to the same known bytes, since the random tests below rely on it.
    EXPECT_EQ(StepByStepChecksum(c.data), RksChecksum(c.data.data(), c.data.size())) << c.what;
  }
}

TEST(RksImageTest, ChecksumMatchesTheStepByStepSumOnRandomData) {
  std::mt19937 random(1983);
  // Starts at no bytes at all and runs past 256, where a byte-sized count would wrap.
  for (std::size_t length = 0; length <= 300; ++length) {
    const Bytes data = RandomBytes(random, length);
    EXPECT_EQ(RksChecksum(data.data(), data.size()), StepByStepChecksum(data))
        << "length " << length;
  }
  // Long runs of high bytes carry on almost every step.
  const Bytes high(100000, 0xFF);
  EXPECT_EQ(RksChecksum(high.data(), high.size()), StepByStepChecksum(high));
}

// The last byte of the whole is summed differently from the others, so a pass must not treat the
// end of a piece as the end of the data.
TEST(RksImageTest, AChecksumInPiecesIsTheChecksumOfTheWhole) {
  std::mt19937 random(1);
  const Bytes data = RandomBytes(random, 200);
  const std::uint16_t whole = StepByStepChecksum(data);
  for (std::size_t first = 0; first <= data.size(); ++first) {
    for (const std::size_t second : {std::size_t{0}, std::size_t{1},
                                     (data.size() - first) / 2}) {
      // Drops the one split that would overrun: all 200 bytes in the first piece and one more in
      // the second.
      if (first + second > data.size()) continue;
      RksChecksumPass pass;
      pass.Add(data.data(), first);
      pass.Add(data.data() + first, second);
      pass.Add(data.data() + first + second, 0);  // an empty piece changes nothing
      pass.Add(data.data() + first + second, data.size() - first - second);
      EXPECT_EQ(pass.Checksum(), whole) << "pieces " << first << ", " << second;
    }
  }
}

// For 65540 bytes at 0010 the end is 10013, kept as 0013. Counts of 0 and 65536 give the same
// header, so the header alone can't tell them apart.
TEST(RksImageTest, TheEndAddressKeepsItsLowSixteenBits) {
  const struct {
    std::uint64_t count;
    std::uint16_t start_address;
    Bytes header;
  } kCases[] = {
      {0, 0x0000, {0x00, 0x00, 0xFF, 0xFF}},
      {65536, 0x0000, {0x00, 0x00, 0xFF, 0xFF}},
      {65537, 0x0000, {0x00, 0x00, 0x00, 0x00}},
      {65540, 0x0010, {0x10, 0x00, 0x13, 0x00}},
      {(std::uint64_t{1} << 32) + 5, 0x4000, {0x00, 0x40, 0x04, 0x40}},
  };
  for (const auto& c : kCases) {
    Bytes header(kRksHeaderSize);
    PutRksHeader(c.start_address, c.count, header.data());
    EXPECT_EQ(header, c.header) << "count " << c.count;
  }
}

}  // namespace
}  // namespace mkrks
