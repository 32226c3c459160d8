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

/// The high half of the offset of a byte far past the end of any file:
/// locked by a rewrite, it keeps other rewrites of the file out, and not
/// its readers, as a lock of its content would.
constexpr DWORD kRewriteLockHigh = 0x40000000;

/// How often a new file's name is tried while what stood there goes away
/// as its last handle closes, ten milliseconds apart.
constexpr int kTriesWhileGoing = 5;

/// How often an output is looked at while other runs replace it.
constexpr int kLooksWhileReplaced = 10;

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle AsFileHandle(HANDLE handle) {
  return reinterpret_cast<FileHandle>(handle);
}

FileTime FromFiletime(const FILETIME& time) {
  const long long ticks =
      static_cast<long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  return (ticks - kTicksBefore1970) * 100;
}

/// Whether `name` holds no wildcard, which no file's name holds. A name
/// in the ANSI code page holds a question mark where it had a character
/// that the code page cannot hold; Windows refuses it so, but Wine looks
/// it up as a name. Neither byte is ever the second of a double-byte
/// character. The prefix of a name that is not to be parsed is no part.
bool IsFileName(std::string_view name) {
  constexpr std::string_view kVerbatim = "\\\\?\\";
  if (name.substr(0, kVerbatim.size()) == kVerbatim) name.remove_prefix(kVerbatim.size());
  return name.find_first_of("?*") == std::string_view::npos;
}

class Win32FileSystem final : public FileSystem {
 public:
  LeadByteTest AnsiLeadByteTest() const override { return IsAnsiLeadByte; }
  bool NamesTellCaseApart() const override { return false; }

