/*
 * Checks how damaged or wrapped tape files are diagnosed, what three loaders make of them and how
 * a repair restores them. Nearly all the files are cut from or built around one sound image,
 * kSound, by Join, NameBlock and WithSum. A file is diagnosed first, and LoaderOutcomeOf takes
 * that diagnosis together with the same bytes. The repair tests compare the result with the sound
 * image byte for byte, ending with random tapes in random wrappings.
 */
#include "tape/tape_faults.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/rks_model.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;
using Kind = LoaderOutcome::Kind;

// Appends the parts in the order given, so a call reads like the layout of the file.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

/// D9 D9 D9, the name, `zeros` of leader and E6, as an emulator's tape
/// output keeps them before the header of a named file.
Bytes NameBlock(const std::string& name, std::size_t zeros) {
  // The size is three marks, the name, the zeros and one E6: XONIX with 765 zeros takes 3 + 5 +
  // 765 + 1 = 774 bytes, the number the repair test expects to see taken off.
  Bytes block(name.begin(), name.end());
  block.insert(block.begin(), {0xD9, 0xD9, 0xD9});
  block.resize(block.size() + zeros);
  block.push_back(0xE6);
  return block;
}

// The sum of these eight bytes is 8501: they add up to 301, low half 01, and the first seven add
// up to 283 with two carries, high half 85. The three constants build on one another and must stay
// in this order, as they are initialised from top to bottom.
const Bytes kData = {0x31, 0x00, 0x90, 0xC3, 0x00, 0x00, 0xFF, 0x7E};
const Bytes kSound = ModelImage(kData, 0x4000);  // ends in its sum, 01 85
// Header and data without the two sum bytes, ready to take another tail.
const Bytes kBody(kSound.begin(), kSound.end() - 2);

// Takes the bytes in tape order, low first: WithSum(0x34, 0x12) is reported as a stored sum of
// 1234.
Bytes WithSum(unsigned char low, unsigned char high) { return Join({kBody, {low, high}}); }

// One damaged file with the faults expected in it and the outcome expected from each of the three
// loaders.
struct FaultCase {
  const char* what;
  Bytes file;
  std::vector<TapeFault> faults;
  Kind monitor;
  Kind emulator;
  Kind fpga;
  // Bytes the core stores beyond the end address; compared only where its outcome is
  // kLoadsStoring.
  std::size_t fpga_stored = 0;
};

std::vector<FaultCase> FaultCases() {
  const Bytes named = Join({NameBlock("XONIX", 765), kSound});
  // The last number of a row counts what follows the data. Five zeros after a two-byte sum make 7;
  // the editor's file has 12 bytes, of which four are taken as the header and one as data, which
  // also leaves 7.
  return {
      {"sound", kSound, {}, Kind::kLoads, Kind::kLoadsUnchecked, Kind::kLoadsStoring, 2},
      {"a sum that does not match", WithSum(0x02, 0x85), {TapeFault::kSumMismatch},
       Kind::kInputError, Kind::kLoadsUnchecked, Kind::kLoadsStoring, 2},
      {"a sum of FF FF", WithSum(0xFF, 0xFF), {TapeFault::kSumFFFF}, Kind::kInputError,
       Kind::kLoadsUnchecked, Kind::kLoadsStoring, 2},
      {"a one-byte tail", Join({kBody, {0xFF}}), {TapeFault::kOneByteTail}, Kind::kWaits,
       Kind::kLoadsWarning, Kind::kLoadsStoring, 1},
      {"no sum", kBody, {TapeFault::kNoSum}, Kind::kWaits, Kind::kLoadsWarning,
       Kind::kLoadsStoring, 0},
      {"an extra byte", Join({kSound, {0xFF}}), {TapeFault::kExtraByte}, Kind::kLoads,
       Kind::kLoadsUnchecked, Kind::kLoadsStoring, 3},
      {"bytes after the sum", Join({kSound, Bytes(5, 0)}), {TapeFault::kBytesAfterSum},
       Kind::kLoads, Kind::kLoadsUnchecked, Kind::kLoadsStoring, 7},
      {"a wrong sum and an extra byte", Join({WithSum(0, 0), {0x1A}}),
       {TapeFault::kSumMismatch, TapeFault::kExtraByte}, Kind::kInputError,
       Kind::kLoadsUnchecked, Kind::kLoadsStoring, 3},
      // The Monitor reads the E6 as the start's low byte, D9 D9 as a start:
      // a header that loads what follows somewhere else, or never ends.
      {"a leading E6", Join({{0xE6}, kSound}), {TapeFault::kLeadingE6}, Kind::kWaits,
       Kind::kLoadsUnchecked, Kind::kWaits},
      {"a named header kept", named, {TapeFault::kNameBlock}, Kind::kWaits,
       Kind::kLoadsUnchecked, Kind::kWaits},
      {"a leading E6 and a named header kept", Join({{0xE6}, named}),
       {TapeFault::kLeadingE6, TapeFault::kNameBlock}, Kind::kWaits, Kind::kLoadsUnchecked,
       Kind::kWaits},
      {"an MX name kept, padded, its sum FF FF",
       Join({NameBlock("GAME  BAS", 512), WithSum(0xFF, 0xFF)}),
       {TapeFault::kNameBlock, TapeFault::kSumFFFF}, Kind::kWaits, Kind::kLoadsUnchecked,
       Kind::kWaits},
      {"data short of the end address", Bytes(kSound.begin(), kSound.end() - 4),
       {TapeFault::kDataShort}, Kind::kWaits, Kind::kRefused, Kind::kWaits},
      {"a BASIC program", Join({{0xD3, 0xD3, 0xD3, 'A'}, kData, {0, 0, 0}}),
       {TapeFault::kBasicProgram}, Kind::kWaits, Kind::kRefused, Kind::kWaits},
      // Taken for a header E6E6 to E6E6, the editor's file makes the
      // Monitor and the core load one byte there.
      {"an editor's file", Join({{0xE6, 0xE6, 0xE6, 0xE6}, kData}), {TapeFault::kEditorFile},
       Kind::kInputError, Kind::kRefused, Kind::kLoadsStoring, 7},
      {"three bytes", {0x00, 0x40, 0x00}, {TapeFault::kNoHeader}, Kind::kWaits, Kind::kRefused,
       Kind::kWaits},
  };
}

