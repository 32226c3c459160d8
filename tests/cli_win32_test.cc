// End-to-end cases that only Windows has: command lines handed over as one
// text, and the report's code page and location.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32_support.h"
#include "support/cli_fixture.h"
#include "support/wav_model.h"

namespace mkrks {
namespace {

namespace fs = std::filesystem;

TEST_F(CliTest, SplitsARawCommandLine) {
  const struct {
    std::string command_line;  // after the program's own name
    std::string input;
    std::string echoed;
    std::string output;
    Bytes header;
  } kCases[] = {
      {" \"\" game.obj \"\" 4000 \"\"", "game.obj", "game.obj", "game.rks",
       Bytes("\x00\x40\x00\x40", 4)},
      {" \"my game.obj\" 12", "my game.obj", "my game.obj", "my game.rks",
       Bytes("\x12\x00\x12\x00", 4)},
      {" my\" \"game.obj", "my game.obj", "my game.obj", "my game.rks",
       Bytes("\x00\x00\x00\x00", 4)},
      {" ga\"me.o\"bj C000", "game.obj", "game.obj", "game.rks",
       Bytes("\x00\xC0\x00\xC0", 4)},
      {" game.obj 4000 \"", "game.obj", "game.obj", "game.rks",
       Bytes("\x00\x40\x00\x40", 4)},
      {"\tGAME.OBJ\x01\x1F" "4000", "game.obj", "game.obj", "game.rks",
       Bytes("\x00\x40\x00\x40", 4)},
      {" game.obj 4000 x", "game.obj", "game.obj", "game.rks",
       Bytes("\x00\x00\x00\x00", 4)},
      {" a\\\"b c.obj\"", "a\\b c.obj", "a\\b c.obj", "a\\b c.rks",
       Bytes("\x00\x00\x00\x00", 4)},
  };
  fs::create_directory(directory_ / "a");
  for (const auto& c : kCases) {
    WriteFile(c.input, "!");
    const ProgramRun run = RunCommandLine(
        program_, "\"" + program_ + "\"" + c.command_line, options_);
    EXPECT_EQ(run.exit_status, 0) << c.command_line << run.standard_error;
    EXPECT_EQ(run.standard_output, Banner(c.echoed)) << c.command_line;
    EXPECT_EQ(ReadFile(c.output).substr(0, 4), c.header) << c.command_line;
    fs::remove(directory_ / c.output);
  }
}

TEST_F(CliTest, NothingToDoOnARawCommandLine) {
  for (const std::string tail : {"", "   ", " \"\" \"\"", "\t\"\""}) {
    const ProgramRun run = RunCommandLine(program_, "mkrks" + tail, options_);
    EXPECT_EQ(run.exit_status, 0) << "'" << tail << "'";
    EXPECT_EQ(run.standard_output + run.standard_error, "");
  }
}

/// The size of the program's image in memory, from its PE header.
std::uint32_t SizeOfImage(const std::string& program) {
  std::ifstream in(program, std::ios::binary);
  IMAGE_DOS_HEADER dos;
  in.read(reinterpret_cast<char*>(&dos), sizeof dos);
  IMAGE_NT_HEADERS32 nt;
  in.seekg(dos.e_lfanew);
  in.read(reinterpret_cast<char*>(&nt), sizeof nt);
  return nt.OptionalHeader.SizeOfImage;
}

TEST_F(CliTest, TheReportLocatesTheFailureInTheProgramsImage) {
  const ProgramRun run = Run({"none.obj"});
  ASSERT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "File not found\\.")))
      << run.standard_error;
  const std::uint32_t offset = std::stoul(OffsetIn(run.standard_error), nullptr, 16);
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, SizeOfImage(program_));
}

/// Text in the tests' ANSI code page, in UTF-8: the program's code page.
std::string Utf8FromAnsi(const std::string& ansi) {
  wchar_t wide[MAX_PATH];
  const int wide_length = MultiByteToWideChar(
      CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide, MAX_PATH);
  char utf8[4 * MAX_PATH];
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, utf8,
                                         sizeof utf8, nullptr, nullptr);
  return {utf8, static_cast<std::size_t>(length)};
}

TEST_F(CliTest, TheProgramRunsInUtf8AsItsManifestAsks) {
  // Both its ANSI and its OEM code page: the report names the module whole.
  const std::string ansi_name = "m\xE9.exe";  // e acute in the ANSI code page
  // Named through the ANSI interfaces alone, so that the byte stays as it is.
  const std::string copy = directory_.parent_path().string() + "\\" + ansi_name;
  ASSERT_TRUE(CopyFileA(program_.c_str(), copy.c_str(), FALSE));
  const ProgramRun run = RunProgram({copy, "none.obj"}, options_);
  DeleteFileA(copy.c_str());
  EXPECT_EQ(run.standard_error.rfind("Exception EInOutError in module " +
                                         Utf8FromAnsi(ansi_name) + " at ",
                                     0),
            0u)
      << run.standard_error;
}

TEST_F(CliTest, ANameOutsideTheAnsiCodePageConverts) {
  // A folder Ivan in Cyrillic, which code page 1252 cannot hold.
  const std::string folder = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";
  const fs::path path = directory_ / fs::u8path(folder);
  fs::create_directory(path);
  std::ofstream(path / "Game.obj", std::ios::binary) << "abc";
  options_.utf8_command_line = true;
  const ProgramRun run = RunCommandLine(
      program_, "\"" + program_ + "\" " + folder + "\\Game.OBJ 4000", options_);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_output, Banner(folder + "\\game.obj"));
  std::ifstream output(path / "game.rks", std::ios::binary);
  const std::string image{std::istreambuf_iterator<char>(output), {}};
  EXPECT_EQ(image, Bytes("\x00\x40\x02\x40" "abc\x26\xC3", 9));
}

