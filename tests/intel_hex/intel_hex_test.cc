/*
 * Checks the three layers of Intel HEX input: recognizing such text by its first line, decoding
 * digit pairs, and building a memory image from records. The sniffer and the reader take their
 * input through repeated Add calls, so the same text is fed whole and in small pieces and has to
 * give the same result. The reader also needs Finish before its results are read, since a missing
 * end record shows only there. The digit decoders are run side by side on the same table, so that
 * a fast one can't differ from the portable one.
 */
#include "intel_hex/intel_hex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "intel_hex/hex_digits.h"
#include "support/intel_hex_model.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;

// The pointer is valid only as long as `text` is. A temporary made from a literal lives to the end
// of the full expression, which is enough for a call that takes the pointer as an argument.
const unsigned char* AsBytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

TEST(IntelHexSnifferTest, TellsHexTextByItsFirstLine) {
  const struct {
    std::string text;
    bool is_hex;
  } kCases[] = {
      {":00000001FF", true},
      {":00000001ff\r\n:garbage", true},
      {":0000000000\n", true},       // ten digits, the fewest
      {":000000000\n", false},       // nine
      {":00000000000\n", false},     // an odd number
      {":00000001FF  \t\r\n", true}, // blanks before the line end
      {":00000001FF x\n", false},
      {":00000001F F\n", false},
      {":00000001FG\n", false},
      {" :00000001FF\n", false},
      {":\n", false},
      {"", false},
      {std::string(":\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 11), false},
      {"\x3A\x00\x40\xC9", false},   // LDA 4000H; RET
  };
  for (const auto& c : kCases) {
    IntelHexSniffer whole;
    whole.Add(AsBytes(c.text), c.text.size());
    EXPECT_EQ(whole.IsIntelHex(), c.is_hex) << "'" << c.text << "'";
    // One byte per call: the sniffer has to carry its digit count and its state from call to call,
    // and not look only at the piece in hand.
    IntelHexSniffer bytewise;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      bytewise.Add(AsBytes(c.text) + i, 1);
    }
    EXPECT_EQ(bytewise.IsIntelHex(), c.is_hex) << "'" << c.text << "' bytewise";
  }
}

TEST(IntelHexSnifferTest, DecidesAtTheFirstLineEnd) {
  const std::string text = ":0000000000";
  IntelHexSniffer sniffer;
  sniffer.Add(AsBytes(text), text.size());
  EXPECT_FALSE(sniffer.Decided());  // more digits may follow
  sniffer.Add(AsBytes("\n"), 1);
  EXPECT_TRUE(sniffer.Decided());
  EXPECT_TRUE(sniffer.IsIntelHex());
}

TEST(HexDigitsTest, EveryPassReadsPairsUpToTheFirstThatIsNoHex) {
  std::string digits;
  // Forty digits, which cycle through all 22 digit characters, make 20 pairs, so a pass that works
  // on 16 characters at a time gets two full blocks and a rest.
  for (int i = 0; i < 40; ++i) digits += "0123456789abcdefABCDEF"[i % 22];
  // The characters @ / : ` G g are the direct neighbours of the ranges A-F, 0-9 and a-f in ASCII,
  // so a range check that is off by one accepts one of them. With five digits before 0x80, pairs 0
  // and 1 are read and pair 2 fails, giving 2.
  const struct {
    std::string text;
    std::size_t pairs;  // asked for
    std::size_t read;
  } kCases[] = {
      {digits, 20, 20}, {digits, 7, 7}, {digits, 0, 0},
      {digits.substr(0, 17) + "g" + digits, 20, 8},   // the pair 17, 18 fails
      {digits.substr(0, 16) + "\r\n" + digits, 20, 8},
      {digits.substr(0, 5) + "\x80" + digits, 20, 2},
      {"@0" + digits, 10, 0}, {"/0" + digits, 10, 0}, {":0" + digits, 10, 0},
      {"`0" + digits, 10, 0}, {"G0" + digits, 10, 0}, {"g0" + digits, 10, 0},
      {digits.substr(0, 30) + "F\xC6" + digits, 20, 15},  // 0xC6 | 0x20 is no 'f'
  };
  using Pass = std::size_t (*)(const unsigned char*, std::size_t, std::size_t,
                               unsigned char*);
  std::vector<std::pair<const char*, Pass>> passes = {
      {"portable", DecodeHexPairsPortable}, {"fastest", DecodeHexPairs}};
#if defined(__SSE2__)
  passes.emplace_back("SSE2", DecodeHexPairsSse2);
#endif
  for (const auto& c : kCases) {
    Bytes expected(c.read);
    // The expected bytes come from std::stoi, independent of the passes under test.
    for (std::size_t i = 0; i < c.read; ++i) {
      expected[i] = static_cast<unsigned char>(
          std::stoi(c.text.substr(2 * i, 2), nullptr, 16));
    }
    for (const auto& [name, pass] : passes) {
      // Read as far as the text goes, and only as far as the pairs asked.
      for (const std::size_t readable : {c.text.size(), 2 * c.pairs}) {
        // Room for kHexPairsSlack bytes more than the pairs asked for. Only the first c.read bytes
        // are compared, so a pass may leave anything behind them.
        Bytes bytes(c.pairs + kHexPairsSlack, 0xEE);
        EXPECT_EQ(pass(AsBytes(c.text), readable, c.pairs, bytes.data()), c.read)
            << name << ": '" << c.text << "', " << readable << " readable";
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + c.read), expected)
            << name << ": '" << c.text << "'";
      }
    }
  }
}

