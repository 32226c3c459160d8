// Runs the built program on tape files laid out as the collections hold
// them and as the machine's software writes them: --check's known faults,
// the loaders' view and the container's repair; CSW files; the Monitor's
// verdict; the layouts --wav and --csw write.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/cli_fixture.h"
#include "support/rks_model.h"

namespace mkrks {
namespace {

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

}  // namespace
}  // namespace mkrks
