/*
 * Splits a command line held in one text into arguments, or passes argv on where the system gives
 * no such text. SplitCommandLine drives a reader with a single position by alternating two calls:
 * SkipToPiece moves to the start of a piece and ReadPiece consumes it. For example, the text mkrks
 * "" a"b c"d yields mkrks and ab cd.
 */
#include "cli/command_line.h"

namespace mkrks {
namespace {

bool IsSeparator(char c) {
  // Where char is signed, bytes from 0x80 up would be negative; the cast keeps the comparison
  // right. A zero byte does not separate.
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x01 && byte <= 0x20;
}

class CommandLineReader {
 public:
  CommandLineReader(std::string_view text, LeadByteTest is_lead_byte)
      : text_(text), is_lead_byte_(is_lead_byte) {}

  /// Skips separators and pairs of double quotes standing together.
  void SkipToPiece() {
    while (pos_ < text_.size()) {
      if (IsSeparator(text_[pos_])) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "\"\"") {
        pos_ += 2;
      } else {
        break;
      }
    }
  }

  /// The piece from here to the next separator outside double quotes.
  std::string ReadPiece() {
    std::string piece;
    bool quoted = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // Tested before quotes and separators, so the second byte of a double-byte character is
      // copied and never taken for either. A lead byte that ends the text is copied alone.
      if (is_lead_byte_(static_cast<unsigned char>(c))) {
        const std::size_t width = pos_ + 1 < text_.size() ? 2 : 1;
        piece.append(text_.substr(pos_, width));
        pos_ += width;
        continue;
      }
      if (c == '"') {
        // The quote itself is dropped and may stand in mid-piece. One left unclosed takes in the
        // rest of the text.
        quoted = !quoted;
      } else if (!quoted && IsSeparator(c)) {
        break;
      } else {
        piece.push_back(c);
      }
      ++pos_;
    }
    return piece;
  }

 private:
  std::string_view text_;
  LeadByteTest is_lead_byte_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text,
                                          LeadByteTest is_lead_byte) {
  CommandLineReader reader(text, is_lead_byte);
  std::vector<std::string> pieces;
  reader.SkipToPiece();
  // Added even when empty, so the result has at least one element and arguments start at index 1.
  pieces.push_back(reader.ReadPiece());  // the program's own name
  for (;;) {
    reader.SkipToPiece();
    std::string piece = reader.ReadPiece();
    if (piece.empty()) break;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<std::string> ProgramArguments(Process& process,
                                          LeadByteTest is_lead_byte, int argc,
                                          char** argv) {
  if (const auto text = process.CommandLineText()) {
    return SplitCommandLine(*text, is_lead_byte);
  }
  return {argv, argv + argc};
}

}  // namespace mkrks