TEST_F(CliTest, ARunTerminatedWhileWritingLeavesTheOldOutputAndNothingElse) {
  WriteFile("game.obj", std::string(256 << 20, 'x'));
  WriteFile("game.rks", "old");
  bool terminated = false;
  options_.while_running = [&](void* process) {
    // The new file is the one name beside the two, once it has content.
    for (int attempt = 0; attempt < 600000 && !terminated; ++attempt) {
      for (const auto& entry : fs::directory_iterator(directory_)) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        if (name != "game.obj" && name != "game.rks" &&
            fs::file_size(entry.path(), error) > 0) {
          terminated = TerminateProcess(static_cast<HANDLE>(process), 9) != 0;
          break;
        }
      }
    }
  };
  const ProgramRun run = Run({"game.obj"});
  ASSERT_TRUE(terminated);
  EXPECT_EQ(run.exit_status, 9);
  EXPECT_EQ(ReadFile("game.rks"), "old");
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, NamesUpToTheLongestPathConvert) {
  const std::string directory = directory_.string() + "\\";
  for (const std::size_t length : {250, 255, 259}) {
    const std::string base(length - directory.size() - 4, 'n');
    WriteFile(base + ".obj", "abc");
    const ProgramRun run = Run({directory + base + ".obj"});
    EXPECT_EQ(run.exit_status, 0) << length << ": " << run.standard_error;
    EXPECT_EQ(ReadFile(base + ".rks").size(), 9u) << length;
    EXPECT_EQ(Files(), (std::set<std::string>{base + ".obj", base + ".rks"}))
        << length;
    fs::remove(directory_ / (base + ".obj"));
    fs::remove(directory_ / (base + ".rks"));
  }
}

TEST_F(CliTest, Utf8NamesLongerThanThePathLimitInBytesReplaceAnOldOutput) {
  // Two bytes a letter: past the limit in bytes, not in characters, in a
  // folder, as no one name may be longer than 255 bytes on the file
  // systems Wine runs on.
  std::string folder;
  std::string base;
  for (int i = 0; i < 100; ++i) folder += "\xD0\x94";
  for (int i = 0; i < 60; ++i) base += "\xD0\x98";
  const std::string name = folder + "\\" + base;
  ASSERT_LT(directory_.wstring().size() + 1 + 100 + 1 + 60 + 4, std::size_t{MAX_PATH});
  fs::create_directory(directory_ / fs::u8path(folder));
  std::ofstream(directory_ / fs::u8path(name + ".obj"), std::ios::binary) << "abc";
  std::ofstream(directory_ / fs::u8path(name + ".rks"), std::ios::binary) << "an old tape file";
  options_.utf8_command_line = true;
  const ProgramRun run =
      RunCommandLine(program_, "\"" + program_ + "\" " + name + ".obj", options_);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  std::ifstream output(directory_ / fs::u8path(name + ".rks"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(output), {}),
            Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9));
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_ / fs::u8path(folder)),
                          fs::directory_iterator()),
            2);
}

/// What a run under a debugger showed: the failure's system exception
/// (first chances, location), where the image lay, the exit code and what
/// reached standard output.
struct DebuggedRun {
  int first_chances = 0;
  std::uintptr_t location = 0;
  std::uintptr_t image_base = 0;
  DWORD exit_code = 0;
  std::string standard_output;
};

/// Runs `program` with `arguments` under a debug loop that passes every
/// exception on.
DebuggedRun RunUnderDebugger(const std::string& program, const std::string& arguments,
                             const std::string& directory) {
  constexpr DWORD kFailureException = 0xE04D4B52;
  DebuggedRun run;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::string command_line = "\"" + program + "\" " + arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr,
                                      TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                                      directory.c_str(), &startup, &process);
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return run;
  }
  for (bool running = true; running;) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, 60000)) break;
    DWORD continuation = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        run.image_base = reinterpret_cast<std::uintptr_t>(
            event.u.CreateProcessInfo.lpBaseOfImage);
        CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        if (record.ExceptionCode == kFailureException) {
          run.first_chances += event.u.Exception.dwFirstChance ? 1 : 0;
          run.location = record.ExceptionInformation[0];
        }
        if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
          continuation = DBG_EXCEPTION_NOT_HANDLED;  // passed on
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        run.exit_code = event.u.ExitProcess.dwExitCode;
        running = false;
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    run.standard_output.append(buffer, got);
  }
  CloseHandle(read_end);
  return run;
}

TEST_F(CliTest, UnderADebuggerAFailureStopsAtItsStep) {
  const DebuggedRun run = RunUnderDebugger(program_, "none.obj", directory_.string());
  EXPECT_EQ(run.first_chances, 1);
  EXPECT_GT(run.location, run.image_base);
  EXPECT_LT(run.location - run.image_base, SizeOfImage(program_));
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.standard_output, "");  // no report: the debugger has it
}

TEST_F(CliTest, UnderADebuggerTheWaitingBannerIsWrittenFirst) {
  WriteFile("game.obj", "abc");
  fs::create_directory(directory_ / "game.rks");  // fails after the banner
  const DebuggedRun run = RunUnderDebugger(program_, "game.obj", directory_.string());
  EXPECT_EQ(run.first_chances, 1);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.standard_output, Banner("game.obj"));
}

