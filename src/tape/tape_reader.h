#ifndef MKRKS_TAPE_TAPE_READER_H_
#define MKRKS_TAPE_TAPE_READER_H_

#include <cstddef>
#include <cstdint>

#include "intel_hex/intel_hex.h"
#include "tape/rks_image.h"

namespace mkrks {

/// What a tape file says of itself, and what its bytes give.
struct RksTapeFacts {
  bool too_short = true;            ///< under six bytes: no tape file at all
  std::uint64_t length = 0;         ///< data bytes between header and checksum
  StartAddress start_address = 0;
  std::uint16_t end_address = 0;    ///< the end that the length gives
  std::uint16_t stored_end_address = 0;
  std::uint16_t checksum = 0;       ///< the checksum of the data
  std::uint16_t stored_checksum = 0;
  bool data_is_intel_hex = false;   ///< the data part is Intel HEX text

  bool EndAddressMatches() const { return end_address == stored_end_address; }
  bool ChecksumMatches() const { return checksum == stored_checksum; }
  /// A loader counts from the start to the end address, both included: it
  /// takes an empty data part for 65,536 bytes and cannot load more.
  bool LoaderTakesLength() const { return length >= 1 && length <= 0x10000; }
  bool Sound() const {
    return !too_short && EndAddressMatches() && ChecksumMatches() &&
           LoaderTakesLength() && !data_is_intel_hex;
  }
};

/// Takes in the bytes of a tape file of `size` bytes, in their order and in
/// pieces of any size, and tells what they hold.
class RksTapeReader {
 public:
  explicit RksTapeReader(std::uint64_t size) : size_(size) {}

  void Add(const unsigned char* data, std::size_t count);
  RksTapeFacts Facts() const;

 private:
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  unsigned char header_[kRksHeaderSize] = {};
  unsigned char trailer_[kRksChecksumSize] = {};
  RksChecksumPass checksum_;
  IntelHexSniffer sniffer_;
};

}  // namespace mkrks

#endif  // MKRKS_TAPE_TAPE_READER_H_
