#include "cli/recording_advice.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "cli/names.h"
#include "audio/csw.h"
#include "audio/tape_lines.h"

namespace mkrks {
namespace {

bool StartsWith(const unsigned char* start, std::size_t count, std::string_view magic,
                std::size_t at = 0) {
  return count >= at + magic.size() && std::memcmp(start + at, magic.data(), magic.size()) == 0;
}

/// A recording of another format than WAV, and how it is converted.
struct RecordingFormat {
  const char* text;      // what it is
  const char* sox_type;  // what sox calls it; null where Debian's sox cannot read it
};

std::uint16_t Get16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

/// The format of a recording of another format, or nothing.
std::optional<RecordingFormat> FormatOf(const unsigned char* start, std::size_t count) {
  if (StartsWith(start, count, "fLaC")) return RecordingFormat{"a FLAC recording", "flac"};
  if (StartsWith(start, count, "OggS")) {
    // The first packet of the first page names the codec.
    if (StartsWith(start, count, "OpusHead", 28)) return RecordingFormat{"an Ogg Opus recording", nullptr};
    if (StartsWith(start, count, "\x01vorbis", 28)) return RecordingFormat{"an Ogg Vorbis recording", "ogg"};
    return RecordingFormat{"an Ogg recording", "ogg"};
  }
  if (StartsWith(start, count, "ID3") || (count >= 2 && start[0] == 0xFF && (start[1] & 0xE0) == 0xE0)) {
    return RecordingFormat{"an MP3 recording", "mp3"};
  }
  if (StartsWith(start, count, "FORM") &&
      (StartsWith(start, count, "AIFF", 8) || StartsWith(start, count, "AIFC", 8))) {
    return RecordingFormat{"an AIFF recording", "aiff"};
  }
  return std::nullopt;
}

/// The channels that the format chunk among the first bytes of a WAV file
/// states; 0 where they do not hold it.
unsigned WavChannels(const unsigned char* start, std::size_t count) {
  for (std::size_t at = 12; at + 12 <= count;) {
    const std::uint64_t size = Get16(start + at + 4) | std::uint64_t{Get16(start + at + 6)} << 16;
    if (StartsWith(start, count, "fmt ", at)) return Get16(start + at + 10);
    at += 8 + size + size % 2;
  }
  return 0;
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

/// How sox makes a WAV file that --read reads of the recording `name`, of
/// the sox type `type`; standard input ("-") into the pipe to mkrks.
/// `effects` follow the output.
std::string SoxAdvice(const std::string& name, const char* type, const std::string& effects = "") {
  constexpr const char* kSamples = " -e signed -b 16 -r 44100 ";
  if (name == "-") {
    return std::string("; convert it with: sox -t ") + type + " - -t wav" + kSamples + "-" + effects +
           " | mkrks --read -";
  }
  return "; convert it with: sox " + name + kSamples + ConvertedName(name) + effects;
}

/// How a recording of `format` is made a WAV file that --read reads.
std::string ConvertAdvice(const std::string& name, const RecordingFormat& format) {
  if (format.sox_type != nullptr) return SoxAdvice(name, format.sox_type);
  if (name == "-") return "; convert it with: opusdec --force-wav - - | mkrks --read -";
  return "; convert it with: opusdec " + name + " " + ConvertedName(name);
}

}  // namespace

std::string NotATapeLine(const std::string& name, const unsigned char* start, std::size_t count,
                         std::uint64_t size, const char* reader) {
  if (LooksLikeWav(start, count)) return WavNotTapeLine(name, reader);
  if (LooksLikeCsw(start, count)) return CswNotTapeLine(name, reader);
  if (const char* kind = NotATapeKind(start, count, size)) return name + ": " + kind + ", not a tape file";
  return "";
}

bool LooksLikeWav(const unsigned char* start, std::size_t count) {
  return (StartsWith(start, count, "RIFF") || StartsWith(start, count, "RF64") ||
          StartsWith(start, count, "BW64")) &&
         StartsWith(start, count, "WAVE", 8);
}

std::string NotReadAdvice(const std::string& name, const char* fault, const unsigned char* start,
                          std::size_t count, std::uint64_t size, const char* player) {
  const std::string what = std::string(fault);
  if (size == 0) return name == "-" ? "nothing came, no recording" : "an empty file, not a recording";
  if (what == "a WAV format mkrks does not read") {
    const unsigned channels = WavChannels(start, count);
    if (channels <= kMostWavChannels) return what + SoxAdvice(name, "wav");
    // The first channels, each kept apart: one of them may hold the tape.
    std::string keep = " remix";
    for (unsigned channel = 1; channel <= kMostWavChannels; ++channel) {
      keep.append(" ").append(std::to_string(channel));
    }
    return "a WAV file of " + std::to_string(channels) + " channels, more than the " +
           std::to_string(kMostWavChannels) + " mkrks reads" + SoxAdvice(name, "wav", keep) +
           " (remix names the channels kept)";
  }
  if (what != "not a WAV file") return what;
  if (const std::optional<RecordingFormat> format = FormatOf(start, count)) {
    return std::string(format->text) + ", not a WAV file" + ConvertAdvice(name, *format);
  }
  if (StartsWith(start, count, "RIFF")) return "a RIFF file that holds no WAV sound";
  if (LooksLikeTape(start, count, size)) {
    return std::string("a tape file, not a recording (") + player + " plays it)";
  }
  if (LooksLikeText(start, count)) return "a text file, not a recording";
  return what;
}

const char* NotATapeKind(const unsigned char* start, std::size_t count, std::uint64_t size) {
  if (LooksLikeTape(start, count, size)) return nullptr;
  if (const std::optional<RecordingFormat> format = FormatOf(start, count)) return format->text;
  if (LooksLikeText(start, count)) return "a text file";
  return nullptr;
}

}  // namespace mkrks
