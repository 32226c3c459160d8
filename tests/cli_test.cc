// Runs the built program in a scratch directory and checks what a user
// sees: standard output and standard error to the byte, the exit status and
// the files left behind. These cases hold on every system.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <numbers>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/cli_fixture.h"
#include "support/recording_model.h"
#include "support/rks_model.h"
#include "support/wav_model.h"
#include "support/xml_check.h"

namespace mkrks {
namespace {

namespace fs = std::filesystem;

// Takes the rows through one scratch directory, so the closing file list covers them all together.
// An image is start and end address, low byte first, then the data and a two-byte checksum. Three
// bytes at 4000 end at 4002; an empty input at 0000 ends at FFFF, one before its start.
TEST_F(CliTest, ConvertsAndPrintsTheBanner) {
  // The checksum adds each data byte but the last to both halves, with carry, and the last to the
  // low half alone, dropping its carry. For "abc", 61+62 gives C3C3, then 63 makes the low half
  // 26: C326, stored 26 C3. Four FF bytes give FFFD after three and FFFC at the end, which covers
  // the carry; their end address wraps from 10001 to 0001. With the extra argument "x" the image
  // starts at 0000, although "c000" was given.
  const struct {
    std::vector<std::string> arguments;
    std::string input;
    Bytes content;
    std::string echoed;
    std::string output_as_typed;  // where names tell case apart
    std::string output_lowered;   // elsewhere
    Bytes image;
  } kCases[] = {
      {{"GAME.OBJ", "4000"}, "GAME.OBJ", "abc", "game.obj", "GAME.rks",
       "game.rks", Bytes("\x00\x40\x02\x40" "abc\x26\xC3", 9)},
      {{"empty.obj"}, "empty.obj", "", "empty.obj", "empty.rks", "empty.rks",
       Bytes("\x00\x00\xFF\xFF\x00\x00", 6)},
      {{"Sub/Prog.Obj", "c000", "x"}, "Sub/Prog.Obj", "\xFF", "sub/prog.obj",
       "Sub/Prog.rks", "Sub/prog.rks", Bytes("\x00\x00\x00\x00\xFF\xFF\x00", 7)},
      {{"my game.obj", "FFFE"}, "my game.obj", "\xFF\xFF\xFF\xFF",
       "my game.obj", "my game.rks", "my game.rks",
       Bytes("\xFE\xFF\x01\x00\xFF\xFF\xFF\xFF\xFC\xFF", 10)},
      {{".obj", "1"}, ".obj", "Z", ".obj", ".rks", ".rks",
       Bytes("\x01\x00\x01\x00ZZ\x00", 7)},
  };
  fs::create_directory(directory_ / "Sub");
  // Starts with the directory made above, for the listing compared at the end names directories
  // too.
  std::set<std::string> expected_files = {"Sub"};
  for (const auto& c : kCases) {
    // Where names do not tell case apart, the file name is expected in lower case but its
    // directory as typed: Sub/prog.rks from Sub/Prog.Obj.
    const std::string& output =
        kNamesTellCaseApart ? c.output_as_typed : c.output_lowered;
    WriteFile(c.input, c.content);
    const ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.exit_status, 0) << c.input;
    EXPECT_EQ(run.standard_output, Banner(c.echoed)) << c.input;
    EXPECT_EQ(run.standard_error, "") << c.input;
    EXPECT_EQ(ReadFile(output), c.image) << c.input;
    // The input is read again after the run, as a converter that opened it for writing could
    // damage it and still make a correct image.
    EXPECT_EQ(ReadFile(c.input), c.content) << "input changed: " << c.input;
    expected_files.insert({c.input, output});
  }
  EXPECT_EQ(Files(), expected_files) << "a temporary file was left";
}

// Ties the shipped example to a fixed image: 17 bytes of data between a 4-byte header and a 2-byte
// checksum make 23, and the end address is 4000 + 10 hex, the last byte and not the one after it.
TEST_F(CliTest, ConvertsTheBundledExample) {
  // The example is copied into the scratch directory because the tape file is written beside its
  // input, which would otherwise be the source tree.
  fs::copy_file(fs::path(MKRKS_SOURCE_DIR) / "examples/hello.obj",
                directory_ / "hello.obj");
  const ProgramRun run = Run({"hello.obj", "4000"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, Banner("hello.obj"));
  // The length is given since the image holds zero bytes, at which a plain C string would end.
  // Splitting the literal elsewhere in these tests, as in "\x40" "abc", keeps a hex escape from
  // taking the letters a to f after it as more digits.
  EXPECT_EQ(ReadFile("hello.rks"),
            Bytes("\x00\x40\x10\x40"
                  "\x21\x00\x90\x06\xAA\x70\x78\x2F\x47\x23\x7C\xFE\xC0"
                  "\xC2\x05\x40\xC9\xEC\x29",
                  23));
}

// Arguments that name no .obj file end the converter with status 0 and no word. A dot in a
// directory name is no extension, an extension must be the last one, and --help counts as an
// option here only when it comes first.
TEST_F(CliTest, NothingToDoPrintsNothingAndTouchesNothing) {
  WriteFile("game.bin", "x");
  WriteFile("game.obj.bak", "x");
  const std::set<std::string> before = Files();
  const std::vector<std::vector<std::string>> kQuiet = {
      {}, {"game.bin"}, {"game"}, {"game.obj.bak", "4000"}, {"game."},
      {"my.dir/game"}, {"game.obj:x"}, {"my.dir\\game"}, {"game.wav.bak"}, {"x", "--help"},
  };
  // The second round has no standard output at all. A quiet run must still succeed then, which
  // shows that it does not even try to write.
  for (const StandardOutput out :
       {StandardOutput::kCaptured, StandardOutput::kMissing}) {
    options_.standard_output = out;
    for (const auto& arguments : kQuiet) {
      const ProgramRun run = Run(arguments);
      EXPECT_EQ(run.exit_status, 0) << testing::PrintToString(arguments);
      // The two streams are joined before comparing, so text on either one fails the check.
      EXPECT_EQ(run.standard_output + run.standard_error, "")
          << testing::PrintToString(arguments);
    }
  }
  EXPECT_EQ(Files(), before);
}

// Output is compared as raw bytes, so the line end has to be the one the system's text streams
// write: two bytes on Windows, one elsewhere.
TEST_F(CliTest, HelpAndVersionInTheSystemsOwnLineEnds) {
#ifdef _WIN32
  const std::string end = "\r\n";
#else
  const std::string end = "\n";
#endif
  const ProgramRun version = Run({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // The version number is matched by its shape, three groups of digits, so a new release does not
  // break the test.
  EXPECT_TRUE(std::regex_search(
      version.standard_output,
      std::regex("^mkrks [0-9]+\\.[0-9]+\\.[0-9]+" + end + "Copyright \\(C\\) ")))
      << version.standard_output;
  EXPECT_NE(version.standard_output.find(end + "License MIT: "), std::string::npos);
  const ProgramRun help = Run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  // A search from the right that may start no later than position 0 finds the text only at the
  // very beginning, so this asks whether the output starts with the usage line.
  EXPECT_EQ(help.standard_output.rfind("Usage: mkrks FILE.obj [ADDRESS]" + end, 0), 0u);
  EXPECT_NE(help.standard_output.find("4000H, 0x4000 or $4000 reads as 0000"),
            std::string::npos);
  // The exit statuses of every option, --read's among them.
  EXPECT_NE(help.standard_output.find("for a recording --read finds no tape in"), std::string::npos);
  // The short forms, and with more arguments after them.
  for (const auto& [short_name, long_run] : {std::pair{"-h", help}, std::pair{"-V", version}}) {
    const ProgramRun short_run = Run({short_name});
    EXPECT_EQ(short_run.standard_output, long_run.standard_output) << short_name;
    EXPECT_EQ(short_run.standard_error, "") << short_name;
  }
  const ProgramRun more = Run({"--help", "x"});
  EXPECT_EQ(more.exit_status, 0);
  EXPECT_EQ(more.standard_output, help.standard_output);
  EXPECT_EQ(more.standard_error, "");
  // An argument after the short form is ignored as well, even one that looks like an address.
  EXPECT_EQ(Run({"-h", "4000"}).standard_output, help.standard_output);
}

// Covers the near misses a user types: a file of the wrong kind, one dash for two, an option
// before its tool. The hint goes to standard error and the status stays 0, so a script that relies
// on the quiet converter sees no failure.
TEST_F(CliTest, ASlipGetsOneLineOfWhatWasMeantAndTheStatusStays) {
  WriteFile("side-a.wav", "RIFF");
  WriteFile("game.rks", HelloTape());
  WriteFile("game.obj", "abc");
  // An empty hint stands for a run that must stay silent; notes.txt resembles none of the slips.
  const struct {
    std::vector<std::string> arguments;
    std::string hint;
  } kCases[] = {
      {{"side-a.wav"}, "mkrks: side-a.wav is a recording: mkrks --read side-a.wav"},
      {{"game.rks"}, "mkrks: game.rks is a tape file: mkrks --check game.rks (or --wav, to play it)"},
      {{"-wav", "game.rks"}, "mkrks: -wav is no option: mkrks --wav game.rks"},
      {{"-check", "game.rks"}, "mkrks: -check is no option: mkrks --check game.rks"},
      {{"-f", "--wav", "game.rks"}, "mkrks: -f goes after --wav: mkrks --wav -f game.rks"},
      {{"-o", "out.rks", "game.obj"}, "mkrks: the converter takes no option -o: mkrks game.obj"},
      {{"notes.txt"}, ""},
  };
  for (const auto& c : kCases) {
    const ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.exit_status, 0) << c.arguments[0];
    EXPECT_EQ(run.standard_output, "") << c.arguments[0];
    // The line end is added only where a hint is expected; otherwise the silent row would wait for
    // an empty line.
    EXPECT_EQ(run.standard_error, c.hint.empty() ? "" : c.hint + kLineEnd) << c.arguments[0];
  }
  // Nothing was done: no file written beside them.
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks", "side-a.wav"}));
}

// The input needs read access alone. The result is checked by size: 4 bytes of header, 3 of data
// and 2 of checksum make 9.
TEST_F(CliTest, AReadOnlyInputConverts) {
  WriteFile("game.obj", "abc");
  SetReadOnly("game.obj", true);
  HandOverDirectory();
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadFile("game.rks").size(), 9u);
}

TEST_F(CliTest, AnExistingOutputIsReplaced) {
  WriteFile("game.obj", "abc");
  // The old file has 29 bytes and the new one 9, so any tail left by writing over it without
  // cutting it short shows in the comparison.
  WriteFile("game.rks", "an older and longer tape file");
  EXPECT_EQ(Run({"game.obj"}).exit_status, 0);
  EXPECT_EQ(ReadFile("game.rks"), Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9));
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, AReadOnlyOutputIsRefusedAndKept) {
  // Root may write to a file marked read-only, so without an ordinary user to run as, the refusal
  // could not be seen and the test would fail for no reason in the program.
  if (!AccessRightsCount()) {
    GTEST_SKIP() << "running as root with no unprivileged user to run as";
  }
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "old");
  SetReadOnly("game.rks", true);
  // This comes last before the run, when the files are written and their access rights set.
  HandOverDirectory();
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  // The banner is expected although the run fails: it is printed once the input is open and before
  // the output is made, so a failure to write comes after it.
  EXPECT_EQ(run.standard_output, Banner("game.obj"));
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "File access denied\\.")))
      << run.standard_error;
  // The refusal has to come before anything of the old file is cut or replaced, and it must leave
  // no half-written file behind.
  EXPECT_EQ(ReadFile("game.rks"), "old");
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

