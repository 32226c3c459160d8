// Runs the built program on tape files laid out as the collections hold
// them and as the machine's software writes them: --check's known faults,
// the loaders' view and the container's repair; CSW files; the Monitor's
// verdict; the layouts --wav and --csw write.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/cli_fixture.h"
#include "support/recording_model.h"
#include "support/rks_model.h"

namespace mkrks {
namespace {

namespace fs = std::filesystem;

/// The bytes as a string of them.
Bytes AsBytes(const std::vector<unsigned char>& bytes) { return Bytes(bytes.begin(), bytes.end()); }

/// A 256-byte tape file at 4000, its data sum 2380 as the model counts it.
Bytes GoodTape() {
  std::vector<unsigned char> data(256);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37);
  return AsBytes(ModelImage(data, 0x4000));
}

/// The tape file without its two sum bytes.
Bytes Unsummed() { return GoodTape().substr(0, 4 + 256); }

const std::string kHead = "start 4000 end 40FF length 256 checksum 2380 ";

/// A tape file of every class the collections hold, its --check line after
/// its name, and what --fix writes of it (empty: nothing).
struct KnownTape {
  std::string name;
  Bytes bytes;
  std::string line;
  bool fixed;
};

std::vector<KnownTape> KnownTapes() {
  return {
      {"good.rks", GoodTape(), kHead + "ok", false},
      {"badsum.rks", Unsummed() + Bytes("\x01\x02", 2), kHead + "bad checksum (stored 0201)", true},
      {"ffff.rks", Unsummed() + "\xFF\xFF", kHead + "sum FF FF", true},
      {"tail.rks", Unsummed() + "\xFF", kHead + "one-byte tail in place of the sum", true},
      {"nosum.rks", Unsummed(), kHead + "no sum", true},
      {"extra.rks", GoodTape() + "\x1A", kHead + "an extra byte after the sum", true},
      {"after.rks", GoodTape() + "abc", kHead + "3 bytes after the sum", true},
      {"e6.rks", "\xE6" + GoodTape(), kHead + "a leading E6", true},
      {"named.rks", "\xD9\xD9\xD9XONIX" + Bytes(40, '\0') + "\xE6" + GoodTape(),
       kHead + "a named header kept in the file (\"XONIX\")", true},
      {"basic.rks", "\xD3\xD3\xD3" "A" "\x10\x20\x30" + Bytes(3, '\0'),
       "a BASIC program (D3 D3 D3), no header", false},
      {"editor.rks", "\xE6\xE6\xE6\xE6" "\x01\x02\x03\x04\x05\x06",
       "begins E6 E6, as the editor's tapes do: no header known", false},
      // Today's line stays where it tells all there is.
      {"short.rks", GoodTape().substr(0, 200),
       "start 4000 end 40C1 length 194 checksum 3EC5 bad checksum (stored 2F0A), end address "
       "does not match the length (stored 40FF)",
       false},
  };
}

TEST_F(CliTest, CheckNamesTheKnownFaultsOfTheCollections) {
  std::string expected;
  std::vector<std::string> arguments = {"--check"};
  for (const KnownTape& tape : KnownTapes()) {
    WriteFile(tape.name, tape.bytes);
    arguments.push_back(tape.name);
    expected += tape.name + ": " + tape.line + kLineEnd;
    const ProgramRun alone = Run({"--check", tape.name});
    EXPECT_EQ(alone.exit_status, tape.name == "good.rks" ? 0 : 1) << tape.name;
  }
  const ProgramRun run = Run(arguments);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, expected);
  EXPECT_EQ(run.standard_error, "");
}

TEST_F(CliTest, CheckLoadersTellsWhatEachLoaderDoesOnTheSameLine) {
  const struct {
    std::string name;
    Bytes bytes;
    std::string view;
  } kCases[] = {
      {"good.rks", GoodTape(),
       "the Monitor's R: loads it; an emulator's direct loader: loads and runs it without "
       "checking the sum; an FPGA core: loads it and stores the 2 bytes after the data at 4100"},
      {"ffff.rks", Unsummed() + "\xFF\xFF",
       "the Monitor's R: refuses it with an input error; an emulator's direct loader: loads and "
       "runs it without checking the sum; an FPGA core: loads it and stores the 2 bytes after "
       "the data at 4100"},
      {"nosum.rks", Unsummed(),
       "the Monitor's R: waits for bytes the file does not hold; an emulator's direct loader: "
       "loads and runs it, warning of a sum cut short; an FPGA core: loads it"},
      {"e6.rks", "\xE6" + GoodTape(),
       "the Monitor's R: waits for bytes the file does not hold (as start 00E6 end FF40, a "
       "wrong header); an emulator's direct loader: loads and runs it without checking the "
       "sum; an FPGA core: waits for bytes the file does not hold (as start 00E6 end FF40, a "
       "wrong header)"},
      {"tail.rks", Unsummed() + "\xFF",
       "the Monitor's R: waits for bytes the file does not hold; an emulator's direct loader: "
       "loads and runs it, warning of a sum cut short; an FPGA core: loads it and stores the "
       "byte after the data at 4100"},
      {"basic.rks", "\xD3\xD3\xD3" "A" "\x10\x20\x30" + Bytes(3, '\0'), ""},
  };
  for (const auto& c : kCases) {
    WriteFile(c.name, c.bytes);
    const ProgramRun plain = Run({"--check", c.name});
    const ProgramRun run = Run({"--check", c.name, "--loaders"});
    EXPECT_EQ(run.exit_status, plain.exit_status) << c.name;
    ASSERT_GT(plain.standard_output.size(), kLineEnd.size());
    const std::string line = plain.standard_output.substr(0, plain.standard_output.size() - kLineEnd.size());
    ASSERT_EQ(run.standard_output.rfind(line + "; ", 0), 0u) << run.standard_output;
    if (!c.view.empty()) {
      EXPECT_EQ(run.standard_output, line + "; " + c.view + kLineEnd);
    }
    EXPECT_NE(run.standard_output.find("an emulator's direct loader: "), std::string::npos);
    EXPECT_EQ(run.standard_output.find(kLineEnd), run.standard_output.size() - kLineEnd.size());
  }
}

