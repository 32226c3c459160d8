#ifndef MKRKS_INTEL_HEX_INTEL_HEX_H_
#define MKRKS_INTEL_HEX_INTEL_HEX_H_

#include <cstddef>
#include <cstdint>

#include "intel_hex/hex_digits.h"

namespace mkrks {

/// The 8080's memory, all that an Intel HEX object file can describe.
inline constexpr std::size_t kIntelHexImageSize = std::size_t{1} << 16;
/// One byte for each address of the image: 1 where a data record wrote it.
inline constexpr std::size_t kIntelHexWrittenSize = kIntelHexImageSize;

/// Tells from the start of a file whether it is Intel HEX: its first line,
/// up to CR or LF, is a colon and an even number, at least ten, of
/// hexadecimal digits, blanks allowed after them. Takes the file in pieces
/// of any size.
class IntelHexSniffer {
 public:
  void Add(const unsigned char* data, std::size_t count);
  /// Whether the first line has ended (or can no longer be a record).
  bool Decided() const { return state_ == State::kHex || state_ == State::kNot; }
  /// Whether the file is Intel HEX, if what came so far is all of it.
  bool IsIntelHex() const;

 private:
  enum class State { kStart, kDigits, kHex, kNot };
  State state_ = State::kStart;
  std::uint64_t digits_ = 0;
  bool blanks_ = false;  // after the digits, before the line end
};

/// What is wrong with an Intel HEX file.
enum class IntelHexFault {
  kNone,
  kNotARecord,       ///< a line that does not begin with a colon
  kNotHexDigit,      ///< a character in a record that is no hex digit
  kLengthMismatch,   ///< the digits do not match the record's length
  kBadChecksum,
  kUnknownType,
  kAddressPastFfff,  ///< data beyond the 8080's memory
  kOverlap,          ///< data at an address already written
  kAfterEnd,         ///< text after the end record
  kNoEndRecord,
};

/// The fault in the words of a report.
const char* IntelHexFaultText(IntelHexFault fault);

/// Reads an Intel HEX file that arrives in pieces of any size into the
/// memory image it describes: data records (00), extended segment and
/// linear addresses (02, 04) while every byte stays below 10000H, start
/// addresses (03, 05, of no use on tape) and the end record (01). Records
/// come in any order and letter case, lines end in CR LF, LF or CR, blanks
/// may end a line and a DOS end-of-file byte (1AH) ends the text.
class IntelHexReader {
 public:
  /// `image` (kIntelHexImageSize bytes) receives the data at their
  /// addresses, 00H elsewhere; `written` (kIntelHexWrittenSize bytes) marks
  /// what was written. Both are cleared here.
  IntelHexReader(unsigned char* image, unsigned char* written);

  /// Takes in the next piece; after a fault the rest is ignored.
  void Add(const unsigned char* data, std::size_t count);
  /// Ends the text: a record not ended by a line end counts, and a text
  /// without an end record is at fault.
  void Finish();

  IntelHexFault fault() const { return fault_; }
  /// The line, counted from 1, at which the fault was found.
  std::uint64_t fault_line() const { return fault_line_; }
  /// The lowest address a data byte went to, and one past the highest;
  /// both 0 when there were none.
  std::uint32_t lowest() const { return has_data_ ? lowest_ : 0; }
  std::uint32_t end() const { return has_data_ ? highest_ + 1 : 0; }

 private:
  /// The most digits a record can have: 255 data bytes and 5 more.
  static constexpr std::size_t kMaxRecordDigits = 2 * (255 + 5);

  enum class State { kLineStart, kRecord, kTrailingBlanks, kAfterEnd, kDone };

  void Take(unsigned char c);
  /// Reads the record that starts at `line` with its line end, where both
  /// stand in the piece and hold nothing unusual; returns where the next
  /// line starts, or null where it leaves the line to Take.
  const unsigned char* TakeRecordLine(const unsigned char* line,
                                      const unsigned char* end);
  /// Takes the digits that stand in pairs from `data` on; returns where it
  /// stopped.
  const unsigned char* TakeDigits(const unsigned char* data,
                                  const unsigned char* end);
  void EndLine();
  void ReadRecord();
  void ReadData(std::uint32_t offset, const unsigned char* data,
                std::size_t count);
  void Fail(IntelHexFault fault);

  unsigned char* image_;
  unsigned char* written_;
  State state_ = State::kLineStart;
  IntelHexFault fault_ = IntelHexFault::kNone;
  std::uint64_t line_ = 1;
  std::uint64_t fault_line_ = 0;
  bool after_cr_ = false;
  bool line_is_empty_ = true;  // nothing since the last line end
  bool end_seen_ = false;
  std::uint32_t base_ = 0;
  bool has_data_ = false;
  std::uint32_t lowest_ = 0;
  std::uint32_t highest_ = 0;
  std::size_t digit_count_ = 0;
  unsigned char record_[kMaxRecordDigits / 2 + kHexPairsSlack] = {};
};

}  // namespace mkrks

#endif  // MKRKS_INTEL_HEX_INTEL_HEX_H_