  ErrorCode OpenInput(FileHandle, const std::string& name, FileHandle* file,
                      InputFacts* facts) override {
    if (!IsFileName(name)) return ERROR_INVALID_NAME;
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

  /// Held open for no other program to delete or rename, so that the
  /// folder stays at its path while the run lasts. The folders above it
  /// may still be renamed: the new file's rename checks that its path
  /// still leads to this folder.
  ErrorCode OpenOutputDirectory(const std::string& name, FileHandle* directory) override {
    const HANDLE handle =
        CreateFileA(DirectoryOf(name).c_str(),
                    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      // A folder that is not there is a path that is not there, as an open
      // of a file in it would answer.
      const ErrorCode code = LastError();
      return code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code;
    }
    *directory = AsFileHandle(handle);
    return 0;
  }

  void CloseDirectory(FileHandle directory) override { CloseHandle(AsHandle(directory)); }

  /// The name itself is looked at, never what a link there points to. Each
  /// question is asked of an open with the one access it needs, which
  /// answers for the rights and for other programs' hold on the file; an
  /// open for the attributes alone meets no one's hold. Where another file
  /// took the name meanwhile, as other runs replace it, it is looked at
  /// anew, so that the answers are all of one file.
  ErrorCode InspectOutput(FileHandle, const std::string& name, OutputFacts* facts) override {
    for (int look = 1;; ++look) {
      const ErrorCode code = InspectOnce(name, facts);
      FileIdentity now;
      if (code != 0 || facts->kind != OutputKind::kFile || look == kLooksWhileReplaced ||
          (IdentityOfName(name, &now) && now == facts->identity)) {
        return code;
      }
    }
  }

  void RemoveLeftovers(FileHandle, const std::string& name) override {
    RemoveMarked(LeftoverName(name));
  }

  ErrorCode CreateTemporary(FileHandle directory, const std::string& name,
                            const OutputFacts& found,
                            std::unique_ptr<TemporaryFile>* file) override {
    const std::string temporary = LeftoverName(name);
    for (int attempt = 0;; ++attempt) {
      const HANDLE handle = CreateFileA(
          temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, 0,
          nullptr, CREATE_NEW, kTemporaryAttributes, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        const bool marked = MarkForDeletion(handle, true);
        *file = CreateWin32TemporaryFile(handle, temporary, marked, AsHandle(directory));
        if (found.kind != OutputKind::kFile) return 0;
        const ErrorCode code = KeepAccessList(name, handle);
        if (code != 0) file->reset();
        return code;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        return static_cast<ErrorCode>(error);
      }
      // A live run's file, or another program's hold on a file there, is
      // for the run to wait for; a file removed goes as its last handle
      // closes, which takes a moment.
      if (!RemoveMarked(temporary)) {
        return GetLastError() == ERROR_FILE_EXISTS ? ERROR_FILE_EXISTS : kBusy;
      }
      if (attempt == kTriesWhileGoing) return kBusy;
      Sleep(10);
    }
  }

  /// Shared with every other program, as the holder that keeps the file
  /// from being replaced may hold it for deletion too; runs that rewrite
  /// it take turns by the lock, which goes with the handle.
  ErrorCode OpenForRewrite(FileHandle, const std::string& name, const FileIdentity& identity,
                           FileHandle* file) override {
    const HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return GetLastError() == ERROR_SHARING_VIOLATION ? kBusy : LastError();
    }
    FileIdentity found;
    if (!IdentityOf(handle, &found) || !(found == identity)) {
      CloseHandle(handle);
      return ERROR_ACCESS_DENIED;
    }
    OVERLAPPED far_byte = {};
    far_byte.OffsetHigh = kRewriteLockHigh;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &far_byte)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return error == ERROR_LOCK_VIOLATION ? kBusy : static_cast<ErrorCode>(error);
    }
    // From now on writes through this handle leave the time as it is set:
    // Windows then has no instant in which a death leaves the file newer
    // than its input. Where the system does not, each write is dated anew.
    const FILETIME kept = {0xFFFFFFFF, 0xFFFFFFFF};
    SetFileTime(handle, nullptr, nullptr, &kept);
    *file = AsFileHandle(handle);
    return 0;
  }

  ErrorCode GuardRewrite(FileHandle file, FileTime dated) override {
    GuardAgainstDeath(AsHandle(file), dated);
    return 0;
  }
  bool RewriteGuarded(FileHandle) override { return DeathGuardLives(); }
  void EndRewrite(FileHandle) override { EndDeathGuard(); }

  /// Where the file system keeps no room apart from the size (Wine keeps
  /// none), the size is set instead: the content stays, followed by zeros,
  /// and the file is dated first, before any input, so that make never
  /// takes it for up to date.
  ErrorCode Reserve(FileHandle file, std::uint64_t size) override {
    const HANDLE handle = AsHandle(file);
    LARGE_INTEGER current;
    if (!GetFileSizeEx(handle, &current)) return LastError();
    if (static_cast<std::uint64_t>(current.QuadPart) >= size) return 0;
    FILE_ALLOCATION_INFO allocation = {};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation)) {
      return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_CALL_NOT_IMPLEMENTED && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION) {
      return static_cast<ErrorCode>(error);
    }
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileTime(handle, nullptr, nullptr, &kLeftoverTime) ||
        !SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
      return LastError();
    }
    return 0;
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
  static ErrorCode InspectOnce(const std::string& name, OutputFacts* facts) {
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
    if (!IdentityOfName(name, &facts->identity)) return LastError();
    facts->kind = OutputKind::kFile;
    facts->named_otherwise = !IsLongName(name);
    // The system checks the rights before the holds: a file refused for a
    // hold alone may be written by right.
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    const bool writes = !read_only && Opens(name, FILE_WRITE_DATA);
    const bool write_held = !read_only && !writes && GetLastError() == ERROR_SHARING_VIOLATION;
    const bool delete_held = !Opens(name, DELETE) && GetLastError() == ERROR_SHARING_VIOLATION;
    facts->writable = writes || write_held;
    facts->replaceable = !delete_held;
    // Held by a program that lets it be neither written nor replaced.
    return write_held && delete_held ? kBusy : 0;
  }

  /// The identity of the file `name` itself, as it stands now.
  static bool IdentityOfName(const std::string& name, FileIdentity* identity) {
    const HANDLE handle = OpenExisting(name, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = IdentityOf(handle, identity);
    CloseHandle(handle);
    return known;
  }

  /// The file `name` itself, opened for `access`, shared with everyone.
  static HANDLE OpenExisting(const std::string& name, DWORD access) {
    return CreateFileA(name.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }

  /// Deletes the file `name` if it bears the whole mark that a run killed
  /// at its rename leaves; true where nothing stands there now, or where
  /// it goes as its last handle closes. Else the last error says why: held
  /// by another program (a live run's file among them), or
  /// ERROR_FILE_EXISTS for a file that is never touched.
  static bool RemoveMarked(const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) {
      // Windows refuses to look at a file that is being deleted.
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
             error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING;
    }
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    if (BearsWholeMark(data.dwFileAttributes, data.ftLastWriteTime)) {
      return DeleteFileA(name.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    // A live run's file, open for no one else, or else a user's file.
    const HANDLE probe = OpenExisting(name, DELETE);
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    SetLastError(ERROR_FILE_EXISTS);
    return false;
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
