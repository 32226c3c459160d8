// BuildRksImage on any data and start address (the first two bytes): the
// data stand unchanged behind a header of the start and end addresses, and
// the checksum's low byte is the sum of the data modulo 256.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rks/rks_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const auto start = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const std::uint8_t* input = data + 2;
  const std::size_t n = size - 2;
  std::vector<unsigned char> image(input, input + n);
  image.resize(n + mkrks::kRksOverhead, 0xCC);
  mkrks::BuildRksImage(image.data(), n, start);

  const auto end = static_cast<std::uint16_t>((start + n - 1) % 65536);
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += input[i];
  if (image.size() != n + 6) std::abort();
  if (image[0] != (start & 0xFF) || image[1] != start >> 8) std::abort();
  if (image[2] != (end & 0xFF) || image[3] != end >> 8) std::abort();
  if (n > 0 && std::memcmp(image.data() + 4, input, n) != 0) std::abort();
  if (image[n + 4] != (sum & 0xFF)) std::abort();
  if (n <= 1 && image[n + 5] != 0) std::abort();
  return 0;
}
