#ifndef MKRKS_CLI_TRANSFER_H_
#define MKRKS_CLI_TRANSFER_H_

#include <cstddef>

#include "tape/object_tape.h"

namespace mkrks {

/// How much of an input one read takes: the run's memory, whatever the
/// input's size. Far longer than any line of Intel HEX, and short enough
/// to stay in a processor's cache between the read, the sum and the write.
inline constexpr std::size_t kChunkSize = std::size_t{1} << 18;

/// How much the first read takes at most: as much as tells whether the
/// input is Intel HEX. Intel HEX text is read on in pieces of its size, so
/// that its reading touches no more memory than that.
inline constexpr std::size_t kFirstPieceSize = kObjectSniffSize;

}  // namespace mkrks

#endif  // MKRKS_CLI_TRANSFER_H_
