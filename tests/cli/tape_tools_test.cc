/*
 * Runs the tape tools --check, --wav and --read against a fake system held in memory, and compares
 * exit status, messages and written files with what the models in support/ compute. A test fills
 * system_.files, calls Run, which goes through RunTapeTool and flushes the console, and then looks
 * at the same fake. Output and error text pile up over the runs of one test, so a test with
 * several runs clears them in between or expects the sum. Status 0 means success, 1 that something
 * went wrong with a file, and 2 that the command line was refused.
 */
#include "cli/tape_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "report/errors.h"
#include "report/io_result.h"
#include "support/fake_system.h"
#include "support/rks_model.h"
#include "support/recording_model.h"
#include "support/wav_model.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;
using Call = FakeSystem::Call;

// The braces pick the constructor from two iterators, so the whole range is copied and zero bytes
// inside an image survive. AsBytes is the exact inverse, which lets images and WAV data be
// compared in either form.
std::string AsText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
Bytes AsBytes(const std::string& text) { return {text.begin(), text.end()}; }

// GoogleTest builds a new fixture for each test, so files, recorded calls and planned failures in
// system_ do not carry over from one test to the next.
class TapeToolsTest : public ::testing::Test {
 protected:
  // The I/O result is set through a free function and is not part of the fixture, so a status left
  // by a provoked failure could otherwise reach the next test.
  void TearDown() override { SetIoResult(0); }

  // Puts the program's name in front, as RunTapeTool expects it. The default piece of 7 bytes is
  // shorter than even a small tape file, so ordinary tests also cover reads that split an image;
  // tests with long recordings pass a larger size to avoid a great many tiny reads.
  int Run(std::vector<std::string> arguments, std::size_t chunk_size = 7) {
    arguments.insert(arguments.begin(), "mkrks");
    const int status = RunTapeTool(arguments, system_, console_out_, system_,
                                   system_, chunk_size);
    // Lines shorter than the console's buffer stay in it until a flush. Without this call
    // StandardOutput() could miss what the tool has just printed.
    console_out_.Flush();
    return status;
  }

  // Must be declared before console_out_, which is constructed from it: members are initialised in
  // order of declaration and destroyed in reverse. The one object plays several roles in the call
  // to RunTapeTool, so files, output and errors can all be inspected here.
  FakeSystem system_;
  ConsoleOut console_out_{system_};
};

// One bad file makes the status 1 but does not stop the run: the lines still come in the order of
// the arguments, including the one for the file that is missing.
TEST_F(TapeToolsTest, CheckPrintsALineForEachFile) {
  system_.files["good.rks"] = ModelImage({0x61, 0x62, 0x63}, 0x4000);
  Bytes damaged = ModelImage({0x61, 0x62, 0x63}, 0x4000);
  // An image is the start address, the end address, the data and the checksum, each number with
  // its low byte first. With three bytes of data, byte 3 is the high half of the end (4002 becomes
  // 5002) and byte 8 the high half of the checksum (C326 becomes 1226). Both faults have to appear
  // in one line.
  damaged[3] = 0x50;
  damaged[8] = 0x12;
  system_.files["damaged.rks"] = damaged;
  system_.files["short.rks"] = {1, 2, 3};
  EXPECT_EQ(Run({"--check", "good.rks", "none.rks", "damaged.rks", "short.rks"}), 1);
  EXPECT_EQ(system_.StandardOutput(),
            "good.rks: start 4000 end 4002 length 3 checksum C326 ok\n"
            "none.rks: cannot be read\n"
            "damaged.rks: start 4000 end 4002 length 3 checksum C326 "
            "bad checksum (stored 1226), end address does not match the "
            "length (stored 5002)\n"
            "short.rks: too short for a tape file\n");
  // The missing file gets its short line on standard output, while the full exception report goes
  // to standard error. The address after "at" is left open, since it is not a fixed value.
  EXPECT_EQ(system_.standard_error.find("Exception EInOutError in module mkrks at "), 0u)
      << system_.standard_error;
  EXPECT_NE(system_.standard_error.find("\r\nFile not found.\r\n\r\n"), std::string::npos);
  EXPECT_EQ(system_.open_files, 0);
}

TEST_F(TapeToolsTest, CheckSucceedsOnlyWhenEveryFileIsSound) {
  system_.files["a.rks"] = ModelImage({0}, 0);
  // A hundred bytes from FFF0 run past the top of memory: FFF0 + 99 wraps to 0053 in 16 bits. The
  // end address still matches the length, so the file counts as sound.
  system_.files["b.rks"] = ModelImage(Bytes(100, 0xFF), 0xFFF0);
  EXPECT_EQ(Run({"--check", "a.rks", "b.rks"}), 0);
  EXPECT_EQ(system_.standard_error, "");
}

