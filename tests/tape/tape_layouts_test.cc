/*
 * Checks what each tape layout puts before the header, how a file name becomes a name field and
 * back, and when the Monitor's half-cells start. TapeNameField turns a name into the bytes that
 * TapePrefix sets between two syncs; TapeNameText and NamedLayoutOf go the other way, from a field
 * and from its length and the gap after it. The expected bytes and cycles are written out in the
 * cases, not taken from the functions under test.
 */
#include "tape/tape_layouts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tape/tape_signal.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

Bytes Zeros(std::size_t count) { return Bytes(count, 0x00); }

// Appends the parts in the order given; an empty part adds nothing.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// A named prefix has two syncs: zeros, E6, three D9, the name field, zeros again and a second E6.
// For XONIX that is 255 + 1 + 3 + 5 + 765 + 1 = 1,030 bytes. The names here are finished fields,
// already padded with spaces.
TEST(TapeLayoutsTest, WhatEachLayoutPutsBeforeTheHeader) {
  const Bytes marks = {0xD9, 0xD9, 0xD9};
  const struct {
    TapeLayout layout;
    Bytes name;
    Bytes prefix;
  } kCases[] = {
      {TapeLayout::kPlain, {}, Join({Zeros(256), {0xE6}})},
      {TapeLayout::kMonitor, {}, Join({Zeros(255), {0xE6}})},
      {TapeLayout::kMonitorNamed, Text("XONIX"),
       Join({Zeros(255), {0xE6}, marks, Text("XONIX"), Zeros(765), {0xE6}})},
      {TapeLayout::kCommanderNamed, Text("XONIX GAM"),
       Join({Zeros(512), {0xE6}, marks, Text("XONIX GAM"), Zeros(512), {0xE6}})},
      {TapeLayout::kTapeUtilityNamed, Text("NORTON  COM"),
       Join({Zeros(512), {0xE6}, marks, Text("NORTON  COM"), Zeros(512), {0xE6}})},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TapePrefix(c.layout, c.name), c.prefix) << static_cast<int>(c.layout);
    // Only the cases of named layouts carry a name, so an empty one stands for a layout without.
    EXPECT_EQ(IsNamed(c.layout), !c.name.empty());
  }
}

TEST(TapeLayoutsTest, TheNameFieldOfEachNamedLayout) {
  const struct {
    TapeLayout layout;
    std::string name;
    std::optional<std::string> field;
  } kCases[] = {
      {TapeLayout::kMonitorNamed, "XONIX", "XONIX"},
      {TapeLayout::kMonitorNamed, "a name.of 16 byt", "a name.of 16 byt"},
      {TapeLayout::kMonitorNamed, "a name of 17 byte", std::nullopt},
      {TapeLayout::kMonitorNamed, "", std::nullopt},
      {TapeLayout::kCommanderNamed, "XONIX.GAM", "XONIX GAM"},
      {TapeLayout::kCommanderNamed, "lines", "lines    "},
      {TapeLayout::kCommanderNamed, "A.B", "A     B  "},
      {TapeLayout::kCommanderNamed, "TETRIS.RKS", "TETRISRKS"},
      {TapeLayout::kCommanderNamed, "COMMAND.COM", std::nullopt},  // 7 before the dot
      {TapeLayout::kCommanderNamed, "GAME.RKSX", std::nullopt},
      {TapeLayout::kCommanderNamed, ".RKS", std::nullopt},
      {TapeLayout::kTapeUtilityNamed, "NORTON.COM", "NORTON  COM"},
      {TapeLayout::kTapeUtilityNamed, "v1.2.RKS", "v1.2    RKS"},
      {TapeLayout::kTapeUtilityNamed, "COMMANDER.COM", std::nullopt},
      {TapeLayout::kPlain, "XONIX", std::nullopt},
      {TapeLayout::kMonitor, "XONIX", std::nullopt},
  };
  for (const auto& c : kCases) {
    const auto field = TapeNameField(c.layout, c.name);
    if (!c.field) {
      EXPECT_FALSE(field.has_value()) << c.name;
    } else {
      // Ends the test here, since the next line reads the optional.
      ASSERT_TRUE(field.has_value()) << c.name;
      EXPECT_EQ(*field, Text(*c.field)) << c.name;
    }
  }
}

