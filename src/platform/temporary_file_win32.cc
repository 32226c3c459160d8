// The new file of an output on Windows: deleted by the system when its
// handle closes until it is put in place, and what it takes after the file
// it replaces.

#include <aclapi.h>

#include <cstdlib>
#include <memory>
#include <string>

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

namespace {

/// What a replaced file's attributes hand on to the new one.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

/// The file beside an output, which the system deletes when its handle
/// closes until it is put in place. Opened for no one else, so that no
/// other program can come between.
class Win32TemporaryFile final : public TemporaryFile {
 public:
  Win32TemporaryFile(HANDLE handle, std::string name, bool marked)
      : handle_(handle), name_(std::move(name)), marked_(marked) {}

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
    const DWORD old_attributes =
        found.kind == OutputKind::kFile ? GetFileAttributesA(name.c_str()) : 0;
    if (!MarkForDeletion(handle_, false)) return LastError();
    marked_ = false;
    const ErrorCode code = RenameTo(name);
    if (code != 0) {
      marked_ = MarkForDeletion(handle_, true);
      // Another program holds the old file open, sharing it for writing:
      // the system refuses to put another in its place, but it may be
      // written.
      const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
      return held && found.kind == OutputKind::kFile ? kReplaceRefused : code;
    }
    // The mark stays until the file has its name, so that a file at the
    // name of new files is a run's only while it bears the mark.
    KeepAttributes(old_attributes);
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) ? 0 : LastError();
  }

 private:
  /// Renames the open file to `name`, replacing a file there; never a
  /// directory.
  ErrorCode RenameTo(const std::string& name) {
    const std::wstring wide = WideName(name);
    if (wide.empty()) return ERROR_INVALID_NAME;
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) return LastError();
    const std::size_t size = sizeof(FILE_RENAME_INFO) + length * sizeof(WCHAR);
    std::unique_ptr<FILE_RENAME_INFO, decltype(&std::free)> rename(
        static_cast<FILE_RENAME_INFO*>(std::calloc(1, size)), &std::free);
    if (rename == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    const DWORD full = GetFullPathNameW(wide.c_str(), length, rename->FileName, nullptr);
    if (full == 0 || full >= length) return full == 0 ? LastError() : ERROR_FILENAME_EXCED_RANGE;
    rename->ReplaceIfExists = TRUE;
    rename->FileNameLength = static_cast<DWORD>(full * sizeof(WCHAR));
    return SetFileInformationByHandle(handle_, FileRenameInfo, rename.get(),
                                      static_cast<DWORD>(size))
               ? 0
               : LastError();
  }

  /// The kept attributes of the replaced file in place of the mark of a
  /// temporary file. An old file that bears the whole mark, as a run killed
  /// just after its rename leaves it where the system keeps the temporary
  /// attribute, hands on none of it.
  void KeepAttributes(DWORD old_attributes) {
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic)) return;
    DWORD kept = old_attributes == INVALID_FILE_ATTRIBUTES ? 0 : old_attributes & kKeptAttributes;
    if ((old_attributes & kTemporaryAttributes) == kTemporaryAttributes) kept &= ~kTemporaryMark;
    basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic);
  }

  HANDLE handle_;
  std::string name_;
  bool marked_;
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
                                                        bool marked) {
  return std::make_unique<Win32TemporaryFile>(handle, std::move(name), marked);
}

}  // namespace mkrks
