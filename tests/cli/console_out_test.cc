/*
 * Drives ConsoleOut over a FakeSystem and checks both the pieces handed to the system and the code
 * left in IoResult(). Text gathers in a buffer of 128 bytes, which goes out when it is full, at
 * Flush(), or at each line end on a console. A refused write leaves its code behind without
 * throwing.
 */
#include "cli/console_out.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/io_result.h"
#include "support/fake_system.h"

namespace mkrks {
namespace {

using Writes = std::vector<std::string>;

class ConsoleOutTest : public ::testing::Test {
 protected:
  // The result code lives outside the fixture, so one left here would be seen by the next test in
  // the process.
  void TearDown() override { SetIoResult(0); }

  FakeSystem system_;
  ConsoleOut console_out_{system_};
};

TEST_F(ConsoleOutTest, RedirectedOutputWaitsUntilTheBufferFillsOrAFlush) {
  console_out_.WriteLine("title");
  console_out_.WriteLine("");
  EXPECT_TRUE(system_.write_outs.empty());
  console_out_.Flush();
  EXPECT_EQ(system_.write_outs, Writes({"title\r\n\r\n"}));
  console_out_.Flush();  // nothing waits: nothing is written
  EXPECT_EQ(system_.write_outs.size(), 1u);
  EXPECT_EQ(IoResult(), 0);
}

TEST_F(ConsoleOutTest, AFullBufferIsWrittenOutAtOnce) {
  // With its line end the line is 132 bytes: 128 leave at once, and "xx" with CR LF waits for the
  // flush.
  const std::string line(130, 'x');
  console_out_.WriteLine(line);
  ASSERT_EQ(system_.write_outs.size(), 1u);
  EXPECT_EQ(system_.write_outs[0], std::string(128, 'x'));
  console_out_.Flush();
  EXPECT_EQ(system_.StandardOutput(), line + "\r\n");
}

TEST_F(ConsoleOutTest, AConsoleGetsEachLineAsItEnds) {
  system_.standard_output_is_console = true;
  console_out_.WriteLine("one");
  console_out_.WriteLine("two");
  EXPECT_EQ(system_.write_outs, Writes({"one\r\n", "two\r\n"}));
}

TEST_F(ConsoleOutTest, ARefusedWriteOutRecordsItsCodeAndDropsTheRest) {
  system_.FailNext(FakeSystem::Call::kWriteStandardOutput, 112);
  // The first 128 bytes fill the buffer and are refused; the other 72 are dropped.
  console_out_.WriteLine(std::string(200, 'y'));
  EXPECT_EQ(IoResult(), 112);
  // The buffer was emptied and the rest of the text dropped; the line end
  // still went in.
  console_out_.Flush();
  EXPECT_EQ(system_.write_outs, Writes({"\r\n"}));
}

TEST_F(ConsoleOutTest, ASuccessAfterAFailureKeepsTheFailedCode) {
  system_.standard_output_is_console = true;
  system_.FailNext(FakeSystem::Call::kWriteStandardOutput, 112);
  console_out_.WriteLine(std::string(128, 'z'));  // fails, then the line end
  EXPECT_EQ(IoResult(), 112);
  EXPECT_EQ(system_.write_outs, Writes({"\r\n"}));
}

TEST_F(ConsoleOutTest, AWriteTakenInPartIsFollowedByTheRest) {
  // The line is 14 bytes with its end; 13 are taken, and a second write carries the last.
  system_.ShortenNext(FakeSystem::Call::kWriteStandardOutput);
  console_out_.WriteLine("tape.rks: ok");
  console_out_.Flush();
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(system_.write_outs, Writes({"tape.rks: ok\r", "\n"}));
  EXPECT_EQ(system_.StandardOutput(), "tape.rks: ok\r\n");
}

TEST_F(ConsoleOutTest, NoStandardOutputFailsEveryWriteWith105) {
  system_.has_standard_output = false;
  console_out_.WriteLine("a");
  EXPECT_EQ(IoResult(), 105);
  // Cleared so that the second 105 must come from a new failure.
  SetIoResult(0);
  console_out_.WriteLine("b");
  EXPECT_EQ(IoResult(), 105);
  SetIoResult(0);
  console_out_.Flush();  // never opened: nothing to write, nothing fails
  EXPECT_EQ(IoResult(), 0);
  EXPECT_TRUE(system_.write_outs.empty());
}

}  // namespace
}  // namespace mkrks
