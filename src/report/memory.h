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

/// A block of `size` bytes that starts on a page, for the system to copy
/// files to and from: its copies are fastest between aligned addresses.
class PageBlock {
 public:
  static constexpr std::size_t kPageSize = 4096;

  explicit PageBlock(std::uint64_t size)
      : block_(AllocateBlock(size + kPageSize - 1)),
        data_(block_.get() + (kPageSize - reinterpret_cast<std::uintptr_t>(block_.get()) %
                                              kPageSize) % kPageSize) {}

  unsigned char* get() const { return data_; }

 private:
  Block block_;
  unsigned char* data_;
};

}  // namespace mkrks

#endif  // MKRKS_REPORT_MEMORY_H_
