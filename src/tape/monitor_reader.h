#ifndef MKRKS_TAPE_MONITOR_READER_H_
#define MKRKS_TAPE_MONITOR_READER_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "tape/tape_signal.h"

namespace mkrks {

/// The Monitor's read constant at its start (N, at 8FFF).
inline constexpr unsigned kMonitorReadConstant = 0x3C;
/// One pass of its loop that polls the tape input.
inline constexpr double kMonitorPollCycles = 51;
/// From the last reference read of a byte to the first of the next.
inline constexpr double kMonitorByteGapCycles = 223;

/// From the poll that sees a change to the reading of the level the next
/// change is awaited from: 115 + 15·N cycles, N = 0 for 256.
double MonitorReferenceDelay(unsigned constant);

/// The Monitor's R as a model in cycles of its clock, over the edges of a
/// signal. It polls the input until the level differs from its reference;
/// the new level is the next bit; a fixed delay later it reads the level
/// again as its reference, so that an edge between is skipped. While it
/// seeks the sync byte it compares the last eight bits after every bit
/// with E6 and with 19, either polarity; then it reads the header, the
/// data and the two bytes of the sum, each byte's first reference read
/// again on its entry, 223 cycles after the last. An edge between those
/// two reads ends the load.
class MonitorReader {
 public:
  /// `constant`: N; `first_poll`: the cycle of its first poll; `high`: the
  /// level before the first edge; `out`: room for `capacity` bytes after
  /// the sync byte, the header first.
  MonitorReader(unsigned constant, double first_poll, bool high, unsigned char* out,
                std::size_t capacity);

  /// The level changes at `cycle`, later than every edge before.
  void Edge(double cycle);
  /// The signal stays at its level from here on.
  void Finish();

  bool Synced() const { return synced_; }
  bool Inverted() const { return polarity_ != 0; }
  /// Whether it read the header, the data and the sum, as far as its room.
  bool Done() const { return done_; }
  /// Whether the sum read matches the data read.
  bool SumMatches() const;
  std::size_t size() const { return size_; }
  /// The least time, in cycles, between a reference read from the sync on
  /// and the edge nearest it: how far the edges may move before a read
  /// takes the wrong level.
  double LeastClearance() const { return least_clearance_; }

 private:
  enum class State { kPoll, kReference, kEntry, kDone };

  /// Does, at the level there is now, everything due before `cycle`.
  void RunUntil(double cycle);
  void ReadReference();
  void TakeBit(bool bit);
  void TakeByte(unsigned char byte);
  void NoteRead(double cycle);

  double delay_;
  State state_ = State::kEntry;
  double next_;  // when it does its next step
  bool level_;
  bool reference_ = false;
  double last_read_ = 0;  // of a bit's reference
  double last_edge_ = -std::numeric_limits<double>::infinity();
  double pending_read_ = -1;  // a reference read no edge has followed yet
  unsigned shift_ = 0;
  int bits_ = 0;
  bool synced_ = false;
  unsigned char polarity_ = 0;
  unsigned char* out_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  std::size_t expected_ = 0;  // header, data and sum, once the header is read
  bool done_ = false;
  double least_clearance_ = std::numeric_limits<double>::infinity();
};

/// Whether the Monitor would load a tape, and how surely.
struct MonitorVerdict {
  bool loads = false;        ///< at its start's read constant, any poll phase, either polarity
  double margin_us = 0;      ///< of LeastClearance, the least over them
  double slowest = 0;        ///< the tape's durations may grow this many times and load
  double fastest = 0;        ///< or shrink to this
  /// The constant, 1 to FF as R takes it, the rest is told of: the
  /// default where it loads, else the one that loads with the widest margin.
  unsigned constant = kMonitorReadConstant;
  bool some_constant = true;  ///< false where no constant loads it
};

/// The verdict on a signal that holds the tape file `tape` after its
/// leader and sync, read at every poll phase and in either polarity: a
/// run for each, and for each constant where the default does not load
/// it; with `limits`, the speed limits too (those of the whole signal's
/// durations scaled), some twenty-five times as many runs. The runs go
/// over the whole signal: a long tape is best judged by its timing.
MonitorVerdict MonitorVerdictOfSignal(const TapeSignal& signal, std::span<const unsigned char> tape,
                                      bool limits);

/// The verdict on a tape whose bits are timed as `timing` says, from a
/// tape of every pair of bits, in a byte and across bytes.
MonitorVerdict MonitorVerdictOfTiming(const CellTiming& timing);

/// A tape's bit timing as a reading measured it.
struct MeasuredBitTiming {
  double speed = 1;         ///< the mean bit rate against 1,100 bits a second
  double high_half_us = 0;  ///< the mean half-cell at each level, where measured
  double low_half_us = 0;
  double last_half_us = 0;  ///< the second half of a byte's last bit, where it is longer
  /// What a byte's last bit lasts longer than the others, of a bit inside
  /// a byte, where the speed's bit time holds it, eight bits and it a byte.
  double byte_gap = 0;
  /// With it, a bit's first half, of a bit inside a byte; 0 for a half.
  double first_half = 0;
};

/// The cell timing a measured one gives: half-cells of the speed's bit
/// time, less its share of a byte's gap, or of the levels' durations where
/// both are measured.
CellTiming CellTimingOf(const MeasuredBitTiming& measured);

/// The tape and signal MonitorVerdictOfTiming reads: a leader, E6, and a
/// tape file whose data holds every pair of bits.
std::span<const unsigned char> MonitorProbeTape();
inline constexpr std::size_t kMonitorProbeLeader = 64;

/// "the Monitor loads it (margin 26 µs; durations ×0.71 to ×1.11)", or
/// the constant that would: "the Monitor's default does not load it; R 30
/// would (…)".
std::string MonitorVerdictText(const MonitorVerdict& verdict);

}  // namespace mkrks

#endif  // MKRKS_TAPE_MONITOR_READER_H_
