#ifndef MKRKS_TAPE_OBJECT_TAPE_H_
#define MKRKS_TAPE_OBJECT_TAPE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "intel_hex/intel_hex.h"
#include "tape/rks_image.h"

namespace mkrks {

/// How much of an object file's start tells whether it is Intel HEX: the
/// largest image a Specialist holds, far more than the first line of Intel
/// HEX, which tells the format.
inline constexpr std::size_t kObjectSniffSize = std::size_t{1} << 16;

/// Whether an object file is Intel HEX text, told by its first `count`
/// bytes, at most kObjectSniffSize; `whole` where they are all of it.
bool IsIntelHexObject(const unsigned char* first, std::size_t count, bool whole);

/// Lays out the tape file of the image `reader` read, without a fault:
/// `image` holds the header's room and then the memory image, and receives
/// the header, the data from the lowest address written, and the checksum.
/// The image loads at `load_address`, else at its lowest address. Returns
/// the tape file's size.
std::size_t LayOutIntelHexTape(const IntelHexReader& reader,
                               std::optional<StartAddress> load_address, unsigned char* image);

/// The tape file of an object file held whole, or the fault of its Intel
/// HEX text and the line it was found on.
struct ObjectTape {
  std::vector<unsigned char> bytes;
  IntelHexFault fault = IntelHexFault::kNone;
  std::uint64_t fault_line = 0;
};

/// Converts `object` as the program converts a file: a memory image loads
/// at `load_address`, else at 0000; Intel HEX as LayOutIntelHexTape tells.
ObjectTape TapeOfObject(std::span<const unsigned char> object,
                        std::optional<StartAddress> load_address);

}  // namespace mkrks

#endif  // MKRKS_TAPE_OBJECT_TAPE_H_