// Here standard output stays empty, unlike a failure to write the tape file, because the input is
// opened before the banner is printed.
TEST_F(CliTest, FailuresToOpenTheInput) {
  fs::create_directory(directory_ / "dir.obj");
  WriteFile("game.obj", "abc");
  // The messages are regular expressions, hence the escaped full stops. A missing file differs
  // from a missing directory, and a file used as a directory counts as the latter; a directory
  // named like an input is denied instead.
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } kCases[] = {
      {{"none.obj"}, "File not found\\."},
      {{"nodir/game.obj"}, "Invalid filename\\."},
      {{"game.obj/x.obj"}, "Invalid filename\\."},
      {{"dir.obj"}, "File access denied\\."},
  };
  // Taken after the directory and the input are made, so a difference later can only come from the
  // runs.
  const std::set<std::string> before = Files();
  for (const auto& c : kCases) {
    const ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.exit_status, 1) << c.message;
    EXPECT_EQ(run.standard_output, "") << c.message;
    EXPECT_TRUE(std::regex_match(run.standard_error,
                                 Report("EInOutError", c.message)))
        << run.standard_error;
  }
  EXPECT_EQ(Files(), before);
}

TEST_F(CliTest, NoStandardOutputFailsAtTheFirstBannerLine) {
  WriteFile("game.obj", "abc");
  // With no stream to write to, the first banner line fails, and the file list below shows that
  // this happens before game.rks is created.
  options_.standard_output = StandardOutput::kMissing;
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "I/O error 105\\.")))
      << run.standard_error;
  EXPECT_EQ(Files(), std::set<std::string>{"game.obj"});
}

TEST_F(CliTest, WaitingBannerComesBeforeTheReport) {
  WriteFile("game.obj", "abc");
  // A directory under the output's name makes creating the file fail for any user, root included,
  // so no test of access rights is needed here.
  fs::create_directory(directory_ / "game.rks");
  // Both streams go to one place, which makes their order visible: a banner still waiting in a
  // buffer when the report is written would come out after it.
  options_.standard_output = StandardOutput::kWithStandardError;
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  const std::string banner = Banner("game.obj");
  // This has to stop the test on failure, for taking the rest of a text shorter than the banner
  // below would throw.
  ASSERT_EQ(run.standard_error.substr(0, banner.size()), banner);
  EXPECT_TRUE(std::regex_match(run.standard_error.substr(banner.size()),
                               Report("EInOutError", "File access denied\\.")))
      << run.standard_error;
}

