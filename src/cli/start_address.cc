#include "cli/start_address.h"

#include <optional>

#include "cli/names.h"

namespace mkrks {
namespace {

/// A character's digit value, or nothing when it stops the conversion.
/// Capitals never arrive here: the text is lowered first.
std::optional<int> DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if ((c >= ':' && c <= '@') || (c >= '[' && c <= '`')) return -1;
  return std::nullopt;
}

}  // namespace

StartAddress ParseStartAddress(std::string_view text) {
  char digits[4] = {'0', '0', '0', '0'};
  if (text.empty()) return 0;
  if (text.size() <= 4) {
    const std::size_t pad = 4 - text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
      digits[pad + i] = LowerAscii(text[i]);
    }
  }
  unsigned char bytes[2] = {0, 0};  // high byte first
  for (int pair = 0; pair < 2; ++pair) {
    const auto high = DigitValue(digits[2 * pair]);
    if (!high) break;
    const auto low = DigitValue(digits[2 * pair + 1]);
    if (!low) break;
    bytes[pair] = static_cast<unsigned char>(16 * *high + *low);
  }
  return static_cast<StartAddress>(bytes[0] << 8 | bytes[1]);
}

}  // namespace mkrks
