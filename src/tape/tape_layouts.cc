/*
 * Describes what precedes the header on tape in each layout, both for writing and for recognising
 * it. ShapeOf is the one table of sizes, and the functions that build, match or decode names read
 * it, so a changed size takes effect in all of them. For writing, TapeNameField makes the name
 * bytes that TapePrefix places between the leaders; for reading, NamedLayoutOf finds the layout
 * that TapeNameText needs to undo the padding.
 */
#include "tape/tape_layouts.h"

#include <algorithm>

namespace mkrks {
namespace {

constexpr unsigned char kSync = 0xE6;
constexpr unsigned char kNameMark = 0xD9;
constexpr std::size_t kNameMarks = 3;
constexpr std::size_t kLongestTypedName = 16;

// Sizes are in bytes. A zero second_leader marks a layout without a name, and a zero base a name
// stored without padding.
struct LayoutShape {
  std::size_t leader;
  std::size_t second_leader;  // 0: no name
  std::size_t base;           // of an MX name; 0: as typed
  std::size_t extension;
};

LayoutShape ShapeOf(TapeLayout layout) {
  switch (layout) {
    case TapeLayout::kPlain:
      return {256, 0, 0, 0};
    case TapeLayout::kMonitor:
      return {255, 0, 0, 0};
    case TapeLayout::kMonitorNamed:
      return {255, 765, 0, 0};
    case TapeLayout::kCommanderNamed:
      return {512, 512, 6, 3};
    case TapeLayout::kTapeUtilityNamed:
      return {512, 512, 8, 3};
  }
  return {256, 0, 0, 0};
}

}  // namespace

bool IsPlainHeader(std::span<const unsigned char, 4> header) {
  const unsigned start = header[0] | header[1] << 8;
  const unsigned end = header[2] | header[3] << 8;
  // Equal addresses count as plain, being one byte of data.
  return end >= start;
}

bool IsNamed(TapeLayout layout) { return ShapeOf(layout).second_leader > 0; }

std::optional<std::vector<unsigned char>> TapeNameField(TapeLayout layout, std::string_view name) {
  const LayoutShape shape = ShapeOf(layout);
  if (shape.second_leader == 0) return std::nullopt;
  if (shape.base == 0) {
    if (name.empty() || name.size() > kLongestTypedName) return std::nullopt;
    return std::vector<unsigned char>(name.begin(), name.end());
  }
  // The last dot splits the name, so A.B.C has base A.B and extension C. Without a dot, substr
  // takes the whole name as base.
  const std::size_t dot = name.rfind('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > shape.base || extension.size() > shape.extension) {
    return std::nullopt;
  }
  std::vector<unsigned char> field(base.begin(), base.end());
  // Padding the base first puts the extension at a fixed column: GAME.COM in the 6 + 3 shape
  // becomes GAME, two spaces, COM.
  field.resize(shape.base, ' ');
  field.insert(field.end(), extension.begin(), extension.end());
  field.resize(shape.base + shape.extension, ' ');
  return field;
}

std::optional<TapeLayout> NamedLayoutOf(std::size_t name_size, std::size_t leader_bits) {
  for (const TapeLayout layout :
       {TapeLayout::kMonitorNamed, TapeLayout::kCommanderNamed, TapeLayout::kTapeUtilityNamed}) {
    const LayoutShape shape = ShapeOf(layout);
    const bool fits = shape.base == 0 ? name_size >= 1 && name_size <= kLongestTypedName
                                      : name_size == shape.base + shape.extension;
    // The leader is given in bits and must match exactly: 6120 for the Monitor's 765 bytes, 4096
    // for the other two. Those two share a leader and differ only in field size, 9 against 11.
    if (fits && leader_bits == 8 * shape.second_leader) return layout;
  }
  return std::nullopt;
}

std::string TapeNameText(std::optional<TapeLayout> layout, std::span<const unsigned char> field) {
  const std::string text(field.begin(), field.end());
  // An unknown layout gets an all-zero shape, so its name is returned as it stands.
  const LayoutShape shape = layout ? ShapeOf(*layout) : LayoutShape{};
  if (shape.base == 0) return text;
  const auto unpadded = [](std::string part) {
    while (!part.empty() && part.back() == ' ') part.pop_back();
    return part;
  };
  const std::string base = unpadded(text.substr(0, shape.base));
  // The field must be at least as long as the base, or substr throws std::out_of_range.
  const std::string extension = unpadded(text.substr(shape.base));
  return extension.empty() ? base : base + "." + extension;
}

std::string_view WriterOf(TapeLayout layout) {
  switch (layout) {
    case TapeLayout::kPlain:
      return "the MX system's save";
    case TapeLayout::kMonitor:
    case TapeLayout::kMonitorNamed:
      return "the Monitor";
    case TapeLayout::kCommanderNamed:
      return "MX commander";
    case TapeLayout::kTapeUtilityNamed:
      return "MX tape utility";
  }
  return "";
}

// The name field goes in as given, with no check of its length, and is ignored for a layout
// without a name. A 9-byte commander field gives 512 + 1 + 3 + 9 + 512 + 1 = 1038 bytes.
std::vector<unsigned char> TapePrefix(TapeLayout layout, std::span<const unsigned char> name_field) {
  const LayoutShape shape = ShapeOf(layout);
  std::vector<unsigned char> prefix(shape.leader, 0x00);
  prefix.push_back(kSync);
  if (shape.second_leader == 0) return prefix;
  prefix.insert(prefix.end(), kNameMarks, kNameMark);
  prefix.insert(prefix.end(), name_field.begin(), name_field.end());
  prefix.insert(prefix.end(), shape.second_leader, 0x00);
  prefix.push_back(kSync);
  return prefix;
}

}  // namespace mkrks
