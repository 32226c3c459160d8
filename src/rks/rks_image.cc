#include "rks/rks_image.h"

#include <cstring>

namespace mkrks {

std::uint16_t RksChecksum(const unsigned char* data, std::size_t count) {
  unsigned low = 0;
  unsigned high = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned sum = low + data[i];
    low = sum & 0xFFu;
    // The carry out of the last byte's addition never reaches the high byte.
    if (i + 1 < count) high += data[i] + (sum >> 8);
  }
  return static_cast<std::uint16_t>(((high & 0xFFu) << 8) | low);
}

void BuildRksImage(unsigned char* buffer, std::size_t count,
                   std::uint16_t start_address) {
  const std::uint16_t checksum = RksChecksum(buffer, count);
  // The end address keeps only its low 16 bits, whatever the length.
  const auto end_address =
      static_cast<std::uint16_t>(start_address + count - 1);
  std::memmove(buffer + 4, buffer, count);
  buffer[0] = static_cast<unsigned char>(start_address);
  buffer[1] = static_cast<unsigned char>(start_address >> 8);
  buffer[2] = static_cast<unsigned char>(end_address);
  buffer[3] = static_cast<unsigned char>(end_address >> 8);
  buffer[count + 4] = static_cast<unsigned char>(checksum);
  buffer[count + 5] = static_cast<unsigned char>(checksum >> 8);
}

}  // namespace mkrks