/// A file whose first bytes are BASIC's marks D3 D3 D3 and a fourth that
/// makes them a plain header, its end not before its start, is that plain
/// tape file, as --read takes its recording, however its sum and length
/// are; with an end before the start it is BASIC's program.
TEST_F(CliTest, CheckTakesBasicsMarksThatAreAPlainHeaderForThatHeader) {
  const struct {
    std::string name;
    Bytes bytes;
    std::string line;
  } kCases[] = {
      {"sum.rks", Bytes("\xD3\xD3\xD3\xD3\x42\x00\x00" "abc", 10),
       "start D3D3 end D3D3 length 1 checksum 0042 sum does not match (stored 0000), 3 bytes after "
       "the sum"},
      {"short.rks", Bytes("\xD3\xD3\xD3\xD4\x01\x02\x03", 7),
       "start D3D3 end D3D3 length 1 checksum 0001 bad checksum (stored 0302), end address does "
       "not match the length (stored D4D3)"},
      {"basic.rks", Bytes("\xD3\xD3\xD3" "A" "\x10\x20\x00\x00\x00", 9),
       "a BASIC program (D3 D3 D3), no header"},
  };
  for (const auto& c : kCases) {
    WriteFile(c.name, c.bytes);
    const ProgramRun run = Run({"--check", c.name});
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.standard_output, c.name + ": " + c.line + kLineEnd);
  }
  const ProgramRun fix = Run({"--check", "--fix", "sum.rks"});
  EXPECT_EQ(fix.exit_status, 0) << fix.standard_output << fix.standard_error;
  EXPECT_EQ(ReadFile("sum-fixed.rks"), Bytes("\xD3\xD3\xD3\xD3\x42\x42\x00", 7));
}

TEST_F(CliTest, CheckFixWritesTheRepairedContainerBesideAndNeverTouchesTheOriginal) {
  std::vector<std::string> arguments = {"--check", "--fix"};
  std::set<std::string> expected_files;
  for (const KnownTape& tape : KnownTapes()) {
    WriteFile(tape.name, tape.bytes);
    arguments.push_back(tape.name);
    expected_files.insert(tape.name);
    if (tape.fixed) expected_files.insert(tape.name.substr(0, tape.name.size() - 4) + "-fixed.rks");
  }
  const ProgramRun run = Run(arguments);
  EXPECT_EQ(run.exit_status, 1) << "the BASIC, editor and short files are not fixed";
  EXPECT_EQ(run.standard_error, "");
  EXPECT_EQ(Files(), expected_files);
  for (const KnownTape& tape : KnownTapes()) {
    EXPECT_EQ(ReadFile(tape.name), tape.bytes) << "the original changed: " << tape.name;
    const std::string fixed = tape.name.substr(0, tape.name.size() - 4) + "-fixed.rks";
    if (tape.fixed) {
      EXPECT_EQ(ReadFile(fixed), GoodTape()) << fixed;
      EXPECT_NE(run.standard_output.find(tape.name + ": " + tape.line + "; fixed into " + fixed + ": "),
                std::string::npos)
          << tape.name;
    }
  }
  for (const std::string& change : std::vector<std::string>{
       "badsum.rks: " + kHead + "bad checksum (stored 0201); fixed into badsum-fixed.rks: "
        "sum recomputed (was 0201, now 2380)",
        "tail.rks: " + kHead + "one-byte tail in place of the sum; fixed into tail-fixed.rks: "
        "sum recomputed (was the one byte FF, now 2380)",
        "nosum.rks: " + kHead + "no sum; fixed into nosum-fixed.rks: sum added (2380)",
        "after.rks: " + kHead + "3 bytes after the sum; fixed into after-fixed.rks: tail dropped (3 bytes)",
        "e6.rks: " + kHead + "a leading E6; fixed into e6-fixed.rks: leading E6 taken off",
        "named.rks: " + kHead + "a named header kept in the file (\"XONIX\"); fixed into "
        "named-fixed.rks: name block taken off (49 bytes)",
        "good.rks: " + kHead + "ok; nothing to fix",
        "short.rks: start 4000 end 40C1 length 194 checksum 3EC5 bad checksum (stored 2F0A), end "
        "address does not match the length (stored 40FF); not fixed: data short of the end "
        "address by 60 bytes"}) {
    EXPECT_NE(run.standard_output.find(change + kLineEnd), std::string::npos) << change;
  }

  // Every file sound or fixed: status 0. A repair already there is kept
  // but for -f; a name given is taken for the one file, never an input's.
  const ProgramRun kept = Run({"--check", "--fix", "good.rks", "ffff.rks"});
  EXPECT_EQ(kept.exit_status, 1);
  EXPECT_EQ(kept.standard_error, "mkrks: ffff-fixed.rks: exists, not replaced (--force replaces it)" + kLineEnd);
  EXPECT_NE(kept.standard_output.find("; not fixed: ffff-fixed.rks not written"), std::string::npos);
  WriteFile("ffff-fixed.rks", "old");
  EXPECT_EQ(Run({"--check", "-f", "--fix", "good.rks", "ffff.rks"}).exit_status, 0);
  EXPECT_EQ(ReadFile("ffff-fixed.rks"), GoodTape());
  const ProgramRun named = Run({"--check", "--fix=Mine.RKS", "tail.rks"});
  EXPECT_EQ(named.exit_status, 0);
  EXPECT_EQ(named.standard_output,
            "tail.rks: " + kHead + "one-byte tail in place of the sum; fixed into Mine.RKS: sum "
            "recomputed (was the one byte FF, now 2380)" + kLineEnd);
  EXPECT_EQ(ReadFile("Mine.RKS"), GoodTape());
  const ProgramRun itself = Run({"--check", "-f", "--fix=tail.rks", "tail.rks"});
  EXPECT_EQ(itself.exit_status, 1);
  EXPECT_EQ(ReadFile("tail.rks"), Unsummed() + "\xFF");
  const ProgramRun two = Run({"--check", "--fix=one.rks", "tail.rks", "e6.rks"});
  EXPECT_EQ(two.exit_status, 2);
  EXPECT_EQ(two.standard_error, "mkrks: --fix=NAME names the repair of one tape file, not of 2" + kLineEnd);
}


/// The CSW file that plays `tape` at 44,000 samples a second, pulse by
/// pulse: 256 zero bytes, E6 and the tape's bytes, each half bit 20
/// samples, a 1 starting high; a pulse the run of half bits at one level.
Bytes ModelCswOf(const Bytes& sent, bool invert);
Bytes ModelCsw(const Bytes& tape, bool invert) {
  return ModelCswOf(Bytes(256, '\0') + "\xE6" + tape, invert);
}

/// The same of the bytes `sent`, whatever comes before the tape file.
Bytes ModelCswOf(const Bytes& sent, bool invert) {
  Bytes csw = "Compressed Square Wave\x1A\x01\x01";
  csw += Bytes("\xE0\xAB\x01", 3);  // 44,000 a second, RLE
  csw += invert ? '\x01' : '\x00';  // the first half bit, a 0's, starts low
  csw += Bytes(3, '\0');
  bool level = false;
  unsigned run = 0;
  for (const char c : sent) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool one = (static_cast<unsigned char>(c) >> bit) & 1;
      for (const bool high : {one, !one}) {
        if (run > 0 && high != level) {
          csw += static_cast<char>(run);
          run = 0;
        }
        level = high;
        run += 20;
      }
    }
  }
  csw += static_cast<char>(run);
  return csw;
}

