#ifndef MKRKS_AUDIO_TAPE_LINES_H_
#define MKRKS_AUDIO_TAPE_LINES_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/recording.h"
#include "tape/tape_faults.h"
#include "tape/tape_reader.h"

namespace mkrks {

/// What is wrong with a tape file, empty for a sound one.
std::string Faults(const RksTapeFacts& facts);

/// "NAME: start SSSS end EEEE length N checksum CCCC ok", or the faults in
/// place of "ok".
std::string CheckLine(const std::string& name, const RksTapeFacts& facts);

/// The line of --check for a WAV recording, which is no tape file, with
/// `reader`: what reads the tapes in it, as the caller's user knows it.
std::string WavNotTapeLine(const std::string& name, const char* reader = "--read");

/// The line of --check for a CSW recording, which is no tape file, with
/// `reader` as for a WAV recording.
std::string CswNotTapeLine(const std::string& name, const char* reader = "--read");

/// The line of --check for the tape file `name`, whose bytes are `file`,
/// read whole, and `facts`: CheckLine where the collections' known faults
/// add nothing to it (a sum that does not match, data short, and what only
/// it tells: no data, too much, Intel HEX), else DiagnosisLine; with
/// `loaders`, what each loader does with it after a semicolon. Whether the
/// file is sound goes to `sound`.
std::string KnownFaultsLine(const std::string& name, std::span<const unsigned char> file,
                            const RksTapeFacts& facts, bool loaders, bool* sound);

/// "NAME: start SSSS end EEEE length N checksum CCCC " and the faults of
/// the collections' terms, from the header past any prefix the file keeps;
/// for a file that has no header, its faults alone.
std::string DiagnosisLine(const std::string& name, std::span<const unsigned char> file,
                          const TapeDiagnosis& diagnosis);

/// What each loader does with the file: "the Monitor's R: loads it; an
/// emulator's direct loader: ...; an FPGA core: ...".
std::string LoadersText(std::span<const unsigned char> file, const TapeDiagnosis& diagnosis);

/// The changes a repair made: "sum recomputed (was FFFF, now 1C2E), ...".
std::string ChangesText(const RepairedTape& repaired);

/// The largest file --check diagnoses whole, for its known faults: the
/// most data a header gives, its header and sum, and room for a name block
/// kept before it. A larger one gets CheckLine, and is not repaired.
inline constexpr std::uint64_t kMostDiagnosedSize = 0x10000 + 6 + 1100;
inline constexpr const char* kTooLongToFix = "; not fixed: too long for a tape file";

/// The repair of a checked tape file's container, as --check --fix makes
/// it: the data is never changed.
struct ContainerFix {
  /// For the file's line: "; nothing to fix", "; not fixed: " and why, or
  /// where there are `bytes` to write, the changes (FixedText tells them).
  std::string text;
  std::vector<unsigned char> bytes;  ///< the repaired file, where it needs one
  bool sound = false;                ///< the file is sound, or its repair is
};

/// The repair of the tape file `file`, read whole, whose line found it
/// `sound` or not.
ContainerFix ContainerFixOf(std::span<const unsigned char> file, bool sound);

/// What the line tells of the repair `fix` written to `fixed_name`:
/// "; fixed into NAME-fixed.rks: sum recomputed (...)".
std::string FixedText(const std::string& fixed_name, const ContainerFix& fix);

/// "named "NAME" (WRITER)": the name block a named layout put before a
/// tape file, its bytes as ShownTapeName shows them.
std::string NameBlockText(const TapeNameBlock& block);

/// The line of a tape file read from a recording: the line of --check,
/// with "unreliable" and why in place of "ok" where its bytes are not known
/// to be what was recorded, then where and how it was found, and where the
/// reading went wrong or was in doubt.
std::string ReadLine(const std::string& name, const ReadTape& tape);

/// Whether the machine's Monitor loads the tape as it was read, from the
/// bit timing its reading measured: "; the Monitor loads it (...)", of
/// its timing alone where the reading is not ok.
std::string MonitorNote(const ReadTape& tape);

/// How much of a tape file was read where its reading ended early, counted
/// as the line's length counts: "after 843 bytes, 837 of them data".
std::string BytesRead(std::size_t size);

/// A time in a recording as minutes, seconds and milliseconds: 0:01.204.
std::string RecordingTime(double seconds);

}  // namespace mkrks

#endif  // MKRKS_AUDIO_TAPE_LINES_H_