// Spells out the faults found, so that a failed comparison shows them as text.
std::string Names(const std::vector<TapeFault>& faults, const TapeDiagnosis& d) {
  std::string names;
  for (const TapeFault fault : faults) names += FaultText(d, fault) + "; ";
  return names;
}

TEST(TapeFaultsTest, NamesEachKnownFaultAndWhatEachLoaderDoesWithIt) {
  for (const auto& c : FaultCases()) {
    const TapeDiagnosis d = DiagnoseTapeFile(c.file);
    // The order counts as well: faults are expected from the front of the file to its back, a
    // leading E6 before a name block and a wrong sum before an extra byte.
    EXPECT_EQ(d.faults, c.faults) << c.what << ": " << Names(d.faults, d);
    const auto monitor = LoaderOutcomeOf(TapeLoader::kMonitorRead, c.file, d);
    const auto emulator = LoaderOutcomeOf(TapeLoader::kEmulatorDirect, c.file, d);
    const auto fpga = LoaderOutcomeOf(TapeLoader::kFpgaCore, c.file, d);
    EXPECT_EQ(monitor.kind, c.monitor) << c.what << ": " << LoaderText(TapeLoader::kMonitorRead, monitor);
    EXPECT_EQ(emulator.kind, c.emulator) << c.what << ": " << LoaderText(TapeLoader::kEmulatorDirect, emulator);
    EXPECT_EQ(fpga.kind, c.fpga) << c.what << ": " << LoaderText(TapeLoader::kFpgaCore, fpga);
    // Other outcomes store nothing worth comparing, so the count is checked only here.
    if (fpga.kind == Kind::kLoadsStoring) {
      EXPECT_EQ(fpga.stored_after, c.fpga_stored) << c.what;
    }
    if (emulator.kind == Kind::kLoadsUnchecked) {
      // Past what it skips, the emulator takes the file's own header.
      EXPECT_EQ(emulator.start_address, 0x4000) << c.what;
      EXPECT_EQ(emulator.end_address, 0x4007) << c.what;
    }
  }
}

