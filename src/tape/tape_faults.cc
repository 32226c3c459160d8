/*
 * Finds the header, data and sum in a tape file, names what is wrong with them, predicts how three
 * loaders would treat the file, and rebuilds its container. DiagnoseTapeFile scores the possible
 * layouts and hands the winner to DiagnoseBody, which measures the rest. The resulting
 * TapeDiagnosis holds offsets and not bytes, so KeptName and LoaderOutcomeOf must get the same
 * file it was made from. The text functions turn faults, outcomes and changes into phrases for a
 * report line.
 */
#include "tape/tape_faults.h"

#include <algorithm>
#include <cstdio>

#include "tape/tape_layouts.h"

namespace mkrks {
namespace {

constexpr unsigned char kSync = 0xE6;
constexpr unsigned char kNameMark = 0xD9;
constexpr unsigned char kBasicMark = 0xD3;
constexpr std::size_t kMarks = 3;          // D9 or D3, three times
constexpr std::size_t kLongestName = 16;   // as the Monitor's O takes it

// Reads low byte first: 34 12 gives 1234. There is no bounds check, so callers first make sure
// that at + 1 lies inside the file.
std::uint16_t Word(std::span<const unsigned char> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

/// The data bytes that a header from `start` to `end` loads: the loaders
/// count from the one to the other, both included.
std::uint64_t LengthOf(std::uint16_t start, std::uint16_t end) {
  // The difference wraps to 16 bits before the wide 1 is added, so the result runs from 1 to
  // 65,536 and is never 0. Start 0000 with end FFFF gives 65,536, and so does start 0100 with end
  // 00FF.
  return static_cast<std::uint16_t>(end - start) + std::uint64_t{1};
}

std::string Hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

bool StartsWith(std::span<const unsigned char> bytes, std::size_t at, unsigned char mark,
                std::size_t count) {
  // The size test must come first, since the iterators below would otherwise run past the end.
  if (bytes.size() < at + count) return false;
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + count),
                     [mark](unsigned char byte) { return byte == mark; });
}

/// A name block at `at`: D9 three times, the name up to the first zero, the
/// zeros of the leader after it, and the E6 before the header. Returns the
/// offset after that E6, or 0 where none stands there.
std::size_t NameBlockEnd(std::span<const unsigned char> file, std::size_t at,
                         std::size_t* name_size) {
  // For D9 D9 D9 41 42 00 00 E6 at offset 0 the name size is 2 and the result is 8. A real result
  // is at least 4, so 0 is free to mean that no block was found. The name stops after 16 bytes; a
  // 17th that is neither zero nor E6 makes the match fail.
  if (!StartsWith(file, at, kNameMark, kMarks)) return 0;
  std::size_t i = at + kMarks;
  while (i < file.size() && file[i] != 0 && i - at - kMarks < kLongestName) ++i;
  *name_size = i - at - kMarks;
  while (i < file.size() && file[i] == 0) ++i;
  if (i >= file.size() || file[i] != kSync) return 0;
  return i + 1;
}

constexpr int kLooseFit = 1;  // a header, a wrong sum and bytes after it

/// How well the bytes from `at` fit the header there: a whole sum that
/// matches best, then a sum that matches with a byte after it, a whole sum
/// that does not, a sum cut short or missing.
int Fit(std::span<const unsigned char> file, std::size_t at) {
  // A score of 0 covers both an incomplete header and data that end before the header's end
  // address, so such a layout never displaces another.
  if (file.size() < at + kRksHeaderSize) return 0;
  const std::uint64_t length = LengthOf(Word(file, at), Word(file, at + 2));
  const std::uint64_t present = file.size() - at - kRksHeaderSize;
  if (present < length) return 0;
  const std::uint64_t rest = present - length;
  const auto data_at = at + kRksHeaderSize;
  // The rest >= 2 test guards the read of the stored sum. With fewer bytes left, the sum counts as
  // not matching.
  const bool matches =
      rest >= 2 && RksChecksum(file.data() + data_at, static_cast<std::size_t>(length)) ==
                       Word(file, data_at + static_cast<std::size_t>(length));
  if (rest == 2) return matches ? 6 : 4;
  if (rest == 3 && matches) return 5;
  if (rest < 2) return 3;
  // A matching sum with two or more bytes behind it scores only 2, below a sum that is cut short
  // or missing.
  return matches ? 2 : kLooseFit;
}

// Needs header_at already set and fills in the fields that follow from it. Each early return
// leaves the later fields at zero, so a file that is short of data has sum_bytes 0 and no stored
// checksum.
void DiagnoseBody(std::span<const unsigned char> file, TapeDiagnosis& d) {
  if (file.size() < d.header_at + kRksHeaderSize) {
    d.faults.push_back(TapeFault::kNoHeader);
    return;
  }
  d.start_address = Word(file, d.header_at);
  d.end_address = Word(file, d.header_at + 2);
  d.length = LengthOf(d.start_address, d.end_address);
  d.data_at = d.header_at + kRksHeaderSize;
  const std::size_t present = file.size() - d.data_at;
  d.data_present = static_cast<std::size_t>(std::min<std::uint64_t>(present, d.length));
  // Taken over the bytes that are there, before the test for short data, so the checksum is set
  // even when the data is incomplete.
  d.checksum = RksChecksum(file.data() + d.data_at, d.data_present);
  if (d.data_present < d.length) {
    d.faults.push_back(TapeFault::kDataShort);
    return;
  }
  const std::size_t sum_at = d.data_at + d.data_present;
  // At most two bytes count as the sum and the remainder as the tail: three bytes after the data
  // give sum_bytes 2 and bytes_after_sum 1, which is kExtraByte.
  d.sum_bytes = std::min<std::size_t>(file.size() - sum_at, kRksChecksumSize);
  d.bytes_after_sum = file.size() - sum_at - d.sum_bytes;
  if (d.sum_bytes == 0) {
    d.faults.push_back(TapeFault::kNoSum);
    return;
  }
  if (d.sum_bytes == 1) {
    d.stored_checksum = file[sum_at];
    d.faults.push_back(TapeFault::kOneByteTail);
    return;
  }
  d.stored_checksum = Word(file, sum_at);
  // FF FF is reported only when it differs from the computed sum; data that really sums to FFFF
  // has no fault here.
  if (d.stored_checksum != d.checksum) {
    d.faults.push_back(d.stored_checksum == 0xFFFF ? TapeFault::kSumFFFF
                                                   : TapeFault::kSumMismatch);
  }
  // Tested apart from the sum, so one file can carry both a sum fault and a tail fault.
  if (d.bytes_after_sum == 1) d.faults.push_back(TapeFault::kExtraByte);
  if (d.bytes_after_sum > 1) d.faults.push_back(TapeFault::kBytesAfterSum);
}

}  // namespace

