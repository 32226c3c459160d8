/*
 * Checks how I/O codes and exceptions turn into report text, and what a failed run leaves on its
 * output streams. The first tests call the message and report builders directly; the fixture runs
 * ReportFailure against a fake system whose exit arrives as a thrown FakeExit. A pending I/O code
 * links the steps: SetIoResult stores it, and making or raising the error takes it and leaves 0,
 * so a code must be set before each failure.
 */
#include "report/failure_report.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cli/console_out.h"
#include "report/io_result.h"
#include "support/fake_system.h"

namespace mkrks {
namespace {

/// An error with a message of the test's choosing.
class TestError : public Exception {
 public:
  explicit TestError(std::string_view message) : Exception(message, nullptr) {}
};

std::string Compose(const Exception& error) {
  char report[kReportCapacity];
  // The braces pick the string constructor taking a pointer and a length, so the text needs no
  // terminating null. The address 0x1A2B comes out padded to eight digits, 00001A2B.
  return {report, ComposeReport(error, "mkrks.exe", 0x1A2B, report)};
}

TEST(FailureReportTest, MessagesFollowTheCode) {
  // Codes without a sentence of their own fall back to the number, sign included. The lowest value
  // is written as a subtraction because 2147483648 does not fit in a 32-bit int.
  const struct {
    std::int32_t code;
    std::string_view message;
  } kCases[] = {
      {2, "File not found"},        {3, "Invalid filename"},
      {4, "Too many open files"},   {5, "File access denied"},
      {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"},   {105, "I/O error 105"},
      {1, "I/O error 1"},           {-7, "I/O error -7"},
      {2147483647, "I/O error 2147483647"},
      {-2147483647 - 1, "I/O error -2147483648"},
  };
  for (const auto& c : kCases) {
    SetIoResult(c.code);
    const EInOutError error = MakeInOutError(nullptr);
    EXPECT_EQ(error.MessageText(), c.message) << "code " << c.code;
    EXPECT_EQ(error.IoCode(), c.code);
    EXPECT_EQ(IoResult(), 0);
  }
}

TEST(FailureReportTest, ReportLines) {
  SetIoResult(2);
  EXPECT_EQ(Compose(MakeInOutError(nullptr)),
            "Exception EInOutError in module mkrks.exe at 00001A2B.\r\n"
            "File not found.\r\n");
  EXPECT_EQ(Compose(TestError("Done.")),
            "Exception Exception in module mkrks.exe at 00001A2B.\r\n"
            "Done.\r\n");
  // An empty message gets no full stop, only its line end.
  EXPECT_EQ(Compose(TestError("")),
            "Exception Exception in module mkrks.exe at 00001A2B.\r\n\r\n");
}

/// Where the failure that `step` raises was found.
template <typename Step>
const void* FailureLocationOf(Step step) {
  SetIoResult(5);
  try {
    step();
  } catch (const EInOutError& error) {
    return error.FailureLocation();
  }
  return nullptr;
}

// Each lambda has its own type, so the calls are separate pieces of code with different addresses.
TEST(FailureReportTest, TestIoResultLocatesEachCallSite) {
  const void* first = FailureLocationOf([] { TestIoResult(); });
  const void* second = FailureLocationOf([] { TestIoResult(); });
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(first, second);
  TestIoResult();  // code 0: returns
}

class ReportFailureTest : public ::testing::Test {
 protected:
  // A code left pending would otherwise leak into the next test.
  void TearDown() override { SetIoResult(0); }

  /// Reports `error` and returns the exit status.
  int Report(const Exception& error) {
    try {
      ReportFailure(error, system_, system_, console_out_);
    } catch (const FakeExit& exit) {
      return exit.status;
    }
    // Reached only if ReportFailure returns without exiting.
    return -1;
  }

  FakeSystem system_;
  ConsoleOut console_out_{system_};
};

TEST_F(ReportFailureTest, WaitingOutputGoesFirstThenThreeLines) {
  console_out_.WriteLine("banner");
  SetIoResult(101);
  EXPECT_EQ(Report(MakeInOutError(nullptr)), 1);
  EXPECT_EQ(system_.StandardOutput(), "banner\r\n");
  EXPECT_EQ(system_.standard_error,
            "Exception EInOutError in module mkrks at 00000000.\r\n"
            "Disk full.\r\n\r\n");
  // The closing line end is not part of the converted text, hence two bytes fewer.
  EXPECT_EQ(system_.oem_converted, system_.standard_error.size() - 2);
}

TEST_F(ReportFailureTest, ARefusedFlushIsReportedInstead) {
  console_out_.WriteLine("banner");
  // The banner is still waiting, so ReportFailure's own flush hits this error, and 112 replaces
  // the pending code 2 in the report.
  system_.FailNext(FakeSystem::Call::kWriteStandardOutput, 112);
  SetIoResult(2);
  EXPECT_EQ(Report(MakeInOutError(nullptr)), 1);
  EXPECT_TRUE(system_.write_outs.empty());
  const std::string& report = system_.standard_error;
  EXPECT_EQ(report.find("File not found"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\nI/O error 112.\r\n\r\n"), std::string::npos)
      << report;
  EXPECT_EQ(report.find("Exception EInOutError"), 0u);
}

}  // namespace
}  // namespace mkrks