TEST_F(CliTest, AnOutputHeldOpenByAnotherProgramIsRewrittenInPlace) {
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "an older and longer tape file");
  // Held as an editor or player might: others may read and write it, but
  // not delete it, which replacing it would.
  const HANDLE held = CreateFileA((directory_ / "game.rks").string().c_str(),
                                  GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const ProgramRun run = Run({"game.obj"});
  char content[64];
  DWORD got = 0;
  SetFilePointer(held, 0, nullptr, FILE_BEGIN);
  ::ReadFile(held, content, sizeof content, &got, nullptr);
  CloseHandle(held);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(std::string(content, got), Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9));
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

/// Waits until no other program holds `name` open, as the watch of a
/// rewrite holds it for a moment after its run has ended; false where one
/// still does after ten seconds.
bool NoOneHolds(const std::string& name) {
  for (int wait = 0; wait < 1000; ++wait) {
    const HANDLE alone = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (alone != INVALID_HANDLE_VALUE) {
      CloseHandle(alone);
      return true;
    }
    Sleep(10);
  }
  return false;
}

/// A file's time of last modification, in the system's ticks.
ULONGLONG ModifiedOf(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32 |
         data.ftLastWriteTime.dwLowDateTime;
}

TEST_F(CliTest, ATerminatedRewriteIsOlderThanItsInput) {
  WriteFile("game.obj", std::string(256 << 20, 'x'));
  WriteFile("game.rks", "old");
  const std::string output = (directory_ / "game.rks").string();
  // Held so that it may be written but not replaced: it is rewritten.
  const HANDLE held = CreateFileA(output.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Stopped between a write and its dating, the file is newer, as no
  // system but Windows can keep a write from dating it: the run is ended
  // where it is stopped with the file dated before its input, which the
  // run must reach between its writes.
  using SuspendOrResume = LONG(WINAPI*)(HANDLE);
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const auto suspend = reinterpret_cast<SuspendOrResume>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSuspendProcess")));
  const auto resume = reinterpret_cast<SuspendOrResume>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtResumeProcess")));
  ASSERT_TRUE(suspend != nullptr && resume != nullptr);
  const ULONGLONG input_modified = ModifiedOf((directory_ / "game.obj").string());
  bool terminated = false;
  options_.while_running = [&](void* process) {
    for (int attempt = 0; attempt < 600000 && !terminated; ++attempt) {
      LARGE_INTEGER size;
      if (!GetFileSizeEx(held, &size) || size.QuadPart <= (1 << 20)) continue;
      suspend(process);
      Sleep(20);  // Wine stops the threads after the call returns
      FILETIME modified;
      if (GetFileTime(held, nullptr, nullptr, &modified) &&
          (ULONGLONG{modified.dwHighDateTime} << 32 | modified.dwLowDateTime) <
              input_modified) {
        terminated = TerminateProcess(static_cast<HANDLE>(process), 9) != 0;
      }
      resume(process);
    }
  };
  const ProgramRun run = Run({"game.obj"});
  CloseHandle(held);
  ASSERT_TRUE(terminated);
  EXPECT_EQ(run.exit_status, 9);
  EXPECT_TRUE(NoOneHolds(output));
  EXPECT_LT(ModifiedOf(output), ModifiedOf((directory_ / "game.obj").string()));
}

TEST_F(CliTest, TheInputUnderAnotherNameIsNeverWritten) {
  WriteFile("game.obj", "abc");
  ASSERT_TRUE(CreateHardLinkA((directory_ / "game.rks").string().c_str(),
                              (directory_ / "game.obj").string().c_str(), nullptr));
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "File access denied\\.")))
      << run.standard_error;
  EXPECT_EQ(ReadFile("game.obj"), "abc");
  EXPECT_EQ(ReadFile("game.rks"), "abc");
}

TEST_F(CliTest, AnOutputHeldOpenByOthersThatShareItIsReplacedWhole) {
  // As viewers, indexers and virus scanners hold files: sharing everything,
  // or open for the attributes alone.
  for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{FILE_READ_ATTRIBUTES}}) {
    WriteFile("game.obj", "abc");
    WriteFile("game.rks", "an older and longer tape file");
    const HANDLE held = CreateFileA(
        (directory_ / "game.rks").string().c_str(), access,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const ProgramRun run = Run({"game.obj"});
    CloseHandle(held);
    EXPECT_EQ(run.exit_status, 0) << access << ": " << run.standard_error;
    EXPECT_EQ(ReadFile("game.rks"), Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9)) << access;
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"})) << access;
  }
}

/// Gives the file `name` the whole mark that a run killed at its rename
/// leaves: the attributes of a new file, and its time.
void MarkAsLeftOver(const std::string& name) {
  const HANDLE file = CreateFileA(name.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &kLeftoverTime));
  CloseHandle(file);
  ASSERT_TRUE(SetFileAttributesA(name.c_str(), kTemporaryAttributes));
}