TEST_F(TapeToolsTest, AFailedReadIsReportedAndTheNextFileFollows) {
  // Ten bytes of data make an image of 16 bytes, which takes several reads in pieces of 7, so the
  // failure can strike while the file is being read and not just when it is opened. The status
  // number 23 reappears in the report.
  system_.files["a.rks"] = ModelImage({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0);
  system_.files["b.rks"] = ModelImage({1}, 0);
  system_.FailNext(Call::kRead, 23, 1);
  EXPECT_EQ(Run({"--check", "a.rks", "b.rks"}), 1);
  EXPECT_EQ(system_.StandardOutput(),
            "a.rks: cannot be read\n"
            "b.rks: start 0000 end 0000 length 1 checksum 0001 ok\n");
  EXPECT_NE(system_.standard_error.find("\r\nI/O error 23.\r\n"), std::string::npos);
  // A failed read must still close its file, or each bad file in a long list would leave one open.
  EXPECT_EQ(system_.open_files, 0);
}

// Gives at least four upper-case digits, as the tool prints checksums, so 306 hex becomes "0306".
// Tests use it where the expected checksum is computed instead of written out. The buffer has room
// for the four digits of a 16-bit value and the final zero.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

TEST_F(TapeToolsTest, CheckNamesWhatALoaderCannotTake) {
  const std::string hex = ":0300000001020303\r\n:00000001FF\r\n";
  const Bytes colon = {0x3A, 0x00, 0x40, 0xC9};  // LDA 4000H; RET
  // The end address is start + length - 1 in 16 bits, and the odd lengths show it. No data at 4000
  // ends at 3FFF, 65536 bytes from 0000 end at FFFF and are still fine, and 65537 bytes end at
  // 0000 again, just as a single byte would. Counting back from 3FFF gives 0, which is why an
  // empty tape passes for 65536 bytes.
  system_.files["empty.rks"] = ModelImage({}, 0x4000);
  system_.files["long.rks"] = ModelImage(Bytes(0x10001, 0), 0);
  system_.files["full.rks"] = ModelImage(Bytes(0x10000, 0), 0);
  system_.files["hex.rks"] = ModelImage(Bytes(hex.begin(), hex.end()), 0);
  // The byte 3A is also the colon that opens an Intel HEX record. Machine code may well begin with
  // it, so a leading colon alone must not be taken for HEX text.
  system_.files["colon.rks"] = ModelImage(colon, 0);
  EXPECT_EQ(Run({"--check", "empty.rks", "long.rks", "full.rks", "hex.rks",
                 "colon.rks"}, 1000),
            1);
  EXPECT_EQ(system_.StandardOutput(),
            "empty.rks: start 4000 end 3FFF length 0 checksum 0000 "
            "no data (a loader takes it for 65536 bytes)\n"
            "long.rks: start 0000 end 0000 length 65537 checksum 0000 "
            "data longer than 65536 bytes\n"
            "full.rks: start 0000 end FFFF length 65536 checksum 0000 ok\n"
            "hex.rks: start 0000 end 001F length 32 checksum " +
                Hex4(StepByStepChecksum(Bytes(hex.begin(), hex.end()))) +
                " data is Intel HEX text, not a memory image\n"
                "colon.rks: start 0000 end 0003 length 4 checksum " +
                Hex4(StepByStepChecksum(colon)) + " ok\n");
}

// An empty argument is a file name that cannot be opened, and b.rks after it is still checked.
// This differs from SlipHint, for which the arguments end at the first empty one.
TEST_F(TapeToolsTest, EveryArgumentCountsAnEmptyOneToo) {
  system_.files["a.rks"] = ModelImage({1}, 0);
  system_.files["b.rks"] = ModelImage({2}, 0);
  EXPECT_EQ(Run({"--check", "a.rks", "", "b.rks"}), 1);
  EXPECT_EQ(system_.StandardOutput(),
            "a.rks: start 0000 end 0000 length 1 checksum 0001 ok\n"
            ": cannot be read\n"
            "b.rks: start 0000 end 0000 length 1 checksum 0002 ok\n");
}

TEST_F(TapeToolsTest, AFailureToWriteTheLinesIsReported) {
  // A line far shorter than the buffer waits for the end of the run.
  system_.files["a.rks"] = ModelImage({1}, 0);
  system_.FailNext(Call::kWriteStandardOutput, 112);
  // The error leaves Run as an exception and not as status 1. Output that was lost must not look
  // like a finished check.
  EXPECT_THROW(Run({"--check", "a.rks"}), EInOutError);
}

// Zero bytes give no sound file at all, whereas a file of one byte is too short for a tape file as
// well but is played with a warning, as WavPlaysEachTapeInPiecesOfAnySize shows.
TEST_F(TapeToolsTest, AnEmptyFileHasNoSound) {
  system_.files["empty.rks"] = {};
  EXPECT_EQ(Run({"--wav", "empty.rks"}), 1);
  EXPECT_EQ(system_.files.count("empty.wav"), 0u);
  EXPECT_EQ(system_.standard_error, "mkrks: empty.rks: too short for a tape file\n");
}

// A mistyped tool name has to be claimed by the tape tools to be answered with the usage;
// otherwise it would go on to the converter as if it were a file.
TEST_F(TapeToolsTest, AnUnknownOptionGetsTheUsageAndStatusTwo) {
  const std::vector<std::string> kUnknown = {"--chek", "--", "--CHECK", "--help=x"};
  for (const std::string& option : kUnknown) {
    EXPECT_TRUE(IsTapeToolCall({"mkrks", option, "a.rks"}, NoLeadBytes)) << option;
  }
  // These stay outside the tape tools. A name ending in .OBJ is left alone even when it starts
  // with two dashes, and so are --help, --version and words with a single dash.
  for (const std::string first : {"--x.OBJ", "--help", "--version", "-x", "game.obj"}) {
    EXPECT_FALSE(IsTapeToolCall({"mkrks", first, "a.rks"}, NoLeadBytes)) << first;
  }
  EXPECT_EQ(Run({"--chek", "a.rks"}), 2);
  EXPECT_EQ(system_.standard_error.find("mkrks: unknown option '--chek'\nUsage: mkrks "), 0u)
      << system_.standard_error;
  EXPECT_TRUE(system_.write_outs.empty());
  // The refusal comes before a.rks is touched: nothing is opened and nothing is printed on
  // standard output.
  EXPECT_TRUE(system_.opened.empty());
}

// The recording has a silent channel, the signal, and the same signal upside down, with two tapes
// one after the other. Each tape gets its own file, the first named after the recording and the
// second with -2 added. The extension .WAV is recognised in capitals too.
TEST_F(TapeToolsTest, ReadTakesTheChannelThatReadsBest) {
  const std::string tape = AsText(ModelImage({1, 2, 3, 4, 5}, 0x4000));
  const std::string other = AsText(ModelImage({9, 8}, 0x1000));
  Degradation d;
  d.rate = 22050;
  const std::vector<double> signal = DegradedSignal(tape, d);
  std::vector<double> both = signal;
  const std::vector<double> second = DegradedSignal(other, d);
  both.insert(both.end(), second.begin(), second.end());
  // All channels are given the same number of samples, so the silent one is sized after the two
  // tapes have been joined.
  const std::vector<double> dead(both.size(), 0.0);
  std::vector<double> inverted;
  for (const double x : both) inverted.push_back(-x);
  const std::string wav = WavOf({dead, both, inverted}, d.rate, 24);
  system_.files["side.WAV"] = Bytes(wav.begin(), wav.end());
  EXPECT_EQ(Run({"--read", "side.WAV"}, 4096), 0) << system_.standard_error;
  EXPECT_EQ(AsText(system_.files["side.rks"]), tape);
  EXPECT_EQ(AsText(system_.files["side-2.rks"]), other);
  const std::string out = system_.StandardOutput();
  EXPECT_EQ(out.rfind("side.rks: start 4000 end 4004 length 5 checksum ", 0), 0u) << out;
  EXPECT_NE(out.find(" ok; "), std::string::npos) << out;
  EXPECT_NE(out.find("\nside-2.rks: start 1000 end 1001 length 2 checksum "), std::string::npos) << out;
  // No temporary file may be left behind once the tapes are in place under their own names.
  EXPECT_EQ(system_.temporaries, 0);
}

// The first channel is pure silence, so a picture drawn from it would have no clean bits to show.
// Finding the class "bit clean" in the drawing proves that it follows the channel the tape came
// from.
TEST_F(TapeToolsTest, APictureShowsTheChannelTheTapeWasReadFrom) {
  Degradation d;
  d.noise_db = 30;
  d.sync = 0xC6;  // a tape not ok, which is pictured
  const std::vector<double> signal = DegradedSignal(AsText(ModelImage({1, 2, 3, 4, 5}, 0x4000)), d);
  const std::string wav = WavOf({std::vector<double>(signal.size(), 0.0), signal}, d.rate);
  system_.files["side.wav"] = Bytes(wav.begin(), wav.end());
  EXPECT_EQ(Run({"--read", "--picture", "side.wav"}, 1 << 16), 1);
  const std::string svg = AsText(system_.files["side.svg"]);
  EXPECT_NE(svg.find("class=\"bit clean\">"), std::string::npos) << svg.substr(0, 300);
}

TEST_F(TapeToolsTest, ReadWritesADamagedTapeAndSaysWhereItWasLost) {
  std::vector<unsigned char> data(3000);
  // Multiplying by 7 runs through all 256 byte values before the pattern repeats, so neighbouring
  // bytes differ and a byte lost or doubled would show when the written tape is compared with the
  // original.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  const std::string tape = AsText(ModelImage(data, 0));
  Degradation d;
  d.noise_db = 20;
  // The signal comes back after 0.3 seconds, yet the tape is cut where the silence began. What
  // follows the gap is not joined on, since its place in the data is no longer known for certain.
  d.silence_at = 4.0;
  d.silence_seconds = 0.3;
  system_.files["cut.wav"] = AsBytes(WavOf({DegradedSignal(tape, d)}, d.rate));
  EXPECT_EQ(Run({"--read", "cut.wav"}, 1 << 16), 1);
  const std::string out = system_.StandardOutput();
  EXPECT_EQ(out.find(" ok"), std::string::npos) << out;
  const Bytes& written = system_.files["cut.rks"];
  // This has to stop the test before the subtractions below: the size is unsigned, and a missing
  // or tiny file would make size - 6 wrap to a huge number. The 6 stands for two addresses and a
  // checksum, so 250 bytes read count as 244 of data.
  ASSERT_GT(written.size(), 200u);  // the silence begins about byte 250
  // The bytes read are counted as the line's length counts them.
  EXPECT_NE(out.find(" length " + std::to_string(written.size() - 6) + " "), std::string::npos) << out;
  // The text ends in "(0:0" to leave the exact time open while still demanding a loss within the
  // first ten seconds of the recording.
  EXPECT_NE(out.find(", lost sync after " + std::to_string(written.size()) + " bytes, " +
                     std::to_string(written.size() - 6) + " of them data (0:0"),
            std::string::npos) << out;
  EXPECT_LT(written.size(), tape.size());
  // What was written is what was recorded, as far as it was read.
  EXPECT_EQ(written, Bytes(tape.begin(), tape.begin() + static_cast<long>(written.size())));
}

TEST_F(TapeToolsTest, ACombinedTapeLostIsToldAndDrawnWhereTheReadingThatWentFurthestWasLost) {
  // Two takes of one tape, each lost in a silence that stays: the second
  // starts later and is lost later, so the tape ends where it was lost.
  std::vector<unsigned char> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  const std::string tape = AsText(ModelImage(data, 0));
  Degradation first;
  first.noise_db = 30;
  first.silence_at = 3.0;
  // Thirty seconds is longer than what remains of either take, so neither finds its signal again.
  first.silence_seconds = 30;
  Degradation second = first;
  // A longer lead-in shifts the second take, so the same byte lies at a different time in each
  // recording. The time reported must therefore come with the name of the recording it belongs to.
  second.silence_before = 1.2;
  second.silence_at = 6.0;
  system_.files["take1.wav"] = AsBytes(WavOf({DegradedSignal(tape, first)}, first.rate));
  system_.files["take2.wav"] = AsBytes(WavOf({DegradedSignal(tape, second)}, second.rate));
  EXPECT_EQ(Run({"--read", "--picture", "--combine", "take1.wav", "take2.wav"}, 1 << 16), 1);
  const std::string out = system_.StandardOutput();
  // The combined tape is named after the first recording given, even though it was the second that
  // went furthest.
  const Bytes& written = system_.files["take1.rks"];
  ASSERT_GT(written.size(), 300u) << out;  // take2 was lost about byte 400
  const std::string bytes = std::to_string(written.size());
  const std::string data_bytes = std::to_string(written.size() - 6);
  EXPECT_NE(out.find(" length " + data_bytes + " "), std::string::npos) << out;
  const std::string lost = ", lost sync after " + bytes + " bytes, " + data_bytes + " of them data (take2.wav at 0:0";
  const std::size_t at = out.find(lost);
  ASSERT_NE(at, std::string::npos) << out;
  // The text searched for ends in "0:0", so the next characters start with the last digit of the
  // whole seconds: "0:06.02" leaves "6.02". std::stod stops at the first character that is no part
  // of a number. The bounds lie around second 6, where take2 falls silent, and exclude second 3,
  // where take1 does.
  const double seconds = std::stod(out.substr(at + lost.size(), 5));
  EXPECT_GT(seconds, 5.9) << out;
  EXPECT_LT(seconds, 6.4) << out;
  // The picture draws take2 there: its signal, its bits and their bytes.
  const std::string svg = AsText(system_.files["take1.svg"]);
  EXPECT_NE(svg.find("class=\"caption\">sync lost after " + bytes + " bytes, " + data_bytes +
                     " of them data, 0:0"),
            std::string::npos) << svg.substr(0, 2000);
  EXPECT_NE(svg.find(" of take2.wav</text>"), std::string::npos) << svg.substr(0, 2000);
  EXPECT_NE(svg.find("class=\"bit clean\">"), std::string::npos) << svg.substr(0, 2000);
  // The drawing must reach the bytes right before the loss. One near the end of the written tape
  // is looked for by its number, which take1 alone could not supply.
  EXPECT_NE(svg.find(">byte " + std::to_string(written.size() - 2) + " = "), std::string::npos)
      << svg.substr(0, 2000);
}

// A recording is recognised by the file itself and not by its name, so both a repeated argument
// and a second link to the file are dropped. Each is reported and makes the status 1, although the
// tape itself is written in full.
TEST_F(TapeToolsTest, CombineTakesEachRecordingOnce) {
  // A copy of a recording is no second reading: combined with itself, a
  // recording with a dropout would outvote nothing and pass for two.
  std::vector<unsigned char> data(400);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  Degradation d;
  d.noise_db = 30;
  system_.files["take.wav"] = AsBytes(WavOf({DegradedSignal(AsText(ModelImage(data, 0)), d)}, d.rate));
  system_.files["same.wav"] = system_.files["take.wav"];
  system_.hard_links["same.wav"] = "take.wav";  // another name of take.wav
  EXPECT_EQ(Run({"--read", "--combine", "take.wav", "take.wav", "same.wav"}, 1 << 16), 1);
  EXPECT_EQ(system_.StandardOutput().find("take.rks: start 0000 end 018F length 400 "), 0u)
      << system_.StandardOutput();
  EXPECT_EQ(system_.standard_error,
            "mkrks: take.wav: the same recording as take.wav, which is combined once\n"
            "mkrks: same.wav: the same recording as take.wav, which is combined once\n");
  // One reading is left, and a tape from a single reading must not claim to be combined.
  EXPECT_EQ(system_.StandardOutput().find("combined from"), std::string::npos);
}

TEST_F(TapeToolsTest, CombineJudgesEachChannelOfARecordingAsItself) {
  // A stereo recording whose second channel slipped, a few samples lost a
  // quarter of the way into the data, and a mono take: the slipped channel
  // is left out by its own name, and the others make the tape.
  std::vector<unsigned char> data(400);
  // The term i / 9 keeps the pattern from repeating after 256 bytes: byte 0 is 0 and byte 256 is
  // 28. With 400 bytes of data, i * 7 alone would give two stretches that look the same.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 9);
  const std::string tape = AsText(ModelImage(data, 0));
  Degradation d;
  d.noise_db = 30;
  const std::vector<double> clean = DegradedSignal(tape, d);
  // Another seed gives each reading noise of its own. Identical noise would make the readings
  // copies of one another, and there would be nothing to compare.
  d.seed = 2;
  std::vector<double> slipped = DegradedSignal(tape, d);
  const auto lost_at = static_cast<std::size_t>(3.0 * d.rate);  // in the data
  constexpr std::size_t kSlipSamples = 60;  // a bit and a half
  // Removing samples moves everything after them forward, so from there on this channel's bits no
  // longer line up with those of the others, although its signal is as strong as before.
  slipped.erase(slipped.begin() + static_cast<long>(lost_at),
                slipped.begin() + static_cast<long>(lost_at + kSlipSamples));
  // Fills the end with silence to restore the length, since the two channels share one WAV file
  // and must have equal numbers of samples.
  slipped.resize(clean.size(), 0.0);
  d.seed = 3;
  system_.files["side.wav"] = AsBytes(WavOf({clean, slipped}, d.rate));
  system_.files["take.wav"] = AsBytes(WavOf({DegradedSignal(tape, d)}, d.rate));
  EXPECT_EQ(Run({"--read", "--combine", "side.wav", "take.wav"}, 1 << 16), 0)
      << system_.StandardOutput();
  const std::string out = system_.StandardOutput();
  EXPECT_EQ(out.find("side.rks: start 0000 end 018F length 400 "), 0u) << out;
  EXPECT_NE(out.find(" ok; "), std::string::npos) << out;
  // A channel that is left out does not make the run fail: the status is 0, and the line names the
  // file and the channel, counted from 1. The two readings used were never outvoted.
  EXPECT_TRUE(out.ends_with("; combined from side.wav channel 1 (outvoted 0 times), take.wav "
                            "(outvoted 0 times); left out: side.wav channel 2\n"))
      << out;
  EXPECT_EQ(system_.files["side.rks"], AsBytes(tape));
}

// Warnings are for content that could hold another tape. A second WAV file or samples beyond the
// stated size are reported, while an ordinary LIST chunk after the samples is a normal part of a
// WAV file and passes in silence.
TEST_F(TapeToolsTest, WhatFollowsTheSamplesUnreadIsSaid) {
  Degradation d;
  d.noise_db = 30;
  const std::string first = WavOf({DegradedSignal(AsText(ModelImage({1, 2, 3}, 0x4000)), d)}, d.rate);
  const std::string second = WavOf({DegradedSignal(AsText(ModelImage({4, 5}, 0x5000)), d)}, d.rate);
  std::string short_size = first;
  const std::size_t data = short_size.find("data") + 4;
  // The size field follows the word "data", and the samples start four bytes after it. Half of
  // their length is made even by clearing the lowest bit, so 1001 would become 1000, and a
  // two-byte sample is not cut in the middle.
  const std::uint32_t half = (static_cast<std::uint32_t>(short_size.size() - data - 4) / 2) & ~1u;
  // Writes the size with its low byte first, as RIFF requires. The shift binds tighter than the
  // mask, so a size of 1234 hex is stored as 34 12 00 00.
  for (int i = 0; i < 4; ++i) short_size[data + i] = static_cast<char>(half >> (8 * i) & 0xFF);
  // The explicit length keeps the zero bytes of the chunk size; a plain literal would end at the
  // first of them. The chunk says it holds 4 bytes, and "INFO" is exactly that.
  std::string list = std::string("LIST\x04\x00\x00\x00INFO", 12);
  const struct {
    const char* name;
    std::string wav;
    std::string warning;
  } kCases[] = {
      {"two.wav", first + second,
       "mkrks: two.wav: another WAV file follows this one's samples, and is not read; read it on its own\n"},
      {"short.wav", short_size,
       "mkrks: short.wav: more follows the samples than the size its header gives, and is not read\n"},
      {"list.wav", first + list, ""},
      {"plain.wav", first, ""},
  };
  for (const auto& c : kCases) {
    system_.standard_error.clear();
    system_.files[c.name] = AsBytes(c.wav);
    // The status is left unchecked, as the subject here is the warning alone. Each case has its
    // own file name, so no tape from an earlier case stands in the way and adds a refusal of its
    // own.
    Run({"--read", c.name}, 1 << 16);
    EXPECT_EQ(system_.standard_error, c.warning) << c.name;
  }
  // As standard input too.
  system_.standard_error.clear();
  system_.standard_input = AsBytes(first + second);
  Run({"--read", "-"}, 1 << 16);
  EXPECT_EQ(system_.standard_error,
            "mkrks: -: another WAV file follows this one's samples, and is not read; read it on its own\n");
}

TEST_F(TapeToolsTest, WhatReadCannotReadIsNamedAsWhatItIs) {
  const std::string wav = WavOf({{0.0, 0.1}}, 44100);
  std::string adpcm = wav;
  // The format tag comes after the four letters "fmt " and a size of four bytes. Changing it from
  // 1, which is plain PCM, to 2 makes the file ADPCM while everything else stays a regular WAV
  // file.
  adpcm[wav.find("fmt ") + 8] = 2;
  system_.files["empty.wav"] = {};
  system_.files["game.rks"] = ModelImage({1, 2, 3}, 0x4000);
  system_.files["notes.txt"] = AsBytes("ORG 4000H\nLXI H,9000H\n");
  system_.files["song.flac"] = AsBytes(std::string("fLaC\0\0\0\x22 and the rest", 20));
  system_.files["take.wav"] = AsBytes(adpcm);
  // Each kind of file gets its own advice. The suggested name for take.wav is take-16bit.wav,
  // because converting to take.wav would write over the input, whereas song.flac can simply become
  // song.wav.
  EXPECT_EQ(Run({"--read", "empty.wav", "game.rks", "notes.txt", "song.flac", "take.wav"}), 1);
  EXPECT_EQ(system_.standard_error,
            "mkrks: empty.wav: an empty file, not a recording\n"
            "mkrks: game.rks: a tape file, not a recording (--wav plays it)\n"
            "mkrks: notes.txt: a text file, not a recording\n"
            "mkrks: song.flac: a FLAC recording, not a WAV file; convert it with: "
            "sox song.flac -e signed -b 16 -r 44100 song.wav\n"
            "mkrks: take.wav: a WAV format mkrks does not read; convert it with: "
            "sox take.wav -e signed -b 16 -r 44100 take-16bit.wav\n");
  EXPECT_EQ(system_.StandardOutput(), "");
  EXPECT_EQ(system_.files.count("game-2.rks") + system_.files.count("take.rks"), 0u);

  // Nor does --check take a recording for a tape file.
  system_.standard_error.clear();
  system_.files["side.wav"] = AsBytes(wav);
  EXPECT_EQ(Run({"--check", "side.wav"}), 1);
  EXPECT_EQ(system_.StandardOutput(),
            "side.wav: a WAV recording, not a tape file (--read reads the tapes in it)\n");
}

TEST_F(TapeToolsTest, WhatIsNoTapeOrNoWavIsNamedWithTheWayToOne) {
  // An Ogg page with a single segment has a header of 28 bytes, here 6 + 22. The name of the codec
  // follows directly, and it is the only thing that tells Opus from Vorbis.
  const std::string ogg_page = std::string("OggS\0\x02", 6) + std::string(22, '\0');
  system_.files["song.opus"] = AsBytes(ogg_page + "OpusHead\x01\x02");
  system_.files["song.ogg"] = AsBytes(ogg_page + "\x01vorbis\0\0\0\0");
  system_.files["song.mp3"] = AsBytes("ID3\x04\0\0\0\0\0\x21 and the rest");
  system_.files["song.flac"] = AsBytes(std::string("fLaC\0\0\0\x22 and the rest", 20));
  system_.files["notes.txt"] = AsBytes("ORG 4000H\nLXI H,9000H\n");
  // Nine channels are one more than the limit, and eight are just within it. Two samples per
  // channel are enough, since no tape is expected in either file.
  system_.files["nine.wav"] = AsBytes(WavOf(std::vector<std::vector<double>>(9, {0.0, 0.1}), 44100));
  system_.files["eight.wav"] = AsBytes(WavOf(std::vector<std::vector<double>>(8, {0.0, 0.1}), 44100));
  EXPECT_EQ(Run({"--read", "song.opus", "song.ogg", "nine.wav"}), 1);
  EXPECT_EQ(system_.standard_error,
            "mkrks: song.opus: an Ogg Opus recording, not a WAV file; convert it with: "
            "opusdec song.opus song.wav\n"
            "mkrks: song.ogg: an Ogg Vorbis recording, not a WAV file; convert it with: "
            "sox song.ogg -e signed -b 16 -r 44100 song.wav\n"
            "mkrks: nine.wav: a WAV file of 9 channels, more than the 8 mkrks reads; convert it "
            "with: sox nine.wav -e signed -b 16 -r 44100 nine-16bit.wav remix 1 2 3 4 5 6 7 8 "
            "(remix names the channels kept)\n");
  // Eight it reads.
  system_.standard_error.clear();
  EXPECT_EQ(Run({"--read", "eight.wav"}), 1);
  EXPECT_EQ(system_.StandardOutput(), "eight.wav: no tape file found\n");
  EXPECT_EQ(system_.standard_error, "");

  // --check names them as --read does; a tape file whose bytes look like
  // these is still a tape file.
  system_.write_outs.clear();
  // The start address 2020 makes the image begin with two spaces, and the end address 202B adds a
  // plus sign and a space, so the file starts like text all the way into its data. Valid addresses
  // and checksum must outweigh that impression.
  system_.files["text.rks"] = ModelImage(AsBytes("ID3 and text"), 0x2020);
  system_.files["colon.rks"] = ModelImage(AsBytes("fLaC"), 0x4000);
  EXPECT_EQ(Run({"--check", "song.mp3", "song.flac", "song.opus", "notes.txt", "text.rks",
                 "colon.rks"}),
            1);
  EXPECT_EQ(system_.StandardOutput(),
            "song.mp3: an MP3 recording, not a tape file\n"
            "song.flac: a FLAC recording, not a tape file\n"
            "song.opus: an Ogg Opus recording, not a tape file\n"
            "notes.txt: a text file, not a tape file\n"
            "text.rks: start 2020 end 202B length 12 checksum " +
                Hex4(StepByStepChecksum(AsBytes("ID3 and text"))) + " ok\n"
            "colon.rks: start 4000 end 4003 length 4 checksum " +
                Hex4(StepByStepChecksum(AsBytes("fLaC"))) + " ok\n");
}

// Ending input on an interrupt is meant for standard input alone. Files are read both before and
// after it, so a setting switched on too early or left on too long would be noticed. The file
// named twice is also read twice, unlike with --combine.
TEST_F(TapeToolsTest, AnInterruptEndsStandardInputOnlyWhileItIsRead) {
  system_.files["t.wav"] = AsBytes(WavOf({{0.0, 0.1}}, 44100));
  system_.standard_input = AsBytes(WavOf({{0.0, 0.1, 0.2}}, 44100));
  EXPECT_EQ(Run({"--read", "t.wav", "-", "t.wav"}, 1 << 16), 1);
  EXPECT_EQ(system_.StandardOutput(),
            "t.wav: no tape file found\n-: no tape file found\nt.wav: no tape file found\n");
  // Each read of standard input, the last that finds its end too, with an
  // interrupt ending it; and not after.
  ASSERT_GE(system_.input_read_ending_on_interrupt.size(), 2u);
  for (const bool ending : system_.input_read_ending_on_interrupt) EXPECT_TRUE(ending);
  EXPECT_FALSE(system_.input_ends_on_interrupt);
  // Nor after a failed read.
  system_.standard_input_read = 0;
  system_.FailNext(Call::kReadStandardInput, 5);
  system_.write_outs.clear();
  EXPECT_EQ(Run({"--read", "-"}), 1);
  EXPECT_EQ(system_.StandardOutput(), "-: cannot be read\n");
  EXPECT_FALSE(system_.input_ends_on_interrupt);
  // Nor where there is no standard input, which is said.
  system_.FailNext(Call::kReadStandardInput, kNoStandardInput);
  system_.write_outs.clear();
  system_.standard_error.clear();
  EXPECT_EQ(Run({"--read", "-"}), 1);
  EXPECT_EQ(system_.StandardOutput(), "");
  EXPECT_EQ(system_.standard_error, "mkrks: -: standard input is closed, no recording\n");
  EXPECT_FALSE(system_.input_ends_on_interrupt);
}

// For standard input there is no file name to offer, so the advice is a pipe that converts and
// passes the result on to "mkrks --read -". Text and empty input get no command, as no conversion
// would help.
TEST_F(TapeToolsTest, WhatStandardInputCannotReadIsNamedWithThePipeThatReadsIt) {
  const struct {
    std::string input;
    std::string error;
  } kCases[] = {
      {std::string("fLaC\0\0\0\x22 and the rest", 20),
       "mkrks: -: a FLAC recording, not a WAV file; convert it with: "
       "sox -t flac - -t wav -e signed -b 16 -r 44100 - | mkrks --read -\n"},
      {std::string("OggS\0\x02", 6) + std::string(22, '\0') + "OpusHead\x01\x02",
       "mkrks: -: an Ogg Opus recording, not a WAV file; convert it with: "
       "opusdec --force-wav - - | mkrks --read -\n"},
      {"ORG 4000H\nLXI H,9000H\n", "mkrks: -: a text file, not a recording\n"},
      {"", "mkrks: -: nothing came, no recording\n"},
  };
  for (const auto& c : kCases) {
    system_.standard_error.clear();
    system_.standard_input = AsBytes(c.input);
    // The fake remembers how far its input was read, so each case has to start again from the
    // first byte.
    system_.standard_input_read = 0;
    EXPECT_EQ(Run({"--read", "-"}), 1);
    EXPECT_EQ(system_.standard_error, c.error);
  }
}

// The second tape keeps the name two-2.rks even though two.rks was not written. A tape's number
// follows its place in the recording and not the number of files that succeeded.
TEST_F(TapeToolsTest, ATapeThatCannotBeWrittenIsNamedAndTheNextIsWritten) {
  const std::string a = AsText(ModelImage({1, 2, 3}, 0x1000));
  const std::string b = AsText(ModelImage({4, 5}, 0x2000));
  Degradation d;
  std::vector<double> both = DegradedSignal(a, d);
  const std::vector<double> second = DegradedSignal(b, d);
  both.insert(both.end(), second.begin(), second.end());
  const std::string wav = WavOf({both}, d.rate);
  system_.files["two.wav"] = AsBytes(wav);
  system_.FailNext(Call::kCreateOutput, 28);  // no space for the first
  EXPECT_EQ(Run({"--read", "two.wav"}, 1 << 16), 1);
  const std::string out = system_.StandardOutput();
  EXPECT_EQ(out.find("two.rks: cannot be written\ntwo-2.rks: start 2000 end 2001 length 2 "), 0u)
      << out;
  EXPECT_NE(system_.standard_error.find("Exception EInOutError"), std::string::npos);
  EXPECT_EQ(system_.files.count("two.rks"), 0u);
  EXPECT_EQ(AsText(system_.files["two-2.rks"]), b);
}

TEST_F(TapeToolsTest, NoOutputReplacesAFileTheRunReadsOrWrote) {
  const Bytes a = ModelImage({1}, 0);
  const Bytes b = ModelImage({2}, 0);
  system_.files["a.rks"] = a;
  system_.files["b.rks"] = b;
  system_.files["a.wav"] = b;
  // The sound of a.rks would go to a.wav, which is the very file b.rks that is read next.
  // Comparing names would miss this; writing there would destroy an input before its turn.
  system_.hard_links["a.wav"] = "b.rks";  // another name of b.rks
  system_.files["c.rks"] = a;
  system_.files["c.RKS"] = b;
  // c.rks and c.RKS are two files, but both lead to c.wav. The first one to get there keeps the
  // name, and the second is refused because the run itself wrote that file.
  EXPECT_EQ(Run({"--wav", "a.rks", "b.rks", "c.rks", "c.RKS"}), 1);
  EXPECT_EQ(system_.standard_error,
            "mkrks: a.wav: a file this run reads or has written, not replaced\n"
            "mkrks: c.wav: a file this run reads or has written, not replaced\n");
  EXPECT_EQ(system_.files["b.rks"], b);
  EXPECT_EQ(AsText(system_.files["b.wav"]), ModelWav(AsText(b)));
  EXPECT_EQ(AsText(system_.files["c.wav"]), ModelWav(AsText(a)));

  // A recording of two tapes, then one whose tape has the second's name.
  const std::string one = AsText(ModelImage({1, 2, 3}, 0x1000));
  const std::string two = AsText(ModelImage({4, 5}, 0x2000));
  Degradation d;
  std::vector<double> both = DegradedSignal(one, d);
  const std::vector<double> second = DegradedSignal(two, d);
  both.insert(both.end(), second.begin(), second.end());
  system_.files["s.wav"] = AsBytes(WavOf({both}, d.rate));
  system_.files["s-2.wav"] = AsBytes(WavOf({DegradedSignal(one, d)}, d.rate));
  system_.standard_error.clear();
  // Here s.wav holds two tapes and writes s.rks and s-2.rks. The only tape of s-2.wav then wants
  // the name s-2.rks as well, and the earlier one must survive.
  EXPECT_EQ(Run({"--read", "s.wav", "s-2.wav"}, 1 << 16), 1);
  EXPECT_EQ(system_.standard_error,
            "mkrks: s-2.rks: a file this run reads or has written, not replaced\n");
  EXPECT_EQ(AsText(system_.files["s-2.rks"]), two);
}

TEST_F(TapeToolsTest, AFileAtAnOutputsNameIsReplacedOnlyWhenToldTo) {
  const std::string one = AsText(ModelImage({1, 2, 3}, 0x1000));
  const std::string two = AsText(ModelImage({4, 5}, 0x2000));
  Degradation d;
  std::vector<double> three = DegradedSignal(one, d);
  // Two more tapes after the first give side-2.rks and side-3.rks, which the last part of this
  // test needs as leftovers.
  for (int i = 0; i < 2; ++i) {
    const std::vector<double> more = DegradedSignal(two, d);
    three.insert(three.end(), more.begin(), more.end());
  }
  const Bytes recording = AsBytes(WavOf({three}, d.rate));
  system_.files["side.wav"] = recording;
  ASSERT_EQ(Run({"--read", "side.wav"}, 1 << 16), 0) << system_.standard_error;
  ASSERT_EQ(AsText(system_.files["side-3.rks"]), two);

  // The recording is the user's: the sound of its tape does not replace it,
  // and the way told keeps it.
  EXPECT_EQ(Run({"--wav", "side.rks"}), 1);
  EXPECT_EQ(system_.standard_error,
            "mkrks: side.wav: a recording or another sound, not replaced "
            "(-o NAME writes this one under NAME)\n");
  EXPECT_EQ(system_.files["side.wav"], recording);
  system_.standard_error.clear();
  EXPECT_EQ(Run({"--wav", "side.rks", "-o", "side-sound.wav"}), 0) << system_.standard_error;
  EXPECT_EQ(AsText(system_.files["side-sound.wav"]), ModelWav(one));
  EXPECT_EQ(system_.files["side.wav"], recording);

  // Nor does a read of another recording replace the tapes of the first,
  // unless told to; then it names those it did not write.
  system_.files["side.wav"] = AsBytes(WavOf({DegradedSignal(two, d)}, d.rate));
  system_.standard_error.clear();
  EXPECT_EQ(Run({"--read", "side.wav"}, 1 << 16), 1);
  EXPECT_EQ(system_.standard_error, "mkrks: side.rks: exists, not replaced (--force replaces it)\n");
  EXPECT_EQ(AsText(system_.files["side.rks"]), one);
  system_.standard_error.clear();
  EXPECT_EQ(Run({"--read", "-f", "side.wav"}, 1 << 16), 0);
  EXPECT_EQ(AsText(system_.files["side.rks"]), two);
  EXPECT_EQ(system_.standard_error,
            "mkrks: warning: side.wav: not of this read: side-2.rks, side-3.rks\n");
}

TEST_F(TapeToolsTest, EverySoundWavWritesReadsBack) {
  std::vector<unsigned char> data(300);
  // Forty changing bytes are followed by a long run of zeros, so both varied and monotonous data
  // have to survive each rate, level and shape.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = i < 40 ? static_cast<unsigned char>(i * 7) : 0;
  const Bytes tape = ModelImage(data, 0x4000);
  system_.files["t.rks"] = tape;
  const std::vector<std::vector<std::string>> kSounds = {
      {"--rate", "8000"},
      {"--rate", "11025", "--shape", "soft"},
      {"--rate", "22050", "--level", "12", "--invert"},
      {"--rate", "44100"},
      {"--rate", "48000", "--shape", "soft", "--level", "6.5"},
      {"--rate", "96000", "--invert"},
      {"--rate", "192000", "--shape", "soft"},
      {"--level", "-20", "--shape", "square"},
  };
  for (const auto& options : kSounds) {
    std::vector<std::string> arguments = {"--wav", "-f"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("t.rks");
    ASSERT_EQ(Run(arguments, 1 << 16), 0) << options[1] << system_.standard_error;
    // The copy under another name is what makes the comparison mean something. Reading t.wav would
    // write to t.rks, the original itself, whereas t-read.wav gives a separate t-read.rks.
    system_.files["t-read.wav"] = system_.files["t.wav"];
    ASSERT_EQ(Run({"--read", "-f", "t-read.wav"}, 1 << 16), 0) << options[1];
    EXPECT_EQ(system_.files["t-read.rks"], tape) << options[1];
    const std::string line = system_.StandardOutput();
    EXPECT_NE(line.find(" ok; "), std::string::npos) << line;
    // An inverted sound has to be read back correctly and also reported as inverted, so the
    // expected wording follows from the options of the row.
    const bool inverted = std::find(options.begin(), options.end(), "--invert") != options.end();
    EXPECT_NE(line.find(inverted ? "polarity inverted" : "polarity normal"), std::string::npos) << line;
    system_.write_outs.clear();
  }
  // What the options take.
  for (const auto& wrong : std::vector<std::vector<std::string>>{
           {"--rate", "7999"}, {"--rate", "44k"}, {"--level", "61"}, {"--shape", "sine"}, {"--rate"}}) {
    std::vector<std::string> arguments = {"--wav"};
    arguments.insert(arguments.end(), wrong.begin(), wrong.end());
    // The row with --rate alone is meant to lack its value. A file name added after it would be
    // taken as that value, and the case would test something else.
    if (wrong.size() > 1) arguments.push_back("t.rks");
    EXPECT_EQ(Run(arguments), 2) << wrong[0];
  }
}

// A value must be refused as a whole, with status 2 and before any sound is written, and not be
// cut down to its readable part: 8000.0 is no rate, and 6dB is no level.
TEST_F(TapeToolsTest, ASoundOptionTakesOnlyAValueInItsRange) {
  system_.files["t.rks"] = ModelImage({1, 2, 3}, 0x4000);
  const std::string rate = "mkrks: --rate takes samples a second, from 8000 to 192000\n";
  const std::string level = "mkrks: --level takes decibels below full scale, from 0 to 60\n";
  const struct {
    std::vector<std::string> options;
    std::string error;
  } kRefused[] = {
      {{"--rate", "-8000"}, rate},     {{"--rate", "+8000"}, rate},
      {{"--rate", "192001"}, rate},    {{"--rate=200000"}, rate},
      {{"--rate", "8000.0"}, rate},    {{"--rate", "123456789"}, rate},
      {{"--rate", ""}, rate},          {{"--level", "1.2.3"}, level},
      {{"--level", "."}, level},       {{"--level", "-"}, level},
      {{"--level", "60.5"}, level},    {{"--level=-61"}, level},
      {{"--level", "6dB"}, level},     {{"--level", "1e1"}, level},
      {{"--level", "--6"}, level},     {{"--shape=sine"}, "mkrks: --shape takes square or soft\n"},
      {{"--invert=yes"}, "mkrks: --invert takes no value\n"},
  };
  for (const auto& refused : kRefused) {
    system_.standard_error.clear();
    // Makes sure that a t.wav found after the run was written by this case.
    system_.files.erase("t.wav");
    std::vector<std::string> arguments = {"--wav"};
    arguments.insert(arguments.end(), refused.options.begin(), refused.options.end());
    arguments.push_back("t.rks");
    EXPECT_EQ(Run(arguments), 2) << refused.options[0] << " " << refused.options.back();
    EXPECT_EQ(system_.standard_error, refused.error) << refused.options.back();
    EXPECT_EQ(system_.files.count("t.wav"), 0u) << refused.options.back();
  }
  // The edges of each range, and a level however its sign and fraction are
  // written: the same sound as its plain number.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> same_as;
  } kTaken[] = {
      {{"--rate", "8000"}, {"--rate=8000"}},
      {{"--rate", "192000"}, {"--rate=192000"}},
      {{"--level", "-6"}, {"--level", "6"}},
      {{"--level=-6"}, {"--level", "6.0"}},
      {{"--level", ".5"}, {"--level", "0.50"}},
      {{"--level", "60"}, {"--level", "60."}},
      {{"--level", "1.25"}, {"--level", "01.250"}},
  };
  for (const auto& taken : kTaken) {
    std::vector<Bytes> sounds;
    for (const auto& options : {taken.options, taken.same_as}) {
      // The -f is needed because t.wav from the run before is still there, and a different sound
      // would not be replaced without it.
      std::vector<std::string> arguments = {"--wav", "-f"};
      arguments.insert(arguments.end(), options.begin(), options.end());
      arguments.push_back("t.rks");
      EXPECT_EQ(Run(arguments), 0) << options.back() << system_.standard_error;
      sounds.push_back(system_.files["t.wav"]);
    }
    EXPECT_EQ(sounds[0], sounds[1]) << taken.options.back();
  }
  // The levels differ: a level of 1.25 is not one of 1 or of 1.2.
  const auto level_sound = [&](const std::string& decibels) {
    EXPECT_EQ(Run({"--wav", "-f", "--level", decibels, "t.rks"}), 0) << decibels;
    return system_.files["t.wav"];
  };
  const Bytes quarter = level_sound("1.25");
  EXPECT_NE(quarter, level_sound("1.2"));
  EXPECT_NE(quarter, level_sound("1"));
  EXPECT_NE(level_sound("6"), level_sound("0"));
}

TEST_F(TapeToolsTest, OptionsGoAnywhereBeforeTheirEnd) {
  const Bytes tape = ModelImage({1, 2, 3}, 0x4000);
  system_.files["t.rks"] = tape;
  system_.files["-f.rks"] = tape;
  // A file is already in the way, so the first run succeeds only if --force is noticed even after
  // the name of the tape.
  system_.files["t.wav"] = {9};
  // After the file, and with its value after an equals sign.
  EXPECT_EQ(Run({"--wav", "t.rks", "--force", "--rate=48000"}), 0) << system_.standard_error;
  const Bytes wav = system_.files["t.wav"];
  ASSERT_GE(wav.size(), 44u);
  // The sample rate is at bytes 24 to 27 of the header, low byte first: 48000 is BB80 hex, stored
  // as 80 BB 00 00. The length 4 keeps the two zero bytes in the expected string.
  EXPECT_EQ(AsText(Bytes(wav.begin() + 24, wav.begin() + 28)), std::string("\x80\xBB\x00\x00", 4));
  EXPECT_EQ(Run({"--wav", "--rate", "48000", "t.rks", "-f"}), 0) << system_.standard_error;
  EXPECT_EQ(system_.files["t.wav"], wav);
  // After "--", every argument is a file.
  system_.standard_error.clear();
  EXPECT_EQ(Run({"--wav", "--", "-f.rks"}), 0) << system_.standard_error;
  EXPECT_EQ(AsText(system_.files["-f.wav"]), ModelWav(AsText(tape)));
  // Only the first "--" ends the options. The second is an ordinary file name, and since no such
  // file exists, it gets its own line.
  EXPECT_EQ(Run({"--check", "--", "-f.rks", "--"}), 1);
  EXPECT_EQ(system_.StandardOutput(),
            "-f.rks: start 4000 end 4002 length 3 checksum 0306 ok\n"
            "--: cannot be read\n");
}

TEST_F(TapeToolsTest, AnOptionAToolDoesNotTakeIsRefusedNeverAFile) {
  system_.files["t.rks"] = ModelImage({1, 2, 3}, 0x4000);
  // A file with this very name exists, and the argument is refused all the same. Otherwise a
  // typing error would be treated as a file as soon as one happened to match.
  system_.files["--frce"] = ModelImage({1, 2, 3}, 0x4000);
  // The message quotes a long option without its value, as in '--rate' for --rate=48000, but a
  // short one in full, as in '-f=1', because short options take no equals sign. Naming a second
  // tool is just an unknown option to the first.
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } kRefused[] = {
      {{"--wav", "t.rks", "--frce"},
       "mkrks: --wav takes no option '--frce'\n"
       "Usage: mkrks --wav [-f] [-o NAME] [--rate HZ] [--level DB] [--invert] [--shape square|soft] [--layout L] [--name NAME] [--speed S] [--monitor] "
       "FILE.rks...\n"},
      {{"--wav", "--picture", "t.rks"},
       "mkrks: --wav takes no option '--picture'\n"
       "Usage: mkrks --wav [-f] [-o NAME] [--rate HZ] [--level DB] [--invert] [--shape square|soft] [--layout L] [--name NAME] [--speed S] [--monitor] "
       "FILE.rks...\n"},
      {{"--read", "t.wav", "--rate=48000"},
       "mkrks: --read takes no option '--rate'\n"
       "Usage: mkrks --read [-f] [--picture] [--combine] [--monitor] [--tape-names] FILE.wav...\n"},
      {{"--read", "-x", "t.wav"},
       "mkrks: --read takes no option '-x'\n"
       "Usage: mkrks --read [-f] [--picture] [--combine] [--monitor] [--tape-names] FILE.wav...\n"},
      {{"--check", "--invert", "t.rks"},
       "mkrks: --check takes no option '--invert'\n"
       "Usage: mkrks --check [--loaders] [--fix[=NAME]] [-f] FILE.rks...\n"},
      {{"--check", "t.rks", "--wav"},
       "mkrks: --check takes no option '--wav'\n"
       "Usage: mkrks --check [--loaders] [--fix[=NAME]] [-f] FILE.rks...\n"},
      {{"--check", "--loaders=yes", "t.rks"}, "mkrks: --loaders takes no value\n"},
      {{"--wav", "-f=1", "t.rks"},
       "mkrks: --wav takes no option '-f=1'\n"
       "Usage: mkrks --wav [-f] [-o NAME] [--rate HZ] [--level DB] [--invert] [--shape square|soft] [--layout L] [--name NAME] [--speed S] [--monitor] "
       "FILE.rks...\n"},
      {{"--wav", "--force=yes", "t.rks"}, "mkrks: --force takes no value\n"},
  };
  for (const auto& refused : kRefused) {
    system_.standard_error.clear();
    system_.write_outs.clear();
    EXPECT_EQ(Run(refused.arguments), 2) << refused.arguments[1];
    EXPECT_EQ(system_.standard_error, refused.error);
    // Even a tape file that stands before the wrong option is not handled: the whole command line
    // is examined before any work begins.
    EXPECT_TRUE(system_.write_outs.empty()) << refused.arguments[1];
    EXPECT_EQ(system_.files.count("t.wav"), 0u) << refused.arguments[1];
  }
}

