/*
 * Sorts the bytes of a tape file by position into header, data and stored checksum, summing the
 * data as it passes without keeping it. Facts() then sets what the file states beside what its
 * bytes give, which is final once Add() has had all `size_` bytes.
 */
#include "tape/tape_reader.h"

#include <algorithm>

namespace mkrks {

void RksTapeReader::Add(const unsigned char* data, std::size_t count) {
  // Keeps the subtraction below from wrapping.
  if (size_ < kRksOverhead) return;
  const std::uint64_t data_end = size_ - kRksChecksumSize;
  for (std::size_t i = 0; i < count;) {
    const std::uint64_t position = position_ + i;
    std::size_t taken = 1;
    if (position < kRksHeaderSize) {
      header_[position] = data[i];
    } else if (position < data_end) {
      // The run stops at the checksum: of 10 bytes in one piece, 4 are header, 4 go in as one run,
      // 2 are trailer.
      taken = static_cast<std::size_t>(
          std::min<std::uint64_t>(count - i, data_end - position));
      checksum_.Add(data + i, taken);
      if (!sniffer_.Decided()) sniffer_.Add(data + i, taken);
    } else if (position < size_) {
      trailer_[position - data_end] = data[i];
    }
    i += taken;
  }
  position_ += count;
}

RksTapeFacts RksTapeReader::Facts() const {
  RksTapeFacts facts;
  if (size_ < kRksOverhead) return facts;
  facts.too_short = false;
  facts.length = size_ - kRksOverhead;
  facts.start_address = static_cast<StartAddress>(header_[0] | header_[1] << 8);
  unsigned char header[kRksHeaderSize];
  PutRksHeader(facts.start_address, facts.length, header);
  facts.end_address = static_cast<std::uint16_t>(header[2] | header[3] << 8);
  facts.stored_end_address =
      static_cast<std::uint16_t>(header_[2] | header_[3] << 8);
  facts.checksum = checksum_.Checksum();
  facts.stored_checksum =
      static_cast<std::uint16_t>(trailer_[0] | trailer_[1] << 8);
  facts.data_is_intel_hex = sniffer_.IsIntelHex();
  return facts;
}

}  // namespace mkrks
