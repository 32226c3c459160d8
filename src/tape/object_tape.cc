/*
 * Turns an object file held in memory into a tape file. The opening bytes choose the path: input
 * not recognised as Intel HEX is wrapped unchanged between a header and a checksum, while Intel
 * HEX is decoded into a memory image and then packed in place. A fault in the HEX text is returned
 * with its line and leaves the bytes empty.
 */
#include "tape/object_tape.h"

#include <algorithm>
#include <cstring>

namespace mkrks {

bool IsIntelHexObject(const unsigned char* first, std::size_t count, bool whole) {
  IntelHexSniffer sniffer;
  sniffer.Add(first, count);
  return (sniffer.Decided() || whole) && sniffer.IsIntelHex();
}

std::size_t LayOutIntelHexTape(const IntelHexReader& reader,
                               std::optional<StartAddress> load_address, unsigned char* image) {
  unsigned char* const data = image + kRksHeaderSize;
  const std::size_t count = reader.end() - reader.lowest();
  // Source and destination may overlap, so memmove is required. With lowest 0x100 and end 0x180,
  // 0x80 bytes slide down to just after the header and the tape takes 0x86 bytes.
  std::memmove(data, data + reader.lowest(), count);
  PutRksHeader(load_address.value_or(static_cast<StartAddress>(reader.lowest())), count, image);
  PutRksChecksum(RksChecksum(data, count), data + count);
  return count + kRksOverhead;
}

ObjectTape TapeOfObject(std::span<const unsigned char> object,
                        std::optional<StartAddress> load_address) {
  ObjectTape tape;
  const std::size_t first = std::min(object.size(), kObjectSniffSize);
  if (!IsIntelHexObject(object.data(), first, first == object.size())) {
    tape.bytes.resize(object.size() + kRksOverhead);
    PutRksHeader(load_address.value_or(0), object.size(), tape.bytes.data());
    std::copy(object.begin(), object.end(), tape.bytes.begin() + kRksHeaderSize);
    PutRksChecksum(RksChecksum(object.data(), object.size()),
                   tape.bytes.data() + kRksHeaderSize + object.size());
    return tape;
  }
  // Room for the header and checksum around a full image lets the layout happen in this buffer;
  // the later resize only trims it.
  std::vector<unsigned char> image(kRksOverhead + kIntelHexImageSize);
  std::vector<unsigned char> written(kIntelHexWrittenSize);
  IntelHexReader reader(image.data() + kRksHeaderSize, written.data());
  reader.Add(object.data(), object.size());
  reader.Finish();
  tape.fault = reader.fault();
  tape.fault_line = reader.fault_line();
  if (tape.fault != IntelHexFault::kNone) return tape;
  image.resize(LayOutIntelHexTape(reader, load_address, image.data()));
  tape.bytes = std::move(image);
  return tape;
}

}  // namespace mkrks
