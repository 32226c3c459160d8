#ifndef MKRKS_TAPE_TAPE_SIGNAL_H_
#define MKRKS_TAPE_TAPE_SIGNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace mkrks {

/// The machine's clock, and so that of its tape routines: 2 MHz.
inline constexpr double kMachineClockHz = 2000000;
/// The Monitor's write constant at its start (W, at 8FFE).
inline constexpr unsigned kMonitorWriteConstant = 0x28;

/// How long the half-cells of a tape's bits last, in cycles of the
/// machine's clock: each bit is its level, then the other, most significant
/// bit first.
struct CellTiming {
  double first = 0;       ///< a bit's first half
  double second = 0;      ///< its second half
  double last = 0;        ///< the second half of a byte's last bit
  double high_extra = 0;  ///< added to every half-cell at the high level
};

/// Bits of equal halves at `bits_per_second`, no gap between bytes: the
/// signal --wav writes.
CellTiming SteadyCellTiming(double bits_per_second);

/// What the Monitor's writer gives at write constant `w` (0 for 256): half
/// cells of 95 + 15·W and 121 + 15·W cycles, the last of each byte
/// 282 + 15·W.
CellTiming MonitorCellTiming(unsigned w);

/// The cycle, counted from the start of a tape's first byte, at which its
/// half-cell `half` begins as the Monitor writes it at write constant `w`.
std::uint64_t MonitorCycleOfHalf(unsigned w, std::uint64_t half);

/// Every duration `factor` times as long.
CellTiming Scaled(const CellTiming& timing, double factor);

/// Hands `take(high, cycles)` each half-cell of `bytes`, in order: a one
/// starts high, a zero low, or the other way round where `invert`.
template <typename Take>
void ForEachHalfCell(std::span<const unsigned char> bytes, const CellTiming& timing, bool invert,
                     Take take) {
  for (const unsigned char byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool first_high = ((byte >> bit & 1) != 0) != invert;
      const double second = bit == 0 ? timing.last : timing.second;
      take(first_high, timing.first + (first_high ? timing.high_extra : 0));
      take(!first_high, second + (first_high ? 0 : timing.high_extra));
    }
  }
}

/// A tape's signal as the level it starts at and the times it changes, in
/// cycles from its start.
struct TapeSignal {
  bool first_high = false;
  std::vector<double> edges;

  /// The signal with every time `factor` times as long.
  TapeSignal Scaled(double factor) const;
};

/// Builds a signal from half-cells, one after the other: where two of one
/// level meet, no edge.
class TapeSignalBuilder {
 public:
  void Add(bool high, double cycles);
  /// Adds the half-cells of `bytes`.
  void AddBytes(std::span<const unsigned char> bytes, const CellTiming& timing, bool invert);
  TapeSignal Take() { return std::move(signal_); }

 private:
  TapeSignal signal_;
  bool started_ = false;
  bool high_ = false;
  double now_ = 0;
};

}  // namespace mkrks

#endif  // MKRKS_TAPE_TAPE_SIGNAL_H_