TEST(TapeFaultsTest, TheHeaderAndNameAreFoundPastWhatIsKeptBeforeThem) {
  const Bytes file = Join({{0xE6}, NameBlock("\x01XO\"NIX", 765), WithSum(0xFF, 0xFF)});
  const TapeDiagnosis d = DiagnoseTapeFile(file);
  // One E6, three marks, seven name characters, 765 zeros and the block's own E6 put the header at
  // offset 777.
  EXPECT_EQ(d.header_at, 1 + 3 + 7 + 765 + 1);
  EXPECT_EQ(d.start_address, 0x4000);
  EXPECT_EQ(d.end_address, 0x4007);
  EXPECT_EQ(d.length, kData.size());
  // The diagnosis keeps the sum computed from the data apart from the one found in the file, so a
  // message can give both.
  EXPECT_EQ(d.checksum, 0x8501);
  EXPECT_EQ(d.stored_checksum, 0xFFFF);
  // The control character and the double quote come out as hexadecimal escapes, the other
  // characters as they are.
  EXPECT_EQ(KeptName(file, d), "\\x01XO\\x22NIX");
  // The Monitor, the file played after its own E6, takes E6 D9 as the start.
  const auto monitor = LoaderOutcomeOf(TapeLoader::kMonitorRead, file, d);
  // Read from the first byte, E6 D9 D9 D9 gives start D9E6 and end D9D9. Going round through FFFF
  // that is 65,524 bytes, far more than the 791 in the file, hence the wait.
  EXPECT_TRUE(monitor.header_differs);
  EXPECT_EQ(monitor.start_address, 0xD9E6);
  EXPECT_EQ(LoaderText(TapeLoader::kMonitorRead, monitor),
            "the Monitor's R: waits for bytes the file does not hold (as start D9E6 end D9D9, "
            "a wrong header)");
}

TEST(TapeFaultsTest, AHeaderWhoseStartBeginsWithTheMarksIsNoPrefix) {
  // A tape file that loads at D9E6 or E6D9 begins as a prefix would: where
  // it fits its own header it is taken as it is.
  for (const unsigned start : {0xD9E6u, 0x00E6u, 0xD9D9u}) {
    // Stored low byte first, the three starts begin the file with E6 D9, E6 00 and D9 D9, so its
    // first byte alone can't tell a header from a prefix.
    Bytes data = kData;
    data[0] = 0xE6;
    data[1] = 0x00;  // what a name block's leader would hold
    const Bytes file = ModelImage(data, start);
    const TapeDiagnosis d = DiagnoseTapeFile(file);
    EXPECT_TRUE(d.Sound()) << std::hex << start << ": " << Names(d.faults, d);
    EXPECT_EQ(d.start_address, start);
  }
}

TEST(TapeFaultsTest, LinesOfTheFaultsAndTheLoaders) {
  const Bytes tail = Join({kBody, {0xFF}});
  const TapeDiagnosis d = DiagnoseTapeFile(tail);
  EXPECT_EQ(FaultText(d, TapeFault::kOneByteTail), "one-byte tail in place of the sum");
  const TapeDiagnosis wrong = DiagnoseTapeFile(WithSum(0x34, 0x12));
  EXPECT_EQ(FaultText(wrong, TapeFault::kSumMismatch), "sum does not match (stored 1234)");
  // Five bytes cut from the 14 leave nine: four of header and five of the eight data bytes, so
  // three are missing.
  const TapeDiagnosis shorter = DiagnoseTapeFile(Bytes(kSound.begin(), kSound.end() - 5));
  EXPECT_EQ(FaultText(shorter, TapeFault::kDataShort),
            "data short of the end address by 3 bytes");
  EXPECT_EQ(LoaderText(TapeLoader::kEmulatorDirect,
                       LoaderOutcomeOf(TapeLoader::kEmulatorDirect, tail, d)),
            "an emulator's direct loader: loads and runs it, warning of a sum cut short");
  // The data fills 4000 to 4007, so the two sum bytes land from 4008 on.
  EXPECT_EQ(LoaderText(TapeLoader::kFpgaCore, LoaderOutcomeOf(TapeLoader::kFpgaCore, kSound,
                                                               DiagnoseTapeFile(kSound))),
            "an FPGA core: loads it and stores the 2 bytes after the data at 4008");
  EXPECT_EQ(LoaderText(TapeLoader::kMonitorRead,
                       LoaderOutcomeOf(TapeLoader::kMonitorRead, WithSum(0x34, 0x12), wrong)),
            "the Monitor's R: refuses it with an input error");
}

TEST(TapeFaultsTest, TheEmulatorsLoaderNeverEndsAtTheLastAddress) {
  // Eight bytes from FFF8 end exactly at FFFF, the highest 16-bit address. The file has no fault,
  // so the outcome comes from the address alone, and the Monitor still loads it.
  const Bytes file = ModelImage(kData, 0xFFF8);
  const TapeDiagnosis d = DiagnoseTapeFile(file);
  ASSERT_TRUE(d.Sound());
  EXPECT_EQ(LoaderOutcomeOf(TapeLoader::kEmulatorDirect, file, d).kind, Kind::kNeverEnds);
  EXPECT_EQ(LoaderOutcomeOf(TapeLoader::kMonitorRead, file, d).kind, Kind::kLoads);
}

