#include "report/io_result.h"

namespace mkrks {
namespace {

thread_local std::int32_t io_result = 0;

}  // namespace

std::int32_t IoResult() { return io_result; }

void SetIoResult(std::int32_t code) { io_result = code; }

EInOutError MakeInOutError(const void* failure_location) {
  const std::int32_t code = io_result;
  io_result = 0;
  return EInOutError(code, failure_location);
}

// Kept out of line: each call site's return address is its own location.
[[gnu::noinline]] void TestIoResult() {
  if (io_result != 0) throw MakeInOutError(__builtin_return_address(0));
}

}  // namespace mkrks