TEST_F(CliTest, AReplacedOutputKeepsAUsersAttributes) {
  // The temporary attribute among them, where the system keeps it (Wine
  // does not): with hidden and system it is no mark of a run's file.
  for (const DWORD attributes : {kTemporaryMark, kTemporaryAttributes}) {
    WriteFile("game.obj", "abc");
    WriteFile("game.rks", "old");
    const std::string output = (directory_ / "game.rks").string();
    ASSERT_TRUE(SetFileAttributesA(output.c_str(), attributes));
    const DWORD kept = GetFileAttributesA(output.c_str()) & kTemporaryAttributes;
    const ProgramRun run = Run({"game.obj"});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(GetFileAttributesA(output.c_str()) & kTemporaryAttributes, kept) << attributes;
    EXPECT_EQ(ReadFile("game.rks").size(), 9u);
    ASSERT_TRUE(SetFileAttributesA(output.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
}

TEST_F(CliTest, AnOutputLeftWithTheWholeMarkOfANewFileGetsItsOwnAttributesBack) {
  // As a run killed just after its rename leaves it.
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "complete");
  const std::string output = (directory_ / "game.rks").string();
  MarkAsLeftOver(output);
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(GetFileAttributesA(output.c_str()) & kTemporaryAttributes, 0u);
  EXPECT_EQ(ReadFile("game.rks").size(), 9u);
}

TEST_F(CliTest, WhatAKilledRunLeftIsRemovedByTheNextOnly) {
  WriteFile("game.obj", "abc");
  const std::string leftover = LeftoverName((directory_ / "game.rks").string());
  const std::string leftover_name = fs::path(leftover).filename().string();
  // A complete file of a run killed just before the rename bears the whole
  // mark of a new file; a file of the user's of that name does not, even
  // hidden and system, or read-only too, and the run that would use the
  // name fails rather than touch it.
  const struct {
    DWORD attributes;
    bool left_over;
  } kCases[] = {
      {kTemporaryAttributes, true},
      {kTemporaryMark, false},
      {kTemporaryMark | FILE_ATTRIBUTE_READONLY, false},
      {FILE_ATTRIBUTE_HIDDEN, false},
  };
  for (const auto& c : kCases) {
    WriteFile(leftover_name, "left");
    if (c.left_over) {
      MarkAsLeftOver(leftover);
    } else {
      ASSERT_TRUE(SetFileAttributesA(leftover.c_str(), c.attributes));
    }
    const ProgramRun run = Run({"game.obj"});
    if (c.left_over) {
      EXPECT_EQ(run.exit_status, 0) << run.standard_error;
      EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
      fs::remove(directory_ / "game.rks");
    } else {
      EXPECT_TRUE(std::regex_match(run.standard_error, Report("EInOutError", "I/O error 80\\.")))
          << c.attributes << ": " << run.standard_error;
      EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", leftover_name})) << c.attributes;
      EXPECT_EQ(ReadFile(leftover_name), "left") << c.attributes;
      ASSERT_TRUE(SetFileAttributesA(leftover.c_str(), FILE_ATTRIBUTE_NORMAL));
      fs::remove(leftover);
    }
  }
}

TEST_F(CliTest, ARunWaitsForTheNameOfItsNewFileWhileALiveRunHoldsIt) {
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "old");
  // As a live run holds its new file: open for no one else, marked, and to
  // be deleted as it closes.
  const std::string leftover = LeftoverName((directory_ / "game.rks").string());
  const HANDLE live = CreateFileA(leftover.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                  CREATE_NEW, kTemporaryAttributes, nullptr);
  ASSERT_NE(live, INVALID_HANDLE_VALUE);
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  ASSERT_TRUE(SetFileInformationByHandle(live, FileDispositionInfo, &disposition,
                                         sizeof disposition));
  bool waited = false;
  options_.while_running = [&](void* process) {
    waited = WaitForSingleObject(static_cast<HANDLE>(process), 300) == WAIT_TIMEOUT;
    CloseHandle(live);
  };
  const ProgramRun run = Run({"game.obj"});
  EXPECT_TRUE(waited);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadFile("game.rks"), Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9));
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, AnOutputNamedOnlyByTheShortNameOfAnotherFileIsNotWritten) {
  WriteFile("mygamedata.rks", "an unrelated tape");
  wchar_t short_name[MAX_PATH];
  const std::wstring long_name = (directory_ / "mygamedata.rks").wstring();
  const DWORD length = GetShortPathNameW(long_name.c_str(), short_name, MAX_PATH);
  const std::string stem = fs::path(std::wstring(short_name, length)).stem().string();
  if (length == 0 || stem == "mygamedata") GTEST_SKIP() << "no short names here";
  // An input whose own name is that short name's stem.
  WriteFile(stem + ".obj", "abc");
  const ProgramRun run = Run({stem + ".obj", "4000"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "File access denied\\.")))
      << run.standard_error;
  EXPECT_EQ(ReadFile("mygamedata.rks"), "an unrelated tape");
}

