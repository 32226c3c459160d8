// The new file of an output on Windows: deleted by the system when its
// handle closes until it is put in place, and what it takes after the file
// it replaces.

#include <aclapi.h>
#include <winternl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/win32_support.h"

namespace mkrks {

bool IdentityOf(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  *identity = {info.dwVolumeSerialNumber,
               static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  return true;
}

bool MarkForDeletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

bool IsLongName(const std::string& name) {
  const std::wstring wide = WideName(name);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return true;
  FindClose(search);
  const std::wstring_view asked = std::wstring_view(wide).substr(
      wide.find_last_of(L"\\/:") + 1);  // npos + 1 is 0
  return CompareStringOrdinal(asked.data(), static_cast<int>(asked.size()), found.cFileName,
                              -1, TRUE) == CSTR_EQUAL;
}

namespace {

/// What a replaced file's attributes hand on to the new one.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

/// How often a rename refused for a hold on the old file is tried, ten
/// milliseconds apart.
constexpr int kTriesWhileHeld = 20;

/// Whether a rename's failure tells of a hold on the file it would replace.
bool IsHeld(ErrorCode code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

/// Whether the file `name`, looked at by its path now, is the open `file`.
bool Names(const std::string& name, HANDLE file, DWORD flags) {
  const HANDLE handle = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FileIdentity found;
  FileIdentity opened;
  const bool same = IdentityOf(handle, &found) && IdentityOf(file, &opened) && found == opened;
  CloseHandle(handle);
  return same;
}

/// The call that renames a file into an open directory, by the name it
/// gets there, which Windows' own rename by handle does not take.
using SetInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                            FILE_INFORMATION_CLASS);
using StatusToError = ULONG(NTAPI*)(NTSTATUS);
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);

/// The file beside an output, which the system deletes when its handle
/// closes until it is put in place. Opened for no one else, so that no
/// other program can come between.
class Win32TemporaryFile final : public TemporaryFile {
 public:
  Win32TemporaryFile(HANDLE handle, std::string name, bool marked, HANDLE directory)
      : handle_(handle), name_(std::move(name)), marked_(marked), directory_(directory) {}

  ~Win32TemporaryFile() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(handle_);
    // Where the system could not mark it, the file is still there.
    if (!marked_) DeleteFileA(name_.c_str());
  }

  ErrorCode Write(const void* data, std::size_t count,
                  std::size_t* transferred) override {
    DWORD put = 0;
    if (!WriteFile(handle_, data, static_cast<DWORD>(count), &put, nullptr)) {
      return LastError();
    }
    *transferred = put;
    return 0;
  }

  ErrorCode ReadBack(std::uint64_t offset, void* data, std::size_t count,
                     std::size_t* transferred) override {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_, data, static_cast<DWORD>(count), &got, &at) &&
        GetLastError() != ERROR_HANDLE_EOF) {
      return LastError();
    }
    *transferred = got;
    return 0;
  }

  ErrorCode Commit(const std::string& name, const OutputFacts& found) override {
    const bool replaces = found.kind != OutputKind::kNone;
    // The short name of a file that took a longer name since the look.
    if (found.kind == OutputKind::kFile && !IsLongName(name)) return ERROR_ACCESS_DENIED;
    WIN32_FILE_ATTRIBUTE_DATA old = {};
    if (found.kind != OutputKind::kFile ||
        !GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &old)) {
      old.dwFileAttributes = 0;
    }
    // Complete from here: a death until the end leaves the whole mark.
    if (!SetFileTime(handle_, nullptr, nullptr, &kLeftoverTime)) return LastError();
    if (!MarkForDeletion(handle_, false)) return LastError();
    marked_ = false;
    // Only now may the new file be opened by its name, to be found there.
    if (!StillIn(directory_, name_, handle_)) {
      marked_ = MarkForDeletion(handle_, true);
      return ERROR_ACCESS_DENIED;
    }
    ErrorCode code = RenameInto(name, replaces);
    // Another run's look at the old file, or its own new file there, holds
    // it for a moment only; a program that holds it longer gets it
    // rewritten.
    for (int tries = 1; IsHeld(code) && found.kind == OutputKind::kFile && tries < kTriesWhileHeld;
         ++tries) {
      Sleep(10);
      code = RenameInto(name, replaces);
    }
    if (code != 0) {
      marked_ = MarkForDeletion(handle_, true);
      if (code == ERROR_ALREADY_EXISTS && !replaces) return ERROR_FILE_EXISTS;
      // Another program holds the old file open, sharing it for writing:
      // the system refuses to put another in its place, but it may be
      // written.
      return IsHeld(code) && found.kind == OutputKind::kFile ? kReplaceRefused : code;
    }
    code = TakeAttributesAfter(old);
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    const ErrorCode closed = CloseHandle(handle) ? 0 : LastError();
    return code != 0 ? code : closed;
  }

 private:
  /// Renames the open file into the open directory as the file part of
  /// `name`, replacing a file there where `replaces`; never a directory.
  ErrorCode RenameInto(const std::string& name, bool replaces) {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const auto set_information = reinterpret_cast<SetInformationFile>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
    const auto to_error = reinterpret_cast<StatusToError>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (set_information == nullptr || to_error == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    const std::wstring wide = WideName(name.substr(DirectoryLength(name, "\\/:")));
    if (wide.empty()) return ERROR_INVALID_NAME;
    const std::size_t size = sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(WCHAR);
    std::unique_ptr<FILE_RENAME_INFO, decltype(&std::free)> rename(
        static_cast<FILE_RENAME_INFO*>(std::calloc(1, size)), &std::free);
    if (rename == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    rename->ReplaceIfExists = replaces ? TRUE : FALSE;
    rename->RootDirectory = directory_;
    rename->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(WCHAR));
    wide.copy(rename->FileName, wide.size());
    IO_STATUS_BLOCK status = {};
    const NTSTATUS result = set_information(handle_, &status, rename.get(),
                                            static_cast<ULONG>(size), kFileRenameInformation);
    return result >= 0 ? 0 : static_cast<ErrorCode>(to_error(result));
  }

  /// The kept attributes of the replaced file in place of the mark, and the
  /// time of now, in one step. An old file that bears the whole mark, as
  /// a run killed just after its rename leaves it, hands on no part of it.
  ErrorCode TakeAttributesAfter(const WIN32_FILE_ATTRIBUTE_DATA& old) {
    DWORD kept = old.dwFileAttributes & kKeptAttributes;
    if (BearsWholeMark(old.dwFileAttributes, old.ftLastWriteTime)) kept &= ~kTemporaryAttributes;
    FILE_BASIC_INFO basic = {};  // a time of 0 stays as it is
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    basic.LastWriteTime.LowPart = now.dwLowDateTime;
    basic.LastWriteTime.HighPart = static_cast<LONG>(now.dwHighDateTime);
    basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic)
               ? 0
               : LastError();
  }

  HANDLE handle_;
  std::string name_;
  bool marked_;
  HANDLE directory_;
};

}  // namespace

ErrorCode KeepAccessList(const std::string& old_name, HANDLE handle) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD error = GetNamedSecurityInfoA(old_name.c_str(), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                                &list, nullptr, &descriptor)) {
    return static_cast<ErrorCode>(error);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  const SECURITY_INFORMATION protection = (control & SE_DACL_PROTECTED)
                                              ? PROTECTED_DACL_SECURITY_INFORMATION
                                              : UNPROTECTED_DACL_SECURITY_INFORMATION;
  const DWORD error = SetSecurityInfo(handle, SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | protection, nullptr,
                                      nullptr, list, nullptr);
  LocalFree(descriptor);
  return static_cast<ErrorCode>(error);
}

std::unique_ptr<TemporaryFile> CreateWin32TemporaryFile(HANDLE handle, std::string name,
                                                        bool marked, HANDLE directory) {
  return std::make_unique<Win32TemporaryFile>(handle, std::move(name), marked, directory);
}

bool StillIn(HANDLE directory, const std::string& name, HANDLE file) {
  return Names(DirectoryOf(name), directory, FILE_FLAG_BACKUP_SEMANTICS) &&
         Names(name, file, FILE_FLAG_OPEN_REPARSE_POINT);
}

}  // namespace mkrks
