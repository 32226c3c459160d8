#include "cli/layout_prefix.h"

#include <span>
#include <string_view>

#include "cli/names.h"
#include "tape/tape_faults.h"

namespace mkrks {
namespace {

/// The room a named layout has for a name, for a line.
const char* NameRoom(TapeLayout layout) {
  switch (layout) {
    case TapeLayout::kMonitorNamed:
      return "the Monitor's 16 bytes";
    case TapeLayout::kCommanderNamed:
      return "the commander's 6 + 3 bytes";
    case TapeLayout::kTapeUtilityNamed:
      return "the tape utility's 8 + 3 bytes";
    case TapeLayout::kPlain:
    case TapeLayout::kMonitor:
      break;
  }
  return "";
}

/// The name a tape file carries by default: its file's name without the
/// directory, and for the Monitor, which keeps no extension, without ".rks".
std::string DefaultTapeName(TapeLayout layout, std::string_view file_name) {
  const std::size_t separator = file_name.find_last_of("/\\:");
  std::string_view name = separator == std::string_view::npos ? file_name : file_name.substr(separator + 1);
  if (layout == TapeLayout::kMonitorNamed && name.size() > 4 &&
      LowerAscii(name.substr(name.size() - 4), NoLeadBytes) == ".rks") {
    name.remove_suffix(4);
  }
  return std::string(name);
}

}  // namespace

std::optional<std::vector<unsigned char>> LayoutPrefix(const PlayLayout& layout,
                                                       const std::string& file_name,
                                                       std::string* why) {
  if (!IsNamed(layout.layout)) return TapePrefix(layout.layout, {});
  const std::string name = layout.name.empty() ? DefaultTapeName(layout.layout, file_name) : layout.name;
  const std::optional<std::vector<unsigned char>> field = TapeNameField(layout.layout, name);
  if (!field) {
    const auto bytes = reinterpret_cast<const unsigned char*>(name.data());
    *why = "the name \"" + ShownTapeName({bytes, name.size()}) + "\" does not fit " +
           NameRoom(layout.layout);
    return std::nullopt;
  }
  return TapePrefix(layout.layout, *field);
}

}  // namespace mkrks
