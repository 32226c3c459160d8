// Any text read as Intel HEX, whole and in pieces of any size (the first
// byte sets it): the same fault at the same line, or the same image; and
// each image byte written where a data record put it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "intel_hex/intel_hex.h"

namespace {

struct Reading {
  mkrks::IntelHexFault fault;
  std::uint64_t fault_line;
  std::uint32_t lowest;
  std::uint32_t end;
  std::vector<unsigned char> image;
  std::vector<unsigned char> written;
};

Reading Read(const std::uint8_t* text, std::size_t size, std::size_t piece) {
  Reading reading{};
  reading.image.resize(mkrks::kIntelHexImageSize);
  reading.written.resize(mkrks::kIntelHexWrittenSize);
  mkrks::IntelHexReader reader(reading.image.data(), reading.written.data());
  for (std::size_t done = 0; done < size; done += piece) {
    reader.Add(text + done, size - done < piece ? size - done : piece);
  }
  reader.Finish();
  reading.fault = reader.fault();
  reading.fault_line = reader.fault_line();
  reading.lowest = reader.lowest();
  reading.end = reader.end();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] + 1u;
  const Reading whole = Read(data + 1, size - 1, size);
  const Reading pieces = Read(data + 1, size - 1, piece);
  if (whole.fault != pieces.fault || whole.fault_line != pieces.fault_line) std::abort();
  if (whole.fault != mkrks::IntelHexFault::kNone) return 0;
  if (whole.lowest != pieces.lowest || whole.end != pieces.end ||
      whole.image != pieces.image || whole.lowest > whole.end ||
      whole.end > mkrks::kIntelHexImageSize) {
    std::abort();
  }
  for (std::uint32_t address = 0; address < mkrks::kIntelHexImageSize; ++address) {
    const bool inside = address >= whole.lowest && address < whole.end;
    if (whole.written[address] && !inside) std::abort();
    if (!whole.written[address] && whole.image[address] != 0) std::abort();
  }
  return 0;
}
