#ifndef MKRKS_TESTS_SUPPORT_RKS_MODEL_H_
#define MKRKS_TESTS_SUPPORT_RKS_MODEL_H_

#include <cstdint>
#include <vector>

namespace mkrks {

/// The checksum step by step: each byte is added to an 8-bit low
/// accumulator, and every byte but the last, with the carry out of that
/// addition, to the high accumulator.
inline std::uint16_t StepByStepChecksum(const std::vector<unsigned char>& data) {
  unsigned low = 0;
  std::uint32_t high = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const unsigned t = low + data[i];
    const unsigned carry = t >> 8;
    low = t % 256;
    if (i + 1 < data.size()) high += data[i] + carry;
  }
  return static_cast<std::uint16_t>((high % 256) << 8 | low);
}

/// The tape file of `data` loaded at `start`, byte by byte.
inline std::vector<unsigned char> ModelImage(
    const std::vector<unsigned char>& data, unsigned start) {
  const unsigned end = (start + data.size() + 0xFFFF) % 0x10000;
  const std::uint16_t checksum = StepByStepChecksum(data);
  std::vector<unsigned char> image;
  image.reserve(data.size() + 6);
  for (const unsigned value : {start, end}) {
    image.push_back(static_cast<unsigned char>(value % 256));
    image.push_back(static_cast<unsigned char>(value / 256));
  }
  for (const unsigned char byte : data) image.push_back(byte);
  image.push_back(static_cast<unsigned char>(checksum % 256));
  image.push_back(static_cast<unsigned char>(checksum / 256));
  return image;
}

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_RKS_MODEL_H_
