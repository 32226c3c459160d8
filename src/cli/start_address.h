#ifndef MKRKS_CLI_START_ADDRESS_H_
#define MKRKS_CLI_START_ADDRESS_H_

#include <cstdint>
#include <string_view>

#include "tape/rks_image.h"

namespace mkrks {

/// The load address that a hexadecimal argument gives. Lenient by design:
/// no text is rejected. A text of one to three characters is widened with
/// leading zeros, a longer one than four counts as "0000"; the four
/// characters are read as two pairs, and a pair with a character that is no
/// digit, letter a to f or punctuation from ':' to '@' or '[' to '`' stops
/// the conversion, leaving it and the pairs after it 0. That punctuation
/// counts as the digit value -1.
StartAddress ParseStartAddress(std::string_view text);

}  // namespace mkrks

#endif  // MKRKS_CLI_START_ADDRESS_H_
