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

/// The attributes of a new file until it is put in place: hidden from view.
/// Not every system keeps the temporary one (Wine does not).
inline constexpr DWORD kTemporaryAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
inline constexpr DWORD kTemporaryMark = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
/// The time a complete new file bears from just before its deletion mark is
/// cleared until it has its name and attributes: with the hidden and system
/// attributes, the whole mark of what a run killed in that instant leaves,
/// which no user's file bears. 1980-01-02 00:00:00 UTC, whole seconds, which
/// FAT keeps too, in any time zone.
inline constexpr FILETIME kLeftoverTime = {0x0C3F4000, 0x01A8E869};

/// Whether a file's attributes and time of last write are the whole mark of
/// a run's new file.
inline bool BearsWholeMark(DWORD attributes, const FILETIME& written) {
  return (attributes & kTemporaryMark) == kTemporaryMark &&
         written.dwLowDateTime == kLeftoverTime.dwLowDateTime &&
         written.dwHighDateTime == kLeftoverTime.dwHighDateTime;
}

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

/// The directory that holds `name`, named as the directory itself.
inline std::string DirectoryOf(const std::string& name) {
  return name.substr(0, DirectoryLength(name, "\\/:")) + ".";
}

/// The identity of an open file: its volume's serial number and its index.
bool IdentityOf(HANDLE handle, FileIdentity* identity);

/// Marks an open file to be deleted when its last handle closes, or clears
/// the mark.
bool MarkForDeletion(HANDLE handle, bool deleted);

/// Gives the new file `handle` the access list of the file `old_name`.
ErrorCode KeepAccessList(const std::string& old_name, HANDLE handle);

/// The new file `handle`, named `name` beside an output in the open
/// `directory`; `marked` tells whether the system deletes it when its
/// handle closes.
std::unique_ptr<TemporaryFile> CreateWin32TemporaryFile(HANDLE handle, std::string name,
                                                        bool marked, HANDLE directory);

/// Whether the file part of `name` is the long name of the file it names,
/// in any letter case, not another name of it; true where nothing is there.
bool IsLongName(const std::string& name);

/// Whether the directory that `name` lies in by its path is the open
/// `directory`, and the file `name` is the open `file`.
bool StillIn(HANDLE directory, const std::string& name, HANDLE file);

/// From now until EndDeathGuard, an end of the process empties the open
/// `file` and dates it `dated`: Ctrl-C, Ctrl-Break and the console's
/// closing within the process, any other end from a watch of its own.
void GuardAgainstDeath(HANDLE file, FileTime dated);
/// Whether the watch of that guard lives; true where it was not started.
bool DeathGuardLives();
void EndDeathGuard();

/// A time of this platform's own as a system time.
inline FILETIME ToFiletime(FileTime time) {
  constexpr long long kTicksBefore1970 = 116444736000000000LL;  // from 1601
  const long long ticks = time / 100 + kTicksBefore1970;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

/// A name in the ANSI code page in UTF-16, for the calls that take no
/// other; empty where it does not convert.
inline std::wstring WideName(const std::string& name) {
  const int length = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), length);
  wide.pop_back();
  return wide;
}

/// The one name a run gives the file that is to become `name`: the
/// directory part, a tilde and three letters or digits made from its file
/// part (as the directory may be named in many ways), so that the next run
/// finds what a killed one left. Never longer than an output name, whose
/// file part ends in a four-byte extension. Runs that want it at once take
/// turns.
inline std::string LeftoverName(const std::string& name) {
  constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned long long hash = 14695981039346656037ULL;  // FNV-1a
  const std::size_t directory = DirectoryLength(name, "\\/:");
  for (std::size_t i = directory; i < name.size(); ++i) {
    hash = (hash ^ static_cast<unsigned char>(name[i])) * 1099511628211ULL;
  }
  unsigned long long noise = hash >> 20;
  std::string leftover = name.substr(0, directory);
  leftover += '~';
  for (int i = 0; i < 3; ++i) {
    leftover += kAlphabet[noise % 36];
    noise /= 36;
  }
  return leftover;
}

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_WIN32_SUPPORT_H_
