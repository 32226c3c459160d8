// The checksum of any data, taken in any pieces (the first byte sets the
// size of the pieces), against the checksum step by step; and the header
// of any start address (the next two bytes) and length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tape/rks_image.h"
#include "support/rks_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  const std::size_t piece = data[0] + 1u;
  const auto start = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  const std::uint8_t* input = data + 3;
  const std::size_t n = size - 3;

  mkrks::RksChecksumPass pass;
  for (std::size_t done = 0; done < n; done += piece) {
    pass.Add(input + done, n - done < piece ? n - done : piece);
  }
  if (pass.Checksum() != mkrks::StepByStepChecksum({input, input + n})) {
    std::abort();
  }

  unsigned char header[mkrks::kRksHeaderSize];
  mkrks::PutRksHeader(start, n, header);
  const auto end = static_cast<std::uint16_t>((start + n - 1) % 65536);
  if (header[0] != (start & 0xFF) || header[1] != start >> 8) std::abort();
  if (header[2] != (end & 0xFF) || header[3] != end >> 8) std::abort();
  return 0;
}
