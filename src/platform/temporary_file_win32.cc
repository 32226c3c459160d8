// The new file of an output on Windows: deleted by the system when its
// handle closes until it is put in place, and what it takes after the file
// it replaces.

#include <aclapi.h>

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

/// Copies the whole content of `from`, from its start, into `to`, which it
/// ends there.
ErrorCode CopyContent(HANDLE from, HANDLE to) {
  if (SetFilePointer(from, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      SetFilePointer(to, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return LastError();
  }
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, sizeof buffer, &got, nullptr)) return LastError();
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(to, buffer, got, &put, nullptr)) return LastError();
    if (put != got) return ERROR_DISK_FULL;
  }
  return SetEndOfFile(to) ? 0 : LastError();
}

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

  ErrorCode Commit(const std::string& name, const OutputFacts& found) override {
    const DWORD old_attributes = GetFileAttributesA(name.c_str());
    if (!MarkForDeletion(handle_, false)) return LastError();
    marked_ = false;
    ErrorCode code = RenameTo(name);
    if (code != 0 && found.kind == OutputKind::kFile && found.writable) {
      // Another program holds the old file open, sharing it for writing:
      // the system refuses to put another in its place, but it may be
      // written, and takes the complete new content whole.
      code = CopyInto(name, found.identity);
      marked_ = MarkForDeletion(handle_, true);
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
      if (!marked_) DeleteFileA(name_.c_str());
      return code;
    }
    if (code != 0) {
      marked_ = MarkForDeletion(handle_, true);
      return code;
    }
    KeepAttributes(found.kind == OutputKind::kFile ? old_attributes : 0);
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) ? 0 : LastError();
  }

 private:
  /// Renames the open file to `name`, replacing a file there; never a
  /// directory.
  ErrorCode RenameTo(const std::string& name) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    alignas(FILE_RENAME_INFO) unsigned char buffer[sizeof(FILE_RENAME_INFO) +
                                                   MAX_PATH * sizeof(WCHAR)] = {};
    auto* const rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    rename->ReplaceIfExists = TRUE;
    const int wide = MultiByteToWideChar(CP_ACP, 0, full, -1, rename->FileName, MAX_PATH);
    if (wide == 0) return LastError();
    rename->FileNameLength = static_cast<DWORD>((wide - 1) * sizeof(WCHAR));
    return SetFileInformationByHandle(handle_, FileRenameInfo, rename, sizeof buffer)
               ? 0
               : LastError();
  }

  ErrorCode CopyInto(const std::string& name, const FileIdentity& identity) {
    const HANDLE target = CreateFileA(name.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) return LastError();
    FileIdentity found;
    ErrorCode code = IdentityOf(target, &found) && found == identity
                         ? CopyContent(handle_, target)
                         : ERROR_ACCESS_DENIED;
    if (!CloseHandle(target) && code == 0) code = LastError();
    return code;
  }

  /// The kept attributes of the replaced file in place of the mark of a
  /// temporary file.
  void KeepAttributes(DWORD old_attributes) {
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic)) return;
    const DWORD kept = old_attributes == INVALID_FILE_ATTRIBUTES ? 0 : old_attributes & kKeptAttributes;
    basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic);
  }

  HANDLE handle_;
  std::string name_;
  bool marked_;
};

}  // namespace

void KeepAccessList(const std::string& old_name, HANDLE handle) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(old_name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  const SECURITY_INFORMATION protection = (control & SE_DACL_PROTECTED)
                                              ? PROTECTED_DACL_SECURITY_INFORMATION
                                              : UNPROTECTED_DACL_SECURITY_INFORMATION;
  SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection,
                  nullptr, nullptr, list, nullptr);
  LocalFree(descriptor);
}

std::unique_ptr<TemporaryFile> CreateWin32TemporaryFile(HANDLE handle, std::string name,
                                                        bool marked) {
  return std::make_unique<Win32TemporaryFile>(handle, std::move(name), marked);
}

}  // namespace mkrks