// Holds the two buffers that the reader fills and copies of its results, because the reader itself
// lives only within Read. The buffers stay the same from one Read to the next, so a reader that
// relied on fresh ones would trip over the bytes of the case before.
class IntelHexReaderTest : public ::testing::Test {
 protected:
  /// Reads `text` in pieces of `piece` bytes.
  void Read(const std::string& text, std::size_t piece) {
    IntelHexReader reader(image_.data(), written_.data());
    for (std::size_t i = 0; i < text.size(); i += piece) {
      reader.Add(AsBytes(text) + i, std::min(piece, text.size() - i));
    }
    reader.Finish();
    fault_ = reader.fault();
    fault_line_ = reader.fault_line();
    lowest_ = reader.lowest();
    end_ = reader.end();
  }

  // The range is half open: `end_` is one past the highest byte. With no data both are 0 and the
  // image is empty.
  Bytes Image() const {
    return {image_.begin() + lowest_, image_.begin() + end_};
  }

  Bytes image_ = Bytes(kIntelHexImageSize, 0xEE);
  Bytes written_ = Bytes(kIntelHexWrittenSize, 0xEE);
  IntelHexFault fault_ = IntelHexFault::kNone;
  std::uint64_t fault_line_ = 0;
  std::uint32_t lowest_ = 0;
  // Needs more than 16 bits: a byte at FFFFH gives an end of 10000H.
  std::uint32_t end_ = 0;
};

