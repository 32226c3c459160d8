// Files on Windows, through the system's own file services, whose error
// numbers are the codes the run reports. An output is written into a new
// file beside it that the system deletes when its handle closes, however
// the process ends, until it is put in place.

#include <aclapi.h>

#include <string>

#include "platform/file_system.h"
#include "platform/win32_support.h"

namespace mkrks {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
/// What a replaced file's attributes hand on to the new one.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
/// The mark of a new file until it is put in place: hidden from view, and
/// told apart from a user's file of the same name.
constexpr DWORD kTemporaryAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
constexpr DWORD kTemporaryMark = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
/// 1970 began 11,644,473,600 seconds after 1601, in 100-nanosecond ticks.
constexpr long long kTicksBefore1970 = 116444736000000000LL;

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle AsFileHandle(HANDLE handle) {
  return reinterpret_cast<FileHandle>(handle);
}

FileTime FromFiletime(const FILETIME& time) {
  const long long ticks =
      static_cast<long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  return (ticks - kTicksBefore1970) * 100;
}

FILETIME ToFiletime(FileTime time) {
  const long long ticks = time / 100 + kTicksBefore1970;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool IdentityOf(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  *identity = {info.dwVolumeSerialNumber,
               static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  return true;
}

/// Marks an open file to be deleted when its last handle closes, or clears
/// the mark.
bool MarkForDeletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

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

/// Gives the new file the access list of the file it replaces.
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

class Win32FileSystem final : public FileSystem {
 public:
  LeadByteTest AnsiLeadByteTest() const override { return IsAnsiLeadByte; }
  bool NamesTellCaseApart() const override { return false; }

  ErrorCode OpenInput(const std::string& name, FileHandle* file,
                      InputFacts* facts) override {
    // Read only: a read-only input converts, and it is never written.
    const HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    // A console, a pipe or another device is no file with a size.
    FILETIME modified;
    if (GetFileType(handle) != FILE_TYPE_DISK || !IdentityOf(handle, &facts->identity) ||
        !GetFileTime(handle, nullptr, nullptr, &modified)) {
      CloseHandle(handle);
      return ERROR_ACCESS_DENIED;
    }
    facts->modified = FromFiletime(modified);
    *file = AsFileHandle(handle);
    return 0;
  }

  ErrorCode FileSize(FileHandle file, std::uint64_t* size) override {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(AsHandle(file), &value)) return LastError();
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return 0;
  }

  ErrorCode Read(FileHandle file, void* data, std::size_t count,
                 std::size_t* transferred) override {
    DWORD got = 0;
    if (!ReadFile(AsHandle(file), data, static_cast<DWORD>(count), &got,
                  nullptr)) {
      return LastError();
    }
    *transferred = got;
    return 0;
  }

  ErrorCode Write(FileHandle file, const void* data, std::size_t count,
                  std::size_t* transferred) override {
    DWORD put = 0;
    if (!WriteFile(AsHandle(file), data, static_cast<DWORD>(count), &put,
                   nullptr)) {
      return LastError();
    }
    *transferred = put;
    return 0;
  }

  ErrorCode Close(FileHandle file) override {
    return CloseHandle(AsHandle(file)) ? 0 : LastError();
  }

  /// The name itself is looked at, never what a link there points to.
  /// Whether a file may be written is asked of an open for writing, which
  /// answers for its rights and for other processes' hold on it; whether
  /// it may be replaced, of an open for deletion.
  ErrorCode InspectOutput(const std::string& name, OutputFacts* facts) override {
    *facts = {};
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      facts->kind = OutputKind::kDirectory;
      return 0;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      facts->kind = OutputKind::kOther;
      return 0;
    }
    const HANDLE handle = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    const bool known = IdentityOf(handle, &facts->identity);
    CloseHandle(handle);
    if (!known) return LastError();
    facts->kind = OutputKind::kFile;
    facts->writable = !(attributes & FILE_ATTRIBUTE_READONLY) && Opens(name, GENERIC_WRITE);
    // Held open by a program that does not share its deletion.
    facts->replaceable = Opens(name, DELETE) || GetLastError() != ERROR_SHARING_VIOLATION;
    return 0;
  }

  void RemoveLeftovers(const std::string& name) override {
    // Only a file with the mark of ours; a live run's is open for no one
    // else, and cannot be deleted.
    const std::string leftover = LeftoverName(name);
    const DWORD attributes = GetFileAttributesA(leftover.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & kTemporaryMark) == kTemporaryMark &&
        !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      DeleteFileA(leftover.c_str());
    }
  }

  ErrorCode CreateTemporary(const std::string& name, const OutputFacts& found,
                            std::unique_ptr<TemporaryFile>* file) override {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    unsigned long long noise =
        static_cast<unsigned long long>(counter.QuadPart) ^ GetCurrentProcessId();
    std::string temporary = LeftoverName(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const HANDLE handle = CreateFileA(
          temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, 0,
          nullptr, CREATE_NEW, kTemporaryAttributes, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        const bool marked = MarkForDeletion(handle, true);
        if (found.kind == OutputKind::kFile) KeepAccessList(name, handle);
        *file = std::make_unique<Win32TemporaryFile>(handle, temporary, marked);
        return 0;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        return static_cast<ErrorCode>(error);
      }
      noise = noise * 6364136223846793005ULL + 1442695040888963407ULL;
      temporary = TemporaryName(name, noise >> 20);
    }
    return ERROR_FILE_EXISTS;
  }

  ErrorCode OpenForRewrite(const std::string& name, const FileIdentity& identity,
                           FileTime dated, FileHandle* file) override {
    const HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    FileIdentity found;
    if (!IdentityOf(handle, &found) || !(found == identity)) {
      CloseHandle(handle);
      return ERROR_ACCESS_DENIED;
    }
    ErrorCode code = Empty(AsFileHandle(handle));
    if (code == 0) code = SetModified(AsFileHandle(handle), &dated);
    if (code != 0) {
      CloseHandle(handle);
      return code;
    }
    *file = AsFileHandle(handle);
    return 0;
  }

  ErrorCode SetModified(FileHandle file, const FileTime* time) override {
    FILETIME value;
    if (time != nullptr) {
      value = ToFiletime(*time);
    } else {
      GetSystemTimeAsFileTime(&value);
    }
    return SetFileTime(AsHandle(file), nullptr, nullptr, &value) ? 0 : LastError();
  }

  ErrorCode Empty(FileHandle file) override {
    const HANDLE handle = AsHandle(file);
    if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !SetEndOfFile(handle)) {
      return LastError();
    }
    return 0;
  }

  void Remove(const std::string& name) override { DeleteFileA(name.c_str()); }

 private:
  /// Whether the existing file `name` opens with `access`, others' hold on
  /// it counted; when not, the last error says why.
  static bool Opens(const std::string& name, DWORD access) {
    const HANDLE handle = CreateFileA(name.c_str(), access, kShareAll, nullptr,
                                      OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  }
};

}  // namespace

std::unique_ptr<FileSystem> CreateSystemFileSystem() {
  return std::make_unique<Win32FileSystem>();
}

}  // namespace mkrks
