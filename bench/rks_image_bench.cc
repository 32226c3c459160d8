// Throughput of the checksum pass, of the portable byte sum it falls back
// on, and of the plain byte-by-byte checksum loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bytes/byte_sum.h"
#include "tape/rks_image.h"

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

/// The throughput of `sum` over random bytes of the benchmark's size.
template <auto sum>
void BM_Sum(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto data = RandomBuffer(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sum(data.data(), size));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

/// 64 bytes, 64 KiB and 16 MiB.
void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t size : {64, 64 << 10, 16 << 20}) benchmark->Arg(size);
}

BENCHMARK(BM_Sum<ByteLoopChecksum>)->Name("BM_ByteLoopChecksum")->Apply(Sizes);
BENCHMARK(BM_Sum<RksChecksum>)->Name("BM_RksChecksum")->Apply(Sizes);
BENCHMARK(BM_Sum<SumBytesPortable>)->Name("BM_RksChecksumPortable")->Apply(Sizes);
#if defined(__SSE2__)
BENCHMARK(BM_Sum<SumBytesSse2>)->Name("BM_SumBytesSse2")->Apply(Sizes);
#endif

}  // namespace
}  // namespace mkrks

BENCHMARK_MAIN();
