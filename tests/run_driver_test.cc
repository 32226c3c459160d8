/*
 * Drives RunConversion from its arguments to the finished file, with a fake platform standing in
 * for files and standard output. A run opens the input, prints the banner, reads, and writes the
 * .rks file; a failing step surfaces as an exception carrying its code. Console output is held
 * back until a flush, so tests must flush before looking at it. Failures are armed on the fake
 * before the run they should hit.
 */
#include "cli/run_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/errors.h"
#include "report/io_result.h"
#include "support/fake_platform.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;
using Call = FakePlatform::Call;

constexpr char kBanner[] =
    "Tasm obj to Specialist rks converter\r\n\r\n\r\ngame.obj\r\n\r\n";

class RunDriverTest : public ::testing::Test {
 protected:
  void TearDown() override { SetIoResult(0); }

  int Run(std::vector<std::string> arguments) {
    // RunConversion expects the program name first, so tests list only what the user would type.
    arguments.insert(arguments.begin(), "mkrks");
    const int status = RunConversion(arguments, system_, console_out_);
    // Skipped when the conversion throws, so a test that checks output after a failure has to
    // flush for itself.
    console_out_.Flush();
    return status;
  }

  /// The code of the EInOutError that the run ends with; -1 for none.
  std::int32_t FailedCode(std::vector<std::string> arguments) {
    try {
      Run(std::move(arguments));
    } catch (const EInOutError& error) {
      EXPECT_EQ(IoResult(), 0) << "the code was not reset";
      return error.IoCode();
    }
    return -1;
  }

  FakePlatform system_;
  ConsoleOut console_out_{system_};
};

TEST_F(RunDriverTest, ConvertsAndPrintsTheBanner) {
  system_.files["GAME.OBJ"] = {0x61, 0x62, 0x63};
  // Both spellings exist, so the list of opened names shows which one was used: the lower-case
  // one.
  system_.names_tell_case_apart = false;
  system_.files["game.obj"] = {0x61, 0x62, 0x63};
  EXPECT_EQ(Run({"GAME.OBJ", "4000"}), 0);
  EXPECT_EQ(system_.StandardOutput(), kBanner);
  // The address argument is hexadecimal: 4000 is stored as 00 40, and three bytes from there end
  // at 4002.
  EXPECT_EQ(system_.files["game.rks"],
            Bytes({0x00, 0x40, 0x02, 0x40, 0x61, 0x62, 0x63, 0x26, 0xC3}));
  EXPECT_EQ(system_.opened, std::vector<std::string>({"game.obj", "game.rks"}));
  EXPECT_EQ(system_.open_files, 0);
}

TEST_F(RunDriverTest, NamesThatTellCaseApartAreTakenAsTyped) {
  system_.files["Work/Game.OBJ"] = {0x5A};
  // The files keep the typed spelling, with only the extension replaced, while the banner still
  // shows the name in lower case.
  EXPECT_EQ(Run({"Work/Game.OBJ", "1234"}), 0);
  EXPECT_EQ(system_.StandardOutput(),
            "Tasm obj to Specialist rks converter\r\n\r\n\r\n"
            "work/game.obj\r\n\r\n");
  EXPECT_EQ(system_.files["Work/Game.rks"],
            Bytes({0x34, 0x12, 0x34, 0x12, 0x5A, 0x5A, 0x00}));
}

TEST_F(RunDriverTest, TheAddressCountsOnlyAsTheLastOfTwoArguments) {
  system_.files["game.obj"] = {0xFF};
  // With a third argument present, 4000 is ignored and the image starts at 0.
  EXPECT_EQ(Run({"game.obj", "4000", "extra"}), 0);
  EXPECT_EQ(system_.files["game.rks"],
            Bytes({0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00}));
}

TEST_F(RunDriverTest, AnEmptyInputGivesSixBytes) {
  system_.files["game.obj"] = {};
  EXPECT_EQ(Run({"game.obj"}), 0);
  EXPECT_EQ(system_.files["game.rks"],
            Bytes({0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}));
}

TEST_F(RunDriverTest, NothingToDoTouchesNothing) {
  // Without standard output a banner line would fail with an error, so these runs also prove that
  // nothing is printed.
  system_.has_standard_output = false;
  system_.files["game.bin"] = {1};
  // Only the final extension counts: game.obj.bak is not an input, and the dot in my.dir belongs
  // to the directory.
  const std::vector<std::vector<std::string>> kQuiet = {
      {}, {"game.bin"}, {"game"}, {"game.obj.bak", "4000"}, {"my.dir/game"},
  };
  for (const auto& arguments : kQuiet) {
    EXPECT_EQ(Run(arguments), 0) << testing::PrintToString(arguments);
  }
  EXPECT_EQ(RunConversion({}, system_, console_out_), 0);  // not even a name
  EXPECT_TRUE(system_.opened.empty());
  EXPECT_TRUE(system_.write_outs.empty());
  EXPECT_EQ(IoResult(), 0);
}

