/*
 * Derives the names of output files from the names of tape files and recordings, working on the
 * text alone without looking at the disk. Most functions take off a known extension, compared
 * without regard to ASCII case, and put on a new one. Names for tapes found in a recording also
 * carry a number from the second tape on, and InReadSeries recognises such names again. A name
 * that comes from the tape itself is first made fit to be a file name.
 */
#include "cli/names.h"

namespace mkrks {

std::string LowerAscii(std::string_view text, LeadByteTest is_lead_byte) {
  std::string lowered(text);
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (is_lead_byte(static_cast<unsigned char>(lowered[i]))) {
      ++i;  // the second byte of the character is no letter of its own
    } else {
      // Only ASCII letters are to change, so other single bytes keep their value and the length
      // stays the same.
      lowered[i] = LowerAscii(lowered[i]);
    }
  }
  return lowered;
}

bool HasExtension(std::string_view lowered_name, std::string_view extension,
                  LeadByteTest is_lead_byte) {
  // Walked forwards, so that the second byte of a double-byte character is
  // never mistaken for a delimiter.
  std::string_view::size_type last_delimiter = std::string_view::npos;
  for (std::string_view::size_type i = 0; i < lowered_name.size(); ++i) {
    const char c = lowered_name[i];
    // Backslash and colon count as well as the dot, so a dot in a directory's name is not taken
    // for the extension: "a.rks\b" ends in "\b", which does not match ".rks".
    if (c == '.' || c == '\\' || c == ':') {
      last_delimiter = i;
    } else if (is_lead_byte(static_cast<unsigned char>(c))) {
      ++i;
    }
  }
  return last_delimiter != std::string_view::npos &&
         lowered_name.substr(last_delimiter) == extension;
}

// Cuts the last four characters unseen, so the caller must already know that the name ends in a
// four-character extension: "PROG.OBJ" becomes "PROG.rks".
std::string RksOutputName(std::string_view input_name) {
  std::string name(input_name.substr(0, input_name.size() - 4));
  name += ".rks";
  return name;
}

namespace {

/// The name without its extension `extension`, in any letter case; the
/// whole name where it has another.
std::string_view WithoutExtension(std::string_view name, std::string_view extension) {
  // The length is tested first, since the subtraction would wrap on a shorter name. `extension`
  // must be given in lower case, as only the name is lowered. The result is a view into `name` and
  // must not outlive it.
  const bool has = name.size() >= extension.size() &&
                   LowerAscii(name.substr(name.size() - extension.size()), NoLeadBytes) ==
                       extension;
  return has ? name.substr(0, name.size() - extension.size()) : name;
}

}  // namespace

// Other extensions are kept and added to, so "data.bin" becomes "data.bin.rks".
std::string ConvertOutputName(std::string_view input_name) {
  if (HasObjExtension(LowerAscii(input_name, NoLeadBytes), NoLeadBytes)) return RksOutputName(input_name);
  std::string name(input_name);
  name += ".rks";
  return name;
}

std::string PictureOutputName(std::string_view tape_name) {
  std::string name(WithoutExtension(tape_name, ".rks"));
  name += ".svg";
  return name;
}

std::string CswOutputName(std::string_view tape_name) {
  std::string name(WithoutExtension(tape_name, ".rks"));
  name += ".csw";
  return name;
}

std::string FixedOutputName(std::string_view tape_name) {
  std::string name(WithoutExtension(tape_name, ".rks"));
  name += "-fixed.rks";
  return name;
}

std::string WavOutputName(std::string_view tape_name) {
  std::string name(WithoutExtension(tape_name, ".rks"));
  name += ".wav";
  return name;
}