// The offset in a report tells failing steps apart, so it must be the same from run to run and
// differ between opening the input and creating the output.
TEST_F(CliTest, EachFailingStepHasItsOwnLocation) {
  WriteFile("game.obj", "abc");
  const std::string missing_first = OffsetIn(Run({"none.obj"}).standard_error);
  const std::string missing_again = OffsetIn(Run({"none.obj"}).standard_error);
  fs::create_directory(directory_ / "game.rks");
  const std::string create = OffsetIn(Run({"game.obj"}).standard_error);
  // Two reports without an offset would compare equal, so the text is checked to be there before
  // the comparison means anything.
  EXPECT_NE(missing_first, "");
  EXPECT_EQ(missing_first, missing_again);
  EXPECT_NE(create, "");
  EXPECT_NE(missing_first, create);
}

TEST_F(CliTest, CheckTellsSoundTapesFromDamagedOnes) {
  WriteFile("hello.rks", HelloTape());
  // Six bytes, header and checksum with no data, are the shortest whole tape file. Its end is one
  // below its start, so end minus start plus one gives 0, which in 16 bits is also what 65536
  // gives.
  WriteFile("empty.rks", Bytes("\x00\x40\xFF\x3F\x00\x00", 6));
  // Two faults at once: three bytes from 4000 end at 4002 but 4005 is stored, and the stored
  // checksum C426 should be C326. Both must be named on one line.
  WriteFile("damaged.rks", Bytes("\x00\x40\x05\x40" "abc\x26\xC4", 9));
  WriteFile("short.rks", Bytes("\x00\x40\x05\x40\x00", 5));
  const ProgramRun sound = Run({"--check", "hello.rks"});
  EXPECT_EQ(sound.exit_status, 0);
  EXPECT_EQ(sound.standard_output,
            "hello.rks: start 4000 end 4010 length 17 checksum 29EC ok" + kLineEnd);
  EXPECT_EQ(sound.standard_error, "");

  // The unreadable and faulty files come before the sound one, to show that a fault ends neither
  // the list nor the order of the lines. One bad file is enough for status 1.
  const ProgramRun damaged = Run({"--check", "damaged.rks", "none.rks",
                                  "short.rks", "empty.rks", "hello.rks"});
  EXPECT_EQ(damaged.exit_status, 1);
  EXPECT_EQ(damaged.standard_output,
            "damaged.rks: start 4000 end 4002 length 3 checksum C326 bad "
            "checksum (stored C426), end address does not match the length "
            "(stored 4005)" + kLineEnd +
            "none.rks: cannot be read" + kLineEnd +
            "short.rks: too short for a tape file" + kLineEnd +
            "empty.rks: start 4000 end 3FFF length 0 checksum 0000 no data "
            "(a loader takes it for 65536 bytes)" + kLineEnd +
            "hello.rks: start 4000 end 4010 length 17 checksum 29EC ok" + kLineEnd);
  EXPECT_TRUE(std::regex_match(damaged.standard_error,
                               Report("EInOutError", "File not found\\.")))
      << damaged.standard_error;

  // Status 2 marks a command that makes no sense, as against 1 for a file that fails its check.
  const ProgramRun usage = Run({"--check"});
  EXPECT_EQ(usage.exit_status, 2);
  EXPECT_EQ(usage.standard_error, "Usage: mkrks --check [--loaders] [--fix[=NAME]] [-f] FILE.rks..." + kLineEnd);
}