TEST_F(CliTest, CswWritesTheSquareWaveByteForByteAndReadReadsItBackExact) {
  const Bytes tape = GoodTape();
  WriteFile("game.rks", tape);
  WriteFile("bad.RKS", Unsummed() + "\xFF\xFF");
  const ProgramRun run = Run({"--csw", "game.rks", "bad.RKS"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error, "mkrks: warning: bad.RKS: bad checksum (stored FFFF)" + kLineEnd);
  EXPECT_EQ(ReadFile("game.csw"), ModelCsw(tape, false));
  EXPECT_EQ(ReadFile("bad.csw"), ModelCsw(Unsummed() + "\xFF\xFF", false));
  const ProgramRun inverted = Run({"--csw", "--invert", "-o", "inverted.csw", "game.rks"});
  EXPECT_EQ(inverted.exit_status, 0) << inverted.standard_error;
  EXPECT_EQ(ReadFile("inverted.csw"), ModelCsw(tape, true));

  // Nothing replaced without -f; the very sound is kept as it is.
  const ProgramRun again = Run({"--csw", "game.rks"});
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.standard_error, "mkrks: game.csw: the sound of game.rks already, nothing to replace" + kLineEnd);
  const ProgramRun other = Run({"--csw", "-o", "game.csw", "bad.RKS"});
  EXPECT_EQ(other.exit_status, 1);
  EXPECT_EQ(other.standard_error, "mkrks: game.csw: exists, not replaced (--force replaces it)" + kLineEnd);
  EXPECT_EQ(ReadFile("game.csw"), ModelCsw(tape, false));

  fs::rename(directory_ / "game.rks", directory_ / "sent.rks");
  const ProgramRun read = Run({"--read", "game.csw", "inverted.csw"});
  EXPECT_EQ(read.exit_status, 0) << read.standard_error;
  EXPECT_EQ(read.standard_output,
            "game.rks: " + kHead + "ok; 0:00.000 to 0:03.775, speed 100.0%, polarity normal" + kLineEnd +
            "inverted.rks: " + kHead + "ok; 0:00.000 to 0:03.775, speed 100.0%, polarity inverted" +
            kLineEnd);
  EXPECT_EQ(ReadFile("game.rks"), tape);
  EXPECT_EQ(ReadFile("inverted.rks"), tape);
  // From standard input, and as takes of one tape with a WAV file.
  options_.standard_input = "game.csw";
  const ProgramRun piped = Run({"--read", "-"});
  options_.standard_input.clear();
  EXPECT_EQ(piped.exit_status, 0) << piped.standard_error;
  EXPECT_EQ(piped.standard_output,
            "stdin.rks: " + kHead + "ok; 0:00.000 to 0:03.775, speed 100.0%, polarity normal" + kLineEnd);
  EXPECT_EQ(ReadFile("stdin.rks"), tape);
  ASSERT_EQ(Run({"--wav", "-o", "take.wav", "sent.rks"}).exit_status, 0);
  const ProgramRun combined = Run({"--read", "-f", "--combine", "game.csw", "inverted.csw", "take.wav"});
  EXPECT_EQ(combined.exit_status, 0) << combined.standard_error;
  EXPECT_NE(combined.standard_output.find("; combined from game.csw (outvoted 0 times), inverted.csw "
                                          "(outvoted 0 times), take.wav (outvoted 0 times)"),
            std::string::npos)
      << combined.standard_output;
  EXPECT_EQ(ReadFile("game.rks"), tape);
  const ProgramRun check = Run({"--check", "game.csw"});
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_EQ(check.standard_output,
            "game.csw: a CSW recording, not a tape file (--read reads the tapes in it)" + kLineEnd);
}

TEST_F(CliTest, CswAtEveryRateAndPolarityReadsBackExact) {
  const Bytes tape = GoodTape();
  WriteFile("game.rks", tape);
  for (const std::string rate : {"4000", "8000", "11025", "22050", "44100", "48000", "65535"}) {
    for (const bool invert : {false, true}) {
      std::vector<std::string> arguments = {"--csw", "-f", "--rate=" + rate, "-o", "Take.CSW", "game.rks"};
      if (invert) arguments.push_back("--invert");
      ASSERT_EQ(Run(arguments).exit_status, 0) << rate;
      const Bytes csw = ReadFile("Take.CSW");
      ASSERT_GE(csw.size(), 32u);
      const unsigned written = static_cast<unsigned char>(csw[0x19]) | static_cast<unsigned char>(csw[0x1A]) << 8;
      EXPECT_EQ(std::to_string(written), rate);
      EXPECT_EQ(csw[0x1C], invert ? 1 : 0) << rate;
      const ProgramRun read = Run({"--read", "-f", "Take.CSW"});
      EXPECT_EQ(read.exit_status, 0) << rate << read.standard_output;
      EXPECT_NE(read.standard_output.find(kHead + "ok; "), std::string::npos) << rate;
      EXPECT_NE(read.standard_output.find(invert ? "polarity inverted" : "polarity normal"),
                std::string::npos);
      EXPECT_EQ(ReadFile("Take.rks"), tape) << rate;
    }
  }
  for (const auto& [arguments, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--csw", "--rate", "96000", "game.rks"},
            "mkrks: --rate 96000: a CSW file holds at most 65535 samples a second"},
           {{"--csw", "--rate=3999", "game.rks"}, "mkrks: --rate takes samples a second, from 4000 to 65535"},
           {{"--csw", "--level", "6", "game.rks"}, "mkrks: --csw takes no option '--level'"},
           {{"--csw", "game.rks", "--shape=soft"}, "mkrks: --csw takes no option '--shape'"}}) {
    const ProgramRun refused = Run(arguments);
    EXPECT_EQ(refused.exit_status, 2) << error;
    EXPECT_EQ(refused.standard_error.rfind(error + kLineEnd, 0), 0u) << refused.standard_error;
  }
}

