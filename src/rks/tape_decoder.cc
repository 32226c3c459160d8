#include "rks/tape_decoder.h"

#include <algorithm>
#include <cmath>


namespace mkrks {
namespace {

// The tuning of the decoder.
constexpr double kHighPassHz = 200;     // below: DC, its wander and hum
constexpr double kLowPassHz = 4000;     // above: noise
constexpr double kLevelSeconds = 0.005; // how fast the level follows a fade
constexpr double kHysteresis = 0.3;     // of the level, around zero
constexpr int kLeaderIntervals = 64;    // half bits in a row that make a leader
constexpr double kLeaderTolerance = 0.2;   // of the half bit, for a leader's interval
constexpr double kEdgeWindow = 0.45;       // of the half bit, about a mid-bit
constexpr double kPhaseGain = 0.6;      // how much of an edge's offset the clock takes
constexpr double kRateGain = 0.02;      // how much of it the bit time takes
constexpr int kLostAfterMisses = 24;    // mid-bit edges missing in a row: 22 ms
constexpr int kLeaderOutliers = 8;      // intervals in a row that no leader has
constexpr double kSlowest = 0.38;       // speeds against the nominal that are read
constexpr double kFastest = 2.6;
constexpr double kDecisionWindow = 0.6; // of the half bit, each side of the middle
constexpr double kLeastRate = 32000;    // slower recordings are brought up to it
constexpr double kFaintMargin = 0.35;   // of the tape's mean, over the last bits: the signal is gone
constexpr unsigned char kSyncByte = 0xE6;

/// How many times a recording of `rate` is sampled up.
int UpsamplingOf(double rate) {
  return rate >= kLeastRate ? 1 : static_cast<int>(std::ceil(kLeastRate / rate));
}

double OnePoleGain(double hertz, double rate) {
  return 1 - std::exp(-2 * 3.14159265358979323846 * hertz / rate);
}

}  // namespace

TapeDecoder::TapeDecoder(double rate, unsigned char* buffer,
                         TapeListener& listener)
    : upsampling_(UpsamplingOf(rate)),
      rate_(rate * upsampling_),
      buffer_(buffer),
      listener_(listener),
      high_pass_gain_(1 - OnePoleGain(kHighPassHz, rate_)),
      low_pass_gain_(OnePoleGain(std::min(kLowPassHz, rate * 0.4), rate_)),
      level_decay_(std::exp(-1 / (kLevelSeconds * rate_))) {}

void TapeDecoder::Add(double sample) {
  // Between the samples of a slow recording, straight lines.
  for (int i = 1; i <= upsampling_; ++i) {
    Filter(last_sample_ + (sample - last_sample_) * i / upsampling_);
    if (state_ == State::kSync) DecideSync();
    if (state_ == State::kBits) DecideBits();
  }
  last_sample_ = sample;
}

void TapeDecoder::Finish() {
  // The last bit ends with the recording: a bit's time of silence after it
  // lets it be decided.
  for (double i = 0; i < 2 * clocks_[0].bit_time && state_ == State::kBits; ++i) {
    Filter(0);
    DecideBits();
  }
  if (state_ == State::kBits) EndTape(DecodedTape::Ending::kRecordingEnded);
}

void TapeDecoder::Filter(double sample) {
  high_passed_ = high_pass_gain_ * (high_passed_ + sample - previous_input_);
  previous_input_ = sample;
  previous_value_ = value_;
  // Two poles: noise falls off twice as fast above the signal.
  low_passed_ += low_pass_gain_ * (high_passed_ - low_passed_);
  value_ += low_pass_gain_ * (low_passed_ - value_);
  level_ = std::max(std::abs(value_), level_ * level_decay_);
  running_sum_ += value_;
  sums_[samples_ % kHistory] = running_sum_;
  const auto now = static_cast<double>(samples_);
  ++samples_;

  if ((previous_value_ < 0) != (value_ < 0)) {
    const double step = previous_value_ - value_;
    last_crossing_ = now - 1 + (step != 0 ? previous_value_ / step : 1);
  }
  const double threshold = kHysteresis * level_;
  if (!high_ && value_ > threshold) {
    high_ = true;
    OnEdge(last_crossing_, true);
  } else if (high_ && value_ < -threshold) {
    high_ = false;
    OnEdge(last_crossing_, false);
  }
}

void TapeDecoder::OnEdge(double time, bool rising) {
  edges_[edge_count_++ % kEdges] = time;
  const double interval = time - last_edge_;
  const bool first = last_edge_ < 0;
  last_edge_ = time;
  if (first || state_ == State::kSync || state_ == State::kBits) return;
  if (state_ == State::kSearch) {
    SeekLeader(interval, time);
  } else if (std::abs(interval - half_bit_) < kLeaderTolerance * half_bit_) {
    half_bit_ += 0.05 * (interval - half_bit_);
    outliers_ = 0;
  } else if (std::abs(interval - 2 * half_bit_) < 1.5 * kLeaderTolerance * half_bit_) {
    // Most likely the first whole bit after the leader's zeros, from the
    // middle of the last zero to the middle of the sync byte's first bit; a
    // zero's middle edge rises, unless the recording is inverted. The
    // other phase, half a bit on, is read beside it, and the sync byte
    // tells which was right.
    for (int i = 0; i < 2; ++i) {
      clocks_[i] = Clock();
      clocks_[i].bit_time = 2 * half_bit_;
      clocks_[i].next_mid = time + i * half_bit_;
      clocks_[i].polarity = last_edge_rising_ ? 1 : -1;
      lost_[i] = false;
    }
    state_ = State::kSync;
  } else if (++outliers_ > kLeaderOutliers) {
    Restart();
  }
  last_edge_rising_ = rising;
}

void TapeDecoder::SeekLeader(double interval, double time) {
  const double slowest = rate_ / (2 * kNominalBitRate * kSlowest);
  const double fastest = rate_ / (2 * kNominalBitRate * kFastest);
  if (half_bit_ > 0 && std::abs(interval - half_bit_) < kLeaderTolerance * half_bit_) {
    ++run_;
    half_bit_ += 0.1 * (interval - half_bit_);
  } else if (interval >= fastest && interval <= slowest) {
    run_ = 1;
    half_bit_ = interval;
    run_start_ = time - interval;
  } else {
    run_ = 0;
    half_bit_ = 0;
  }
  if (run_ >= kLeaderIntervals) {
    state_ = State::kLeader;
    leader_start_ = run_start_;
    outliers_ = 0;
  }
}

bool TapeDecoder::NextBit(Clock& clock, double* margin) {
  // The clock follows the edge in the middle of each bit, which every bit
  // has.
  const double window = kEdgeWindow * clock.bit_time / 2;
  double offset = window;
  for (std::size_t i = 0; i < std::min(edge_count_, kEdges); ++i) {
    const double distance = edges_[i] - clock.next_mid;
    if (std::abs(distance) < std::abs(offset)) offset = distance;
  }
  if (std::abs(offset) < window) {
    clock.misses = 0;
  } else {
    offset = 0;
    if (++clock.misses >= kLostAfterMisses) return false;
  }
  const double mid = clock.next_mid + kPhaseGain * offset;
  clock.bit_time += kRateGain * offset;
  const double half = kDecisionWindow * clock.bit_time / 2;
  const double difference = Mean(mid - half, mid) - Mean(mid, mid + half);
  *margin = std::abs(difference) / (2 * std::max(level_, 1e-9));
  clock.shift = (clock.shift << 1 | (clock.polarity * difference > 0 ? 1u : 0u)) & 0xFF;
  ++clock.bits;
  clock.weakest = std::min(clock.weakest, *margin);
  clock.next_mid = mid + clock.bit_time;
  return true;
}

void TapeDecoder::DecideSync() {
  bool waiting = false;
  for (int i = 0; i < 2; ++i) {
    Clock& clock = clocks_[i];
    while (!lost_[i] && clock.bits < 8 && BitDue(clock)) {
      double margin = 0;
      lost_[i] = !NextBit(clock, &margin);
    }
    waiting = waiting || (!lost_[i] && clock.bits < 8);
  }
  if (waiting) return;
  // The sync byte read inverted is 19H. Where both phases read it, the
  // right one reads it more clearly: the wrong one meets bits that have no
  // edge between their halves.
  int best = -1;
  for (int i = 0; i < 2; ++i) {
    Clock& clock = clocks_[i];
    if (lost_[i]) continue;
    if (clock.shift == static_cast<unsigned char>(~kSyncByte)) clock.polarity = -clock.polarity;
    else if (clock.shift != kSyncByte) continue;
    if (best < 0 || clock.weakest > clocks_[best].weakest) best = i;
  }
  if (best < 0) {
    // No sync byte here: the leader goes on, through an edge that noise
    // hid or made.
    state_ = State::kLeader;
    outliers_ = 0;
    return;
  }
  clocks_[0] = clocks_[best];
  clocks_[0].shift = 0;
  clocks_[0].bits = 0;
  tape_ = DecodedTape();
  expected_size_ = 0;
  state_ = State::kBits;
}

void TapeDecoder::DecideBits() {
  Clock& clock = clocks_[0];
  while (state_ == State::kBits && BitDue(clock)) {
    double margin = 0;
    if (!NextBit(clock, &margin)) {
      EndTape(DecodedTape::Ending::kLostSync);
      return;
    }
    // Where the last bits together fade into the noise, the signal is gone:
    // the tape is lost at the first of them, and what came after is dropped.
    RecentBit& oldest = recent_[tape_.bit_count % kRecentBits];
    recent_sum_ += margin - oldest.margin;
    oldest = {tape_.size, Seconds(clock.next_mid - clock.bit_time), margin};
    const double mean = tape_.margin_sum / static_cast<double>(std::max<std::size_t>(tape_.bit_count, 1));
    if (tape_.bit_count >= 4 * kRecentBits &&
        recent_sum_ < kFaintMargin * mean * kRecentBits) {
      const RecentBit& first = recent_[(tape_.bit_count + 1) % kRecentBits];
      tape_.size = first.byte;
      lost_seconds_ = first.seconds;
      EndTape(DecodedTape::Ending::kLostSync);
      return;
    }
    TakeBit(margin);
  }
}

void TapeDecoder::TakeBit(double margin) {
  Clock& clock = clocks_[0];
  const WeakBit bit{tape_.size, static_cast<unsigned>(8 - clock.bits), margin};
  tape_.margin_sum += margin;
  ++tape_.bit_count;
  if (tape_.weak_count < kWeakBits) {
    tape_.weakest[tape_.weak_count++] = bit;
  } else {
    WeakBit* strongest = std::max_element(
        tape_.weakest, tape_.weakest + kWeakBits,
        [](const WeakBit& a, const WeakBit& b) { return a.margin < b.margin; });
    if (margin < strongest->margin) *strongest = bit;
  }
  if (clock.bits < 8) return;
  clock.bits = 0;
  buffer_[tape_.size++] = static_cast<unsigned char>(clock.shift);
  if (tape_.size == 4) {
    // The end address tells how many bytes follow; a loader counts from
    // the start to the end, both included, so none at all means 65,536.
    const unsigned start = buffer_[0] | buffer_[1] << 8;
    const unsigned end = buffer_[2] | buffer_[3] << 8;
    const unsigned length = (end - start + 1) & 0xFFFF;
    expected_size_ = (length == 0 ? 0x10000 : length) + 6;
  }
  if (tape_.size == expected_size_) EndTape(DecodedTape::Ending::kComplete);
}

void TapeDecoder::EndTape(DecodedTape::Ending ending) {
  const Clock& clock = clocks_[0];
  tape_.bytes = buffer_;
  tape_.ending = ending;
  tape_.start_seconds = Seconds(leader_start_);
  tape_.end_seconds = Seconds(clock.next_mid - clock.bit_time / 2);
  tape_.lost_seconds = lost_seconds_ >= 0 ? lost_seconds_ : Seconds(clock.next_mid - clock.bit_time);
  tape_.speed = rate_ / clock.bit_time / kNominalBitRate;
  tape_.inverted = clock.polarity < 0;
  listener_.TapeFound(tape_);
  Restart();
}

void TapeDecoder::Restart() {
  for (RecentBit& bit : recent_) bit = RecentBit();
  recent_sum_ = 0;
  lost_seconds_ = -1;
  state_ = State::kSearch;
  run_ = 0;
  half_bit_ = 0;
  expected_size_ = 0;
  tape_ = DecodedTape();
}

double TapeDecoder::Mean(double from, double to) const {
  auto first = static_cast<std::int64_t>(std::lround(from));
  auto last = static_cast<std::int64_t>(std::lround(to));
  const auto oldest = static_cast<std::int64_t>(samples_) - static_cast<std::int64_t>(kHistory) + 1;
  first = std::max(first, std::max<std::int64_t>(oldest, 1));
  last = std::min(last, static_cast<std::int64_t>(samples_));
  if (last <= first) return 0;
  const double sum = sums_[(last - 1) % kHistory] - sums_[(first - 1) % kHistory];
  return sum / static_cast<double>(last - first);
}

}  // namespace mkrks