// Padding is dropped and the dot put back only where the layout pads: the Monitor's trailing space
// stays, and with no layout the bytes stand as they are.
TEST(TapeLayoutsTest, ANameFieldsTextAndTheLayoutItsShapeTells) {
  EXPECT_EQ(TapeNameText(TapeLayout::kCommanderNamed, Text("XONIX COM")), "XONIX.COM");
  EXPECT_EQ(TapeNameText(TapeLayout::kCommanderNamed, Text("lines    ")), "lines");
  EXPECT_EQ(TapeNameText(TapeLayout::kTapeUtilityNamed, Text("v1.2    RKS")), "v1.2.RKS");
  EXPECT_EQ(TapeNameText(TapeLayout::kMonitorNamed, Text("A B.C ")), "A B.C ");
  EXPECT_EQ(TapeNameText(std::nullopt, Text("XONIX COM")), "XONIX COM");
  // The second argument is the gap after the name in bits, eight to a zero byte. A length of 9
  // suits two layouts, so the gap decides between them, and it must match to the bit.
  EXPECT_EQ(NamedLayoutOf(4, 8 * 765), TapeLayout::kMonitorNamed);
  EXPECT_EQ(NamedLayoutOf(9, 8 * 765), TapeLayout::kMonitorNamed);
  EXPECT_EQ(NamedLayoutOf(9, 8 * 512), TapeLayout::kCommanderNamed);
  EXPECT_EQ(NamedLayoutOf(11, 8 * 512), TapeLayout::kTapeUtilityNamed);
  EXPECT_EQ(NamedLayoutOf(10, 8 * 512), std::nullopt);
  EXPECT_EQ(NamedLayoutOf(17, 8 * 765), std::nullopt);
  EXPECT_EQ(NamedLayoutOf(0, 8 * 765), std::nullopt);
  EXPECT_EQ(NamedLayoutOf(9, 8 * 512 + 1), std::nullopt);
}

TEST(TapeLayoutsTest, TheMonitorsWriterTimesEachHalfCell) {
  // At W = 28: halves of 695 and 721 cycles, the last of a byte 882; a byte
  // 11,489 cycles: 1,412 bits a second inside it, 1,393 with its gap.
  EXPECT_EQ(MonitorCycleOfHalf(0x28, 0), 0u);
  // The result is the cycle at which a half starts, with 16 halves to a byte. Half 16 opens the
  // second byte at 5,560 + 5,047 + 882 = 11,489.
  EXPECT_EQ(MonitorCycleOfHalf(0x28, 1), 695u);
  EXPECT_EQ(MonitorCycleOfHalf(0x28, 2), 695u + 721);
  EXPECT_EQ(MonitorCycleOfHalf(0x28, 15), 8u * 695 + 7 * 721);
  EXPECT_EQ(MonitorCycleOfHalf(0x28, 16), 8u * 695 + 7 * 721 + 882);
  EXPECT_EQ(MonitorCycleOfHalf(0x28, 17), 8u * 695 + 7 * 721 + 882 + 695);
  EXPECT_EQ(MonitorCycleOfHalf(0x28, 1600), 100u * 11489);
  EXPECT_NEAR(kMachineClockHz / (695 + 721), 1412.4, 0.1);
  EXPECT_NEAR(8 * kMachineClockHz / 11489, 1392.6, 0.1);
  // W = 0 is 256.
  EXPECT_EQ(MonitorCycleOfHalf(0, 1), 95u + 15 * 256);
  // The timing the model reads, half-cell by half-cell, is the same.
  const CellTiming timing = MonitorCellTiming(0x28);
  double cycle = 0;
  std::uint64_t half = 0;
  const unsigned char bytes[] = {0x00, 0xE6, 0xFF};
  // Compares the start of each half before adding its length: half 0 with 0, then half 1 with 695.
  // The level is ignored, as the times must not depend on the bits.
  ForEachHalfCell(bytes, timing, false, [&](bool, double cycles) {
    EXPECT_EQ(cycle, static_cast<double>(MonitorCycleOfHalf(0x28, half))) << "half " << half;
    cycle += cycles;
    ++half;
  });
}

}  // namespace
}  // namespace mkrks