TEST_F(CliTest, ReadNamesWhatIsWrongWithACswFile) {
  WriteFile("game.rks", GoodTape());
  ASSERT_EQ(Run({"--csw", "game.rks"}).exit_status, 0);
  const Bytes csw = ReadFile("game.csw");
  WriteFile("cut.csw", csw.substr(0, 28));
  Bytes two = csw;
  two[0x17] = '\x02';
  WriteFile("two.csw", two);
  Bytes slow = csw;
  slow[0x19] = '\x10';
  slow[0x1A] = '\x00';
  WriteFile("slow.csw", slow);
  const ProgramRun run = Run({"--read", "cut.csw", "two.csw", "slow.csw"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error,
            "mkrks: cut.csw: a CSW file that ends inside its header" + kLineEnd +
            "mkrks: two.csw: a CSW version or compression mkrks does not read" + kLineEnd +
            "mkrks: slow.csw: a CSW file of a rate mkrks does not read" + kLineEnd);
  EXPECT_EQ(Files(), (std::set<std::string>{"game.rks", "game.csw", "cut.csw", "two.csw", "slow.csw"}));
}

/// A recording of the sound in `wav` played back at `factor` times its
/// speed: its header's rate changed, its samples as they are.
Bytes AtSpeed(Bytes wav, double factor) {
  const auto rate = static_cast<std::uint32_t>(44000 * factor + 0.5);
  for (int i = 0; i < 4; ++i) {
    wav[24 + i] = static_cast<char>(rate >> (8 * i) & 0xFF);
    wav[28 + i] = static_cast<char>((2 * rate) >> (8 * i) & 0xFF);
  }
  return wav;
}

TEST_F(CliTest, MonitorTellsWhetherTheMachinesMonitorLoadsTheSoundOrWhatWasRead) {
  WriteFile("game.rks", GoodTape());
  ASSERT_EQ(Run({"--wav", "-o", "plain.wav", "game.rks"}).exit_status, 0);
  const ProgramRun wav = Run({"--wav", "--monitor", "game.rks"});
  EXPECT_EQ(wav.exit_status, 0) << wav.standard_error;
  EXPECT_EQ(wav.standard_output,
            "the sound at 44000 samples a second: the Monitor loads it (margin 53 us, durations "
            "0.71 to 1.12 times)" + kLineEnd);
  EXPECT_EQ(ReadFile("game.wav"), ReadFile("plain.wav")) << "the sound is the same";
  // At 8,000 samples a second a half bit is 3 or 4 samples: little margin.
  const ProgramRun csw = Run({"--csw", "--monitor", "--rate", "8000", "game.rks"});
  EXPECT_EQ(csw.exit_status, 0) << csw.standard_error;
  EXPECT_EQ(csw.standard_output,
            "the sound at 8000 samples a second: the Monitor loads it (margin 7 us, durations 0.74 "
            "to 1.01 times)" + kLineEnd);

  fs::rename(directory_ / "game.rks", directory_ / "sent.rks");
  const Bytes sound = ReadFile("game.wav");
  const struct {
    double factor;  // of the recording's speed
    std::string verdict;
  } kCases[] = {
      {1.0, "the Monitor loads it (margin 53 us, durations 0.71 to 1.12 times)"},
      {1.25, "the Monitor loads it ("},
      // A deck that runs slow: the durations grow past the Monitor's reach.
      {0.82, "the Monitor does not load it at its read constant 3C; R "},
      {0.70, "the Monitor does not load it at its read constant 3C; R "},
      // Far too fast for the default; a smaller constant reads it.
      {1.6, "the Monitor does not load it at its read constant 3C; R 2"},
  };
  for (const auto& c : kCases) {
    WriteFile("take.wav", AtSpeed(sound, c.factor));
    const ProgramRun plain = Run({"--read", "-f", "take.wav"});
    const ProgramRun read = Run({"--read", "-f", "--monitor", "take.wav"});
    EXPECT_EQ(read.exit_status, 0) << c.factor << read.standard_output;
    EXPECT_EQ(ReadFile("take.rks"), GoodTape()) << c.factor;
    ASSERT_GT(plain.standard_output.size(), kLineEnd.size());
    const std::string line = plain.standard_output.substr(0, plain.standard_output.size() - kLineEnd.size());
    EXPECT_EQ(read.standard_output.rfind(line + "; " + c.verdict, 0), 0u) << read.standard_output;
    EXPECT_EQ(read.standard_output.find(kLineEnd), read.standard_output.size() - kLineEnd.size());
  }
}

TEST_F(CliTest, MonitorJudgesWhatSoxMakesOfTheSoundAtTheSpeedItMeasures) {
  const fs::path sox = "/usr/bin/sox";
  if (!fs::exists(sox)) GTEST_SKIP() << "sox is not installed";
  WriteFile("game.rks", GoodTape());
  ASSERT_EQ(Run({"--wav", "--shape", "soft", "game.rks"}).exit_status, 0);
  const std::string kLoads = "; the Monitor loads it (margin ";
  const std::string kConstant = "; the Monitor does not load it at its read constant 3C; R ";
  const struct {
    std::vector<std::string> effects;
    std::string verdict;
  } kCases[] = {
      {{"highpass", "250", "lowpass", "4000"}, kLoads},
      {{"speed", "1.2", "vol", "-0.5"}, kLoads},
      {{"speed", "0.95", "rate", "22050"}, kLoads},
      // A deck a fifth slow, or more, is past the default's reach.
      {{"speed", "0.8", "highpass", "150"}, kConstant},
      {{"speed", "0.7", "lowpass", "2500"}, kConstant},
      {{"speed", "1.6"}, kConstant + "2"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> command = {sox.string(), "game.wav", "take.wav"};
    command.insert(command.end(), c.effects.begin(), c.effects.end());
    ASSERT_EQ(RunProgram(command, options_).exit_status, 0) << c.effects[1];
    const ProgramRun run = Run({"--read", "-f", "--monitor", "take.wav"});
    const std::string what = testing::PrintToString(c.effects);
    EXPECT_EQ(run.exit_status, 0) << what << run.standard_output;
    EXPECT_EQ(ReadFile("take.rks"), GoodTape()) << what;
    EXPECT_NE(run.standard_output.find(" ok; "), std::string::npos) << what;
    EXPECT_NE(run.standard_output.find(c.verdict), std::string::npos) << what << ": " << run.standard_output;
  }
}

/// The samples, at `rate` a second, of `bytes` of tape as the Monitor
/// writes them: 695 + 721 cycles of its 2 MHz clock a bit, the last
/// half-cell of each byte 882 in place of 721.
std::uint64_t MonitorSamples(std::size_t bytes, double rate) {
  return static_cast<std::uint64_t>(static_cast<double>(bytes) * (8 * 695 + 7 * 721 + 882) * rate / 2e6 + 0.5);
}

TEST_F(CliTest, SpeedMonitorWritesEveryLayoutAsTheMonitorTimesItAndReadsBackExact) {
  const Bytes tape = GoodTape();
  WriteFile("sent.rks", tape);
  const struct {
    std::string layout;
    std::size_t prefix;  // bytes before the header
    std::string named;
  } kCases[] = {
      {"plain", 257, ""},
      {"monitor", 256, ""},
      {"monitor-named", 255 + 4 + 4 + 765 + 1, "named \"sent\" (the Monitor), "},
      {"commander", 512 + 4 + 9 + 512 + 1, "named \"sent  rks\" (MX commander), "},
      {"tape-utility", 512 + 4 + 11 + 512 + 1, "named \"sent    rks\" (MX tape utility), "},
  };
  for (const auto& c : kCases) {
    for (const std::string tool : {"--wav", "--csw"}) {
      const std::string what = c.layout + " " + tool;
      const std::string sound = "take." + tool.substr(2);
      const ProgramRun play = Run({tool, "-f", "--speed", "monitor", "-o", sound, "--layout", c.layout, "sent.rks"});
      ASSERT_EQ(play.exit_status, 0) << what << play.standard_error;
      const Bytes played = ReadFile(sound);
      if (tool == "--wav") {
        // 16-bit samples at 44,000 a second, as long as the Monitor's bits.
        EXPECT_EQ(played.size(), 44 + 2 * MonitorSamples(c.prefix + tape.size(), 44000)) << what;
      } else {
        // Its pulses, one byte each at 44,000 samples a second, last as long.
        std::uint64_t samples = 0;
        for (std::size_t i = 0x20; i < played.size(); ++i) samples += static_cast<unsigned char>(played[i]);
        EXPECT_NEAR(static_cast<double>(samples), static_cast<double>(MonitorSamples(c.prefix + tape.size(), 44000)),
                    1)
            << what;
      }
      const ProgramRun read = Run({"--read", "-f", sound});
      EXPECT_EQ(read.exit_status, 0) << what << read.standard_output;
      // 1,393 bits a second with the bytes' longer ends.
      EXPECT_EQ(read.standard_output.rfind("take.rks: " + c.named + kHead + "ok; ", 0), 0u)
          << what << read.standard_output;
      EXPECT_NE(read.standard_output.find(", speed 126.6%, polarity normal"), std::string::npos)
          << what << read.standard_output;
      EXPECT_EQ(ReadFile("take.rks"), tape) << what;
    }
  }
  // 1100 is the speed there is without the option.
  ASSERT_EQ(Run({"--wav", "-o", "default.wav", "sent.rks"}).exit_status, 0);
  ASSERT_EQ(Run({"--wav", "--speed=1100", "-o", "steady.wav", "sent.rks"}).exit_status, 0);
  EXPECT_EQ(ReadFile("steady.wav"), ReadFile("default.wav"));
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--wav", "--speed", "1412", "sent.rks"}, {"--csw", "--speed", "Monitor", "sent.rks"}}) {
    const ProgramRun refused = Run(arguments);
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.standard_error,
              "mkrks: --speed takes 1100 (bits a second) or monitor (as the Monitor writes)" + kLineEnd);
  }
  EXPECT_EQ(Run({"--read", "--speed", "monitor", "take.wav"}).exit_status, 2);
}

