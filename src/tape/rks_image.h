#ifndef MKRKS_TAPE_RKS_IMAGE_H_
#define MKRKS_TAPE_RKS_IMAGE_H_

#include <cstddef>
#include <cstdint>

namespace mkrks {

/// The address at which a tape image loads.
using StartAddress = std::uint16_t;

/// A tape file is a four-byte header, the data, and a two-byte checksum.
inline constexpr std::size_t kRksHeaderSize = 4;
inline constexpr std::size_t kRksChecksumSize = 2;
inline constexpr std::size_t kRksOverhead = kRksHeaderSize + kRksChecksumSize;

/// Writes into `header` the start address and the end address of `count`
/// data bytes loaded there, each low byte first. The end address keeps only
/// its low 16 bits, whatever the count.
void PutRksHeader(StartAddress start_address, std::uint64_t count,
                  unsigned char* header);

/// Writes `checksum` into two bytes, low byte first.
void PutRksChecksum(std::uint16_t checksum, unsigned char* bytes);

/// The tape checksum of data that arrive in pieces, in their order: the low
/// byte is the sum of all bytes modulo 256; the high byte is the sum, over
/// every byte but the last, of the byte and the carry out of its addition
/// into the low byte.
class RksChecksumPass {
 public:
  void Add(const unsigned char* data, std::size_t count);
  std::uint16_t Checksum() const;

 private:
  std::uint64_t sum_ = 0;  // of every byte so far
  unsigned char last_ = 0;
};

/// The tape checksum of data whose bytes but the last sum to exactly
/// `leading_sum`, and whose last byte is `last`.
std::uint16_t RksChecksumOfSum(std::uint64_t leading_sum, unsigned char last);

/// The tape checksum of `count` bytes.
std::uint16_t RksChecksum(const unsigned char* data, std::size_t count);

}  // namespace mkrks

#endif  // MKRKS_TAPE_RKS_IMAGE_H_
