#include "tape/monitor_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tape/rks_image.h"

namespace mkrks {
namespace {

constexpr unsigned char kSync = 0xE6;
constexpr unsigned char kSyncComplement = 0x19;
constexpr int kPhases = 17;          // poll phases tried, evenly over a poll
constexpr int kBisections = 12;      // of a speed limit: to some 1/4000
constexpr double kSlowestTried = 2;  // times the durations
constexpr double kFastestTried = 0.25;
constexpr double kNominalBits = 1100;  // a second: what speeds are measured against

}  // namespace

double MonitorReferenceDelay(unsigned constant) {
  return 115 + 15.0 * (constant == 0 ? 256 : constant);
}

MonitorReader::MonitorReader(unsigned constant, double first_poll, bool high,
                             unsigned char* out, std::size_t capacity)
    : delay_(MonitorReferenceDelay(constant)),
      next_(first_poll),
      level_(high),
      out_(out),
      capacity_(capacity) {}

void MonitorReader::Edge(double cycle) {
  RunUntil(cycle);
  if (pending_read_ >= 0) {
    least_clearance_ = std::min(least_clearance_, cycle - pending_read_);
    pending_read_ = -1;
  }
  level_ = !level_;
  last_edge_ = cycle;
}

void MonitorReader::Finish() {
  RunUntil(std::max(last_edge_, next_) + 4 * (delay_ + kMonitorByteGapCycles));
}

bool MonitorReader::SumMatches() const {
  if (expected_ == 0 || size_ != expected_ || size_ > capacity_) return false;
  const std::size_t length = expected_ - kRksOverhead;
  const std::size_t sum_at = kRksHeaderSize + length;
  const auto stored = static_cast<std::uint16_t>(out_[sum_at] | out_[sum_at + 1] << 8);
  return RksChecksum(out_ + kRksHeaderSize, length) == stored;
}

void MonitorReader::RunUntil(double cycle) {
  while (state_ != State::kDone && next_ < cycle) {
    switch (state_) {
      case State::kEntry:
        // An edge between a byte's last reference read and the read on
        // entry: a next bit's, which that read misses; or the byte's long
        // last half-cell ending late, which it would take up, but which
        // ends the load as the Monitor's tolerance for its own tapes has
        // it. Either way the tape is taken not to load.
        if (synced_ && last_edge_ > last_read_) {
          state_ = State::kDone;
          break;
        }
        reference_ = level_;
        NoteRead(next_);
        state_ = State::kPoll;
        next_ += kMonitorPollCycles;
        break;
      case State::kPoll:
        if (level_ != reference_) {
          state_ = State::kReference;
          next_ += delay_;
        } else {
          // The level holds until `cycle`: the polls before it see nothing.
          next_ += std::ceil((cycle - next_) / kMonitorPollCycles) * kMonitorPollCycles;
        }
        break;
      case State::kReference:
        ReadReference();
        break;
      case State::kDone:
        break;
    }
  }
}

void MonitorReader::ReadReference() {
  // The bit is the level the poll saw, the other one than the reference;
  // the new reference is the level now.
  const bool bit = !reference_;
  reference_ = level_;
  last_read_ = next_;
  NoteRead(next_);
  TakeBit(bit);
}

void MonitorReader::NoteRead(double cycle) {
  if (!synced_) return;
  least_clearance_ = std::min(least_clearance_, cycle - last_edge_);
  pending_read_ = cycle;
}

void MonitorReader::TakeBit(bool bit) {
  shift_ = (shift_ << 1 | (bit ? 1u : 0u)) & 0xFF;
  if (!synced_ && (shift_ == kSync || shift_ == kSyncComplement)) {
    synced_ = true;
    polarity_ = shift_ == kSync ? 0x00 : 0xFF;
    bits_ = 0;
    state_ = State::kEntry;
    next_ += kMonitorByteGapCycles;
    return;
  }
  if (!synced_ || ++bits_ < 8) {
    state_ = State::kPoll;
    next_ += kMonitorPollCycles;
    return;
  }
  bits_ = 0;
  TakeByte(static_cast<unsigned char>(shift_ ^ polarity_));
}

void MonitorReader::TakeByte(unsigned char byte) {
  if (size_ < capacity_) out_[size_] = byte;
  ++size_;
  if (size_ == kRksHeaderSize && size_ <= capacity_) {
    const auto start = static_cast<std::uint16_t>(out_[0] | out_[1] << 8);
    const auto end = static_cast<std::uint16_t>(out_[2] | out_[3] << 8);
    expected_ = kRksOverhead + static_cast<std::uint16_t>(end - start) + std::size_t{1};
  }
  if (size_ == capacity_ || (expected_ != 0 && size_ == expected_)) {
    done_ = true;
    state_ = State::kDone;
    return;
  }
  state_ = State::kEntry;
  next_ += kMonitorByteGapCycles;
}

namespace {

/// What the runs at every poll phase and polarity found.
struct Runs {
  bool loads = true;
  double clearance = std::numeric_limits<double>::infinity();
};

Runs RunAll(const TapeSignal& signal, std::span<const unsigned char> tape, unsigned constant) {
  Runs runs;
  std::vector<unsigned char> read(tape.size());
  for (const bool invert : {false, true}) {
    for (int phase = 0; phase < kPhases; ++phase) {
      MonitorReader reader(constant, kMonitorPollCycles * phase / kPhases,
                           signal.first_high != invert, read.data(), read.size());
      for (const double edge : signal.edges) {
        reader.Edge(edge);
        if (reader.Done()) break;
      }
      reader.Finish();
      const bool exact = reader.Done() && reader.size() == tape.size() &&
                         std::equal(read.begin(), read.end(), tape.begin());
      if (!exact) return {false, 0};
      runs.clearance = std::min(runs.clearance, reader.LeastClearance());
    }
  }
  return runs;
}

/// The factor, between `loading` and `failing`, where the tape stops loading.
double Limit(const TapeSignal& signal, std::span<const unsigned char> tape, unsigned constant,
             double loading, double failing) {
  if (RunAll(signal.Scaled(failing), tape, constant).loads) return failing;
  for (int i = 0; i < kBisections; ++i) {
    const double middle = (loading + failing) / 2;
    (RunAll(signal.Scaled(middle), tape, constant).loads ? loading : failing) = middle;
  }
  return loading;
}

std::array<unsigned char, kRksOverhead + 16> MakeProbeTape() {
  // Every pair of bits inside a byte, and across the gap between bytes:
  // 0 then 0, 0 then 1, 1 then 1, 1 then 0.
  constexpr unsigned char kData[16] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x55, 0xAA, 0x0F,
                                       0xF0, 0x33, 0xCC, 0x81, 0x7E, 0x01, 0x80, 0xFE};
  std::array<unsigned char, kRksOverhead + 16> tape{};
  PutRksHeader(0x0000, sizeof kData, tape.data());
  std::copy(std::begin(kData), std::end(kData), tape.begin() + kRksHeaderSize);
  PutRksChecksum(RksChecksum(kData, sizeof kData), tape.data() + kRksHeaderSize + sizeof kData);
  return tape;
}

const std::array<unsigned char, kRksOverhead + 16> kProbeTape = MakeProbeTape();

}  // namespace