// Each damaged file must come back as kSound itself, with the changes listed from the front of the
// file to its back; a sound file passes through with an empty list.
TEST(TapeFaultsTest, ARepairPutsTheContainerRightAndSaysWhatItChanged) {
  const Bytes named = Join({NameBlock("XONIX", 765), kSound});
  const struct {
    const char* what;
    Bytes file;
    std::vector<std::string> changes;
  } kCases[] = {
      {"sound", kSound, {}},
      {"a sum that does not match", WithSum(0x02, 0x85), {"sum recomputed (was 8502, now 8501)"}},
      {"a sum of FF FF", WithSum(0xFF, 0xFF), {"sum recomputed (was FFFF, now 8501)"}},
      {"a one-byte tail", Join({kBody, {0xFF}}),
       {"sum recomputed (was the one byte FF, now 8501)"}},
      {"no sum", kBody, {"sum added (8501)"}},
      {"an extra byte", Join({kSound, {0xFF}}), {"tail dropped (1 byte)"}},
      {"bytes after the sum", Join({kSound, Bytes(5, 0)}), {"tail dropped (5 bytes)"}},
      {"a leading E6", Join({{0xE6}, kSound}), {"leading E6 taken off"}},
      {"a named header kept", named, {"name block taken off (774 bytes)"}},
      {"all of them", Join({{0xE6}, NameBlock("A", 3), WithSum(0xFF, 0xFF), {0x00, 0x01}}),
       {"leading E6 taken off", "name block taken off (8 bytes)",
        "sum recomputed (was FFFF, now 8501)", "tail dropped (2 bytes)"}},
  };
  for (const auto& c : kCases) {
    const RepairedTape repaired = RepairContainer(c.file);
    // An unrepairable result has no bytes to compare, so the test stops here instead of going on.
    ASSERT_TRUE(repaired.repairable) << c.what;
    EXPECT_EQ(repaired.bytes, kSound) << c.what;
    std::vector<std::string> changes;
    for (const auto& change : repaired.changes) changes.push_back(ChangeText(change));
    EXPECT_EQ(changes, c.changes) << c.what;
    // The result is diagnosed again, so a repair must leave no fault behind for a second one.
    EXPECT_TRUE(DiagnoseTapeFile(repaired.bytes).Sound()) << c.what;
  }
  // Where the data itself is short, or no header is, nothing is repaired.
  for (const Bytes& file : std::vector<Bytes>{Bytes(kSound.begin(), kSound.end() - 3), Bytes{0xD3, 0xD3, 0xD3, 'A', 0},
                            Join({{0xE6, 0xE6, 0xE6, 0xE6}, kData}), Bytes{0xE6, 0x00}}) {
    // The files are one data byte short, a BASIC program, an editor's file and two bytes without a
    // full header. A caller must look at repairable first, since bytes is empty for these.
    const RepairedTape repaired = RepairContainer(file);
    EXPECT_FALSE(repaired.repairable);
    EXPECT_TRUE(repaired.bytes.empty());
  }
}

TEST(TapeFaultsTest, ARepairNeverChangesTheHeaderOrTheData) {
  // Random tapes in random containers: what the repair gives is the tape
  // file of the same header and data, whatever stood around them.
  std::mt19937 random(36);
  for (int trial = 0; trial < 400; ++trial) {
    // From 1 to 300 bytes at a start anywhere in the 16-bit range, so some tapes run past FFFF and
    // wrap round to 0000.
    Bytes data(1 + random() % 300);
    for (auto& byte : data) byte = static_cast<unsigned char>(random());
    const auto start = static_cast<unsigned>(random() % 0x10000);
    const Bytes sound = ModelImage(data, start);
    // The sum is cut off first, and the switch then puts one of four endings in its place: half a
    // sum, FF FF, the whole sum and one byte more, or nothing.
    Bytes file(sound.begin(), sound.end() - 2);
    switch (random() % 4) {
      case 0: file.push_back(sound[sound.size() - 2]); break;  // a one-byte tail
      case 1: file.insert(file.end(), {0xFF, 0xFF}); break;
      case 2: file.insert(file.end(), sound.end() - 2, sound.end()); file.push_back(0xFF); break;
      default: break;  // no sum
    }
    if (random() % 2) file = Join({NameBlock("NAME" + std::to_string(trial), 1 + random() % 800), file});
    // The E6 goes on after the name block so that it stands in front of it. Put on earlier, it
    // would lie between the block and the header, a layout the other tests don't have.
    if (random() % 2) file.insert(file.begin(), 0xE6);
    const RepairedTape repaired = RepairContainer(file);
    ASSERT_TRUE(repaired.repairable) << "trial " << trial;
    // Comparing the whole file covers the header and the data as well as the recomputed sum.
    EXPECT_EQ(repaired.bytes, sound) << "trial " << trial;
  }
}

}  // namespace
}  // namespace mkrks
