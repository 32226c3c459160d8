#ifndef MKRKS_REPORT_MEMORY_H_
#define MKRKS_REPORT_MEMORY_H_

#include <cstdint>

namespace mkrks {

/// A new block of `size` bytes; raises EOutOfMemory when it cannot be had,
/// with the same location for every block. Released with ReleaseBlock.
unsigned char* AllocateBlock(std::uint64_t size);
void ReleaseBlock(unsigned char* block);

}  // namespace mkrks

#endif  // MKRKS_REPORT_MEMORY_H_