TEST_F(CliTest, AnUnknownOptionIsAUsageError) {
  WriteFile("a.rks", HelloTape());
  // A word with two dashes is taken for an option and refused, while a plain word that names no
  // .obj file is passed over in silence with status 0.
  const ProgramRun run = Run({"--chek", "a.rks"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error,
            "mkrks: unknown option '--chek'" + kLineEnd +
            "Usage: mkrks FILE.obj [ADDRESS] | --check FILE.rks... | "
            "--wav [-f] FILE.rks... | --csw [-f] FILE.rks... | --read [-f] [--picture] [--combine] FILE.wav... | --help | --version" + kLineEnd);
  EXPECT_EQ(Files(), std::set<std::string>{"a.rks"});
}

TEST_F(CliTest, ReadReadsBackWhatWavWrote) {
  WriteFile("hello.rks", HelloTape());
  ASSERT_EQ(Run({"--wav", "hello.rks"}).exit_status, 0);
  // The tape file sent is moved away, so the one found at the end can only come from the
  // recording.
  fs::rename(directory_ / "hello.rks", directory_ / "sent.rks");
  // The extension is changed to capitals to show that it is known in either case, and that the
  // name before it is kept as written: Hello.rks.
  fs::rename(directory_ / "hello.wav", directory_ / "Hello.WAV");
  const ProgramRun run = Run({"--read", "Hello.WAV"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  // The sound lasts 89600 samples at 44000 a second, which is 2.036 s.
  EXPECT_EQ(run.standard_output,
            "Hello.rks: start 4000 end 4010 length 17 checksum 29EC ok; "
            "0:00.000 to 0:02.036, speed 100.0%, polarity normal" + kLineEnd);
  EXPECT_EQ(ReadFile("Hello.rks"), HelloTape());
}

/// The sound of two tape files recorded one after the other with a
/// second's silence between, as a recorder writes it to a pipe: its sizes
/// are 0, for it does not know them.
Bytes StreamOfTwoTapes(const Bytes& first, const Bytes& second) {
  // The second sound loses its 44-byte header, so its samples simply go on in the first one's
  // data. The silence is 44000 samples of two bytes.
  Bytes wav = ModelWav(first) + Bytes(2 * 44000, '\0') + ModelWav(second).substr(44);
  // Offsets 4 and 40 hold the sizes of the whole file and of its data in a WAV header of 44 bytes.
  // A reader that believed the zeros would find no samples.
  for (const std::size_t size_at : {4, 40}) wav.replace(size_at, 4, Bytes(4, '\0'));
  return wav;
}

TEST_F(CliTest, ReadFromStandardInputWritesASeriesAndNeverReplacesAFile) {
  const Bytes hello = HelloTape();
  // Cuts the 4-byte header and the 2-byte checksum from the 23 bytes, leaving the 17 of data.
  // Converted again at 5000 they give a second tape that differs in its addresses but not in its
  // checksum, which covers the data alone.
  WriteFile("hello.obj", hello.substr(4, hello.size() - 6));
  ASSERT_EQ(Run({"hello.obj", "5000"}).exit_status, 0);
  const Bytes other = ReadFile("hello.rks");
  WriteFile("take.wav", StreamOfTwoTapes(hello, other));
  // This file stands where the second tape would go. Even with -f it is kept and its number passed
  // over, so the second tape becomes stdin-3.rks.
  WriteFile("stdin-2.rks", "kept");
  options_.standard_input = "take.wav";
  const ProgramRun run = Run({"--read", "-f", "-"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_output,
            "stdin.rks: start 4000 end 4010 length 17 checksum 29EC ok; "
            "0:00.000 to 0:02.036, speed 100.0%, polarity normal" + kLineEnd +
            "stdin-3.rks: start 5000 end 5010 length 17 checksum 29EC ok; "
            "0:03.037 to 0:05.073, speed 100.0%, polarity normal" + kLineEnd);
  EXPECT_EQ(ReadFile("stdin.rks"), hello);
  EXPECT_EQ(ReadFile("stdin-2.rks"), "kept");
  EXPECT_EQ(ReadFile("stdin-3.rks"), other);
  // The next run goes on after them.
  const ProgramRun again = Run({"--read", "-"});
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.standard_output.substr(0, 12), "stdin-4.rks:");
  EXPECT_EQ(ReadFile("stdin-5.rks"), other);

  WriteFile("notes.txt", "not a recording\n");
  options_.standard_input = "notes.txt";
  const ProgramRun text = Run({"--read", "-"});
  EXPECT_EQ(text.exit_status, 1);
  // A file that is no recording at all is named by what it holds, with "-" standing where a file
  // name would.
  EXPECT_EQ(text.standard_error, "mkrks: -: a text file, not a recording" + kLineEnd);
  options_.standard_input.clear();
  const ProgramRun none = Run({"--read", "-"});
  EXPECT_EQ(none.exit_status, 1);
}

// The kind of a foreign file must be told before its bytes are judged as a tape, or an MP3 would
// be reported as a tape file with a bad checksum.
TEST_F(CliTest, WhatIsNoTapeOrNoWavIsNamedAsWhatItIs) {
  WriteFile("song.mp3", "ID3\x04" + Bytes(6, '\0') + "and the rest of it");
  WriteFile("song.flac", "fLaC" + Bytes(4, '\0') + "and the rest of it");
  const ProgramRun check = Run({"--check", "song.mp3", "song.flac"});
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_EQ(check.standard_output, "song.mp3: an MP3 recording, not a tape file" + kLineEnd +
                                       "song.flac: a FLAC recording, not a tape file" + kLineEnd);
  // Through standard input there is no file name to go by, so the format can only be known from
  // the first bytes. The advice given is then a pipe at both ends.
  options_.standard_input = "song.flac";
  const ProgramRun read = Run({"--read", "-"});
  EXPECT_EQ(read.exit_status, 1);
  EXPECT_EQ(read.standard_error,
            "mkrks: -: a FLAC recording, not a WAV file; convert it with: "
            "sox -t flac - -t wav -e signed -b 16 -r 44100 - | mkrks --read -" + kLineEnd);
  EXPECT_FALSE(fs::exists(directory_ / "stdin.rks"));
}

TEST_F(CliTest, NoOutputOfAToolReplacesAFileItReadsOrWrote) {
  const Bytes hello = HelloTape();
  WriteFile("a.rks", hello);
  // Ten bytes of the tape are four of data, with an end address and a checksum that do not fit
  // them, so playing this file also brings a warning.
  WriteFile("b.rks", hello.substr(0, 10));
  // A hard link gives b.rks a second name, a.wav, which is where the sound of a.rks would go.
  // Comparing names would miss this; writing there would destroy an input that is still to be
  // read.
  fs::create_hard_link(directory_ / "b.rks", directory_ / "a.wav");
  // b.rks is given twice, so its second turn meets the b.wav that the first has just written.
  const ProgramRun run = Run({"--wav", "a.rks", "b.rks", "b.rks"});
  EXPECT_EQ(run.exit_status, 1);
  const std::string in_use = ": a file this run reads or has written, not replaced" + kLineEnd;
  // The order matters: the first output is refused, then b.rks is played with its warning, and its
  // second output refused. The wording differs from that for a file that merely exists, as no
  // --force is offered.
  EXPECT_EQ(run.standard_error.rfind("mkrks: a.wav" + in_use + "mkrks: warning: b.rks: ", 0), 0u)
      << run.standard_error;
  EXPECT_NE(run.standard_error.find(kLineEnd + "mkrks: b.wav" + in_use), std::string::npos)
      << run.standard_error;
  EXPECT_EQ(ReadFile("b.rks"), hello.substr(0, 10));
  EXPECT_EQ(ReadFile("b.wav"), ModelWav(hello.substr(0, 10)));
}

// Goes through both directions with one pair of names: refused without the option, replaced with
// its long or short form. A refusal gives status 1 and leaves the old bytes as they were.
TEST_F(CliTest, WavAndReadReplaceAFileOnlyWhenToldTo) {
  WriteFile("game.rks", HelloTape());
  WriteFile("game.wav", "the only recording there is");
  const ProgramRun run = Run({"--wav", "game.rks"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error,
            "mkrks: game.wav: exists, not replaced (--force replaces it)" + kLineEnd);
  EXPECT_EQ(ReadFile("game.wav"), "the only recording there is");
  EXPECT_EQ(Run({"--wav", "--force", "game.rks"}).exit_status, 0);
  EXPECT_EQ(ReadFile("game.wav"), ModelWav(HelloTape()));
  // Puts something in the way of --read, whose output has the same name as the tape file the sound
  // was made from.
  WriteFile("game.rks", "a good tape file");
  EXPECT_EQ(Run({"--read", "game.wav"}).exit_status, 1);
  EXPECT_EQ(ReadFile("game.rks"), "a good tape file");
  EXPECT_EQ(Run({"--read", "-f", "game.wav"}).exit_status, 0);
  EXPECT_EQ(ReadFile("game.rks"), HelloTape());
  // Anywhere before "--"; after it, a name.
  WriteFile("game.wav", "the only recording there is");
  EXPECT_EQ(Run({"--wav", "game.rks", "-f"}).exit_status, 0);
  EXPECT_EQ(ReadFile("game.wav"), ModelWav(HelloTape()));
  WriteFile("game.wav", "the only recording there is");
  // After "--" the last word is a file name, so nothing is forced: the existing sound is kept, and
  // a file called -f is looked for and not found.
  const ProgramRun named = Run({"--wav", "game.rks", "--", "-f"});
  EXPECT_EQ(named.exit_status, 1);
  EXPECT_EQ(named.standard_error.rfind(
                "mkrks: game.wav: exists, not replaced (--force replaces it)" + kLineEnd +
                    "mkrks: -f: cannot be read" + kLineEnd + "Exception EInOutError",
                0),
            0u)
      << named.standard_error;
  EXPECT_EQ(ReadFile("game.wav"), "the only recording there is");
}

TEST_F(CliTest, ToolOptionsGoAnywhereAndAnUnknownOneIsRefused) {
  WriteFile("x.rks", HelloTape());
  WriteFile("x.wav", "an old sound");
  // Options stand before and after the file, with their values joined by an equals sign. The sound
  // is compared below with one from values given as separate words.
  const ProgramRun run = Run({"--wav", "-f", "x.rks", "--rate=48000", "--level=-6"});
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  const Bytes wav = ReadFile("x.wav");
  ASSERT_GE(wav.size(), 44u);
  // Bytes 24 to 27 of a WAV header hold the sample rate, low byte first: 80 BB is BB80 hex.
  EXPECT_EQ(wav.substr(24, 4), Bytes("\x80\xBB\x00\x00", 4));  // 48,000 a second
  // A level of 6 must give the same bytes as -6 above: the number is taken as so much below full,
  // with or without its sign.
  EXPECT_EQ(Run({"--wav", "--force", "--rate", "48000", "--level", "6", "x.rks"}).exit_status, 0);
  EXPECT_EQ(ReadFile("x.wav"), wav);

  WriteFile("x.wav", "an old sound");
  // One row for each way to go wrong: an unknown option, a negative rate, a rate above the limit,
  // a number with two points, and an option that belongs to the other tool. The third word of a
  // row serves as its label.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--wav", "x.rks", "--frce"},
           {"--wav", "-f", "x.rks", "--rate", "-8000"},
           {"--wav", "-f", "--rate=192001", "x.rks"},
           {"--wav", "-f", "--level", "1.2.3", "x.rks"},
           {"--read", "x.wav", "--invert"}}) {
    const ProgramRun refused = Run(arguments);
    EXPECT_EQ(refused.exit_status, 2) << arguments[2];
    EXPECT_EQ(refused.standard_output, "");
    // Had the option or its value been taken for a file name, the complaint would be about a file
    // that cannot be read.
    EXPECT_EQ(refused.standard_error.find("cannot be read"), std::string::npos)
        << refused.standard_error;
    // Four of the five rows aim at this file, and three of them with -f, so the refusal must come
    // before any output is opened.
    EXPECT_EQ(ReadFile("x.wav"), "an old sound") << arguments[2];
  }
  const ProgramRun unknown = Run({"--wav", "x.rks", "--frce"});
  EXPECT_EQ(unknown.standard_error.rfind("mkrks: --wav takes no option '--frce'" + kLineEnd +
                                             "Usage: mkrks --wav ",
                                         0),
            0u)
      << unknown.standard_error;
}

TEST_F(CliTest, WavPlaysAtTheRateLevelPolarityAndShapeAsked) {
  WriteFile("hello.rks", HelloTape());
  // All four settings are changed at once and the sound is then read back, which shows that
  // together they still leave a tape that reads ok.
  const ProgramRun run = Run({"--wav", "--rate", "48000", "--level", "6", "--invert", "--shape",
                              "soft", "hello.rks"});
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  const Bytes wav = ReadFile("hello.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(24, 4), Bytes("\x80\xBB\x00\x00", 4));  // 48,000 a second
  // 280 bytes of 8 bits at 1,100 a second: 2.036 s, 97,745 samples.
  EXPECT_EQ(wav.size(), 44u + 2 * 97745);
  // Clears the name for --read, which is given no -f and would refuse to replace the tape file.
  fs::rename(directory_ / "hello.rks", directory_ / "sent.rks");
  const ProgramRun read = Run({"--read", "hello.wav"});
  EXPECT_EQ(read.exit_status, 0) << read.standard_output;
  EXPECT_NE(read.standard_output.find(" ok; "), std::string::npos) << read.standard_output;
  EXPECT_NE(read.standard_output.find("polarity inverted"), std::string::npos);
  EXPECT_EQ(ReadFile("hello.rks"), HelloTape());
  // The lower end of the range: 4000 samples a second is refused as a usage error, not played
  // badly.
  EXPECT_EQ(Run({"--wav", "--rate", "4000", "sent.rks"}).exit_status, 2);
}

/// A fixture whose tests read back the sound of a 1500-byte game.
class CliReadBackTest : public CliTest {
 protected:
  /// Writes game.rks, a tape file of 1500 bytes at 4000, and game.wav, its
  /// sound.
  void WriteRecordedGame() {
    // The quotient i / 7 keeps the pattern from repeating after 256 bytes, so bits from a wrong
    // place are noticed. The tape file has 1506 bytes; with the 257 that the sound adds before a
    // file (280 for hello's 23) it lasts 1763 * 8 / 1100, or 12.8 s, which leaves room for the
    // faults that tests place at 3, 5, 7 and 10 s.
    Bytes image(1500, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 37 + i / 7);
    WriteFile("game.obj", image);
    ASSERT_EQ(Run({"game.obj", "4000"}).exit_status, 0);
    ASSERT_EQ(Run({"--wav", "game.rks"}).exit_status, 0);
  }
};

// Reads one damaged recording without and with --picture, then compares the byte and the time
// named on standard output with those in the drawing, so the two cannot drift apart.
TEST_F(CliReadBackTest, PictureShowsWhereTheReadingWentWrong) {
  WriteRecordedGame();
  fs::rename(directory_ / "game.rks", directory_ / "sent.rks");
  // With 16-bit samples at 44000 a second after a 44-byte header, second s begins at byte 44 + 2 *
  // s * 44000. The 1320 samples silenced there are 33 bits at 1100 a second, a little over four
  // bytes.
  Bytes wav = ReadFile("game.wav");
  // A dropout of 30 ms, three seconds in.
  wav.replace(44 + 2 * 3 * 44000, 2 * 1320, Bytes(2 * 1320, '\0'));
  WriteFile("game.wav", wav);

  const ProgramRun plain = Run({"--read", "game.wav"});
  EXPECT_EQ(plain.exit_status, 1);
  EXPECT_TRUE(plain.standard_output.ends_with("; --picture shows where" + kLineEnd)) << plain.standard_output;
  EXPECT_FALSE(fs::exists(directory_ / "game.svg"));

  // The force option lets this run replace a game.rks that the plain one before it may have
  // written.
  const ProgramRun run = Run({"--read", "-f", "--picture", "game.wav"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(run.standard_output.ends_with("; pictured in game.svg" + kLineEnd)) << run.standard_output;
  // The match holds positions in the text it was made from, not copies, so it is taken from
  // run.standard_output, which lives until the end of the test. The first group is the byte's
  // number, the second its time.
  const std::smatch named = [&] {
    std::smatch match;
    std::regex_search(run.standard_output, match, std::regex(R"(in bytes? (\d+)[-0-9]* \((\d:\d\d\.\d{3})\))"));
    return match;
  }();
  // A successful match has three entries, the whole and the two groups; a failed one has none, and
  // the uses below would be meaningless.
  ASSERT_EQ(named.size(), 3u) << run.standard_output;
  const Bytes svg = ReadFile("game.svg");
  EXPECT_EQ(XmlFault(svg), "");
  EXPECT_NE(svg.find("in doubt, from " + named[2].str() + "</text>"), std::string::npos) << named[2];
  EXPECT_NE(svg.find(">byte " + named[1].str() + " = "), std::string::npos) << named[1];
  EXPECT_NE(svg.find("<polyline points=\""), std::string::npos);
  // A tape read sound has no picture.
  fs::remove(directory_ / "game.svg");
  // Makes a flawless sound from the tape that was sent and puts it in place of the damaged one.
  // The old picture is gone by now, so one found afterwards would be new.
  ASSERT_EQ(Run({"--wav", "-f", "sent.rks"}).exit_status, 0);
  fs::rename(directory_ / "sent.wav", directory_ / "game.wav");
  const ProgramRun sound = Run({"--read", "-f", "--picture", "game.wav"});
  EXPECT_EQ(sound.exit_status, 0) << sound.standard_output;
  EXPECT_FALSE(fs::exists(directory_ / "game.svg"));
}

// Damages one recording in several ways, then takes the picture apart and checks that the reason,
// the letter and the margin drawn for a bit agree with each other and with the legend.
TEST_F(CliReadBackTest, EachBitInDoubtInThePictureSaysWhy) {
  WriteRecordedGame();
  fs::rename(directory_ / "game.rks", directory_ / "sent.rks");
  Bytes wav = ReadFile("game.wav");
  // Joins two bytes, low one first. They pass through unsigned char because a negative char would
  // fill the upper bits with ones and spoil the sum.
  const auto sample = [&](std::size_t i) -> std::int16_t {
    return static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) |
                                     static_cast<unsigned char>(wav[45 + 2 * i]) << 8);
  };
  // Limits the value before it becomes 16 bits, as converting a number out of range is undefined,
  // then stores it low byte first, the reverse of the function above.
  const auto put = [&](std::size_t i, double value) {
    const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0)));
    wav[44 + 2 * i] = static_cast<char>(s & 0xFF);
    wav[45 + 2 * i] = static_cast<char>(s >> 8);
  };
  // A dropout of 30 ms, three seconds in, and the tape faded to a sixth
  // for 9 ms ten seconds in: bits far weaker than the tape's, then some
  // after the fade. A tone as loud as the tape, seven seconds in: shapes
  // like neither value's.
  wav.replace(44 + 2 * 3 * 44000, 2 * 1320, Bytes(2 * 1320, '\0'));
  // 3000 samples are 68 ms, or 75 bits. The tape's signal is halved to make room for the tone,
  // which swings up to 16000 either way.
  for (std::size_t i = 0; i < 3000; ++i) {
    put(7 * 44000 + i, sample(7 * 44000 + i) / 2 + 16000 * std::sin(2 * std::numbers::pi * 1530 * i / 44000));
  }
  // 400 samples at 40 to a bit are 10 bits, long enough for a fade and with sound signal after it,
  // so the bits that follow the fade come into doubt too.
  for (std::size_t i = 10 * 44000; i < 10 * 44000 + 400; ++i) put(i, sample(i) / 6);
  WriteFile("game.wav", wav);
  const ProgramRun run = Run({"--read", "-f", "--picture", "game.wav"});
  EXPECT_EQ(run.exit_status, 1);
  const std::string svg = ReadFile("game.svg");
  ASSERT_EQ(XmlFault(svg), "");

  // The legend gives each letter its words; each bit in doubt is a group
  // titled with its bit, its byte and why, its letter in its span.
  std::map<std::string, std::string> letters;
  const std::size_t legend_end = svg.find("class=\"caption\"");
  // An entry is a capital letter, a space and the reason, ended by a semicolon or a full stop; a
  // reason may end in words in brackets. The map is filled the other way round, from the reason to
  // its letter.
  const std::regex legend_entry(R"(([A-Z]) ([^;.<]+(\([^)]*\))?)[;.])");
  const std::size_t legend_start = svg.find("the letter of why: ");
  // Also catches a legend that is not there: a failed search gives the largest value of its type,
  // which is not less than anything.
  ASSERT_LT(legend_start, legend_end);
  const std::string legend = svg.substr(legend_start, legend_end - legend_start);
  for (auto it = std::sregex_iterator(legend.begin(), legend.end(), legend_entry); it != std::sregex_iterator(); ++it) {
    letters[(*it)[2].str()] = (*it)[1].str();
  }
  ASSERT_EQ(letters.size(), 5u) << legend;
  std::set<std::string> whys;
  std::size_t doubts = 0;
  std::size_t large_margins = 0;
  // The three groups are the reason from the title, the letter drawn in the span and the margin.
  // The pattern is strict about the order of the elements, so a bit drawn otherwise is not matched
  // and shows in the count below.
  const std::regex group(R"(<g class="in-doubt"><title>bit [0-7] of byte \d+ in doubt: ([^<]+)</title>\n)"
                         R"(<rect [^>]+class="doubt-span"/>\n<text [^>]+class="why">([A-Z])</text>\n)"
                         R"((?:<[^>]+>\n){1,2}<text [^>]+class="bit doubt">[01]</text>\n)"
                         R"(<text [^>]+class="margin doubt">(-?[0-9.]+)</text>\n</g>)");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), group); it != std::sregex_iterator(); ++it) {
    const std::string why = (*it)[1];
    const double margin = std::stod((*it)[3]);
    ++doubts;
    // Must come before the lookup by reason, which would add an unknown one to the map with an
    // empty letter.
    ASSERT_TRUE(letters.contains(why)) << why;
    EXPECT_EQ((*it)[2].str(), letters[why]) << why;
    whys.insert(why);
    // Only a bit whose margin is under 14 is in doubt for it; one that is
    // also far weaker than the tape's is said to be that.
    if (why == "its margin under 14") {
      EXPECT_LT(margin, 14);
    }
    // Counts the bits in doubt although their margin is large. There must be some, or the other
    // reasons would never have been put to the test.
    if (margin >= 14) ++large_margins;
  }
  // Counts the shaded spans by plain text search, apart from the pattern above. If a group lacks
  // its reason or letter, this number is the greater one.
  std::size_t shaded = 0;
  for (std::size_t at = svg.find("class=\"doubt-span\""); at != std::string::npos;
       at = svg.find("class=\"doubt-span\"", at + 1)) {
    ++shaded;
  }
  EXPECT_EQ(doubts, shaded) << "a bit in doubt without why";
  EXPECT_GT(large_margins, 0u);
  EXPECT_TRUE(whys.contains("far weaker than the tape's bits (a fade)")) << run.standard_output;
  EXPECT_TRUE(whys.contains("a shape like neither value's (a click, a burst)")) << run.standard_output;
  EXPECT_TRUE(whys.contains("one of the 3 bits after a fade, the signal not yet back for long"))
      << run.standard_output;
}