TEST_F(CliTest, MonitorJudgesEitherWritersSpeedByTheMonitorsTolerances) {
  // At 1,100 bits a second the Monitor loads durations 0.71 to 1.11 times
  // the sound's; at its own speed, 0.82 to 1.14 times: sox's speed
  // makes them the inverse of its factor.
  const fs::path sox = "/usr/bin/sox";
  if (!fs::exists(sox)) GTEST_SKIP() << "sox is not installed";
  WriteFile("game.rks", GoodTape());
  ASSERT_EQ(Run({"--wav", "-o", "steady.wav", "game.rks"}).exit_status, 0);
  const ProgramRun own = Run({"--wav", "--speed", "monitor", "--monitor", "-o", "own.wav", "game.rks"});
  EXPECT_EQ(own.exit_status, 0);
  // The sound's 44,000 samples a second put the long half-cell's end up
  // to a sample late.
  EXPECT_EQ(own.standard_output,
            "the sound at 44000 samples a second, the Monitor's speed: the Monitor loads it "
            "(margin 53 us, durations 0.83 to 1.12 times)" + kLineEnd);
  const std::string kLoads = "; the Monitor loads it (margin ";
  const std::string kConstant = "; the Monitor does not load it at its read constant 3C; R ";
  const struct {
    std::string sound;
    std::vector<std::string> effects;
    std::string verdict;
  } kCases[] = {
      {"steady.wav", {"speed", "1.25", "highpass", "200"}, kLoads},
      {"steady.wav", {"speed", "0.94", "lowpass", "3500"}, kLoads},
      {"steady.wav", {"speed", "1.5"}, kConstant},
      {"steady.wav", {"speed", "0.86", "rate", "22050"}, kConstant},
      {"own.wav", {"vol", "-0.8"}, kLoads},
      {"own.wav", {"speed", "1.12", "highpass", "200"}, kLoads},
      {"own.wav", {"speed", "0.93", "rate", "22050"}, kLoads},
      {"own.wav", {"speed", "1.3", "lowpass", "4000"}, kConstant},
      {"own.wav", {"speed", "0.84"}, kConstant},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> command = {sox.string(), c.sound, "take.wav"};
    command.insert(command.end(), c.effects.begin(), c.effects.end());
    ASSERT_EQ(RunProgram(command, options_).exit_status, 0);
    const ProgramRun run = Run({"--read", "-f", "--monitor", "take.wav"});
    const std::string what = c.sound + " " + testing::PrintToString(c.effects);
    EXPECT_EQ(run.exit_status, 0) << what << run.standard_output;
    EXPECT_EQ(ReadFile("take.rks"), GoodTape()) << what;
    EXPECT_NE(run.standard_output.find(" ok; "), std::string::npos) << what;
    EXPECT_NE(run.standard_output.find(c.verdict), std::string::npos) << what << ": " << run.standard_output;
  }
  // Damaged past reading, the tape's timing is all there is to judge:
  // what stopped the reading may stop the Monitor.
  Bytes cut = ReadFile("own.wav");
  cut.erase(44 + 2 * 44000 * 2, 2 * 2000);
  WriteFile("take.wav", cut);
  const ProgramRun damaged = Run({"--read", "-f", "--monitor", "take.wav"});
  EXPECT_EQ(damaged.exit_status, 1);
  EXPECT_EQ(damaged.standard_output.find(" ok; "), std::string::npos) << damaged.standard_output;
  EXPECT_NE(damaged.standard_output.find(
                "; at its timing the Monitor loads it (margin "),
            std::string::npos)
      << damaged.standard_output;
  EXPECT_NE(damaged.standard_output.find(
                "; the reading is not ok, and what stops it may stop the Monitor" + kLineEnd),
            std::string::npos)
      << damaged.standard_output;
}

/// A tape file with no sum, as the first Monitor's O writes it, played and
/// read back: every bit clean, never ok, status 1, the file as it was.
TEST_F(CliTest, ReadOfATapeWithNoSumSaysNothingConfirmsIt) {
  WriteFile("sent.rks", Unsummed());
  for (const std::string tool : {"--wav", "--csw"}) {
    ASSERT_EQ(Run({tool, "-f", "-o", "take." + tool.substr(2), "sent.rks"}).exit_status, 0);
    const ProgramRun read = Run({"--read", "-f", "take." + tool.substr(2)});
    EXPECT_EQ(read.exit_status, 1) << tool;
    EXPECT_EQ(read.standard_output.rfind(
                  "take.rks: " + kHead + "no sum (every bit clean, nothing to confirm it by); 0:00.000 to ", 0),
              0u)
        << read.standard_output;
    EXPECT_EQ(read.standard_output.find("--picture"), std::string::npos) << read.standard_output;
    EXPECT_EQ(ReadFile("take.rks"), Unsummed()) << tool;
    EXPECT_EQ(Run({"--check", "take.rks"}).standard_output, "take.rks: " + kHead + "no sum" + kLineEnd);
  }
}