TEST_F(CliTest, AHeldAndMappedOutputThatCannotTakeTheNewSizeKeepsItsContent) {
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", std::string(4096, 'o'));
  const std::string output = (directory_ / "game.rks").string();
  // As a viewer might hold it: shared for everything, and mapped.
  const HANDLE held = CreateFileA(output.c_str(), GENERIC_READ, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const HANDLE mapping = CreateFileMappingA(held, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const void* const view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  const ProgramRun run = Run({"game.obj"});
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(held);
  const Bytes written = ReadFile("game.rks");
  if (run.exit_status == 0) {
    // Where the system lets it be replaced or shrunk after all.
    EXPECT_EQ(written, Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9));
  } else {
    EXPECT_EQ(written, std::string(4096, 'o'));
    EXPECT_LT(ModifiedOf(output), ModifiedOf((directory_ / "game.obj").string()));
  }
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, ADeviceNamedAsTheInputIsRefusedBeforeTheBanner) {
  // NUL opens, as a device, and is refused as no file; the others fail to
  // open at all where Wine has no console or printer behind them.
  for (const std::string name : {"nul.obj", "NUL.OBJ", "con.obj", "aux.obj",
                                 "com1.obj", "lpt1.obj"}) {
    const ProgramRun run = Run({name});
    EXPECT_EQ(run.exit_status, 1) << name;
    EXPECT_EQ(run.standard_output, "") << name;
    const std::string message =
        name[0] == 'n' || name[0] == 'N' ? "File access denied\\." : ".*";
    EXPECT_TRUE(std::regex_match(run.standard_error, Report("EInOutError", message)))
        << name << ": " << run.standard_error;
  }
  EXPECT_TRUE(Files().empty());
}

/// Writes a file through the ANSI interfaces, so that its name's bytes are
/// taken in the ANSI code page.
void WriteAnsiFile(const std::string& name, const std::string& content) {
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ReadAnsiFile(const std::string& name) {
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  char content[256];
  DWORD got = 0;
  ::ReadFile(file, content, sizeof content, &got, nullptr);
  CloseHandle(file);
  return {content, got};
}

TEST_F(CliTest, CodePage932NamesKeepTheirSecondBytes) {
  if (GetACP() != 932) {
    GTEST_SKIP() << "code page 932 is not in effect: Wine takes it from a "
                    "ja_JP.UTF-8 locale, and none could be made here";
  }
  // Katakana A is 83 41 and katakana DI 83 61: lowering the second byte of
  // the one would name the other.
  const std::string a = "\x83\x41";
  const std::string di = "\x83\x61";
  const std::string directory = directory_.string() + "\\";
  WriteAnsiFile(directory + a + ".obj", "A");
  WriteAnsiFile(directory + di + ".obj", "D");
  const ProgramRun run =
      RunCommandLine(program_, "\"" + program_ + "\" " + a + ".OBJ 4000", options_);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  // The program's own code page is UTF-8, in which the name is whole.
  EXPECT_EQ(run.standard_output, Banner(Utf8FromAnsi(a) + ".obj"));
  EXPECT_EQ(ReadAnsiFile(directory + a + ".rks"),
            Bytes("\x00\x40\x00\x40" "AA\x00", 7));
  EXPECT_EQ(ReadAnsiFile(directory + di + ".rks"), "(missing)");
}

/// Stops and resumes every thread of a process, as a debugger does.
class Pause {
 public:
  Pause() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    suspend_ = reinterpret_cast<Call>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSuspendProcess")));
    resume_ = reinterpret_cast<Call>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtResumeProcess")));
  }
  bool available() const { return suspend_ != nullptr && resume_ != nullptr; }
  /// Runs `step` while `process` stands still.
  template <typename Step>
  void During(void* process, Step step) {
    suspend_(static_cast<HANDLE>(process));
    Sleep(20);  // Wine stops the threads after the call returns
    step();
    resume_(static_cast<HANDLE>(process));
  }

 private:
  using Call = LONG(WINAPI*)(HANDLE);
  Call suspend_ = nullptr;
  Call resume_ = nullptr;
};

/// Waits until a file of `directory` other than `known` has content, as
/// the new file of a run has once it writes; false where none comes.
bool NewFileWrites(const fs::path& directory, const std::set<std::string>& known) {
  for (int attempt = 0; attempt < 600000; ++attempt) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
      if (!known.count(entry.path().filename().string()) &&
          fs::file_size(entry.path(), error) > 0 && !error) {
        return true;
      }
    }
  }
  return false;
}

/// Waits until the open file `held` is longer than a mebibyte, as a
/// rewrite of a large image makes it.
bool RewriteIsUnderWay(HANDLE held) {
  for (int attempt = 0; attempt < 600000; ++attempt) {
    LARGE_INTEGER size;
    if (GetFileSizeEx(held, &size) && size.QuadPart > (1 << 20)) return true;
  }
  return false;
}

