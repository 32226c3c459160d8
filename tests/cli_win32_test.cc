// End-to-end cases that only Windows has: command lines handed over as one
// text, and the report's code page and location.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/cli_fixture.h"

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

TEST_F(CliTest, TheReportIsInTheOemCodePage) {
  const std::string ansi_name = "m\xE9.exe";  // e acute in the ANSI code page
  char oem_name[16];
  CharToOemBuffA(ansi_name.c_str(), oem_name, ansi_name.size());
  const std::string oem(oem_name, ansi_name.size());
  if (oem == ansi_name) GTEST_SKIP() << "the code pages agree on this byte";
  // Named through the ANSI interfaces alone, so that the byte stays as it is.
  const std::string copy = directory_.parent_path().string() + "\\" + ansi_name;
  ASSERT_TRUE(CopyFileA(program_.c_str(), copy.c_str(), FALSE));
  const ProgramRun run = RunProgram({copy, "none.obj"}, options_);
  DeleteFileA(copy.c_str());
  EXPECT_EQ(run.standard_error.rfind("Exception EInOutError in module " + oem +
                                         " at ",
                                     0),
            0u)
      << run.standard_error;
}

}  // namespace
}  // namespace mkrks