TEST_F(IntelHexReaderTest, ReadsTheImageFromTheLowestToTheHighestAddress) {
  // A type 2 record gives a base in units of 16 bytes: 0100H makes 1000H, and the byte at offset
  // 0010H goes to 1010H. The type 4 record of zeros then sets the base back to 0, so the next byte
  // goes to 1000H. The image is 17 bytes long, with 15 zeros between the two.
  const struct {
    std::string text;
    std::uint32_t lowest;
    Bytes image;
  } kCases[] = {
      {HexRecord(0, 0x4000, {1, 2, 3}) + "\r\n" + kHexEndRecord + "\r\n",
       0x4000, {1, 2, 3}},
      // Out of order, with a gap filled with 00H; LF line ends.
      {HexRecord(0, 0x4005, {6}) + "\n" + HexRecord(0, 0x4000, {1, 2}) +
           "\n" + kHexEndRecord + "\n",
       0x4000, {1, 2, 0, 0, 0, 6}},
      // Lower case, CR line ends, blanks at line ends, blank lines, no line
      // end after the end record.
      {":0240100041abc2 \r\r  \t\r" + std::string(":00000001ff"), 0x4010,
       {0x41, 0xAB}},
      // A DOS end-of-file byte after the end record, and anything after it.
      {HexRecord(0, 0, {0xC9}) + "\r\n" + kHexEndRecord + "\r\n\x1A" + "junk",
       0, {0xC9}},
      // Start addresses are read and ignored; empty data records name no byte.
      {HexRecord(3, 0, {0, 0, 0x40, 0}) + "\n" + HexRecord(5, 0, {0, 0, 0x40, 0}) +
           "\n" + HexRecord(0, 0x9000, {}) + "\n" + HexRecord(0, 0xFFFF, {7}) +
           "\n" + kHexEndRecord,
       0xFFFF, {7}},
      // Extended addresses that keep every byte in the 8080's memory.
      {HexRecord(2, 0, {0x01, 0x00}) + "\n" + HexRecord(0, 0x0010, {5}) + "\n" +
           HexRecord(4, 0, {0, 0}) + "\n" + HexRecord(0, 0x1000, {4}) + "\n" +
           kHexEndRecord,
       0x1000, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
      // CR alone ends each record.
      {HexRecord(0, 0x4000, {1}) + "\r" + HexRecord(0, 0x4001, {2}) + "\r" + kHexEndRecord + "\r",
       0x4000, {1, 2}},
      // No data at all.
      {kHexEndRecord + "\n", 0, {}},
  };
  for (const auto& c : kCases) {
    // One piece, single bytes, and sevens, which cut records and digit pairs at changing places.
    for (const std::size_t piece : {c.text.size() + 1, std::size_t{1}, std::size_t{7}}) {
      Read(c.text, piece);
      EXPECT_EQ(fault_, IntelHexFault::kNone) << c.text << " in pieces of " << piece;
      EXPECT_EQ(lowest_, c.lowest) << c.text;
      EXPECT_EQ(Image(), c.image) << c.text << " in pieces of " << piece;
    }
  }
  EXPECT_EQ(image_[0x3FFF], 0) << "the image is cleared";
}

TEST_F(IntelHexReaderTest, NamesTheFaultAndItsLine) {
  const std::string data = HexRecord(0, 0x4000, {1, 2, 3});
  std::string bad_checksum = data;
  // Still a hex digit, so the record fails by its sum and not as kNotHexDigit.
  bad_checksum.back() = bad_checksum.back() == '0' ? '1' : '0';
  // The checksum B7H wrong by 80H: a sum that only its low seven bits pass.
  ASSERT_EQ(data, ":03400000010203B7");
  const std::string half_checksum = ":0340000001020337";
  // The longest record has 4 bytes of header, 255 of data and a checksum, 520 digits in all, so
  // 522 are too many. A missing end record is reported at the last line with text, not at the one
  // after it. The byte 1AH ends the text, so an end record behind it doesn't count. FFFFH as the
  // upper half and FFFFH as the offset make FFFFFFFFH, where an end kept in 32 bits would wrap to
  // 0.
  const struct {
    std::string text;
    IntelHexFault fault;
    std::uint64_t line;
  } kCases[] = {
      {data + "\n" + bad_checksum + "\n" + kHexEndRecord, IntelHexFault::kBadChecksum, 2},
      {half_checksum + "\n" + kHexEndRecord, IntelHexFault::kBadChecksum, 1},
      {":0340000001020G\n" + kHexEndRecord, IntelHexFault::kNotHexDigit, 1},
      {data + " x\n" + kHexEndRecord, IntelHexFault::kNotHexDigit, 1},
      {":04400000010203B3\n" + kHexEndRecord, IntelHexFault::kLengthMismatch, 1},
      {":0240000001020\n" + kHexEndRecord, IntelHexFault::kLengthMismatch, 1},
      {":00000001\n", IntelHexFault::kLengthMismatch, 1},
      {":" + std::string(522, '0') + "\n", IntelHexFault::kLengthMismatch, 1},
      {HexRecord(1, 0, {0}) + "\n", IntelHexFault::kLengthMismatch, 1},
      {HexRecord(4, 0, {0}) + "\n", IntelHexFault::kLengthMismatch, 1},
      {data + "\r\n" + HexRecord(0, 0x5000, {1}) + "\r\n", IntelHexFault::kNoEndRecord, 2},
      {data, IntelHexFault::kNoEndRecord, 1},
      {data + "\n\x1A" + kHexEndRecord, IntelHexFault::kNoEndRecord, 2},
      {data + "\n" + HexRecord(0, 0x4002, {9}) + "\n" + kHexEndRecord,
       IntelHexFault::kOverlap, 2},
      {HexRecord(0, 0xFFFF, {1, 2}) + "\n" + kHexEndRecord,
       IntelHexFault::kAddressPastFfff, 1},
      {HexRecord(2, 0, {0x10, 0x00}) + "\n" + HexRecord(0, 0, {1}) + "\n",
       IntelHexFault::kAddressPastFfff, 2},
      {HexRecord(4, 0, {0xFF, 0xFF}) + "\n" + HexRecord(0, 0xFFFF, {1}) + "\n",
       IntelHexFault::kAddressPastFfff, 2},
      {HexRecord(4, 0, {0x00, 0x01}) + "\n" + HexRecord(0, 0, {1}) + "\n",
       IntelHexFault::kAddressPastFfff, 2},
      {HexRecord(6, 0, {}) + "\n" + kHexEndRecord, IntelHexFault::kUnknownType, 1},
      {data + "\n" + kHexEndRecord + "\n" + data + "\n", IntelHexFault::kAfterEnd, 3},
      {data + "\nREM\n" + kHexEndRecord, IntelHexFault::kNotARecord, 2},
  };
  for (const auto& c : kCases) {
    for (const std::size_t piece : {c.text.size() + 1, std::size_t{1}}) {
      Read(c.text, piece);
      // Faulty lines are often followed by good ones here, so the first fault and its line have to
      // survive the rest of the input.
      EXPECT_EQ(fault_, c.fault) << c.text << " in pieces of " << piece;
      EXPECT_EQ(fault_line_, c.line) << c.text << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace mkrks
