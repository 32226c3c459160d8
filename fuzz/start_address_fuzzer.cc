// ParseStartAddress takes any text: it never fails, a text longer than four
// characters gives 0, and capital and small letters give the same address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/names.h"
#include "cli/start_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::uint16_t address = mkrks::ParseStartAddress(text);
  if (size > 4 && address != 0) std::abort();
  if (mkrks::ParseStartAddress(mkrks::LowerAscii(text, mkrks::NoLeadBytes)) != address) {
    std::abort();
  }
  return 0;
}