/// A tape whose two sum bytes are drowned in noise, the recording ending
/// there or silent after: a damaged tape, written with the sum bytes read,
/// never one without a sum.
TEST_F(CliTest, ReadOfATapeWhoseSumIsDrownedInNoiseKeepsItsSum) {
  for (const double silence_after : {0.0, 1.0}) {
    Degradation d;
    d.silence_after = silence_after;
    std::vector<double> signal = DegradedSignal(GoodTape(), d);
    const auto sample = [&d](std::size_t byte) {
      return static_cast<std::size_t>((d.silence_before + (257.0 + static_cast<double>(byte)) * 8 / 1100) * d.rate);
    };
    std::mt19937 random(3);
    std::uniform_real_distribution<double> noise(-0.09, 0.09);
    for (std::size_t i = sample(4 + 256); i < std::min(signal.size(), sample(4 + 258) + 10); ++i) {
      signal[i] = noise(random);
    }
    WriteFile("drowned.wav", WavOf({signal}, d.rate));
    const ProgramRun read = Run({"--read", "-f", "drowned.wav"});
    EXPECT_EQ(read.exit_status, 1) << silence_after;
    EXPECT_EQ(read.standard_output.rfind("drowned.rks: " + kHead + "bad checksum (stored ", 0), 0u)
        << read.standard_output;
    EXPECT_EQ(read.standard_output.find("no sum"), std::string::npos) << read.standard_output;
    EXPECT_EQ(ReadFile("drowned.rks").size(), GoodTape().size()) << silence_after;
  }
}

/// BASIC's programs, played one after the other and read back: each to
/// its end, as CLOAD takes it, never ok, status 1.
TEST_F(CliTest, ReadOfBasicProgramsReadsEachToItsEnd) {
  const Bytes first = Bytes("\xD3\xD3\xD3" "A" "\x10\x20\x00\x30", 8) + Bytes(3, '\0');
  const Bytes second = Bytes("\xD3\xD3\xD3" "Z" "\x01", 5) + Bytes(3, '\0');
  WriteFile("a.rks", first);
  WriteFile("z.rks", second);
  ASSERT_EQ(Run({"--csw", "-f", "-o", "a.csw", "a.rks"}).exit_status, 0);
  ASSERT_EQ(Run({"--csw", "-f", "-o", "z.csw", "z.rks"}).exit_status, 0);
  const ProgramRun read = Run({"--read", "-f", "a.csw", "z.csw"});
  EXPECT_EQ(read.exit_status, 1);
  EXPECT_EQ(read.standard_output.rfind("a.rks: BASIC program \"A\", 7 bytes, no sum (every bit clean, "
                                       "nothing to confirm it by); 0:00.000 to ",
                                       0),
            0u)
      << read.standard_output;
  EXPECT_NE(read.standard_output.find(kLineEnd + "z.rks: BASIC program \"Z\", 4 bytes, no sum ("),
            std::string::npos)
      << read.standard_output;
  EXPECT_EQ(ReadFile("a.rks"), first);
  EXPECT_EQ(ReadFile("z.rks"), second);
  EXPECT_EQ(Run({"--check", "a.rks"}).standard_output, "a.rks: a BASIC program (D3 D3 D3), no header" + kLineEnd);
}

/// --tape-names writes a named tape to its own name beside the recording,
/// and where a file is there, to the next of its series, never over it,
/// -f or not; a tape without a name keeps the recording's series.
TEST_F(CliTest, ReadTapeNamesWritesEachNamedTapeToItsOwnNameNeverOverAFile) {
  WriteFile("sent.rks", GoodTape());
  ASSERT_EQ(Run({"--wav", "-f", "-o", "named.wav", "--layout", "commander", "--name", "XONIX.COM",
                 "sent.rks"})
                .exit_status,
            0);
  ASSERT_EQ(Run({"--wav", "-f", "-o", "plain.wav", "sent.rks"}).exit_status, 0);
  WriteFile("XONIX.COM.rks", "kept");
  const ProgramRun first = Run({"--read", "--tape-names", "-f", "named.wav", "plain.wav"});
  EXPECT_EQ(first.exit_status, 0) << first.standard_output << first.standard_error;
  EXPECT_EQ(first.standard_output,
            "XONIX.COM-2.rks: named \"XONIX COM\" (MX commander), " + kHead + "ok; 0:00.000 to 0:09.455, "
            "speed 100.0%, polarity normal" + kLineEnd +
            "plain.rks: " + kHead + "ok; 0:00.000 to 0:03.775, speed 100.0%, polarity normal" + kLineEnd);
  EXPECT_EQ(ReadFile("XONIX.COM.rks"), "kept");
  EXPECT_EQ(ReadFile("XONIX.COM-2.rks"), GoodTape());
  const ProgramRun again = Run({"--read", "--tape-names", "-f", "named.wav"});
  EXPECT_EQ(again.standard_output.rfind("XONIX.COM-3.rks: named ", 0), 0u) << again.standard_output;
  EXPECT_EQ(ReadFile("XONIX.COM-2.rks"), GoodTape());
  options_.standard_input = "named.wav";
  const ProgramRun piped = Run({"--read", "--tape-names", "-"});
  options_.standard_input.clear();
  EXPECT_EQ(piped.standard_output.rfind("XONIX.COM-4.rks: named ", 0), 0u) << piped.standard_output;
  EXPECT_EQ(ReadFile("XONIX.COM-4.rks"), GoodTape());
  const ProgramRun combined = Run({"--read", "--combine", "--tape-names", "named.wav", "named.wav"});
  EXPECT_EQ(combined.standard_output.rfind("XONIX.COM-5.rks: named ", 0), 0u) << combined.standard_output;
  // Without the option the recording's series, as ever.
  EXPECT_EQ(Run({"--read", "-f", "named.wav"}).standard_output.rfind("named.rks: named ", 0), 0u);
}

