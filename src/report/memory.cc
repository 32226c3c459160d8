#include "report/memory.h"

#include <cstdlib>
#include <limits>

#include "report/errors.h"

namespace mkrks {
namespace {

// Out of line, so that its return address marks the one place in
// AllocateBlock where memory runs out.
[[gnu::noinline, noreturn]] void OutOfMemoryInAllocateBlock() {
  RaiseOutOfMemory(__builtin_return_address(0));
}

}  // namespace

unsigned char* AllocateBlock(std::uint64_t size) {
  void* block = nullptr;
  if (size <= std::numeric_limits<std::size_t>::max()) {
    block = std::malloc(static_cast<std::size_t>(size));
  }
  if (block == nullptr) OutOfMemoryInAllocateBlock();
  return static_cast<unsigned char*>(block);
}

void ReleaseBlock(unsigned char* block) { std::free(block); }

}  // namespace mkrks