// The counterpart of the damaged recordings: a weak stretch alone must not make a tape unreliable.
// Faded to a tenth, the signal peaks at 0.1 of the level while the hiss stays within 0.055, so the
// bits can still be told.
TEST_F(CliReadBackTest, AFadeWhoseBitsStandClearOfTheHissReadsOk) {
  WriteRecordedGame();
  const Bytes sent = ReadFile("game.rks");
  // The read below has no force option, so the tape file must be out of its way; its bytes were
  // kept for the comparison.
  fs::remove(directory_ / "game.rks");
  Bytes wav = ReadFile("game.wav");
  // Hiss 30 dB below the signal throughout, and a fade of 20 ms to a
  // tenth, three seconds in.
  const std::size_t samples = (wav.size() - 44) / 2;
  const auto sample_at = [&](std::size_t i) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) |
                                     static_cast<unsigned char>(wav[45 + 2 * i]) << 8);
  };
  // The level is the largest sample of the untouched sound. It has its own pass, since the next
  // loop overwrites the samples while it adds hiss in proportion to it.
  double level = 0;
  for (std::size_t i = 0; i < samples; ++i) level = std::max(level, std::abs(static_cast<double>(sample_at(i))));
  // A fixed start makes the hiss the same on each run, so the outcome does not depend on chance.
  // The unsigned product simply wraps at 32 bits.
  std::uint32_t random = 1;
  for (std::size_t i = 0; i < samples; ++i) {
    // 880 samples are 20 ms, or 22 bits of the tape.
    const bool faded = i >= 3 * 44000 && i < 3 * 44000 + 880;
    random = random * 1664525 + 1013904223;
    // Even between -0.055 and 0.055 of the level: a root mean square of
    // 0.032, -30 dB.
    const double hiss = (static_cast<double>(random >> 8) / (1 << 24) - 0.5) * 0.11 * level;
    const double value = (faded ? sample_at(i) / 10.0 : sample_at(i)) + hiss;
    const auto sample = static_cast<std::int16_t>(std::clamp(value, -32767.0, 32767.0));
    wav[44 + 2 * i] = static_cast<char>(sample & 0xFF);
    wav[45 + 2 * i] = static_cast<char>(sample >> 8 & 0xFF);
  }
  WriteFile("game.wav", wav);
  const ProgramRun run = Run({"--read", "game.wav"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_output;
  EXPECT_NE(run.standard_output.find(" ok; "), std::string::npos) << run.standard_output;
  EXPECT_EQ(ReadFile("game.rks"), sent);
}

TEST_F(CliReadBackTest, TheSoundOfATapeReadNeverReplacesItsRecording) {
  WriteRecordedGame();
  // A recording, as another program or a deck makes it: not the sound
  // --wav writes.
  ASSERT_EQ(Run({"--wav", "-f", "--rate", "48000", "--shape", "soft", "--level", "3", "game.rks"})
                .exit_status,
            0);
  // Under this name the recording and the tape read from it form a pair, so playing side-a.rks
  // would by default write over side-a.wav.
  fs::rename(directory_ / "game.wav", directory_ / "side-a.wav");
  const Bytes recording = ReadFile("side-a.wav");
  ASSERT_EQ(Run({"--read", "side-a.wav"}).exit_status, 0);
  const ProgramRun refused = Run({"--wav", "side-a.rks"});
  EXPECT_EQ(refused.exit_status, 1);
  // The advice is another name for the output, not --force as for other files in the way, for what
  // would be lost here is the source of the tape.
  EXPECT_EQ(refused.standard_error,
            "mkrks: side-a.wav: a recording or another sound, not replaced "
            "(-o NAME writes this one under NAME)" + kLineEnd);
  EXPECT_EQ(ReadFile("side-a.wav"), recording);
  // The way it tells keeps the recording.
  const ProgramRun named = Run({"--wav", "side-a.rks", "-o", "side-a-sound.wav"});
  EXPECT_EQ(named.exit_status, 0) << named.standard_error;
  EXPECT_EQ(named.standard_error, "");
  EXPECT_EQ(ReadFile("side-a.wav"), recording);
  // side-a.rks was read from a sound of game.rks, so the model's sound of game.rks is what it must
  // give. This also shows that the reading was exact.
  EXPECT_EQ(ReadFile("side-a-sound.wav"), ModelWav(ReadFile("game.rks")));
  // The very sound is there already: nothing to replace, and said so.
  const ProgramRun again = Run({"--wav", "--output", "side-a-sound.wav", "side-a.rks"});
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.standard_error,
            "mkrks: side-a-sound.wav: the sound of side-a.rks already, nothing to replace" +
                kLineEnd);
}