TEST_F(TapeToolsTest, TheVerySoundAtItsNameIsLeftAsItIsAndSaidSo) {
  const Bytes tape = ModelImage({1, 2, 3, 4, 5}, 0x4000);
  system_.files["t.rks"] = tape;
  ASSERT_EQ(Run({"--wav", "t.rks"}), 0);
  const Bytes sound = system_.files["t.wav"];
  ASSERT_EQ(AsText(sound), ModelWav(AsText(tape)));
  // Compared in pieces of 7 bytes, as the run reads: the same sound is
  // not written again.
  system_.writes.clear();
  // Without --force this would normally be refused, but an identical sound leaves nothing to lose,
  // so the run succeeds. The empty list of writes shows that the file was compared and not
  // rewritten with the same bytes.
  EXPECT_EQ(Run({"--wav", "t.rks"}), 0);
  EXPECT_EQ(system_.standard_error, "mkrks: t.wav: the sound of t.rks already, nothing to replace\n");
  EXPECT_EQ(system_.files["t.wav"], sound);
  EXPECT_TRUE(system_.writes.empty());
  EXPECT_EQ(system_.open_files, 0);

  // Any other sound is another: a byte of the header in its first bytes
  // or after them, one sample, one byte more; and another rate.
  std::vector<Bytes> others(4, sound);
  others[0][5] ^= 1;
  others[1][30] ^= 1;
  others[2][sound.size() / 2] ^= 0x80;
  others[3].push_back(0);
  for (const Bytes& other : others) {
    system_.files["t.wav"] = other;
    system_.standard_error.clear();
    EXPECT_EQ(Run({"--wav", "t.rks"}), 1);
    EXPECT_EQ(system_.standard_error,
              "mkrks: t.wav: a recording or another sound, not replaced "
              "(-o NAME writes this one under NAME)\n");
    EXPECT_EQ(system_.files["t.wav"], other);
  }
  system_.files["t.wav"] = sound;
  system_.standard_error.clear();
  EXPECT_EQ(Run({"--wav", "--rate", "48000", "t.rks"}), 1);
  EXPECT_EQ(system_.files["t.wav"], sound);
  // Told to, the run replaces it; and a file that is no sound gets the
  // plain refusal.
  EXPECT_EQ(Run({"--wav", "-f", "--rate", "48000", "t.rks"}), 0);
  EXPECT_NE(system_.files["t.wav"], sound);
  // This does not begin like a WAV file, so the message offers --force, which it does not do for
  // something that might be the user's only recording.
  system_.files["t.wav"] = AsBytes("notes");
  system_.standard_error.clear();
  EXPECT_EQ(Run({"--wav", "t.rks"}), 1);
  EXPECT_EQ(system_.standard_error, "mkrks: t.wav: exists, not replaced (--force replaces it)\n");
}

