#include "cli/names.h"

namespace mkrks {

std::string LowerAscii(std::string_view text, LeadByteTest is_lead_byte) {
  std::string lowered(text);
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (is_lead_byte(static_cast<unsigned char>(lowered[i]))) {
      ++i;  // the second byte of the character is no letter of its own
    } else {
      lowered[i] = LowerAscii(lowered[i]);
    }
  }
  return lowered;
}

bool HasObjExtension(std::string_view lowered_name,
                     LeadByteTest is_lead_byte) {
  // Walked forwards, so that the second byte of a double-byte character is
  // never mistaken for a delimiter.
  std::string_view::size_type last_delimiter = std::string_view::npos;
  for (std::string_view::size_type i = 0; i < lowered_name.size(); ++i) {
    const char c = lowered_name[i];
    if (c == '.' || c == '\\' || c == ':') {
      last_delimiter = i;
    } else if (is_lead_byte(static_cast<unsigned char>(c))) {
      ++i;
    }
  }
  return last_delimiter != std::string_view::npos &&
         lowered_name.substr(last_delimiter) == ".obj";
}

std::string RksOutputName(std::string_view input_name) {
  std::string name(input_name.substr(0, input_name.size() - 4));
  name += ".rks";
  return name;
}

std::string WavOutputName(std::string_view tape_name) {
  constexpr std::string_view kRks = ".rks";
  const std::size_t stem = tape_name.size() - kRks.size();
  const bool is_rks = tape_name.size() >= kRks.size() &&
                      LowerAscii(tape_name.substr(stem), NoLeadBytes) == kRks;
  std::string name(is_rks ? tape_name.substr(0, stem) : tape_name);
  name += ".wav";
  return name;
}

}  // namespace mkrks