/// A stereo recording whose second channel is its first a second later,
/// and a mono take, each with a burst over the same bytes, then lost in a
/// silence: each time the combined line says is of the recording it
/// names, at the byte it names there, never one recording's time with
/// another's byte.
TEST_F(CliTest, CombineSaysEachTimeOfTheRecordingItNamesAtTheByteItNames) {
  std::vector<unsigned char> data(512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  const Bytes tape = AsBytes(ModelImage(data, 0x4000));
  Degradation d;
  d.silence_before = 0.5;
  std::vector<double> first = DegradedSignal(tape, d);
  const auto at = [&d](double byte) { return (d.silence_before + (257 + byte) * 8 / 1100) * d.rate; };
  std::mt19937 random(9);
  std::uniform_real_distribution<double> noise(-0.9, 0.9);
  for (auto i = static_cast<std::size_t>(at(304)); i < static_cast<std::size_t>(at(306)); ++i) first[i] = noise(random);
  std::fill(first.begin() + static_cast<std::ptrdiff_t>(at(404)), first.end(), 0.0);
  const std::size_t second = static_cast<std::size_t>(d.rate);  // 1 s later
  std::vector<double> later(second, 0.0);
  later.insert(later.end(), first.begin(), first.end());
  first.resize(later.size(), 0.0);
  WriteFile("st.wav", WavOf({first, later}, d.rate));
  WriteFile("m.wav", WavOf({first}, d.rate));
  const ProgramRun run = Run({"--read", "--combine", "st.wav", "m.wav"});
  EXPECT_EQ(run.exit_status, 1) << run.standard_output << run.standard_error;
  const std::string& line = run.standard_output;
  // The stretch of byte 304 (4 + 300 of the data) and the loss after
  // byte 403, each of a reading that read them at its own times.
  const auto second_of = [](double seconds) { return "0:0" + std::to_string(static_cast<int>(seconds)) + "."; };
  EXPECT_NE(line.find(" in bytes 304-"), std::string::npos) << line;
  EXPECT_NE(line.find("(st.wav channel 1 at " + second_of(at(304) / d.rate)), std::string::npos)
      << line;
  EXPECT_NE(line.find("lost sync after 404 bytes, 398 of them data (st.wav channel 1 at " +
                      second_of(at(404) / d.rate)),
            std::string::npos)
      << line;
}

/// A named recording cut inside its second leader, its bit phase broken
/// there, and a plain tape's recording after it: the plain tape is read
/// ok, its own, and named by nothing; where the cut keeps the bit phase
/// the two make one unbroken named tape, which no reading can tell apart.
TEST_F(CliTest, ReadNamesATapeOnlyWhereTheFrameFromItsNameIsUnbroken) {
  const Bytes plain = GoodTape();
  const std::string named = "\xD9\xD9\xD9" "GAME" + std::string(765, '\0') + "\xE6" +
                            AsBytes(ModelImage(std::vector<unsigned char>(300, 7), 0x1000));
  // Cut 300 zero bytes into the second leader, so many samples (of 40 a
  // bit) into a bit.
  for (const std::size_t into : {7u, 9u, 35u, 0u}) {
    Degradation d;
    d.noise_db = 35;
    d.leader_bytes = 255;
    std::vector<double> signal = DegradedSignal(named, d);
    const double bits = 8.0 * (255 + 1 + 3 + 4 + 300);
    signal.resize(static_cast<std::size_t>((d.silence_before + bits / 1100) * d.rate) + into);
    d.silence_before = 0;
    d.leader_bytes = 256;
    d.seed = 2;
    const std::vector<double> after = DegradedSignal(plain, d);
    signal.insert(signal.end(), after.begin(), after.end());
    WriteFile("s.wav", WavOf({signal}, d.rate));
    const ProgramRun run = Run({"--read", "-f", "--tape-names", "s.wav"});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    if (into == 0) {
      // Unbroken: a named tape, ok, whose second leader no writer puts.
      EXPECT_EQ(run.standard_output.rfind("GAME.rks: named \"GAME\" (4448 zero bits after the name, ", 0), 0u)
          << run.standard_output;
      EXPECT_EQ(ReadFile("GAME.rks"), plain);
      continue;
    }
    EXPECT_EQ(run.standard_output.rfind("s.rks: " + kHead + "ok; ", 0), 0u) << into << ": " << run.standard_output;
    EXPECT_EQ(run.standard_output.find("named"), std::string::npos) << run.standard_output;
    EXPECT_EQ(ReadFile("s.rks"), plain);
    EXPECT_EQ(Files(), (std::set<std::string>{"s.wav", "s.rks"}));
  }
}

/// Takes of a tape with no sum, one of them with a burst in its data, a
/// few noisy, slow or cut right after the data, combined: a tape without a
/// sum, never ok, as each take that reads whole says.
TEST_F(CliTest, CombineOfTakesOfATapeWithNoSumSaysNothingConfirmsIt) {
  const Bytes sent = Unsummed();
  const struct {
    const char* name;
    Degradation d;
    bool burst;
  } kTakes[] = {
      {"a.wav", {.noise_db = 30}, true},
      {"b.wav", {.speed = 0.97, .noise_db = 28, .silence_after = 0}, false},
      {"c.wav", {.low_pass_hz = 3000, .silence_after = 1.5, .seed = 4}, false},
  };
  std::vector<std::string> arguments = {"--read", "--combine"};
  for (const auto& take : kTakes) {
    std::vector<double> signal = DegradedSignal(sent, take.d);
    if (take.burst) {
      std::mt19937 random(7);
      std::uniform_real_distribution<double> noise(-0.5, 0.5);
      const auto at = static_cast<std::size_t>(3.0 * take.d.rate);  // inside the data
      for (std::size_t i = at; i < at + 30; ++i) signal[i] = noise(random);
    }
    WriteFile(take.name, WavOf({signal}, take.d.rate));
    arguments.push_back(take.name);
  }
  const ProgramRun run = Run(arguments);
  EXPECT_EQ(run.exit_status, 1) << run.standard_output << run.standard_error;
  EXPECT_EQ(run.standard_output.rfind("a.rks: " + kHead + "no sum (every bit clean, nothing to confirm it by); ", 0), 0u)
      << run.standard_output;
  EXPECT_NE(run.standard_output.find("; combined from a.wav "), std::string::npos) << run.standard_output;
  EXPECT_EQ(ReadFile("a.rks"), sent);
}

/// Takes of a named tape combined: the name is voted as the bits are, the
/// clean names deciding; where clean ones differ it is in doubt, said as
/// a single reading says it.
TEST_F(CliTest, CombineVotesTheNameAsTheBits) {
  const Bytes tape = GoodTape();
  Degradation d;
  d.noise_db = 30;
  d.weak_level = 0.3;
  d.leader_bytes = 255;
  const auto take = [&](const char* name, const Bytes& typed, const std::vector<std::size_t>& weak) {
    d.seed += 1;
    const Bytes sent = "\xD9\xD9\xD9" + typed + Bytes(765, '\0') + "\xE6" + tape;
    WriteFile(name, WavOf({DegradedSignal(sent, d, weak)}, d.rate));
  };
  take("weak.wav", "XONIX", {8 * 4 + 1});  // a bit of the name, in doubt
  take("clean.wav", "XONIX", {});
  take("other.wav", "XONIX", {});
  const ProgramRun alone = Run({"--read", "weak.wav"});
  EXPECT_NE(alone.standard_output.find("unreliable (a bit of its name is in doubt)"), std::string::npos)
      << alone.standard_output;
  const ProgramRun voted = Run({"--read", "-f", "--combine", "weak.wav", "clean.wav", "other.wav"});
  EXPECT_EQ(voted.exit_status, 0) << voted.standard_output << voted.standard_error;
  EXPECT_EQ(voted.standard_output.rfind("weak.rks: named \"XONIX\" (the Monitor), " + kHead + "ok; ", 0), 0u)
      << voted.standard_output;
  EXPECT_EQ(ReadFile("weak.rks"), tape);
  take("renamed.wav", "XONIY", {});
  const ProgramRun differ = Run({"--read", "-f", "--combine", "clean.wav", "renamed.wav"});
  EXPECT_EQ(differ.exit_status, 1) << differ.standard_output;
  EXPECT_EQ(differ.standard_output.rfind("clean.rks: named \"XONIX\" (the Monitor), " + kHead +
                                             "unreliable (a bit of its name is in doubt); ",
                                         0),
            0u)
      << differ.standard_output;
}

/// A tape whose own name is a name of the recording's series, which its
/// other tapes take, keeps its place in that series: "r-2" and "r" in
/// r.wav, before a plain tape.
TEST_F(CliTest, ReadTapeNamesLeavesTheRecordingsSeriesToItsOtherTapes) {
  const Bytes tape = GoodTape();
  Degradation d;
  for (const std::string name : {"r-2", "R"}) {
    std::vector<double> signal =
        DegradedSignal("\xD9\xD9\xD9" + name + std::string(765, '\0') + "\xE6" + tape, d);
    const std::vector<double> plain = DegradedSignal(tape, d);
    signal.insert(signal.end(), plain.begin(), plain.end());
    WriteFile("r.wav", WavOf({signal}, d.rate));
    const ProgramRun read = Run({"--read", "--tape-names", "-f", "r.wav"});
    EXPECT_EQ(read.exit_status, 0) << read.standard_output << read.standard_error;
    EXPECT_EQ(read.standard_output.rfind("r.rks: named \"" + name + "\" (the Monitor), ", 0), 0u)
        << read.standard_output;
    EXPECT_NE(read.standard_output.find(kLineEnd + "r-2.rks: " + kHead + "ok; "), std::string::npos)
        << read.standard_output;
    EXPECT_EQ(ReadFile("r.rks"), GoodTape()) << name;
    EXPECT_EQ(ReadFile("r-2.rks"), GoodTape()) << name;
  }
}

/// What a layout puts before a tape file, as the machine's software
/// writes it.
Bytes Named(std::size_t leader, const Bytes& name, std::size_t second_leader) {
  return Bytes(leader, '\0') + "\xE6\xD9\xD9\xD9" + name + Bytes(second_leader, '\0') + "\xE6";
}

TEST_F(CliTest, LayoutWritesTheLayoutsOfTheMachinesSoftware) {
  const Bytes tape = GoodTape();
  WriteFile("Game.rks", tape);
  const struct {
    std::vector<std::string> options;
    Bytes prefix;
  } kCases[] = {
      {{"--layout", "plain"}, Bytes(256, '\0') + "\xE6"},
      {{"--layout=monitor"}, Bytes(255, '\0') + "\xE6"},
      {{"--layout", "monitor-named"}, Named(255, "Game", 765)},
      {{"--layout", "monitor-named", "--name", "XONIX"}, Named(255, "XONIX", 765)},
      {{"--layout", "commander"}, Named(512, "Game  rks", 512)},
      {{"--layout", "commander", "--name", "NC.COM"}, Named(512, "NC    COM", 512)},
      {{"--layout", "tape-utility"}, Named(512, "Game    rks", 512)},
  };
  for (const auto& c : kCases) {
    const std::string what = testing::PrintToString(c.options);
    std::vector<std::string> arguments = {"--csw", "-f", "Game.rks"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProgramRun csw = Run(arguments);
    EXPECT_EQ(csw.exit_status, 0) << what << csw.standard_error;
    EXPECT_EQ(ReadFile("Game.csw"), ModelCswOf(c.prefix + tape, false)) << what;
    arguments[0] = "--wav";
    const ProgramRun wav = Run(arguments);
    EXPECT_EQ(wav.exit_status, 0) << what << wav.standard_error;
    // 16-bit samples, 40 a bit at 44,000 a second.
    EXPECT_EQ(ReadFile("Game.wav").size(), 44 + 2 * 40 * 8 * (c.prefix.size() + tape.size())) << what;
  }

  // Every layout reads back exact, the named ones with their writer and
  // name; the tape file written is the one the loaders take.
  fs::rename(directory_ / "Game.rks", directory_ / "sent.rks");
  const struct {
    std::string layout;
    std::string named;
  } kReadBack[] = {
      {"monitor", ""},
      {"monitor-named", "named \"sent\" (the Monitor), "},
      {"commander", "named \"sent  rks\" (MX commander), "},
      {"tape-utility", "named \"sent    rks\" (MX tape utility), "},
  };
  for (const auto& c : kReadBack) {
    for (const std::string tool : {"--wav", "--csw"}) {
      ASSERT_EQ(Run({tool, "-f", "-o", "take." + tool.substr(2), "--layout", c.layout, "sent.rks"})
                    .exit_status,
                0);
      const ProgramRun read = Run({"--read", "-f", "take." + tool.substr(2)});
      EXPECT_EQ(read.exit_status, 0) << c.layout << tool << read.standard_output;
      EXPECT_EQ(read.standard_output.rfind("take.rks: " + c.named + kHead + "ok; ", 0), 0u)
          << read.standard_output;
      EXPECT_EQ(ReadFile("take.rks"), tape) << c.layout << tool;
    }
  }

  const ProgramRun long_name = Run({"--csw", "-f", "--layout", "commander", "--name", "TOOLONG.COM", "sent.rks"});
  EXPECT_EQ(long_name.exit_status, 1);
  EXPECT_EQ(long_name.standard_error,
            "mkrks: sent.rks: the name \"TOOLONG.COM\" does not fit the commander's 6 + 3 bytes" + kLineEnd);
  EXPECT_FALSE(fs::exists(directory_ / "sent.csw"));
  const ProgramRun monitor_name = Run({"--wav", "--layout", "monitor-named", "--name",
                                       "A NAME OF 17 BYTE", "sent.rks"});
  EXPECT_EQ(monitor_name.exit_status, 1);
  EXPECT_EQ(monitor_name.standard_error,
            "mkrks: sent.rks: the name \"A NAME OF 17 BYTE\" does not fit the Monitor's 16 bytes" + kLineEnd);
  EXPECT_FALSE(fs::exists(directory_ / "sent.wav"));
  for (const auto& [arguments, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--wav", "--name", "X", "sent.rks"},
            "mkrks: --name names the tape of a named layout: --layout monitor-named, commander or "
            "tape-utility"},
           {{"--csw", "--layout", "named", "sent.rks"},
            "mkrks: --layout takes plain, monitor, monitor-named, commander or tape-utility"},
           {{"--read", "--layout", "monitor", "take.wav"}, "mkrks: --read takes no option '--layout'"}}) {
    const ProgramRun refused = Run(arguments);
    EXPECT_EQ(refused.exit_status, 2) << error;
    EXPECT_EQ(refused.standard_error.rfind(error + kLineEnd, 0), 0u) << refused.standard_error;
  }
}

}  // namespace
}  // namespace mkrks