// Having --output replaces the name taken from the tape file, so t.wav must not appear beside
// deck.wav.
TEST_F(TapeToolsTest, OutputNamesTheSoundOfOneTapeFile) {
  const Bytes tape = ModelImage({1, 2, 3}, 0x4000);
  system_.files["t.rks"] = tape;
  system_.files["u.rks"] = tape;
  EXPECT_EQ(Run({"--wav", "--output=deck.wav", "t.rks"}), 0) << system_.standard_error;
  EXPECT_EQ(AsText(system_.files["deck.wav"]), ModelWav(AsText(tape)));
  EXPECT_EQ(system_.files.count("t.wav"), 0u);
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string error;
  } kCases[] = {
      {{"--wav", "-o", "x.wav", "t.rks", "u.rks"}, 2,
       "mkrks: --output names the sound of one tape file, not of 2\n"},
      {{"--wav", "t.rks", "-o"}, 2, "mkrks: --output takes the name of the sound file\n"},
      {{"--wav", "-o=", "t.rks"}, 2,
       "mkrks: --wav takes no option '-o='\n"
       "Usage: mkrks --wav [-f] [-o NAME] [--rate HZ] [--level DB] [--invert] "
       "[--shape square|soft] [--layout L] [--name NAME] [--speed S] [--monitor] FILE.rks...\n"},
      {{"--wav", "--output=", "t.rks"}, 2, "mkrks: --output takes the name of the sound file\n"},
      {{"--wav", "-f", "-o", "t.rks", "t.rks"}, 1,
       "mkrks: t.rks: a file this run reads or has written, not replaced\n"},
  };
  for (const auto& c : kCases) {
    system_.standard_error.clear();
    EXPECT_EQ(Run(c.arguments), c.status) << c.arguments.back();
    EXPECT_EQ(system_.standard_error, c.error);
  }
  EXPECT_EQ(system_.files["t.rks"], tape);
}

