/*
 * Works out how long half-cells last, in clock cycles, and joins half-cells into a signal of level
 * changes. The timings feed AddBytes(), which passes each half-cell to Add().
 */
#include "tape/tape_signal.h"

#include <utility>

namespace mkrks {

CellTiming SteadyCellTiming(double bits_per_second) {
  const double half = kMachineClockHz / (2 * bits_per_second);
  return {half, half, half, 0};
}

CellTiming MonitorCellTiming(unsigned w) {
  // At w = 40 the steps are 600 cycles, so the half-cells last 695, 721 and 882.
  const double steps = 15.0 * (w == 0 ? 256 : w);
  return {95 + steps, 121 + steps, 282 + steps, 0};
}

std::uint64_t MonitorCycleOfHalf(unsigned w, std::uint64_t half) {
  const std::uint64_t steps = 15 * std::uint64_t{w == 0 ? 256u : w};
  const std::uint64_t first = 95 + steps;
  const std::uint64_t second = 121 + steps;
  const std::uint64_t last = 282 + steps;
  const std::uint64_t byte = 8 * first + 7 * second + last;
  const std::uint64_t inside = half % 16;  // never past the last, which ends the byte
  // At w = 40 a byte is 11,489 cycles, so half-cell 17 begins at 11,489 + 695 = 12,184.
  return half / 16 * byte + inside / 2 * (first + second) + inside % 2 * first;
}

CellTiming Scaled(const CellTiming& timing, double factor) {
  return {timing.first * factor, timing.second * factor, timing.last * factor,
          timing.high_extra * factor};
}

TapeSignal TapeSignal::Scaled(double factor) const {
  TapeSignal scaled{first_high, edges};
  for (double& edge : scaled.edges) edge *= factor;
  return scaled;
}

void TapeSignalBuilder::Add(bool high, double cycles) {
  if (!started_) {
    started_ = true;
    signal_.first_high = high;
  } else if (high != high_) {
    // `now_` is still the end of the half-cell before, so the edge must be stored before the time
    // moves on.
    signal_.edges.push_back(now_);
  }
  high_ = high;
  now_ += cycles;
}

void TapeSignalBuilder::AddBytes(std::span<const unsigned char> bytes, const CellTiming& timing,
                                 bool invert) {
  ForEachHalfCell(bytes, timing, invert, [this](bool high, double cycles) { Add(high, cycles); });
}

}  // namespace mkrks
