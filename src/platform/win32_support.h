#ifndef MKRKS_PLATFORM_WIN32_SUPPORT_H_
#define MKRKS_PLATFORM_WIN32_SUPPORT_H_

// What the Windows files of the platform layer share among themselves.

#include <windows.h>

#include <cstddef>
#include <string_view>

#include "platform/error_code.h"

namespace mkrks {

inline bool IsAnsiLeadByte(unsigned char byte) {
  return IsDBCSLeadByte(byte) != 0;
}

inline ErrorCode LastError() { return static_cast<ErrorCode>(GetLastError()); }

/// The length of the directory part of a name, up to and including its last
/// byte out of `delimiters`. A second byte of a double-byte character never
/// ends it.
inline std::size_t DirectoryLength(std::string_view name,
                                   std::string_view delimiters) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (delimiters.find(c) != std::string_view::npos) {
      length = i + 1;
    } else if (IsAnsiLeadByte(static_cast<unsigned char>(c))) {
      ++i;
    }
  }
  return length;
}

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_WIN32_SUPPORT_H_
