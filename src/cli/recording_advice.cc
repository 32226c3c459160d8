#include "cli/recording_advice.h"

#include <cstring>
#include <string_view>

#include "cli/names.h"

namespace mkrks {
namespace {

bool StartsWith(const unsigned char* start, std::size_t count, std::string_view magic,
                std::size_t at = 0) {
  return count >= at + magic.size() && std::memcmp(start + at, magic.data(), magic.size()) == 0;
}

/// The kind of recording of another format, or null.
const char* RecordingFormat(const unsigned char* start, std::size_t count) {
  if (StartsWith(start, count, "fLaC")) return "a FLAC recording";
  if (StartsWith(start, count, "OggS")) return "an Ogg recording";
  if (StartsWith(start, count, "ID3") || (count >= 2 && start[0] == 0xFF && (start[1] & 0xE0) == 0xE0)) {
    return "an MP3 recording";
  }
  if (StartsWith(start, count, "FORM") &&
      (StartsWith(start, count, "AIFF", 8) || StartsWith(start, count, "AIFC", 8))) {
    return "an AIFF recording";
  }
  return nullptr;
}

/// Whether the file is as long as the tape file its header states.
bool LooksLikeTape(const unsigned char* start, std::size_t count, std::uint64_t size) {
  if (count < 4 || size < 7) return false;
  const unsigned first = start[0] | start[1] << 8;
  const unsigned last = start[2] | start[3] << 8;
  const unsigned length = (last - first + 1) & 0xFFFF;
  return size == (length == 0 ? 0x10000u : length) + 6u;
}

bool LooksLikeText(const unsigned char* start, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char c = start[i];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return count > 0;
}

/// A name for the WAV file sox makes of `name`: its extension replaced by
/// ".wav", or "-16bit.wav" added where that is its own name.
std::string ConvertedName(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  const std::size_t separator = name.find_last_of("/\\:");
  const bool has_extension =
      dot != std::string::npos && (separator == std::string::npos || dot > separator);
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string converted = stem + ".wav";
  if (LowerAscii(converted, NoLeadBytes) == LowerAscii(name, NoLeadBytes)) return stem + "-16bit.wav";
  return converted;
}

std::string SoxAdvice(const std::string& name) {
  return "; convert it with: sox " + name + " -e signed -b 16 -r 44100 " + ConvertedName(name);
}

}  // namespace

bool LooksLikeWav(const unsigned char* start, std::size_t count) {
  return (StartsWith(start, count, "RIFF") || StartsWith(start, count, "RF64") ||
          StartsWith(start, count, "BW64")) &&
         StartsWith(start, count, "WAVE", 8);
}

std::string NotReadAdvice(const std::string& name, const char* fault, const unsigned char* start,
                          std::size_t count, std::uint64_t size) {
  const std::string what = std::string(fault);
  if (size == 0) return "an empty file, not a recording";
  if (what == "a WAV format mkrks does not read") return what + SoxAdvice(name);
  if (what != "not a WAV file") return what;
  if (const char* format = RecordingFormat(start, count)) {
    return std::string(format) + ", not a WAV file" + SoxAdvice(name);
  }
  if (StartsWith(start, count, "RIFF")) return "a RIFF file that holds no WAV sound";
  if (LooksLikeTape(start, count, size)) return "a tape file, not a recording (--wav plays it)";
  if (LooksLikeText(start, count)) return "a text file, not a recording";
  return what;
}

}  // namespace mkrks