std::string ReadOutputName(std::string_view recording_name, std::size_t number) {
  std::string_view stem = WithoutExtension(recording_name, ".wav");
  // Tried only when ".wav" took nothing off, so at most one extension goes: "a.csw.wav" gives
  // "a.csw.rks".
  if (stem.size() == recording_name.size()) stem = WithoutExtension(recording_name, ".csw");
  std::string name(stem);
  // The first tape has no number: "tape.wav" gives "tape.rks", then "tape-2.rks".
  if (number > 1) {
    name += '-';
    name += std::to_string(number);
  }
  name += ".rks";
  return name;
}

bool InReadSeries(std::string_view recording_name, std::string_view name) {
  const std::string first = LowerAscii(ReadOutputName(recording_name, 1), NoLeadBytes);
  const std::string lowered = LowerAscii(name, NoLeadBytes);
  if (lowered == first) return true;
  // A view into `first`, which has to stay alive and unchanged until the return.
  const std::string_view stem = std::string_view(first).substr(0, first.size() - 4);  // ".rks"
  if (!lowered.starts_with(stem) || !lowered.ends_with(".rks")) return false;
  const std::string_view number =
      std::string_view(lowered).substr(stem.size(), lowered.size() - stem.size() - 4);
  // What stands between stem and extension must be a hyphen and digits without a leading zero:
  // "tape-12.rks" belongs to "tape.wav", but "tape-02.rks" and "tape-b.rks" do not. The search
  // starts at 1 to pass over the hyphen.
  return number.size() >= 2 && number[0] == '-' && number[1] != '0' &&
         number.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

namespace {

/// Whether `stem` is the name of a device on some system, before any
/// extension: CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any case.
bool IsDeviceName(std::string_view stem) {
  // Only the part before the first dot counts, so "con.txt" is a device name too; without a dot
  // the whole stem is compared.
  const std::string lowered = LowerAscii(stem.substr(0, stem.find('.')), NoLeadBytes);
  for (const char* device : {"con", "prn", "aux", "nul"}) {
    if (lowered == device) return true;
  }
  return lowered.size() == 4 && (lowered.starts_with("com") || lowered.starts_with("lpt")) &&
         lowered[3] >= '1' && lowered[3] <= '9';
}

}  // namespace

// With recording "in/r.wav", tape name "A/B. " and number 2, the slash becomes "_", the trailing
// space and dot go, and the result is "in/A_B-2.rks".
std::optional<std::string> OwnTapeFileName(std::string_view recording_name,
                                           std::string_view tape_name, std::size_t number) {
  std::string stem;
  for (const char c : tape_name) {
    const bool printable = c >= 0x20 && c < 0x7F;
    // Bytes from 0x80 up become "_" whether char is signed or not: they are either negative or
    // above 0x7E.
    stem += printable && std::string_view("/\\:*?\"<>|").find(c) == std::string_view::npos ? c : '_';
  }
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  // Reached only by a name that is empty or all spaces and dots, as replaced characters leave "_"
  // behind. The caller then needs another name.
  if (stem.empty()) return std::nullopt;
  // A leading dot would hide the file on Unix systems.
  if (stem.front() == '.') stem.front() = '_';
  const std::size_t directory = recording_name.find_last_of("/\\");
  std::string name(recording_name.substr(0, directory == std::string_view::npos ? 0 : directory + 1));
  // The underscore goes in front, because a device name is recognised by its beginning: "CON"
  // becomes "_CON.rks".
  if (IsDeviceName(stem)) name += '_';
  name += stem;
  if (number > 1) {
    name += '-';
    name += std::to_string(number);
  }
  name += ".rks";
  return name;
}

// Swaps the extension for ".wav", which ReadOutputName takes off again, so numbering is the same
// for both kinds of recording: "song.mp3" with 2 gives "song-2.rks".
std::string DecodedReadOutputName(std::string_view recording_name, std::size_t number) {
  const std::size_t dot = recording_name.rfind('.');
  std::string name(recording_name.substr(0, dot));
  name += ".wav";
  return ReadOutputName(name, number);
}

}  // namespace mkrks
