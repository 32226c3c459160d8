#ifndef MKRKS_PLATFORM_ERROR_CODE_H_
#define MKRKS_PLATFORM_ERROR_CODE_H_

#include <cstdint>

namespace mkrks {

/// A Windows error number; 0 means success. Other systems map their own
/// errors onto these numbers.
using ErrorCode = std::int32_t;

/// Whether a byte opens a double-byte character in the system's ANSI code
/// page; such a byte and the one after it form one character.
using LeadByteTest = bool (*)(unsigned char byte);

/// A code page without double-byte characters.
inline bool NoLeadBytes(unsigned char) { return false; }

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_ERROR_CODE_H_