// An option without a file is no more use than nothing at all, so "--read -f" gets the usage as
// well. The plain usage has no line about an unknown option before it.
TEST_F(TapeToolsTest, WithoutFilesTheUsageAndStatusTwo) {
  EXPECT_EQ(Run({"--check"}), 2);
  EXPECT_EQ(Run({"--wav"}), 2);
  EXPECT_EQ(Run({"--read", "-f"}), 2);
  EXPECT_EQ(system_.standard_error,
            "Usage: mkrks --check [--loaders] [--fix[=NAME]] [-f] FILE.rks...\n"
            "Usage: mkrks --wav [-f] [-o NAME] [--rate HZ] [--level DB] [--invert] [--shape square|soft] [--layout L] [--name NAME] [--speed S] [--monitor] "
            "FILE.rks...\n"
            "Usage: mkrks --read [-f] [--picture] [--combine] [--monitor] [--tape-names] FILE.wav...\n");
  EXPECT_TRUE(system_.write_outs.empty());
}

TEST_F(TapeToolsTest, WavPlaysEachTapeInPiecesOfAnySize) {
  const Bytes tape = ModelImage({0x00, 0xFF, 0x5A, 0xA5, 0x01}, 0x1234);
  // The size of the pieces must not show in the sound, from single bytes up to a size that holds
  // everything at once; the neighbours 640 and 641 would reveal an error at a boundary.
  for (const std::size_t chunk : {1, 640, 641, 2000, 1 << 20}) {
    // Each size gets a new system of its own. With the shared one, game.wav from the first round
    // would already exist and later rounds would find nothing to write.
    FakeSystem system;
    ConsoleOut console_out(system);
    system.files["game.RKS"] = tape;
    // A name without an extension gets .wav added, while game.RKS has its extension replaced. One
    // byte is too short for a tape file, but it is played as it is, with a warning and status 0.
    system.files["raw"] = {0x42};
    EXPECT_EQ(RunTapeTool({"mkrks", "--wav", "game.RKS", "raw"}, system,
                          console_out, system, system, chunk),
              0);
    EXPECT_EQ(AsText(system.files["game.wav"]), ModelWav(AsText(tape)))
        << "chunk " << chunk;
    EXPECT_EQ(AsText(system.files["raw.wav"]), ModelWav("\x42")) << "chunk " << chunk;
    EXPECT_EQ(system.standard_error, "mkrks: warning: raw: too short for a tape file\n");
  }
}

