#ifndef MKRKS_PLATFORM_WIN32_SUPPORT_H_
#define MKRKS_PLATFORM_WIN32_SUPPORT_H_

// What the Windows files of the platform layer share among themselves.

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error_code.h"
#include "platform/file_system.h"

namespace mkrks {

/// Every kind of sharing of an open file.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

/// The identity of an open file: its volume's serial number and its index.
bool IdentityOf(HANDLE handle, FileIdentity* identity);

/// Marks an open file to be deleted when its last handle closes, or clears
/// the mark.
bool MarkForDeletion(HANDLE handle, bool deleted);

/// Gives the new file `handle` the access list of the file `old_name`.
void KeepAccessList(const std::string& old_name, HANDLE handle);

/// The new file `handle`, named `name` beside an output; `marked` tells
/// whether the system deletes it when its handle closes.
std::unique_ptr<TemporaryFile> CreateWin32TemporaryFile(HANDLE handle, std::string name,
                                                        bool marked);

/// A name beside `name` for its new file: the directory part, a tilde and
/// three letters or digits. Never longer than an output name, whose file
/// part ends in a four-byte extension.
inline std::string TemporaryName(const std::string& name, unsigned long long noise) {
  constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string temporary = name.substr(0, DirectoryLength(name, "\\/:"));
  temporary += '~';
  for (int i = 0; i < 3; ++i) {
    temporary += kAlphabet[noise % 36];
    noise /= 36;
  }
  return temporary;
}

/// The name that a run writing `name` tries first, so that the next run
/// writing it finds what a killed one left: made from its file part, as
/// the directory may be named in many ways.
inline std::string LeftoverName(const std::string& name) {
  unsigned long long hash = 14695981039346656037ULL;  // FNV-1a
  for (std::size_t i = DirectoryLength(name, "\\/:"); i < name.size(); ++i) {
    hash = (hash ^ static_cast<unsigned char>(name[i])) * 1099511628211ULL;
  }
  return TemporaryName(name, hash >> 20);
}

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_WIN32_SUPPORT_H_
