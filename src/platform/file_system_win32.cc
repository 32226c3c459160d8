// Files on Windows, through the system's own file services, whose error
// numbers are the codes the run reports. An output is written into a new
// file beside it that the system deletes when its handle closes, however
// the process ends, until it is put in place.

#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/win32_support.h"

namespace mkrks {
namespace {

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

class Win32FileSystem final : public FileSystem {
 public:
  LeadByteTest AnsiLeadByteTest() const override { return IsAnsiLeadByte; }
  bool NamesTellCaseApart() const override { return false; }

  ErrorCode OpenInput(FileHandle, const std::string& name, FileHandle* file,
                      InputFacts* facts) override {
    // Read only: a read-only input converts, and it is never written.
    const HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    // A console, a pipe or another device is no file with a size.
    FILETIME modified;
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK || !IdentityOf(handle, &facts->identity) ||
        !GetFileTime(handle, nullptr, nullptr, &modified) ||
        !GetFileSizeEx(handle, &size)) {
      CloseHandle(handle);
      return ERROR_ACCESS_DENIED;
    }
    facts->modified = FromFiletime(modified);
    facts->size = static_cast<std::uint64_t>(size.QuadPart);
    *file = AsFileHandle(handle);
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

  /// Names are resolved by path on Windows: the directory is not held.
  ErrorCode OpenOutputDirectory(const std::string&, FileHandle* directory) override {
    *directory = 0;
    return 0;
  }

  void CloseDirectory(FileHandle) override {}

  /// The name itself is looked at, never what a link there points to.
  /// Whether a file may be written is asked of an open for writing, which
  /// answers for its rights and for other processes' hold on it; whether
  /// it may be replaced, of an open for deletion.
  ErrorCode InspectOutput(FileHandle, const std::string& name, OutputFacts* facts) override {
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
    // Mostly one open answers all: where it does not, each is asked alone.
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!read_only) handle = OpenExisting(name, FILE_READ_ATTRIBUTES | GENERIC_WRITE | DELETE);
    const bool answers_all = handle != INVALID_HANDLE_VALUE;
    if (!answers_all) handle = OpenExisting(name, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    const bool known = IdentityOf(handle, &facts->identity);
    CloseHandle(handle);
    if (!known) return LastError();
    facts->kind = OutputKind::kFile;
    facts->writable = answers_all || (!read_only && Opens(name, GENERIC_WRITE));
    // Held open by a program that does not share its deletion.
    facts->replaceable = answers_all || Opens(name, DELETE) ||
                         GetLastError() != ERROR_SHARING_VIOLATION;
    facts->named_otherwise = !IsLongName(name);
    return 0;
  }

  void RemoveLeftovers(FileHandle, const std::string& name) override {
    RemoveMarked(LeftoverName(name));
  }

  ErrorCode CreateTemporary(FileHandle, const std::string& name, const OutputFacts& found,
                            std::unique_ptr<TemporaryFile>* file) override {
    const std::string temporary = LeftoverName(name);
    // A live run's file is being deleted as it closes, so it may not be
    // deleted again meanwhile; a file that may not be deleted at all is
    // waited for a minute only.
    int denials = 0;
    for (;;) {
      const HANDLE handle = CreateFileA(
          temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, 0,
          nullptr, CREATE_NEW, kTemporaryAttributes, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        const bool marked = MarkForDeletion(handle, true);
        *file = CreateWin32TemporaryFile(handle, temporary, marked);
        if (found.kind != OutputKind::kFile) return 0;
        const ErrorCode code = KeepAccessList(name, handle);
        if (code != 0) file->reset();
        return code;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        return static_cast<ErrorCode>(error);
      }
      // A live run's file, open for no one else, or one being deleted as
      // its handle closes: its turn comes first.
      if (!RemoveMarked(temporary)) {
        const DWORD held = GetLastError();
        const bool waits = held == ERROR_SHARING_VIOLATION ||
                           (held == ERROR_ACCESS_DENIED && ++denials < 6000);
        if (!waits) return ERROR_FILE_EXISTS;
        Sleep(10);
      }
    }
  }

  ErrorCode OpenForRewrite(FileHandle, const std::string& name, const FileIdentity& identity,
                           FileHandle* file) override {
    const HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    // From now on writes through this handle leave the time as it is set:
    // Windows then has no instant in which a death leaves the file newer
    // than its input. Where the system does not, each write is dated anew.
    const FILETIME kept = {0xFFFFFFFF, 0xFFFFFFFF};
    SetFileTime(handle, nullptr, nullptr, &kept);
    FileIdentity found;
    if (!IdentityOf(handle, &found) || !(found == identity)) {
      CloseHandle(handle);
      return ERROR_ACCESS_DENIED;
    }
    *file = AsFileHandle(handle);
    return 0;
  }

  // No signal ends a Windows process with a handler of its own to run.
  ErrorCode GuardRewrite(FileHandle, FileTime) override { return 0; }
  void EndRewrite(FileHandle) override {}

  ErrorCode Reserve(FileHandle file, std::uint64_t size) override {
    LARGE_INTEGER current;
    if (!GetFileSizeEx(AsHandle(file), &current)) return LastError();
    if (static_cast<std::uint64_t>(current.QuadPart) >= size) return 0;
    FILE_ALLOCATION_INFO allocation = {};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(AsHandle(file), FileAllocationInfo, &allocation,
                                      sizeof allocation)
               ? 0
               : LastError();
  }

  ErrorCode SetSize(FileHandle file, std::uint64_t size) override {
    const HANDLE handle = AsHandle(file);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle) ||
        SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      return LastError();
    }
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
  void Pause(std::uint32_t milliseconds) override { Sleep(milliseconds); }


 private:
  /// The file `name` itself, opened for `access`, shared with everyone.
  static HANDLE OpenExisting(const std::string& name, DWORD access) {
    return CreateFileA(name.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }

  /// Deletes the file `name` if it bears the mark of a new file of a run
  /// (a killed run's, or one no longer held); true where nothing stands
  /// there now, with the last error set where something does.
  static bool RemoveMarked(const std::string& name) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    if ((attributes & kTemporaryMark) != kTemporaryMark) {
      // Not marked yet, as a run's new file may be for a moment, where it
      // is held; else a file of the user's, which is never touched.
      const HANDLE probe = OpenExisting(name, DELETE);
      if (probe == INVALID_HANDLE_VALUE) return false;
      CloseHandle(probe);
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    return DeleteFileA(name.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  }

  /// Whether the file part of `name` is the long name of the file it
  /// names, in any letter case, not another name of it.
  static bool IsLongName(const std::string& name) {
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

  /// Whether the existing file `name` opens with `access`, others' hold on
  /// it counted; when not, the last error says why.
  static bool Opens(const std::string& name, DWORD access) {
    const HANDLE handle = OpenExisting(name, access);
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