std::span<const unsigned char> MonitorProbeTape() { return kProbeTape; }

MonitorVerdict MonitorVerdictOfSignal(const TapeSignal& signal, std::span<const unsigned char> tape,
                                      bool limits) {
  MonitorVerdict verdict;
  Runs runs = RunAll(signal, tape, kMonitorReadConstant);
  verdict.loads = runs.loads;
  if (!runs.loads) {
    // The constant that loads it with the widest margin, of those R takes.
    verdict.some_constant = false;
    for (unsigned constant = 1; constant <= 0xFF; ++constant) {
      const Runs tried = RunAll(signal, tape, constant);
      if (tried.loads && (!verdict.some_constant || tried.clearance > runs.clearance)) {
        verdict.some_constant = true;
        verdict.constant = constant;
        runs = tried;
      }
    }
    if (!verdict.some_constant) return verdict;
  }
  verdict.margin_us = runs.clearance / kMachineClockHz * 1e6;
  if (limits) {
    verdict.slowest = Limit(signal, tape, verdict.constant, 1, kSlowestTried);
    verdict.fastest = Limit(signal, tape, verdict.constant, 1, kFastestTried);
  }
  return verdict;
}

MonitorVerdict MonitorVerdictOfTiming(const CellTiming& timing) {
  TapeSignalBuilder builder;
  const std::array<unsigned char, kMonitorProbeLeader> leader{};
  builder.AddBytes(leader, timing, false);
  const unsigned char sync = kSync;
  builder.AddBytes({&sync, 1}, timing, false);
  builder.AddBytes(kProbeTape, timing, false);
  return MonitorVerdictOfSignal(builder.Take(), kProbeTape, true);
}

CellTiming CellTimingOf(const MeasuredBitTiming& measured) {
  constexpr double kCyclesPerMicrosecond = kMachineClockHz / 1e6;
  CellTiming timing = SteadyCellTiming(kNominalBits * measured.speed);
  if (measured.byte_gap > 0) {
    // A byte is eight bits and the gap: 8 B = (8 + gap) T.
    const double bit = 2 * timing.first * 8 / (8 + measured.byte_gap);
    const double first = (measured.first_half > 0 ? measured.first_half : 0.5) * bit;
    timing = {first, bit - first, bit * (1 + measured.byte_gap) - first, 0};
  }
  if (measured.high_half_us > 0 && measured.low_half_us > 0) {
    timing.first = timing.second = timing.last = measured.low_half_us * kCyclesPerMicrosecond;
    timing.high_extra = (measured.high_half_us - measured.low_half_us) * kCyclesPerMicrosecond;
  }
  if (measured.last_half_us > 0) timing.last = measured.last_half_us * kCyclesPerMicrosecond;
  return timing;
}

std::string MonitorVerdictText(const MonitorVerdict& verdict) {
  if (!verdict.some_constant) return "no read constant of the Monitor loads it";
  const auto format = [](const char* pattern, double a, double b) {
    char text[48];
    std::snprintf(text, sizeof text, pattern, a, b);
    return std::string(text);
  };
  std::string how = format("margin %.0f us", verdict.margin_us, 0);
  if (verdict.slowest > 0) {
    how += format(", durations %.2f to %.2f times", verdict.fastest, verdict.slowest);
  }
  if (verdict.loads) return "the Monitor loads it (" + how + ")";
  char constants[64];
  std::snprintf(constants, sizeof constants, "its read constant %02X; R %02X would",
                kMonitorReadConstant, verdict.constant);
  return std::string("the Monitor does not load it at ") + constants + " (" + how + ")";
}

}  // namespace mkrks
