#ifndef MKRKS_CLI_NAMES_H_
#define MKRKS_CLI_NAMES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error_code.h"

namespace mkrks {

/// The byte with A to Z lowered; every other byte, 0x80 and up included, stays.
inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

/// The text with A to Z lowered, byte by byte, but for the second byte of a
/// double-byte character, which stays as it is.
std::string LowerAscii(std::string_view text, LeadByteTest is_lead_byte);

/// Whether the extension of a lowered name is exactly `extension` (".obj"):
/// the part from the last full stop, when no backslash or colon stands
/// after it. The slash is no delimiter, and the second byte of a
/// double-byte character never is.
bool HasExtension(std::string_view lowered_name, std::string_view extension,
                  LeadByteTest is_lead_byte);

/// Whether the extension of a lowered name is exactly ".obj", as above.
inline bool HasObjExtension(std::string_view lowered_name, LeadByteTest is_lead_byte) {
  return HasExtension(lowered_name, ".obj", is_lead_byte);
}

/// The name of the tape file beside an input: its last four bytes (the
/// ".obj", in whatever case it was typed) replaced by ".rks".
std::string RksOutputName(std::string_view input_name);

/// The name a conversion gives the tape file of an input named anything:
/// RksOutputName's for a name with the extension ".obj", in any letter
/// case; ".rks" added to any other (the page converts whatever it is
/// given, where the program passes such a name over).
std::string ConvertOutputName(std::string_view input_name);

/// The name of the sound file beside a tape file: its extension ".rks", in
/// any letter case, replaced by ".wav"; ".wav" added to any other name.
std::string WavOutputName(std::string_view tape_name);

/// The name of the CSW file beside a tape file: its extension ".rks", in
/// any letter case, replaced by ".csw"; ".csw" added to any other name.
std::string CswOutputName(std::string_view tape_name);

/// The name of the repair of a tape file's container: its extension
/// ".rks", in any letter case, replaced by "-fixed.rks"; "-fixed.rks"
/// added to any other name.
std::string FixedOutputName(std::string_view tape_name);

/// The name of the picture of where the reading of a tape file went wrong:
/// its extension ".rks", in any letter case, replaced by ".svg".
std::string PictureOutputName(std::string_view tape_name);

/// The name of the `number`th tape file (from 1) read from a recording:
/// its extension ".wav" or ".csw", in any letter case, replaced by ".rks"
/// (or ".rks" added), and from the second on "-2", "-3"... before it.
std::string ReadOutputName(std::string_view recording_name, std::size_t number);
/// Whether `name` is one of the series of ReadOutputName of the recording
/// `recording_name`, in any case of its ASCII letters.
bool InReadSeries(std::string_view recording_name, std::string_view name);

/// The name of the `number`th tape file (from 1) of the series of a tape's
/// own name `tape_name`, beside the recording `recording_name`: the name
/// made one a file may have on any system (each byte that is no printable
/// ASCII character, or that a system's names do not take, as "_", a
/// leading dot too, a device's name such as CON with "_" before it, the
/// spaces and dots at its end dropped), then "-2", "-3"... from the second
/// on, and ".rks". None where nothing is left of the name.
std::optional<std::string> OwnTapeFileName(std::string_view recording_name,
                                           std::string_view tape_name, std::size_t number);

/// The name of the `number`th tape file read from a recording of another
/// format, decoded by a browser: ReadOutputName's for a WAV file of its
/// name, whatever its extension was ("song.flac" gives "song.rks").
std::string DecodedReadOutputName(std::string_view recording_name, std::size_t number);

}  // namespace mkrks

#endif  // MKRKS_CLI_NAMES_H_
