#include "cli/start_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace mkrks {
namespace {

TEST(StartAddressTest, ParsesEveryKindOfText) {
  const struct {
    std::string_view text;
    std::uint16_t address;
  } kCases[] = {
      {"4000", 0x4000}, {"C000", 0xC000}, {"c000", 0xC000},
      {"ffff", 0xFFFF}, {"FFFF", 0xFFFF}, {"0100", 0x0100},
      {"8", 0x0008},    {"12", 0x0012},   {"123", 0x0123},
      {"abc", 0x0ABC},  {"ABC", 0x0ABC},
      // Longer than four characters: always 0, never cut down.
      {"12345", 0},     {"FFFFF", 0},     {"0100h", 0}, {"00100", 0},
      // A character outside the table stops the conversion at its pair.
      {"0x10", 0},      {"100h", 0x1000}, {"12g4", 0x1200}, {"g1", 0},
      {"G000", 0},      {"$100", 0},      {"-1", 0},   {"12 4", 0x1200},
      {"\x80" "000", 0},
      // Punctuation from ':' to '@' and '[' to '`' counts as -1.
      {"1:", 0x000F},   {"0:", 0x00FF},   {":0", 0x00F0},
      {"::00", 0xEF00}, {"a:0:", 0x9FFF}, {"[`00", 0xEF00},
      {"@0", 0x00F0},   {"", 0},
      // A row on each side of every edge of the table.
      {"/000", 0},      {"0000", 0},      {"9999", 0x9999}, {":000", 0xF000},
      {"@000", 0xF000}, {"A000", 0xA000}, {"F000", 0xF000}, {"G000", 0},
      {"Z000", 0},      {"[000", 0xF000}, {"`000", 0xF000}, {"a000", 0xA000},
      {"f000", 0xF000}, {"g000", 0},      {"\x7F" "000", 0},
      // Either character of either pair stops it.
      {"0/00", 0},      {"00/0", 0},      {"000/", 0},      {"g012", 0},
      {"0g12", 0},      {"12g0", 0x1200}, {"120g", 0x1200},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseStartAddress(c.text), c.address)
        << "Parsing '" << c.text << "'";
  }
}

}  // namespace
}  // namespace mkrks
