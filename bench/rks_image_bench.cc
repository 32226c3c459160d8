// Throughput of the checksum pass, of the portable byte sum it falls back
// on, and of the plain byte-by-byte checksum loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rks/byte_sum.h"
#include "rks/rks_image.h"

namespace mkrks {
namespace {

std::vector<unsigned char> RandomBuffer(std::size_t size) {
  std::vector<unsigned char> data(size + kRksOverhead);
  std::mt19937 random(7);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  return data;
}

/// The checksum one byte and one carry at a time.
std::uint16_t ByteLoopChecksum(const unsigned char* data, std::size_t count) {
  unsigned low = 0;
  unsigned high = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned t = low + data[i];
    low = t & 0xFF;
    if (i + 1 < count) high += data[i] + (t >> 8);
  }
  return static_cast<std::uint16_t>((high & 0xFF) << 8 | low);
}

void BM_ByteLoopChecksum(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto data = RandomBuffer(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ByteLoopChecksum(data.data(), size));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RksChecksum(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto data = RandomBuffer(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RksChecksum(data.data(), size));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RksChecksumPortable(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto data = RandomBuffer(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(SumBytesPortable(data.data(), size));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

#if defined(__SSE2__)
void BM_SumBytesSse2(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto data = RandomBuffer(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(SumBytesSse2(data.data(), size));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
#endif

constexpr std::int64_t kSizes[] = {64, 64 << 10, 16 << 20};

BENCHMARK(BM_ByteLoopChecksum)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);
BENCHMARK(BM_RksChecksum)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);
BENCHMARK(BM_RksChecksumPortable)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);
#if defined(__SSE2__)
BENCHMARK(BM_SumBytesSse2)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);
#endif

}  // namespace
}  // namespace mkrks

BENCHMARK_MAIN();
