/*
 * Recognises Intel HEX text by its first line, and decodes such text into a 64 KB memory image
 * with a parallel map of written addresses. IntelHexReader::Add tries to take a whole line at once
 * and otherwise falls back to digit pairs and single bytes; both routes fill record_ and
 * digit_count_, then meet in ReadRecord, which checks the record and acts on its type. State lives
 * in members between calls, so a record or a CR LF may be split across pieces. Finish must follow
 * the last Add, since it reads a record left without a line end and reports a missing end record.
 * The first fault moves the reader to kDone, where further input is ignored.
 */
#include "intel_hex/intel_hex.h"

#include <algorithm>
#include <cstring>

#include "bytes/byte_sum.h"
#include "intel_hex/hex_digits.h"

namespace mkrks {
namespace {

constexpr unsigned char kDosEndOfFile = 0x1A;
constexpr std::uint32_t kMemoryEnd = 0x10000;

enum RecordType : unsigned char {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegmentAddress = 0x02,
  kStartSegmentAddress = 0x03,
  kExtendedLinearAddress = 0x04,
  kStartLinearAddress = 0x05,
};

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

}  // namespace

void IntelHexSniffer::Add(const unsigned char* data, std::size_t count) {
  for (std::size_t i = 0; i < count && !Decided(); ++i) {
    const unsigned char c = data[i];
    if (state_ == State::kStart) {
      state_ = c == ':' ? State::kDigits : State::kNot;
    } else if (HexDigitValue(c) >= 0 && !blanks_) {
      ++digits_;
    } else if (IsBlank(c)) {
      blanks_ = true;
    } else if (c == '\r' || c == '\n') {
      // IsIntelHex runs while state_ is still kDigits, so it judges the digit count here.
      state_ = IsIntelHex() ? State::kHex : State::kNot;
    } else {
      state_ = State::kNot;
    }
  }
}

bool IntelHexSniffer::IsIntelHex() const {
  if (state_ == State::kHex) return true;
  // Ten digits are the five bytes around the data: length, two of address, type and checksum, as
  // in ":00000001FF".
  return state_ == State::kDigits && digits_ >= 10 && digits_ % 2 == 0;
}

const char* IntelHexFaultText(IntelHexFault fault) {
  switch (fault) {
    case IntelHexFault::kNone: return "no fault";
    case IntelHexFault::kNotARecord: return "a line that is no record";
    case IntelHexFault::kNotHexDigit: return "not a hexadecimal digit";
    case IntelHexFault::kLengthMismatch: return "record length does not match";
    case IntelHexFault::kBadChecksum: return "bad checksum";
    case IntelHexFault::kUnknownType: return "unknown record type";
    case IntelHexFault::kAddressPastFfff: return "address past FFFFH";
    case IntelHexFault::kOverlap: return "overlapping data";
    case IntelHexFault::kAfterEnd: return "text after the end record";
    case IntelHexFault::kNoEndRecord: return "no end record";
  }
  return "unknown fault";
}

IntelHexReader::IntelHexReader(unsigned char* image, unsigned char* written)
    : image_(image), written_(written) {
  std::fill_n(image_, kIntelHexImageSize, 0);
  std::fill_n(written_, kIntelHexWrittenSize, 0);
}

void IntelHexReader::Add(const unsigned char* data, std::size_t count) {
  const unsigned char* const end = data + count;
  while (data < end && state_ != State::kDone) {
    if (state_ == State::kLineStart && *data == ':') {
      if (const unsigned char* const next = TakeRecordLine(data, end)) {
        data = next;
        continue;
      }
    }
    // TakeDigits may use up the piece, hence the second test of `data`; the byte it stopped at
    // goes to Take, which handles a lone digit, a blank, a line end or a fault.
    if (state_ == State::kRecord) data = TakeDigits(data, end);
    if (data < end) Take(*data++);
  }
}

// A whole record and its line end where they stand together in the piece,
// as nearly all do, read at once; anything else is left to the reading byte
// by byte, which finds what is wrong.
const unsigned char* IntelHexReader::TakeRecordLine(const unsigned char* line,
                                                    const unsigned char* end) {
  if (end - line < 3) return nullptr;
  const int high = HexDigitValue(line[1]);
  const int low = HexDigitValue(line[2]);
  if ((high | low) < 0) return nullptr;
  // The length byte counts data bytes alone, so "10" gives 16 + 5 = 21 pairs, or 42 digits. The
  // largest, "FF", gives 260 pairs, which record_ holds with the slack to spare.
  const std::size_t pairs = static_cast<std::size_t>(high << 4 | low) + 5;
  const unsigned char* const digits_end = line + 1 + 2 * pairs;
  // Two bytes must follow the digits so that digits_end[1] can be read below. A refusal may leave
  // record_ partly overwritten, which is harmless: Take sets digit_count_ to 0 at the colon and
  // the digits are read again.
  if (end - digits_end < 2 ||
      DecodeHexPairs(line + 1, static_cast<std::size_t>(end - line - 1), pairs,
                     record_) != pairs) {
    return nullptr;
  }
  std::size_t line_end = 0;
  if (digits_end[0] == '\n') {
    line_end = 1;
  } else if (digits_end[0] == '\r' && digits_end[1] == '\n') {
    line_end = 2;
  } else {
    return nullptr;
  }
  digit_count_ = 2 * pairs;
  // Runs before line_ advances so that a fault carries this record's line number. state_ is still
  // kLineStart and stays so unless the record ends the file or fails.
  ReadRecord();
  ++line_;
  after_cr_ = false;
  line_is_empty_ = true;
  return digits_end + line_end;
}

// The digits of a record, two at a time: nearly all of a file's bytes.
const unsigned char* IntelHexReader::TakeDigits(const unsigned char* data,
                                                const unsigned char* end) {
  const unsigned char* const start = data;
  // With an odd count half a byte is waiting, so Take must supply its low digit before pairs line
  // up with record_ again.
  if (digit_count_ % 2 == 0) {
    // At 520 digits the room is 0, nothing is read here, and a further digit reaches Take, which
    // reports the length mismatch.
    const std::size_t room = (kMaxRecordDigits - digit_count_) / 2;
    const std::size_t pairs =
        std::min(static_cast<std::size_t>(end - data) / 2, room);
    const std::size_t read = DecodeHexPairs(
        data, static_cast<std::size_t>(end - data), pairs, record_ + digit_count_ / 2);
    digit_count_ += 2 * read;
    data += 2 * read;
  }
  if (data != start) {
    after_cr_ = false;
    line_is_empty_ = false;
  }
  return data;
}

void IntelHexReader::Finish() {
  // The pending record is read first, because it may itself be the end record that the next test
  // looks for.
  if (state_ == State::kRecord || state_ == State::kTrailingBlanks) EndLine();
  if (fault_ == IntelHexFault::kNone && !end_seen_) {
    // The fault is named at the last line of the text.
    if (line_is_empty_ && line_ > 1) --line_;
    Fail(IntelHexFault::kNoEndRecord);
  }
  state_ = State::kDone;
}

void IntelHexReader::Take(unsigned char c) {
  // CR LF is one line end; a CR alone ends a line too.
  const bool second_half_of_crlf = after_cr_ && c == '\n';
  // Updated after the test above and kept between calls, so a CR LF split across two pieces still
  // counts as one line.
  after_cr_ = c == '\r';
  if (second_half_of_crlf) return;
  line_is_empty_ = c == '\r' || c == '\n';
  if (line_is_empty_) {
    EndLine();
    ++line_;
    return;
  }
  switch (state_) {
    case State::kLineStart:
      if (c == ':') {
        digit_count_ = 0;
        state_ = State::kRecord;
      } else if (c == kDosEndOfFile) {
        Finish();
      } else if (!IsBlank(c)) {
        Fail(IntelHexFault::kNotARecord);
      }
      break;
    case State::kRecord: {
      const int value = HexDigitValue(c);
      if (value < 0) {
        if (IsBlank(c)) {
          state_ = State::kTrailingBlanks;
        } else {
          Fail(IntelHexFault::kNotHexDigit);
        }
      } else if (digit_count_ == kMaxRecordDigits) {
        Fail(IntelHexFault::kLengthMismatch);
      } else {
        unsigned char& byte = record_[digit_count_ / 2];
        // The high digit overwrites what an earlier record left in the byte and the low digit is
        // merged in: '3' then 'A' gives 30H, then 3AH.
        byte = static_cast<unsigned char>(
            digit_count_ % 2 == 0 ? value << 4 : byte | value);
        ++digit_count_;
      }
      break;
    }
    case State::kTrailingBlanks:
      if (!IsBlank(c)) Fail(IntelHexFault::kNotHexDigit);
      break;
    case State::kAfterEnd:
      if (c == kDosEndOfFile) {
        state_ = State::kDone;
      } else if (!IsBlank(c)) {
        Fail(IntelHexFault::kAfterEnd);
      }
      break;
    case State::kDone:
      break;
  }
}

void IntelHexReader::EndLine() {
  if (state_ == State::kRecord || state_ == State::kTrailingBlanks) {
    // Set before ReadRecord, which may move on to kAfterEnd or kDone; the other order would undo
    // that.
    state_ = State::kLineStart;
    ReadRecord();
  }
}

void IntelHexReader::ReadRecord() {
  const std::size_t size = digit_count_ / 2;
  // The size is tested before record_[0] is used, since with no digits that byte would be left
  // over from an earlier record.
  if (digit_count_ % 2 != 0 || size < 5 || size != record_[0] + 5u) {
    Fail(IntelHexFault::kLengthMismatch);
    return;
  }
  // The sum takes in the checksum byte, which brings it to a multiple of 256: 00 + 00 + 00 + 01 +
  // FF = 100H.
  if (SumBytes(record_, size) % 256 != 0) {
    Fail(IntelHexFault::kBadChecksum);
    return;
  }
  const std::size_t length = record_[0];
  const std::uint32_t offset = record_[1] << 8 | record_[2];
  const unsigned char* const data = record_ + 4;
  const auto has_length = [&](std::size_t wanted) {
    if (length != wanted) Fail(IntelHexFault::kLengthMismatch);
    return length == wanted;
  };
  // Read before the length is known, which stays within record_ but means something only once
  // has_length(2) has held.
  const std::uint32_t value = data[0] << 8 | data[1];
  switch (record_[3]) {
    case kData:
      ReadData(offset, data, length);
      break;
    case kEndOfFile:
      if (has_length(0)) {
        end_seen_ = true;
        state_ = State::kAfterEnd;
      }
      break;
    case kExtendedSegmentAddress:
      // The base applies to the data records that follow until another 02 or 04 record replaces
      // it. A segment of 0FFFH gives base FFF0H.
      if (has_length(2)) base_ = value << 4;
      break;
    case kExtendedLinearAddress:
      // A value other than 0 puts the base at 10000H or above, yet the fault arises only when a
      // data record with bytes follows.
      if (has_length(2)) base_ = value << 16;
      break;
    case kStartSegmentAddress:
    case kStartLinearAddress:
      has_length(4);
      break;
    default:
      Fail(IntelHexFault::kUnknownType);
      break;
  }
}

void IntelHexReader::ReadData(std::uint32_t offset, const unsigned char* data,
                              std::size_t count) {
  if (count == 0) return;
  // Summed in 64 bits because base FFFF0000H with offset FFFFH and 255 bytes passes 32 bits.
  // Ending exactly at 10000H is allowed: offset FFF0H with 16 bytes fits.
  if (std::uint64_t{base_} + offset + count > kMemoryEnd) {
    Fail(IntelHexFault::kAddressPastFfff);
    return;
  }
  const std::uint32_t first = base_ + offset;
  unsigned char* const written = written_ + first;
  // Data above all so far, as most files give them, overlap nothing.
  const bool above_all = !has_data_ || first > highest_;
  // Records may fill gaps below the highest address, so the map is searched there, before anything
  // is written. Rewriting an address is a fault even with an equal byte.
  if (!above_all && std::memchr(written, 1, count) != nullptr) {
    Fail(IntelHexFault::kOverlap);
    return;
  }
  std::fill_n(written, count, 1);
  std::copy_n(data, count, image_ + first);
  // The last address is inclusive: 16 bytes from 0100H end at 010FH, and end() then returns 0110H.
  const std::uint32_t last = first + static_cast<std::uint32_t>(count) - 1;
  lowest_ = has_data_ ? std::min(lowest_, first) : first;
  highest_ = has_data_ ? std::max(highest_, last) : last;
  has_data_ = true;
}

void IntelHexReader::Fail(IntelHexFault fault) {
  fault_ = fault;
  fault_line_ = line_;
  state_ = State::kDone;
}

}  // namespace mkrks