TEST_F(RunDriverTest, EachFailedStepEndsTheRunWithItsCode) {
  // The rows follow the order of the steps. The banner comes after the input is opened, so only a
  // failed open leaves the output empty.
  const struct {
    Call call;
    ErrorCode code;
    bool banner_printed;
  } kCases[] = {
      {Call::kOpenInput, 32, false},    {Call::kFileSize, 6, true},
      {Call::kRead, 23, true},          {Call::kCloseInput, 6, true},
      {Call::kCreateOutput, 5, true},   {Call::kWrite, 112, true},
      {Call::kCloseOutput, 1117, true},
  };
  for (const auto& c : kCases) {
    // A fresh fake and console for each row keep files, armed failures and waiting text from
    // carrying over.
    FakePlatform system;
    ConsoleOut console_out(system);
    system.files["game.obj"] = {1, 2, 3};
    system.files["game.rks"] = {9, 9};
    system.FailNext(c.call, c.code);
    const std::vector<std::string> arguments = {"mkrks", "game.obj"};
    try {
      RunConversion(arguments, system, console_out);
      ADD_FAILURE() << "no failure for code " << c.code;
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.IoCode(), c.code);
    }
    console_out.Flush();
    EXPECT_EQ(system.StandardOutput(), c.banner_printed ? kBanner : "")
        << "code " << c.code;
    // The earlier output must survive a failure at any step, even at the closing of the new file.
    EXPECT_EQ(system.files["game.rks"], Bytes({9, 9})) << "code " << c.code;
  }
}

TEST_F(RunDriverTest, ShortTransfersAreReadBeyondEndAndDiskFull) {
  system_.files["game.obj"] = {1, 2, 3};
  system_.ShortenNext(Call::kRead);
  EXPECT_EQ(FailedCode({"game.obj"}), 100);
  // The shortened read affected one call only, so this run reads the input in full and gets as far
  // as writing.
  system_.ShortenNext(Call::kWrite);
  EXPECT_EQ(FailedCode({"game.obj"}), 101);
  EXPECT_EQ(system_.files.count("game.rks"), 0u);
}

TEST_F(RunDriverTest, MissingInputAndReadOnlyOutput) {
  EXPECT_EQ(FailedCode({"none.obj"}), 2);
  EXPECT_TRUE(system_.write_outs.empty());
  system_.files["game.obj"] = {1};
  system_.read_only.insert("game.rks");
  EXPECT_EQ(FailedCode({"game.obj"}), 5);
}

TEST_F(RunDriverTest, NoStandardOutputFailsAtTheFirstBannerLine) {
  system_.has_standard_output = false;
  system_.files["game.obj"] = {1};
  EXPECT_EQ(FailedCode({"game.obj"}), 105);
  // The input was already open when the banner failed, and the output was never opened.
  EXPECT_EQ(system_.opened, std::vector<std::string>({"game.obj"}));
}

TEST_F(RunDriverTest, AnInputTooLargeForMemoryIsOutOfMemory) {
  system_.files["game.obj"] = {1};
  // The fake claims 2^62 bytes for a one-byte file, so the buffer cannot be allocated. The banner
  // is already waiting by then, which is why it appears after the flush.
  system_.reported_size = std::uint64_t{1} << 62;
  EXPECT_THROW(Run({"game.obj"}), EOutOfMemory);
  console_out_.Flush();
  EXPECT_EQ(system_.StandardOutput(), kBanner);
}

TEST_F(RunDriverTest, HelpAndVersionOnlyAsTheSoleArgument) {
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(system_.StandardOutput(), "mkrks " MKRKS_VERSION "\r\n");
  system_.write_outs.clear();
  EXPECT_EQ(Run({"--help"}), 0);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the help text free.
  EXPECT_EQ(system_.StandardOutput().rfind("Usage: mkrks FILE.obj [ADDRESS]\r\n", 0), 0u);
  system_.write_outs.clear();
  // Beside a second argument, --help is taken as a file name, and without the .obj extension there
  // is nothing to do.
  EXPECT_EQ(Run({"--help", "4000"}), 0);
  EXPECT_TRUE(system_.write_outs.empty());
}

}  // namespace
}  // namespace mkrks