/// Opens `name` as another program holds it.
HANDLE Hold(const fs::path& name, DWORD access, DWORD sharing) {
  return CreateFileA(name.string().c_str(), access, sharing, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(CliTest, TwoRewritesOfOneHeldOutputTakeTurns) {
  Pause pause;
  ASSERT_TRUE(pause.available());
  WriteFile("hello.rks", HelloTape());
  ASSERT_EQ(Run({"--wav", "hello.rks"}).exit_status, 0);
  fs::rename(directory_ / "hello.wav", directory_ / "game.wav");
  WriteFile("game.obj", std::string(32 << 20, 'x'));
  WriteFile("game.rks", "old");
  // Held so that it may be written but not replaced: both runs rewrite it.
  const HANDLE held = Hold(directory_ / "game.rks", GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ProgramRun reading;
  bool overlapped = false;
  options_.while_running = [&](void* process) {
    overlapped = RewriteIsUnderWay(held);
    // The reading starts while the conversion, stopped, has rewritten a
    // part; the conversion goes on once the reading ended, or after two
    // seconds where the reading waits for it.
    RunOptions plain = options_;
    plain.while_running = nullptr;
    std::atomic<bool> read{false};
    std::thread reader;
    pause.During(process, [&] {
      reader = std::thread([&] {
        reading = RunProgram({program_, "--read", "-f", "game.wav"}, plain);
        read = true;
      });
      for (int wait = 0; wait < 200 && !read; ++wait) Sleep(10);
    });
    reader.join();
  };
  const ProgramRun converting = Run({"game.obj", "4000"});
  CloseHandle(held);
  ASSERT_TRUE(overlapped);
  EXPECT_EQ(converting.exit_status, 0) << converting.standard_error;
  EXPECT_EQ(reading.exit_status, 0) << reading.standard_error;
  // The reading's turn came after the conversion's, and what it wrote is
  // the whole file.
  const Bytes written = ReadFile("game.rks");
  EXPECT_EQ(written.size(), HelloTape().size());
  EXPECT_TRUE(written == HelloTape());
}

TEST_F(CliTest, AFolderSwappedWhileARunWritesNeverGetsTheOutput) {
  // The run writes into shared\proj. Meanwhile the folder, or the one above
  // it, is moved away, and private's folder is moved into its place. The
  // run writes where it began, or fails: private's tape is never touched.
  Pause pause;
  ASSERT_TRUE(pause.available());
  const struct {
    std::string moved;  // below the scratch directory
  } kCases[] = {{"shared\\proj"}, {"shared"}};
  for (const auto& c : kCases) {
    fs::create_directories(directory_ / "shared" / "proj");
    fs::create_directories(directory_ / "private" / "proj");
    WriteFile("shared\\proj\\game.obj", std::string(32 << 20, 'x'));
    WriteFile("shared\\proj\\game.rks", "old");
    WriteFile("private\\proj\\game.rks", "private tape");
    // The folder in private that takes the place of the moved one.
    const fs::path moved = directory_ / c.moved;
    const fs::path away = directory_ / "away";
    const fs::path intruder =
        c.moved == "shared" ? directory_ / "private" : directory_ / "private" / "proj";
    bool swapped = false;
    bool written = false;
    options_.while_running = [&](void* process) {
      written = NewFileWrites(directory_ / "shared" / "proj", {"game.obj", "game.rks"});
      pause.During(process, [&] {
        swapped = MoveFileA(moved.string().c_str(), away.string().c_str()) &&
                  MoveFileA(intruder.string().c_str(), moved.string().c_str());
      });
    };
    const ProgramRun run = Run({"shared\\proj\\game.obj"});
    ASSERT_TRUE(written) << c.moved;
    if (swapped) {
      // Back as they were, to be looked at.
      ASSERT_TRUE(MoveFileA(moved.string().c_str(), intruder.string().c_str()));
      ASSERT_TRUE(MoveFileA(away.string().c_str(), moved.string().c_str()));
      EXPECT_EQ(run.exit_status, 1) << c.moved;
      EXPECT_TRUE(std::regex_match(run.standard_error,
                                   Report("EInOutError", "File access denied\\.")))
          << c.moved << ": " << run.standard_error;
      EXPECT_EQ(ReadFile("shared\\proj\\game.rks"), "old") << c.moved;
      // What the failed run left, if anything, the next one removes.
      options_.while_running = nullptr;
      EXPECT_EQ(Run({"shared\\proj\\game.obj"}).exit_status, 0) << c.moved;
    } else {
      EXPECT_EQ(run.exit_status, 0) << c.moved << ": " << run.standard_error;
    }
    EXPECT_EQ(ReadFile("shared\\proj\\game.rks").size(), (32u << 20) + 6) << c.moved;
    EXPECT_EQ(ReadFile("private\\proj\\game.rks"), "private tape") << c.moved;
    EXPECT_EQ(Files(), (std::set<std::string>{"private", "private/proj", "private/proj/game.rks",
                                              "shared", "shared/proj", "shared/proj/game.obj",
                                              "shared/proj/game.rks"}))
        << c.moved;
    fs::remove_all(directory_ / "shared");
    fs::remove_all(directory_ / "private");
  }
}

TEST_F(CliTest, AFileThatAppearsWhereNothingWasIsNeverReplaced) {
  // At the output's own name, or at a longer name whose short name is the
  // output's name: made while the run writes, after its look found nothing.
  Pause pause;
  ASSERT_TRUE(pause.available());
  WriteFile("mygamedata.rks", "");
  wchar_t short_name[MAX_PATH];
  const DWORD length = GetShortPathNameW((directory_ / "mygamedata.rks").wstring().c_str(),
                                         short_name, MAX_PATH);
  const std::string stem = fs::path(std::wstring(short_name, length)).stem().string();
  fs::remove(directory_ / "mygamedata.rks");
  std::vector<std::pair<std::string, std::string>> cases = {{"game", "game.rks"}};
  if (length != 0 && stem != "mygamedata") cases.emplace_back(stem, "mygamedata.rks");
  for (const auto& [input, appearing] : cases) {
    WriteFile(input + ".obj", std::string(32 << 20, 'x'));
    bool made = false;
    options_.while_running = [&](void* process) {
      if (!NewFileWrites(directory_, {input + ".obj"})) return;
      pause.During(process, [&] {
        WriteFile(appearing, "made meanwhile");
        made = true;
      });
    };
    const ProgramRun run = Run({input + ".obj"});
    ASSERT_TRUE(made) << appearing;
    EXPECT_EQ(run.exit_status, 1) << appearing;
    EXPECT_TRUE(std::regex_match(run.standard_error, Report("EInOutError", "I/O error 80\\.")))
        << appearing << ": " << run.standard_error;
    EXPECT_EQ(ReadFile(appearing), "made meanwhile");
    EXPECT_EQ(Files(), (std::set<std::string>{input + ".obj", appearing}));
    fs::remove(directory_ / (input + ".obj"));
    fs::remove(directory_ / appearing);
  }
}

TEST_F(CliTest, AHeldOutputIsRewrittenOrReplacedAsItsHolderAllows) {
  const Bytes image = Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9);
  const struct {
    DWORD access;
    DWORD sharing;
    bool written;  // else the holder keeps it from being written and replaced
  } kCases[] = {
      // An editor that may delete or rename it: rewritten.
      {GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      // A program that shares it wholly: replaced, or rewritten where the
      // system refuses to replace a file open for deletion.
      {GENERIC_READ | DELETE, kShareAll, true},
      {GENERIC_READ, FILE_SHARE_READ, false},
  };
  for (const auto& c : kCases) {
    WriteFile("game.obj", "abc");
    WriteFile("game.rks", "an older and longer tape file");
    const HANDLE held = Hold(directory_ / "game.rks", c.access, c.sharing);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const ProgramRun run = Run({"game.obj"});
    CloseHandle(held);
    if (c.written) {
      EXPECT_EQ(run.exit_status, 0) << c.access << ": " << run.standard_error;
      EXPECT_EQ(ReadFile("game.rks"), image) << c.access;
    } else {
      // Said as the system says it: used by another program.
      EXPECT_EQ(run.exit_status, 1) << c.access;
      EXPECT_TRUE(std::regex_search(run.standard_error,
                                    Report("EInOutError", "I/O error 32\\.")))
          << run.standard_error;
      EXPECT_EQ(ReadFile("game.rks"), "an older and longer tape file");
    }
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"})) << c.access;
  }
}

TEST_F(CliTest, ARunEndsWhileAnotherProgramHoldsTheNameOfItsNewFile) {
  // A user's file there, held without deletion shared; and a run's file
  // that is being deleted, held by a program that shares it wholly. The run
  // waits a while, sleeping, and fails, saying the file is in use.
  WriteFile("game.obj", "abc");
  const std::string leftover = LeftoverName((directory_ / "game.rks").string());
  const struct {
    bool left_over;
    DWORD sharing;
  } kCases[] = {
      {false, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {true, kShareAll},
  };
  for (const auto& c : kCases) {
    WriteFile(fs::path(leftover).filename().string(), "held");
    if (c.left_over) MarkAsLeftOver(leftover);
    const HANDLE held = Hold(leftover, GENERIC_READ, c.sharing);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    bool ended = false;
    options_.while_running = [&](void* process) {
      ended = WaitForSingleObject(static_cast<HANDLE>(process), 60000) == WAIT_OBJECT_0;
      CloseHandle(held);
    };
    const ProgramRun run = Run({"game.obj"});
    EXPECT_TRUE(ended) << c.left_over;
    EXPECT_EQ(run.exit_status, 1) << c.left_over;
    EXPECT_TRUE(std::regex_search(run.standard_error, Report("EInOutError", "I/O error 32\\.")))
        << c.left_over << ": " << run.standard_error;
    SetFileAttributesA(leftover.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(leftover.c_str());
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj"})) << c.left_over;
  }
}

TEST_F(CliTest, AHeldOutputThatMustGrowIsRewritten) {
  // Held and mapped as a viewer might: the system will not replace it, so
  // the complete image is written into it, which must grow it.
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "old");
  const std::string output = (directory_ / "game.rks").string();
  const HANDLE held = Hold(output, GENERIC_READ, kShareAll);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const HANDLE mapping = CreateFileMappingA(held, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const ProgramRun run = Run({"game.obj"});
  CloseHandle(mapping);
  CloseHandle(held);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadFile("game.rks"), Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9));
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, CtrlCOrCtrlBreakDuringARewriteLeavesItEmptyAndOlderThanItsInput) {
  // The console's event, delivered as the console delivers it: a thread
  // started in the process at the system's routine for it.
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine")));
  ASSERT_NE(routine, nullptr);
  for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
    WriteFile("game.obj", std::string(64 << 20, 'x'));
    WriteFile("game.rks", "old");
    const std::string output = (directory_ / "game.rks").string();
    const HANDLE held = Hold(output, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    bool delivered = false;
    options_.while_running = [&](void* process) {
      if (!RewriteIsUnderWay(held)) return;
      const HANDLE thread = CreateRemoteThread(static_cast<HANDLE>(process), nullptr, 0,
                                               routine, reinterpret_cast<void*>(
                                                   static_cast<ULONG_PTR>(event)),
                                               0, nullptr);
      delivered = thread != nullptr;
      if (thread != nullptr) CloseHandle(thread);
    };
    const ProgramRun run = Run({"game.obj"});
    CloseHandle(held);
    ASSERT_TRUE(delivered) << event;
    EXPECT_TRUE(NoOneHolds(output)) << event;
    EXPECT_EQ(static_cast<DWORD>(run.exit_status), DWORD{STATUS_CONTROL_C_EXIT}) << event;
    EXPECT_EQ(ReadFile("game.rks").size(), 0u) << event;
    EXPECT_LT(ModifiedOf(output), ModifiedOf((directory_ / "game.obj").string())) << event;
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"})) << event;
  }
}

TEST_F(CliTest, CtrlCOrCtrlBreakEndsAReadFromAPipeAsItsEndWould) {
  const Bytes hello = HelloTape();
  // A recorder's stream, sizes of 0: a tape, a quarter of a second of
  // silence, too short for it to be settled, and most of the tape again.
  Bytes stream = ModelWav(hello) + Bytes(2 * 11000, '\0');
  for (const std::size_t size_at : {4, 40}) stream.replace(size_at, 4, Bytes(4, '\0'));
  const Bytes again = ModelWav(hello).substr(44);
  stream += again.substr(0, again.size() / 40 * 38);
  WriteFile("ended.wav", stream);
  options_.standard_input = "ended.wav";
  const ProgramRun ended = Run({"--read", "-"});
  ASSERT_EQ(ReadFile("stdin.rks"), hello) << ended.standard_output;
  const Bytes cut = ReadFile("stdin-2.rks");
  ASSERT_NE(ended.standard_output.find("stdin-2.rks: "), std::string::npos) << ended.standard_output;
  options_.standard_input.clear();

  // The console's event, delivered as the console delivers it.
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine")));
  ASSERT_NE(routine, nullptr);
  for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
    fs::remove(directory_ / "stdin.rks");
    fs::remove(directory_ / "stdin-2.rks");
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE deck_out = nullptr;
    HANDLE deck = nullptr;
    ASSERT_TRUE(CreatePipe(&deck_out, &deck, &inherit, 0));
    SetHandleInformation(deck, HANDLE_FLAG_INHERIT, 0);
    options_.standard_input_handle = deck_out;
    bool read_whole = false;
    bool delivered = false;
    options_.while_running = [&](void* process) {
      for (std::size_t at = 0; at < stream.size();) {
        DWORD put = 0;
        if (!::WriteFile(deck, stream.data() + at, static_cast<DWORD>(stream.size() - at), &put, nullptr)) return;
        at += put;
      }
      // The deck plays on, silent: the stream does not end. The event
      // comes once the program has read all there is.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!read_whole && std::chrono::steady_clock::now() < until) {
        DWORD waiting = 1;
        read_whole = PeekNamedPipe(deck_out, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const HANDLE thread = CreateRemoteThread(static_cast<HANDLE>(process), nullptr, 0, routine,
                                               reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)),
                                               0, nullptr);
      delivered = thread != nullptr;
      if (thread != nullptr) CloseHandle(thread);
    };
    const ProgramRun run = Run({"--read", "-"});
    CloseHandle(deck);
    CloseHandle(deck_out);
    options_.standard_input_handle = nullptr;
    options_.while_running = nullptr;
    EXPECT_TRUE(read_whole) << event;
    ASSERT_TRUE(delivered) << event;
    EXPECT_EQ(run.exit_status, ended.exit_status) << event;
    EXPECT_EQ(run.standard_output, ended.standard_output) << event;
    EXPECT_EQ(run.standard_error, ended.standard_error) << event;
    EXPECT_EQ(ReadFile("stdin.rks"), hello) << event;
    EXPECT_EQ(ReadFile("stdin-2.rks"), cut) << event;
  }
}

BOOL CALLBACK TakeLanguage(HMODULE, LPCSTR, LPCSTR, WORD found, LONG_PTR into) {
  *reinterpret_cast<WORD*>(into) = found;
  return FALSE;
}

/// A copy of `program` in `directory` with a manifest that asks for no
/// code page, so that it runs in the system's ANSI code page, as on
/// Windows before 1903. (Wine removes no resource, but replaces one.)
std::string CopyWithoutManifest(const std::string& program, const fs::path& directory) {
  const std::string copy = (directory / "plain.exe").string();
  if (!CopyFileA(program.c_str(), copy.c_str(), FALSE)) return "";
  const HMODULE image = LoadLibraryExA(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  WORD language = 0;
  EnumResourceLanguagesA(image, MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1), TakeLanguage,
                         reinterpret_cast<LONG_PTR>(&language));
  FreeLibrary(image);
  static const char kPlain[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>";
  const HANDLE update = BeginUpdateResourceA(copy.c_str(), FALSE);
  if (update == nullptr ||
      !UpdateResourceA(update, MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1), language,
                       const_cast<char*>(kPlain), sizeof kPlain - 1) ||
      !EndUpdateResourceA(update, FALSE)) {
    return "";
  }
  return copy;
}

TEST_F(CliTest, WithoutUtf8ANameTheCodePageCannotHoldIsRefused) {
  // Where the system's code page is no UTF-8, e with a macron is not in it,
  // and its nearest there, a plain e, names another file.
  const std::string copy = CopyWithoutManifest(program_, directory_);
  ASSERT_FALSE(copy.empty());
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "the system's code page is UTF-8";
  WriteFile("cafe.obj", "abc");
  WriteFile("cafe.rks", "an unrelated tape");
  options_.utf8_command_line = true;
  const ProgramRun run =
      RunCommandLine(copy, "\"" + copy + "\" caf\xC4\x93.obj 4000", options_);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.standard_error.find("I/O error 123."), std::string::npos) << run.standard_error;
  EXPECT_EQ(ReadFile("cafe.rks"), "an unrelated tape");
  fs::remove(copy);
}

