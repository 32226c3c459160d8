// Files on Windows, through the system's own file services, whose error
// numbers are the codes the run reports. An output is written into a new
// file beside it that the system deletes when its handle closes, however
// the process ends, until it is put in place.

#include <string>

#include "platform/file_system.h"
#include "platform/win32_support.h"

namespace mkrks {
namespace {

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle AsFileHandle(HANDLE handle) {
  return reinterpret_cast<FileHandle>(handle);
}

/// Marks an open file to be deleted when its last handle closes, or clears
/// the mark.
bool MarkForDeletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

/// A name beside `name` for its new file: the directory part, a tilde and
/// three letters or digits. Never longer than an output name, whose file
/// part ends in a four-byte extension.
std::string TemporaryName(const std::string& name, unsigned long long noise) {
  constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string temporary = name.substr(0, DirectoryLength(name, "\\/:"));
  temporary += '~';
  for (int i = 0; i < 3; ++i) {
    temporary += kAlphabet[noise % 36];
    noise /= 36;
  }
  return temporary;
}

class Win32FileSystem final : public FileSystem {
 public:
  LeadByteTest AnsiLeadByteTest() const override { return IsAnsiLeadByte; }
  bool NamesTellCaseApart() const override { return false; }

  ErrorCode OpenInput(const std::string& name, FileHandle* file) override {
    // Read only: a read-only input converts, and it is never written.
    const HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    // A console, a pipe or another device is no file with a size.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return ERROR_ACCESS_DENIED;
    }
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

  /// An existing output that may not be written is refused before anything
  /// is written: a read-only or directory attribute, and then an open for
  /// writing of the name itself, never what a link there points to, which
  /// answers for its rights and for other processes' hold on it. One that
  /// another program holds open, letting others write it but not delete
  /// it, cannot be replaced: it is rewritten in place.
  ErrorCode CheckOutput(const std::string& name, OutputWay* way) override {
    *way = OutputWay::kReplace;
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
      return ERROR_ACCESS_DENIED;
    }
    const HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<ErrorCode>(error);
    }
    CloseHandle(handle);
    if (!MayReplace(name)) *way = OutputWay::kRewrite;
    return 0;
  }

  ErrorCode CreateTemporary(const std::string& name,
                            FileHandle* file) override {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    unsigned long long noise =
        static_cast<unsigned long long>(counter.QuadPart) ^
        GetCurrentProcessId();
    for (int attempt = 0; attempt < 100; ++attempt) {
      noise = noise * 6364136223846793005ULL + 1442695040888963407ULL;
      temporary_ = TemporaryName(name, noise >> 20);
      const HANDLE handle =
          CreateFileA(temporary_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        marked_ = MarkForDeletion(handle, true);
        *file = AsFileHandle(handle);
        return 0;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        return static_cast<ErrorCode>(error);
      }
    }
    return ERROR_FILE_EXISTS;
  }

  ErrorCode CommitTemporary(FileHandle file, const std::string& name) override {
    const HANDLE handle = AsHandle(file);
    if (!MarkForDeletion(handle, false)) {
      const ErrorCode code = LastError();
      DiscardTemporary(file);
      return code;
    }
    if (!CloseHandle(handle)) {
      const ErrorCode code = LastError();
      DeleteFileA(temporary_.c_str());
      return code;
    }
    if (!MoveFileExA(temporary_.c_str(), name.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const ErrorCode code = LastError();
      DeleteFileA(temporary_.c_str());
      return code;
    }
    return 0;
  }

  void DiscardTemporary(FileHandle file) override {
    CloseHandle(AsHandle(file));
    // Where the system could not mark it, the file is still there.
    if (!marked_) DeleteFileA(temporary_.c_str());
  }

  ErrorCode OpenForRewrite(const std::string& name, FileHandle* file) override {
    const HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    *file = AsFileHandle(handle);
    return 0;
  }

  void Remove(const std::string& name) override { DeleteFileA(name.c_str()); }

 private:
  /// Whether the existing file `name` may be deleted, as putting another in
  /// its place does.
  static bool MayReplace(const std::string& name) {
    const HANDLE handle = CreateFileA(
        name.c_str(), DELETE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return GetLastError() != ERROR_SHARING_VIOLATION;
    }
    CloseHandle(handle);
    return true;
  }

  std::string temporary_;
  bool marked_ = false;
};

}  // namespace

std::unique_ptr<FileSystem> CreateSystemFileSystem() {
  return std::make_unique<Win32FileSystem>();
}

}  // namespace mkrks
