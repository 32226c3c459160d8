#include "tape/rks_image.h"

#include "bytes/byte_sum.h"

namespace mkrks {

void PutRksHeader(StartAddress start_address, std::uint64_t count,
                  unsigned char* header) {
  const auto end_address =
      static_cast<std::uint16_t>(start_address + count - 1);
  header[0] = static_cast<unsigned char>(start_address);
  header[1] = static_cast<unsigned char>(start_address >> 8);
  header[2] = static_cast<unsigned char>(end_address);
  header[3] = static_cast<unsigned char>(end_address >> 8);
}

void PutRksChecksum(std::uint16_t checksum, unsigned char* bytes) {
  bytes[0] = static_cast<unsigned char>(checksum);
  bytes[1] = static_cast<unsigned char>(checksum >> 8);
}

void RksChecksumPass::Add(const unsigned char* data, std::size_t count) {
  if (count == 0) return;
  sum_ += SumBytes(data, count);
  last_ = data[count - 1];
}

// The checksum is a byte sum in disguise. Its low byte is the sum of all
// bytes modulo 256. Its high byte adds, for every byte but the last, the
// byte and the carry out of its addition into the low byte; those carries
// number exactly the times the running sum passed a multiple of 256. So
// with S the exact sum of every byte but the last, the high byte is
// S + S / 256 and the low byte S + last, both modulo 256.
std::uint16_t RksChecksumOfSum(std::uint64_t leading_sum, unsigned char last) {
  const auto high = static_cast<unsigned char>(leading_sum + (leading_sum >> 8));
  const auto low = static_cast<unsigned char>(leading_sum + last);
  return static_cast<std::uint16_t>(high << 8 | low);
}

std::uint16_t RksChecksumPass::Checksum() const {
  return RksChecksumOfSum(sum_ - last_, last_);
}

std::uint16_t RksChecksum(const unsigned char* data, std::size_t count) {
  RksChecksumPass pass;
  pass.Add(data, count);
  return pass.Checksum();
}

}  // namespace mkrks