// The data and checksum of these tapes are right, but something before the data is not. The
// verdict must name that, the status must be 1, and the tape is written all the same for the user
// to judge.
TEST_F(CliTest, ReadNamesTheCheckOfTheFrameThatFailsAndWritesTheTape) {
  const Bytes hello = HelloTape();
  Degradation d;
  d.noise_db = 40;
  // Each row copies the common settings and changes one field, so a verdict can be traced to one
  // fault.
  const struct {
    const char* what;
    Degradation degradation;
    std::string verdict;
  } kCases[] = {
      {"sync C6", [&] { Degradation c = d; c.sync = 0xC6; return c; }(),
       "unreliable (its sync byte was read with a bit wrong)"},
      {"a leader of 64 zero bytes", [&] { Degradation c = d; c.leader_bytes = 64; return c; }(),
       "unreliable (no leader proves its start)"},
  };
  for (const auto& c : kCases) {
    const std::vector<double> samples = DegradedSignal(hello, c.degradation);
    WriteFile("take.wav", WavOf({samples}, c.degradation.rate));
    // Runs the same recording by name and through standard input, as the two must come to the same
    // verdict and differ only in the name of the output.
    for (const bool piped : {false, true}) {
      options_.standard_input = piped ? "take.wav" : "";
      const ProgramRun run = Run({"--read", "-f", piped ? "-" : "take.wav"});
      EXPECT_EQ(run.exit_status, 1) << c.what << piped;
      const std::string line = std::string(piped ? "stdin" : "take") +
                               ".rks: start 4000 end 4010 length 17 checksum 29EC " + c.verdict + "; ";
      EXPECT_EQ(run.standard_output.find(line), 0u) << c.what << piped << "\n" << run.standard_output;
      EXPECT_EQ(ReadFile(piped ? "stdin.rks" : "take.rks"), hello) << c.what << piped;
      // Removes the result, so the next round cannot pass on a file left by this one.
      fs::remove(directory_ / (piped ? "stdin.rks" : "take.rks"));
    }
  }
}

