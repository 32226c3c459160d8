#ifndef MKRKS_REPORT_MEMORY_H_
#define MKRKS_REPORT_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mkrks {

/// A new block of `size` bytes; raises EOutOfMemory when it cannot be had,
/// with the same location for every block. Released with ReleaseBlock.
unsigned char* AllocateBlock(std::uint64_t size);
void ReleaseBlock(unsigned char* block);

struct BlockReleaser {
  void operator()(unsigned char* block) const { ReleaseBlock(block); }
};

/// A block that is released when it goes out of scope.
using Block = std::unique_ptr<unsigned char[], BlockReleaser>;

}  // namespace mkrks

#endif  // MKRKS_REPORT_MEMORY_H_
