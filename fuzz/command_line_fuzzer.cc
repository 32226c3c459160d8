// SplitCommandLine takes any text. No argument comes out empty or with a
// double quote in it, and arguments written back in double quotes split
// into the same arguments again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> pieces =
      mkrks::SplitCommandLine(text, mkrks::NoLeadBytes);
  if (pieces.empty()) std::abort();
  std::string rewritten;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].find('"') != std::string::npos) std::abort();
    if (i > 0 && pieces[i].empty()) std::abort();
    rewritten += (i > 0 ? " \"" : "\"") + pieces[i] + "\"";
  }
  if (mkrks::SplitCommandLine(rewritten, mkrks::NoLeadBytes) != pieces) {
    std::abort();
  }
  return 0;
}