TEST_F(CliTest, ARewriteTerminatedAtAnyMomentIsLeftEmptyAndOlderThanItsInput) {
  // Where a write dates the file (Wine dates each), no moment of the run
  // keeps it older than its input: what the run's watch does after the
  // run's end does.
  for (const LONGLONG written : {LONGLONG{1} << 20, LONGLONG{9} << 20, LONGLONG{30} << 20}) {
    WriteFile("game.obj", std::string(32 << 20, 'x'));
    WriteFile("game.rks", "old");
    const std::string output = (directory_ / "game.rks").string();
    const HANDLE held = Hold(output, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    bool terminated = false;
    options_.while_running = [&](void* process) {
      LARGE_INTEGER size = {};
      for (int attempt = 0; attempt < 6000000 && size.QuadPart < written; ++attempt) {
        GetFileSizeEx(held, &size);
      }
      terminated = TerminateProcess(static_cast<HANDLE>(process), 9) != 0;
    };
    const ProgramRun run = Run({"game.obj"});
    ASSERT_TRUE(terminated) << written;
    EXPECT_EQ(run.exit_status, 9) << written;
    CloseHandle(held);
    EXPECT_TRUE(NoOneHolds(output)) << written;
    EXPECT_EQ(ReadFile("game.rks").size(), 0u) << written;
    EXPECT_LT(ModifiedOf(output), ModifiedOf((directory_ / "game.obj").string())) << written;
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"})) << written;
  }
}

TEST_F(CliTest, RunsThatWriteOneOutputAtOnceAllSucceed) {
  // Each looks at the output while the others replace or rewrite it:
  // none is refused for another's look, and the output is one run's whole.
  WriteFile("game.obj", std::string(1 << 16, 'x'));
  WriteFile("game.rks", "old");
  RunOptions plain = options_;
  for (int round = 0; round < 4; ++round) {
    std::vector<ProgramRun> runs(8);
    std::vector<std::thread> threads;
    for (ProgramRun& run : runs) {
      threads.emplace_back([&] { run = RunProgram({program_, "game.obj"}, plain); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const ProgramRun& run : runs) {
      EXPECT_EQ(run.exit_status, 0) << round << ": " << run.standard_error;
    }
    EXPECT_EQ(ReadFile("game.rks").size(), (1u << 16) + 6) << round;
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"})) << round;
  }
}

}  // namespace
}  // namespace mkrks
