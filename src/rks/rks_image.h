#ifndef MKRKS_RKS_RKS_IMAGE_H_
#define MKRKS_RKS_RKS_IMAGE_H_

#include <cstddef>
#include <cstdint>

namespace mkrks {

/// The address at which a tape image loads.
using StartAddress = std::uint16_t;

/// Bytes the tape image adds to the data: a four-byte header and a
/// two-byte checksum.
inline constexpr std::size_t kRksOverhead = 6;

/// The tape checksum of `count` bytes: the low byte is the sum of all bytes
/// modulo 256; the high byte is the sum, over every byte but the last, of the
/// byte and the carry out of its addition into the low byte.
std::uint16_t RksChecksum(const unsigned char* data, std::size_t count);

/// Rebuilds `buffer` in place into the tape image. On entry its first
/// `count` bytes hold the input and it is `count + kRksOverhead` bytes long;
/// on return it holds the start and end addresses, the input bytes and the
/// checksum, every 16-bit field low byte first.
void BuildRksImage(unsigned char* buffer, std::size_t count,
                   StartAddress start_address);

}  // namespace mkrks

#endif  // MKRKS_RKS_RKS_IMAGE_H_