TEST_F(TapeToolsTest, ADamagedTapeIsPlayedWithAWarning) {
  Bytes tape = ModelImage({1, 2, 3}, 0);
  // The last byte is the high half of the checksum 0306, so 03 turns into FC and the stored value
  // reads FC06. The sound must carry the damaged bytes unchanged, since --wav warns but does not
  // repair.
  tape.back() ^= 0xFF;
  system_.files["bad.rks"] = tape;
  EXPECT_EQ(Run({"--wav", "bad.rks"}), 0);
  EXPECT_EQ(AsText(system_.files["bad.wav"]), ModelWav(AsText(tape)));
  EXPECT_EQ(system_.standard_error,
            "mkrks: warning: bad.rks: bad checksum (stored FC06)\n");
}

TEST_F(TapeToolsTest, AFailedWavKeepsTheOldFileAndTheNextFollows) {
  system_.files["a.rks"] = ModelImage({1}, 0);
  system_.files["b.rks"] = ModelImage({2}, 0);
  system_.files["a.wav"] = {9};
  // The failure strikes during the writing of a.wav. Even with --force the old content must still
  // be there afterwards, so the new sound cannot be written straight over it, and the unfinished
  // temporary has to be removed.
  system_.FailNext(Call::kWrite, 112, 3);
  EXPECT_EQ(Run({"--wav", "--force", "a.rks", "b.rks"}), 1);
  EXPECT_EQ(system_.files["a.wav"], Bytes({9}));
  EXPECT_EQ(AsText(system_.files["b.wav"]), ModelWav(AsText(ModelImage({2}, 0))));
  // The file is named before the report.
  EXPECT_EQ(system_.standard_error.find("mkrks: a.wav: cannot be written\nException EInOutError"), 0u)
      << system_.standard_error;
  EXPECT_NE(system_.standard_error.find("\r\nI/O error 112.\r\n"), std::string::npos);
  EXPECT_EQ(system_.temporaries, 0);
  EXPECT_EQ(system_.open_files, 0);
}

}  // namespace
}  // namespace mkrks