TEST_F(CliReadBackTest, CombineReadsRecordingsOfOneTapeAsOne) {
  WriteRecordedGame();
  const Bytes tape = ReadFile("game.rks");
  const Bytes wav = ReadFile("game.wav");
  // Three takes of the tape, each with a dropout of its own: none ok alone.
  const std::vector<std::string> takes = {"take1.wav", "take2.wav", "take3.wav"};
  // The dropouts fall at 3, 5 and 7 s. They do not overlap, so wherever one take is silent the two
  // others agree and can outvote it.
  for (std::size_t i = 0; i < takes.size(); ++i) {
    Bytes take = wav;
    take.replace(44 + 2 * (3 + 2 * i) * 44000, 2 * 1320, Bytes(2 * 1320, '\0'));
    WriteFile(takes[i], take);
  }
  // Proves the premise: a single take is not enough. It may leave a tape file, which is removed
  // further down so that its absence after the combined run means something.
  EXPECT_EQ(Run({"--read", "take2.wav"}).exit_status, 1);
  // A recording of another tape is read on its own.
  WriteFile("hello.rks", HelloTape());
  ASSERT_EQ(Run({"--wav", "hello.rks"}).exit_status, 0);
  fs::rename(directory_ / "hello.wav", directory_ / "other.wav");
  fs::remove(directory_ / "take2.rks");

  // The foreign recording stands between the takes, so the takes must be grouped by what they hold
  // and not by their order.
  const ProgramRun run = Run({"--read", "--combine", "take1.wav", "take2.wav", "other.wav", "take3.wav"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
  const std::string first = run.standard_output.substr(0, run.standard_output.find(kLineEnd));
  const std::string check = Run({"--check", "take1.rks"}).standard_output;
  // Up to the first semicolon, the line for the combined tape must be the one --check gives for
  // the file written, so the two tools agree on the result.
  EXPECT_EQ(first.substr(0, first.find(';')) + kLineEnd, check);
  EXPECT_TRUE(check.ends_with(" ok" + kLineEnd)) << check;
  EXPECT_NE(first.find("; combined from take1.wav (outvoted "), std::string::npos) << first;
  EXPECT_NE(first.find("), take2.wav (outvoted "), std::string::npos) << first;
  EXPECT_NE(first.find("), take3.wav (outvoted "), std::string::npos) << first;
  // The combined tape is named after the first take, and no tape file is made for the second.
  EXPECT_EQ(ReadFile("take1.rks"), tape);
  EXPECT_FALSE(fs::exists(directory_ / "take2.rks"));
  EXPECT_EQ(ReadFile("other.rks"), HelloTape());
  EXPECT_NE(run.standard_output.find(kLineEnd + "other.rks: start 4000 end 4010 length 17 checksum 29EC ok; "),
            std::string::npos);
}

TEST_F(CliTest, CombineJudgesEachChannelOfARecordingAsItself) {
  // A stereo recording whose second channel slipped in the data, a few
  // samples lost, and a mono take: the slipped channel is left out by its
  // own name, and the others make the tape.
  std::vector<unsigned char> data(400);
  // As in the longer game, the quotient keeps the bytes from repeating in a fixed period, so a
  // slipped channel does not happen to match at another place.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 9);
  const std::vector<unsigned char> image = ModelImage(data, 0);
  const Bytes tape(image.begin(), image.end());
  Degradation d;
  d.noise_db = 30;
  const std::vector<double> clean = DegradedSignal(tape, d);
  // A new seed gives the same signal with other noise, so the three readings are not copies of one
  // another.
  d.seed = 2;
  std::vector<double> slipped = DegradedSignal(tape, d);
  const auto lost_at = static_cast<long>(3.0 * d.rate);  // a quarter into the data
  // After the cut, all that follows comes a bit and a half too early. Such a channel would be
  // wrong in most places, so counting its votes would harm the result.
  slipped.erase(slipped.begin() + lost_at, slipped.begin() + lost_at + 60);  // a bit and a half
  // Silence at the end makes up for the lost samples, since the channels of one WAV file have the
  // same number of them.
  slipped.resize(clean.size(), 0.0);
  d.seed = 3;
  WriteFile("side.wav", WavOf({clean, slipped}, d.rate));
  WriteFile("take.wav", WavOf({DegradedSignal(tape, d)}, d.rate));
  const ProgramRun run = Run({"--read", "--combine", "side.wav", "take.wav"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
  EXPECT_EQ(run.standard_output.find("side.rks: start 0000 end 018F length 400 "), 0u) << run.standard_output;
  EXPECT_NE(run.standard_output.find(" ok; "), std::string::npos) << run.standard_output;
  // A channel is named by its number where the recording has two, and the mono take by its file
  // name alone. That nothing was outvoted shows that the slipped channel had no vote.
  EXPECT_TRUE(run.standard_output.ends_with(
      "; combined from side.wav channel 1 (outvoted 0 times), take.wav (outvoted 0 times); "
      "left out: side.wav channel 2" + kLineEnd))
      << run.standard_output;
  EXPECT_EQ(ReadFile("side.rks"), tape);
}

// Two kinds of failure go to two streams: a recording read through without finding a tape is a
// result, on standard output, while a file that cannot be read as WAV is an error.
TEST_F(CliTest, ReadTellsWhatARecordingDoesNotHold) {
  WriteFile("quiet.wav", ModelWav("").substr(0, 44));  // a header, no samples
  WriteFile("song.flac", Bytes("fLaC\x00\x00\x00\x22 and more", 17));
  const ProgramRun run = Run({"--read", "quiet.wav", "song.flac"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, "quiet.wav: no tape file found" + kLineEnd);
  EXPECT_EQ(run.standard_error,
            "mkrks: song.flac: a FLAC recording, not a WAV file; convert it with: "
            "sox song.flac -e signed -b 16 -r 44100 song.wav" + kLineEnd);
  EXPECT_EQ(Files(), (std::set<std::string>{"quiet.wav", "song.flac"}));
  EXPECT_EQ(Run({"--read"}).exit_status, 2);
}

TEST_F(CliTest, ConvertsIntelHexAtItsLowestAddressUnlessTold) {
  // Two records leave a gap: C9 00 at 4000 and 76 at 4004. The byte 1A after the end record must
  // not disturb the reading.
  const Bytes text = ":02400000C900F5\r\n:014004007645\r\n:00000001FF\r\n\x1A";
  WriteFile("game.obj", text);
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_output, Banner("game.obj"));
  // 4000: C9 00, 4004: 76, the gap filled with 00.
  EXPECT_EQ(ReadFile("game.rks"),
            Bytes("\x00\x40\x04\x40\xC9\x00\x00\x00\x76\x3F\xC9", 11));
  // An address given on the command line replaces the lowest one of the records. The data keep
  // their distances, so only the header changes: 8000 to 8004, with the checksum C93F as before.
  EXPECT_EQ(Run({"game.obj", "8000"}).exit_status, 0);
  EXPECT_EQ(ReadFile("game.rks"),
            Bytes("\x00\x80\x04\x80\xC9\x00\x00\x00\x76\x3F\xC9", 11));
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, AFaultyIntelHexFileIsReportedAndWritesNothing) {
  // The second record ends in 46 where its bytes call for 45: 01+40+04+00+76 is BB, and 45 brings
  // it to 100.
  WriteFile("game.obj", ":02400000C900F5\r\n:014004007646\r\n:00000001FF\r\n");
  WriteFile("game.rks", "old");
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, Banner("game.obj"));
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EIntelHexError",
                                      "Intel HEX line 2: bad checksum\\.")))
      << run.standard_error;
  // The records are checked before the output is opened, so a faulty input costs the user nothing,
  // though the banner is out by then.
  EXPECT_EQ(ReadFile("game.rks"), "old");
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, WavWritesTheSoundOfEachTapeBeside) {
  const Bytes hello = HelloTape();
  WriteFile("hello.rks", hello);
  // One byte of data, 61, has the checksum 0061, for the last byte adds to the low half alone;
  // 0161 is stored. The fault brings a warning, but the status stays 0 and the tape is played.
  WriteFile("bad.RKS", Bytes("\x00\x40\x00\x40" "a\x61\x01", 7));
  const ProgramRun run = Run({"--wav", "hello.rks", "bad.RKS"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error,
            "mkrks: warning: bad.RKS: bad checksum (stored 0161)" + kLineEnd);
  const std::string wav = ReadFile("hello.wav");
  EXPECT_EQ(wav.size(), 44u + 89600 * 2);  // 2.036 s
  EXPECT_EQ(wav, ModelWav(hello));
  // The sound carries the file's bytes as they are, wrong checksum included; nothing is put right
  // on the way.
  EXPECT_EQ(ReadFile("bad.wav"), ModelWav(Bytes("\x00\x40\x00\x40" "a\x61\x01", 7)));
  EXPECT_EQ(Files(), (std::set<std::string>{"bad.RKS", "bad.wav", "hello.rks",
                                            "hello.wav"}));

  // A file that cannot be read is named before the report, and the next
  // is played.
  fs::remove(directory_ / "hello.wav");
  const ProgramRun missing = Run({"--wav", "missing.rks", "hello.rks"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.standard_error.rfind("mkrks: missing.rks: cannot be read" + kLineEnd +
                                         "Exception EInOutError in module ", 0),
            0u)
      << missing.standard_error;
  EXPECT_EQ(ReadFile("hello.wav"), wav);
}

}  // namespace
}  // namespace mkrks