std::string ShownTapeName(std::span<const unsigned char> name) {
  std::string text;
  for (const unsigned char byte : name) {
    // The backslash is escaped too, as \x5C, so an escape in the shown text cannot be confused
    // with the same characters in the name.
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      // Five characters hold the backslash, the x, two digits and the closing zero.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

bool TapeDiagnosis::Has(TapeFault fault) const {
  return std::find(faults.begin(), faults.end(), fault) != faults.end();
}

TapeDiagnosis DiagnoseTapeFile(std::span<const unsigned char> file) {
  TapeDiagnosis d;
  // The layouts a file may hold: as it is, after a leading E6, after a
  // name block, after both.
  struct Layout {
    bool e6;
    std::size_t header_at;
    std::size_t name_size;
  };
  // Slot 0 is the file as it stands, with nothing taken off; the loop adds others only where their
  // marks are found.
  Layout layouts[4] = {{false, 0, 0}};
  std::size_t count = 1;
  for (const bool e6 : {false, true}) {
    const std::size_t at = e6 ? 1 : 0;
    if (e6 && (file.empty() || file[0] != kSync)) continue;
    if (e6) layouts[count++] = {true, 1, 0};
    std::size_t name_size = 0;
    const std::size_t end = NameBlockEnd(file, at, &name_size);
    if (end != 0) layouts[count++] = {e6, end, name_size};
  }
  const Layout* best = &layouts[0];
  int best_fit = Fit(file, 0);
  for (std::size_t i = 1; i < count; ++i) {
    const int fit = Fit(file, layouts[i].header_at);
    // The strict comparison lets a tie go to the earlier layout. A sound file whose start address
    // has the low byte E6 already scores 6 as it is, so its first byte is not taken for a sync
    // byte.
    if (fit > best_fit) {
      best = &layouts[i];
      best_fit = fit;
    }
  }
  // D3 D3 D3 may also open a real header with start D3D3, and the fourth byte decides. With 41 the
  // end would be 41D3, below the start, so the file is taken for BASIC; with D3 or more it is a
  // plain header and goes on to the usual diagnosis. The size test keeps first() within the file.
  if (best_fit <= kLooseFit && StartsWith(file, 0, kBasicMark, kMarks) &&
      !(file.size() >= kRksHeaderSize && IsPlainHeader(file.first<kRksHeaderSize>()))) {
    d.faults.push_back(TapeFault::kBasicProgram);
    return d;
  }
  // Like the BASIC case, this returns with every offset and length still zero, so callers have to
  // look at the fault before using those fields.
  if (best_fit <= kLooseFit && StartsWith(file, 0, kSync, 2)) {
    d.faults.push_back(TapeFault::kEditorFile);
    return d;
  }
  d.header_at = best->header_at;
  d.leading_e6 = best->e6;
  // The header lies past the optional E6 only when a name block was skipped: header_at is 1 after
  // a lone E6, but at least 5 after an E6 and a block.
  d.name_block = best->header_at > (best->e6 ? 1u : 0u);
  if (d.leading_e6) d.faults.push_back(TapeFault::kLeadingE6);
  if (d.name_block) {
    d.name_at = (d.leading_e6 ? 1 : 0) + kMarks;
    d.name_size = best->name_size;
    d.faults.push_back(TapeFault::kNameBlock);
  }
  // Runs last so that the faults of the body follow those of the prefix, which keeps the list in
  // file order.
  DiagnoseBody(file, d);
  return d;
}

// The numbers come from the diagnosis, so the fault should be one that it lists. For kDataShort
// the subtraction cannot wrap, because that fault is set only when data_present is below length.
std::string FaultText(const TapeDiagnosis& d, TapeFault fault) {
  switch (fault) {
    case TapeFault::kSumMismatch:
      return "sum does not match (stored " + Hex4(d.stored_checksum) + ")";
    case TapeFault::kSumFFFF:
      return "sum FF FF";
    case TapeFault::kOneByteTail:
      return "one-byte tail in place of the sum";
    case TapeFault::kNoSum:
      return "no sum";
    case TapeFault::kExtraByte:
      return "an extra byte after the sum";
    case TapeFault::kBytesAfterSum:
      return std::to_string(d.bytes_after_sum) + " bytes after the sum";
    case TapeFault::kLeadingE6:
      return "a leading E6";
    case TapeFault::kNameBlock:
      return "a named header kept in the file";
    case TapeFault::kDataShort:
      return "data short of the end address by " +
             std::to_string(d.length - d.data_present) + " bytes";
    case TapeFault::kBasicProgram:
      return "a BASIC program (D3 D3 D3), no header";
    case TapeFault::kEditorFile:
      return "begins E6 E6, as the editor's tapes do: no header known";
    case TapeFault::kNoHeader:
      return "too short for a header";
  }
  return {};
}

// Without a name block both the offset and the size are 0, and the result is an empty string.
std::string KeptName(std::span<const unsigned char> file, const TapeDiagnosis& d) {
  return ShownTapeName(file.subspan(d.name_at, d.name_size));
}

LoaderOutcome LoaderOutcomeOf(TapeLoader loader, std::span<const unsigned char> file,
                              const TapeDiagnosis& d) {
  using Kind = LoaderOutcome::Kind;
  LoaderOutcome outcome;
  std::size_t at = 0;  // where the loader takes the header
  if (loader == TapeLoader::kEmulatorDirect) {
    // Both bytes of each pair are equal, so the byte order of Word does not matter here.
    if (file.size() >= 2 && (Word(file, 0) == 0xE6E6 || Word(file, 0) == 0xD3D3)) {
      outcome.kind = Kind::kRefused;
      return outcome;
    }
    if (!file.empty() && file[0] == kSync) at = 1;
    if (at < file.size() && file[at] == kNameMark) {
      // If no E6 follows, sync is the end of the file and at becomes one more than its size. The
      // header size test below then turns this into a refusal.
      const auto sync = std::find(file.begin() + static_cast<std::ptrdiff_t>(at), file.end(), kSync);
      at = static_cast<std::size_t>(sync - file.begin()) + 1;
    }
  }
  // Only the direct loader skips a prefix, so for the other two this means a file of under four
  // bytes.
  if (file.size() < at + kRksHeaderSize) {
    outcome.kind = loader == TapeLoader::kEmulatorDirect ? Kind::kRefused : Kind::kWaits;
    return outcome;
  }
  outcome.start_address = Word(file, at);
  outcome.end_address = Word(file, at + 2);
  // For BASIC and editor files the diagnosis leaves header_at at 0, which would equal at, so their
  // faults are tested separately.
  outcome.header_differs = at != d.header_at || d.Has(TapeFault::kBasicProgram) ||
                           d.Has(TapeFault::kEditorFile);
  const std::uint64_t length = LengthOf(outcome.start_address, outcome.end_address);
  const std::uint64_t present = file.size() - at - kRksHeaderSize;
  const std::size_t data_at = at + kRksHeaderSize;
  switch (loader) {
    case TapeLoader::kMonitorRead:
      // The Monitor needs both bytes of the sum: a header giving 256 data bytes with 257 present
      // still waits.
      if (present < length + kRksChecksumSize) {
        outcome.kind = Kind::kWaits;
      } else {
        const auto size = static_cast<std::size_t>(length);
        outcome.kind = RksChecksum(file.data() + data_at, size) == Word(file, data_at + size)
                           ? Kind::kLoads
                           : Kind::kInputError;
      }
      break;
    case TapeLoader::kEmulatorDirect:
      // Tested before the length, so an end address of FFFF gives this outcome even when data is
      // missing.
      if (outcome.end_address == 0xFFFF) {
        outcome.kind = Kind::kNeverEnds;
      } else if (present < length) {
        outcome.kind = Kind::kRefused;
      } else {
        outcome.kind = present - length < kRksChecksumSize ? Kind::kLoadsWarning
                                                           : Kind::kLoadsUnchecked;
      }
      break;
    case TapeLoader::kFpgaCore:
      if (present < length) {
        outcome.kind = Kind::kWaits;
      } else {
        outcome.kind = Kind::kLoadsStoring;
        // The sum is counted among the stored bytes, so a file with exact data and its sum gives 2
        // here.
        outcome.stored_after = static_cast<std::size_t>(present - length);
      }
      break;
  }
  return outcome;
}

std::string LoaderText(TapeLoader loader, const LoaderOutcome& outcome) {
  using Kind = LoaderOutcome::Kind;
  std::string text;
  switch (loader) {
    case TapeLoader::kMonitorRead:
      text = "the Monitor's R: ";
      break;
    case TapeLoader::kEmulatorDirect:
      text = "an emulator's direct loader: ";
      break;
    case TapeLoader::kFpgaCore:
      text = "an FPGA core: ";
      break;
  }
  const std::string header = outcome.header_differs
                                 ? " (as start " + Hex4(outcome.start_address) + " end " +
                                       Hex4(outcome.end_address) + ", a wrong header)"
                                 : "";
  switch (outcome.kind) {
    case Kind::kLoads:
      return text + "loads it" + header;
    case Kind::kInputError:
      return text + "refuses it with an input error" + header;
    case Kind::kWaits:
      return text + "waits for bytes the file does not hold" + header;
    case Kind::kLoadsUnchecked:
      return text + "loads and runs it without checking the sum" + header;
    case Kind::kLoadsWarning:
      return text + "loads and runs it, warning of a sum cut short" + header;
    case Kind::kRefused:
      // The header note is left out because a refusal can come before any header was read, with
      // the addresses still 0.
      return text + "refuses it";
    case Kind::kNeverEnds:
      return text + "counts on past the end address FFFF";
    case Kind::kLoadsStoring:
      if (outcome.stored_after == 0) return text + "loads it" + header;
      return text + "loads it and stores the " +
             (outcome.stored_after == 1 ? "byte" : std::to_string(outcome.stored_after) + " bytes") +
             " after the data at " +
             Hex4(static_cast<std::uint16_t>(outcome.end_address + 1)) + header;
  }
  return text;
}

RepairedTape RepairContainer(std::span<const unsigned char> file) {
  const TapeDiagnosis d = DiagnoseTapeFile(file);
  RepairedTape repaired;
  // With any of these faults there is no complete header and data to keep, so bytes and changes
  // stay empty. Past this point data_present equals length.
  if (d.Has(TapeFault::kDataShort) || d.Has(TapeFault::kBasicProgram) ||
      d.Has(TapeFault::kEditorFile) || d.Has(TapeFault::kNoHeader)) {
    repaired.repairable = false;
    return repaired;
  }
  using Kind = TapeChange::Kind;
  if (d.leading_e6) repaired.changes.push_back({Kind::kLeadingE6Removed, 1});
  if (d.name_block) {
    // header_at counts a leading E6 as well, which has its own change, so it is subtracted. For E6
    // D9 D9 D9 41 00 E6 the header is at 7 and the block is 6 bytes.
    repaired.changes.push_back({Kind::kNameBlockRemoved, d.header_at - (d.leading_e6 ? 1 : 0)});
  }
  // The count of sum bytes is tested first because a missing sum leaves stored_checksum at 0,
  // which would equal the checksum of data that is all zeros.
  if (d.sum_bytes < kRksChecksumSize || d.stored_checksum != d.checksum) {
    repaired.changes.push_back({Kind::kSumRecomputed, 0, d.stored_checksum, d.checksum, d.sum_bytes});
  }
  if (d.bytes_after_sum > 0) repaired.changes.push_back({Kind::kTailDropped, d.bytes_after_sum});
  const auto from = file.begin() + static_cast<std::ptrdiff_t>(d.header_at);
  repaired.bytes.assign(from, from + static_cast<std::ptrdiff_t>(kRksHeaderSize + d.data_present));
  repaired.bytes.resize(repaired.bytes.size() + kRksChecksumSize);
  // Written in every case; where the stored sum already matched, this puts back the same two
  // bytes.
  PutRksChecksum(d.checksum, repaired.bytes.data() + kRksHeaderSize + d.data_present);
  return repaired;
}

std::string ChangeText(const TapeChange& change) {
  switch (change.kind) {
    case TapeChange::Kind::kLeadingE6Removed:
      return "leading E6 taken off";
    case TapeChange::Kind::kNameBlockRemoved:
      return "name block taken off (" + std::to_string(change.bytes) + " bytes)";
    case TapeChange::Kind::kSumRecomputed:
      if (change.from_bytes == 0) return "sum added (" + Hex4(change.to) + ")";
      // A lone byte is shown with two digits, so that it does not read as a full sum with a zero
      // high byte.
      if (change.from_bytes == 1) {
        char was[3];
        std::snprintf(was, sizeof was, "%02X", change.from & 0xFF);
        return std::string("sum recomputed (was the one byte ") + was + ", now " +
               Hex4(change.to) + ")";
      }
      return "sum recomputed (was " + Hex4(change.from) + ", now " + Hex4(change.to) + ")";
    case TapeChange::Kind::kTailDropped:
      return "tail dropped (" + std::to_string(change.bytes) +
             (change.bytes == 1 ? " byte)" : " bytes)");
  }
  return {};
}

}  // namespace mkrks
