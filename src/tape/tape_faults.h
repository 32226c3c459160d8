#ifndef MKRKS_TAPE_TAPE_FAULTS_H_
#define MKRKS_TAPE_TAPE_FAULTS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tape/rks_image.h"

namespace mkrks {

/// What is wrong with a tape file of the collections, in their terms.
enum class TapeFault {
  kSumMismatch,    ///< the two bytes after the data are not its sum
  kSumFFFF,        ///< they are FF FF, a sum that was never computed
  kOneByteTail,    ///< one byte after the data, where the two of the sum belong
  kNoSum,          ///< nothing after the data, as the first Monitor's O writes it
  kExtraByte,      ///< one byte after the sum
  kBytesAfterSum,  ///< more bytes after the sum
  kLeadingE6,      ///< the sync byte kept at the file's start
  kNameBlock,      ///< D9 D9 D9, the name, its leader and E6 kept before the header
  kDataShort,      ///< the file ends before the header's end address
  kBasicProgram,   ///< D3 D3 D3 and a name character: BASIC's CSAVE, no header
  kEditorFile,     ///< E6 E6, as the editor's tapes begin: no header known
  kNoHeader,       ///< under four bytes: not even a header
};

/// Where the header, data and sum of a tape file stand in its bytes, and
/// what is wrong there. The layout taken is the one that fits the bytes
/// best: a leading E6 or a name block is taken off only where what is left
/// fits its header better than the whole file does. A file that begins as
/// BASIC's or the editor's tapes do and fits no header better than with a
/// wrong sum and bytes after it is taken for theirs.
struct TapeDiagnosis {
  std::size_t header_at = 0;     ///< the offset of the header
  bool leading_e6 = false;
  bool name_block = false;
  std::size_t name_at = 0;       ///< the name as written, after D9 D9 D9
  std::size_t name_size = 0;
  StartAddress start_address = 0;
  std::uint16_t end_address = 0;
  std::uint64_t length = 0;      ///< data bytes the header gives, 1 to 65,536
  std::size_t data_at = 0;
  std::size_t data_present = 0;  ///< of them in the file
  std::size_t sum_bytes = 0;     ///< 0 to 2 after the data
  std::uint16_t checksum = 0;    ///< of the data present
  std::uint16_t stored_checksum = 0;  ///< its first byte alone where only one is there
  std::size_t bytes_after_sum = 0;
  std::vector<TapeFault> faults;  ///< in the file's order; none for a sound file

  bool Sound() const { return faults.empty(); }
  bool Has(TapeFault fault) const;
};

/// The tape file's bytes, as a collection holds them, diagnosed.
TapeDiagnosis DiagnoseTapeFile(std::span<const unsigned char> file);

/// A name as the machine shows it, each byte it cannot print (and `"` and
/// `\`) written as \xHH.
std::string ShownTapeName(std::span<const unsigned char> name);

/// The name a name block kept in `file` holds, as the machine shows it.
std::string KeptName(std::span<const unsigned char> file, const TapeDiagnosis& diagnosis);

/// What a fault is, for a line: "sum does not match (stored 1234)".
std::string FaultText(const TapeDiagnosis& diagnosis, TapeFault fault);

/// The loaders a tape file of the collections meets.
enum class TapeLoader {
  kMonitorRead,     ///< the Monitor's R, the file played after a leader and E6
  kEmulatorDirect,  ///< an emulator's loader that puts the file in memory and runs it
  kFpgaCore,        ///< an FPGA core's tape loader
};

/// What a loader does with a tape file.
struct LoaderOutcome {
  enum class Kind {
    kLoads,           ///< its sum checked and matching
    kInputError,      ///< the Monitor refuses it: its sum does not match
    kWaits,           ///< the tape ends before the sum: the loader waits for a key
    kLoadsUnchecked,  ///< loaded and run without a look at its sum
    kLoadsWarning,    ///< as kLoadsUnchecked, with a warning of a sum cut short
    kRefused,         ///< the loader will not take it
    kNeverEnds,       ///< the end address FFFF: the loader counts on past it
    kLoadsStoring,    ///< loaded with the bytes after the data stored after it
  };

  Kind kind = Kind::kLoads;
  StartAddress start_address = 0;  ///< the header the loader takes
  std::uint16_t end_address = 0;
  bool header_differs = false;     ///< from the file's own header
  std::size_t stored_after = 0;    ///< bytes stored after the data's end
};

LoaderOutcome LoaderOutcomeOf(TapeLoader loader, std::span<const unsigned char> file,
                              const TapeDiagnosis& diagnosis);

/// "the Monitor's R: refuses it with its input error", as a line's part.
std::string LoaderText(TapeLoader loader, const LoaderOutcome& outcome);

/// A change a repair makes to a tape file's container.
struct TapeChange {
  enum class Kind {
    kLeadingE6Removed,
    kNameBlockRemoved,
    kSumRecomputed,  ///< put in place of a wrong one, or of one cut short or missing
    kTailDropped,    ///< the bytes after the sum
  };
  Kind kind;
  std::uint64_t bytes = 0;     ///< taken off
  std::uint16_t from = 0;      ///< the sum that stood there, of kSumRecomputed
  std::uint16_t to = 0;
  std::size_t from_bytes = 2;  ///< how many bytes of it stood there
};

/// A tape file's container put right: its header and data kept exactly.
struct RepairedTape {
  bool repairable = true;  ///< false where the data itself is short or no header is
  std::vector<unsigned char> bytes;  ///< header, data, sum
  std::vector<TapeChange> changes;   ///< none where the file was sound
};

RepairedTape RepairContainer(std::span<const unsigned char> file);

/// What a change did, for a line: "sum recomputed (was FFFF, now 1C2E)".
std::string ChangeText(const TapeChange& change);

}  // namespace mkrks

#endif  // MKRKS_TAPE_TAPE_FAULTS_H_
