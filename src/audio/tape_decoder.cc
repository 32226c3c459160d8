#include "audio/tape_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "audio/tape_verdict.h"
#include "tape/rks_image.h"
#include "tape/tape_layouts.h"

namespace mkrks {
namespace {

// The tuning of the decoder.
constexpr double kLevelSeconds = 0.005; // how fast the level follows a fade
constexpr int kLeaderIntervals = 64;    // half bits in a row that make a leader
constexpr double kLeaderTolerance = 0.2;   // of the half bit, for a leader's interval
constexpr double kBitTolerance = 0.25;     // of the half bit, for an interval of bits
// Each byte's last half-cell as the Monitor writes it, every 16th interval
// of its leader: longer than the others by more than this share of theirs,
// and shorter than the second times them.
constexpr double kLeastByteEnd = 0.12;
constexpr double kLongestByteEnd = 1.8;
constexpr int kHalvesInByte = 16;
constexpr int kLeaderGaps = 3;  // long half-cells in a leader of kLeaderIntervals that has them
constexpr double kGapBytes = 8;  // bytes whose gaps measured replace the leader's
constexpr int kBitsBeforeLeader = 8;    // intervals of bits that run into a leader
constexpr double kEdgeWindow = 0.45;       // of the half bit, about a mid-bit
constexpr int kSyncMisses = 3;          // mid-bit edges missing in a row in a sync byte
constexpr int kLeaderOutliers = 8;      // intervals in a row that no leader has
constexpr double kSlowest = 0.38;       // speeds against the nominal that are read
constexpr double kFastest = 2.6;
constexpr double kDecisionWindow = 0.6; // of the half bit, each side of the middle
constexpr double kLeastRate = 32000;    // slower recordings are brought up to it
constexpr double kDropoutSeconds = 0.25;  // of bits in doubt in a row: the signal is gone
constexpr std::size_t kRecoveryBits = 4;  // clean bits in a row that end a stretch in doubt
constexpr std::size_t kLeaderAfterTape = 256;  // zero bits before a tape that follows at once
constexpr std::size_t kTrailerSlack = 4;  // clean bits after a checksum that are no data yet
constexpr std::size_t kTrailerByte = 8;   // bits after a checksum that tell whether bits go on
constexpr std::size_t kTrailerCleanBits = 5;  // clean ones among them, where they do
constexpr std::size_t kStretchGap = 2;   // bytes between doubts of one stretch
constexpr unsigned char kSyncByte = 0xE6;
constexpr unsigned char kNameMark = 0xD9;  // three of them begin a name block
constexpr std::size_t kNameMarks = 3;
constexpr unsigned char kBasicMark = 0xD3;  // three of them begin BASIC's CSAVE
constexpr std::size_t kBasicEnd = 3;        // zero bytes that end its program
// The bit phase of a clean bit's edge, of the half bit, that is a jump
// where the clock's usual wander is less than a sixth of it: a block of
// samples dropped or repeated that is not a whole number of bits. Where
// the recording has few samples a bit, a sample more: a writer puts each
// edge on a sample, and one a sample late now and then is no jump.
constexpr double kJumpShare = 0.15;
constexpr double kJumpOverWander = 6;
constexpr double kJumpSamples = 1.6;  // of the recording, the least jump
constexpr double kWanderWeight = 1.0 / 32;  // of each clean bit, in the usual wander
constexpr double kBiasWeight = 1.0 / 8;     // of each edge, in the usual offset of its kind
constexpr int kBiasKnown = 16;             // edges of a kind, before its usual offset is known
constexpr int kJumpConfirmBits = 2;        // clean bits after a jump whose edges tell it from noise
constexpr double kJumpFollows = 0.1;       // of its offset, the least that theirs keep together
constexpr int kJumpDoubts = 2;             // bits in doubt after it, past which it is noise
constexpr int kStretchDoubts = 24;         // bits in doubt, past which a stretch's clock is not judged
constexpr int kSettledBits = 8;            // clean bits after a stretch that put the clock back on the edges
constexpr int kUnplacedBits = 2;  // mid-bit edges missed in a row, to a faint bit with none: the signal gone
constexpr double kQuarterWeight = 1.5;  // a quarter's difference against the halves'
constexpr double kShapeSpan = 0.9;       // of each half, where a bit's shape is taken
constexpr double kLevelBits = 2;         // bits the level of a fade is followed over

/// How many times a recording of `rate` is sampled up.
int UpsamplingOf(double rate) {
  return rate >= kLeastRate ? 1 : static_cast<int>(std::ceil(kLeastRate / rate));
}

double OnePoleGain(double hertz, double rate) {
  return 1 - std::exp(-2 * 3.14159265358979323846 * hertz / rate);
}

/// How many bits the byte read differs from the sync byte, of either
/// polarity; `inverted` tells which was nearer.
int SyncDistance(unsigned byte, bool* inverted) {
  const int normal = std::popcount((byte ^ kSyncByte) & 0xFFu);
  const int other = std::popcount((byte ^ static_cast<unsigned char>(~kSyncByte)) & 0xFFu);
  *inverted = other < normal;
  return std::min(normal, other);
}

}  // namespace

TapeDecoder::TapeDecoder(double rate, const DecoderSettings& settings,
                         unsigned char* buffer, TapeListener& listener)
    : upsampling_(UpsamplingOf(rate)),
      rate_(rate * upsampling_),
      settings_(settings),
      buffer_(buffer),
      listener_(listener),
      high_pass_gain_(1 - OnePoleGain(settings.high_pass_hz, rate_)),
      low_pass_gain_(OnePoleGain(std::min(settings.low_pass_hz, rate * 0.4), rate_)),
      level_decay_(std::exp(-1 / (kLevelSeconds * rate_))) {}

void TapeDecoder::Add(const double* samples, std::size_t count) {
  if (upsampling_ == 1) return Filter<true>(samples, count);
  const std::size_t most = kBlock / static_cast<std::size_t>(upsampling_);
  for (std::size_t done = 0; done < count; done += most) AddEach(samples + done, std::min(most, count - done));
}

void TapeDecoder::AddEach(const double* samples, std::size_t count) {
  double block[kBlock];
  std::size_t used = 0;
  for (std::size_t n = 0; n < count; ++n) {
    double sample = samples[n];
    // A fault of the file, as Filter takes it.
    if (!(std::abs(sample) <= 16)) {
      Filter<false>(block, used);
      used = 0;
      sample = 0;
      fault_at_ = static_cast<double>(samples_);
    }
    // Between the samples of a slow recording, straight lines.
    for (int i = 1; i <= upsampling_; ++i) block[used++] = last_sample_ + (sample - last_sample_) * i / upsampling_;
    last_sample_ = sample;
  }
  Filter<false>(block, used);
}

void TapeDecoder::Decide() {
  if (state_ == State::kSync) DecideSync();
  if (state_ == State::kBits || state_ == State::kTrailer) DecideBits();
  due_ = kNever;
  if (state_ == State::kSync) {
    for (int i = 0; i < kClocks; ++i) {
      if (!lost_[i] && clocks_[i].bits < 8) due_ = std::min(due_, DueAt(clocks_[i]));
    }
  } else if (state_ == State::kBits || state_ == State::kTrailer) {
    due_ = DueAt(clocks_[0]);
  }
}

std::uint64_t TapeDecoder::DueAt(const Clock& clock) {
  // BitDue holds once the count of samples passes this.
  const double after = clock.next_mid + clock.bit_time / 2 + 2;
  if (after < 0) return 0;
  if (!(after < 0x1p62)) return kNever;
  return static_cast<std::uint64_t>(std::floor(after)) + 1;
}

void TapeDecoder::Finish() {
  // The last bit ends with the recording: silence after it lets it be
  // decided, and nothing after it is taken for bits.
  const auto end = static_cast<double>(samples_);
  const auto reading = [this] { return state_ == State::kBits || state_ == State::kTrailer; };
  const double silence = 0;
  while (reading() && clocks_[0].next_mid - clocks_[0].bit_time / 2 < end) {
    Filter<false>(&silence, 1);
    DecideBits();
  }
  if (state_ == State::kBits) EndTape(DecodedTape::Ending::kRecordingEnded);
  if (state_ == State::kTrailer) {
    Deliver(trailer_.bits > kTrailerByte || trailer_.clean >= kTrailerSlack);
    Restart(State::kSearch);
  }
}

double TapeDecoder::Pending() const {
  const auto now = static_cast<double>(samples_);
  switch (state_) {
    case State::kSearch:
      return Seconds(run_ > 0 ? std::min(run_start_, now) : now);
    case State::kInsideBits:
      return Seconds(now);
    case State::kLeader:
    case State::kSync:
      return Seconds(std::min(leader_start_, now));
    case State::kBits:
    case State::kTrailer:
      break;
  }
  return std::min(tape_.start_seconds, Seconds(std::min(leader_start_, now)));
}

bool TapeDecoder::Joining() const {
  return state_ == State::kTrailer || (state_ == State::kBits && tape_.joined);
}

TapeDecoder::Filters TapeDecoder::Loaded() const {
  return {previous_input_, high_passed_, low_passed_, value_, previous_value_, level_, running_sum_,
          last_sample_, samples_, due_, high_, high_pass_gain_, low_pass_gain_, level_decay_,
          settings_.hysteresis};
}

void TapeDecoder::Store(const Filters& filters) {
  previous_input_ = filters.input;
  high_passed_ = filters.high_passed;
  low_passed_ = filters.low_passed;
  value_ = filters.value;
  previous_value_ = filters.previous;
  level_ = filters.level;
  running_sum_ = filters.sum;
  samples_ = filters.taken;
  last_sample_ = filters.last;
}

template <bool kAsRecorded>
bool TapeDecoder::Take(Filters& f, double sample) {
  if constexpr (kAsRecorded) {
    // A sample that is no number, or beyond any scale, is a fault of
    // the file: taken as silence, it leaves the filters as they were,
    // and the bits about it are in doubt.
    if (!(std::abs(sample) <= 16)) {
      sample = 0;
      fault_at_ = static_cast<double>(f.taken);
    }
    // The sum that the straight lines between the samples of a slow
    // recording make with none between, rounded as it is there.
    const double recorded = sample;
    sample = f.last + (recorded - f.last);
    f.last = recorded;
  }
  f.high_passed = f.high_pass_gain * (f.high_passed + sample - f.input);
  f.input = sample;
  f.previous = f.value;
  // Two poles: noise falls off twice as fast above the signal.
  f.low_passed += f.low_pass_gain * (f.high_passed - f.low_passed);
  f.value += f.low_pass_gain * (f.low_passed - f.value);
  f.level = std::max(std::abs(f.value), f.level * f.level_decay);
  f.sum += f.value;
  sums_[f.taken % kHistory] = f.sum;
  // The count is far below 2^63: as a signed number it converts the same.
  const auto now = [taken = f.taken] { return static_cast<double>(static_cast<std::int64_t>(taken)); };
  ++f.taken;
  if ((f.previous < 0) != (f.value < 0)) {
    const double step = f.previous - f.value;
    last_crossing_ = now() - 1 + (step != 0 ? f.previous / step : 1);
  }
  // Falling below -threshold where it is high, rising above it where low.
  return (f.high ? -f.value : f.value) > f.hysteresis * f.level || f.taken >= f.due;
}

void TapeDecoder::Look() {
  const double threshold = settings_.hysteresis * level_;
  if (probe_ != nullptr) probe_->Signal(Seconds(static_cast<double>(samples_ - 1)), value_, threshold);
  if ((high_ ? -value_ : value_) > threshold) {
    high_ = !high_;
    OnEdge(last_crossing_, high_);
  }
  if (samples_ >= due_) Decide();
}

template <bool kAsRecorded>
void TapeDecoder::Filter(const double* samples, std::size_t count) {
  // The filters run in locals, put back where the rest of the decoder
  // looks at them: at an edge, where a bit is due, for the probe.
  Filters filters = Loaded();
  const bool probed = probe_ != nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (!Take<kAsRecorded>(filters, samples[i]) && !probed) continue;
    Store(filters);
    Look();
    filters.high = high_;
    filters.due = due_;
  }
  Store(filters);
}

bool TapeDecoder::FiltersAlike(const TapeDecoder& other) const {
  // To the last bit: a zero of the other sign is another state.
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  const Filters mine = Loaded();
  const Filters theirs = other.Loaded();
  return upsampling_ == 1 && other.upsampling_ == 1 && probe_ == nullptr && other.probe_ == nullptr &&
         same(mine.input, theirs.input) && same(mine.high_passed, theirs.high_passed) &&
         same(mine.low_passed, theirs.low_passed) && same(mine.value, theirs.value) &&
         same(mine.previous, theirs.previous) && same(mine.level, theirs.level) &&
         same(mine.sum, theirs.sum) && same(mine.last, theirs.last) && mine.taken == theirs.taken &&
         mine.high == theirs.high && same(mine.high_pass_gain, theirs.high_pass_gain) &&
         same(mine.low_pass_gain, theirs.low_pass_gain) && same(mine.level_decay, theirs.level_decay) &&
         same(mine.hysteresis, theirs.hysteresis) && same(last_crossing_, other.last_crossing_) &&
         same(fault_at_, other.fault_at_);
}

void TapeDecoder::ShareFilters(const Filters& filters, TapeDecoder& other) const {
  other.Store(filters);
  other.last_crossing_ = last_crossing_;
  other.fault_at_ = fault_at_;
}

void TapeDecoder::AddAlike(TapeDecoder& first, TapeDecoder& second, const double* samples, std::size_t count) {
  if (!first.FiltersAlike(second)) {
    first.Add(samples, count);
    second.Add(samples, count);
    return;
  }
  // The same numbers through the same filters make the same signal, level,
  // sums and edges: only where each places its bits differs.
  Filters filters = first.Loaded();
  filters.due = std::min(first.due_, second.due_);
  for (std::size_t i = 0; i < count; ++i) {
    const bool look = first.Take<true>(filters, samples[i]);
    second.sums_[(filters.taken - 1) % kHistory] = filters.sum;
    if (!look) continue;
    first.Store(filters);
    first.ShareFilters(filters, second);
    first.Look();
    second.Look();
    filters.high = first.high_;
    filters.due = std::min(first.due_, second.due_);
  }
  first.Store(filters);
  first.ShareFilters(filters, second);
}

void TapeDecoder::OnEdge(double time, bool rising) {
  edges_[edge_count_++ % kEdges] = time;
  const double interval = time - last_edge_;
  const bool first = last_edge_ < 0;
  last_edge_ = time;
  if (first) return;
  intervals_[interval_count_++ % kIntervals] = interval;
  switch (state_) {
    case State::kSearch:
      SeekLeader(interval, time);
      break;
    case State::kLeader:
      FollowLeader(interval, time);
      break;
    case State::kInsideBits:
      // Bits go on until an interval that no bit has: silence, noise.
      if (!IsBitInterval(interval, half_bit_)) {
        Restart(State::kSearch);
        SeekLeader(interval, time);
      } else if (std::abs(interval - half_bit_) < Tolerance(kBitTolerance, half_bit_)) {
        half_bit_ += 0.05 * (interval - half_bit_);
      }
      break;
    default:
      return;
  }
  last_edge_rising_ = rising;
}

bool TapeDecoder::IsBitInterval(double interval, double half_bit) const {
  const double tolerance = Tolerance(kBitTolerance, half_bit);
  return std::abs(interval - half_bit) < tolerance ||
         std::abs(interval - 2 * half_bit) < 1.5 * tolerance;
}

bool TapeDecoder::FollowsBits(double half_bit) const {
  // From the interval before the latest back: a run of half and whole bits
  // with at least one whole bit, where a one and a zero meet, is data.
  int bits = 0;
  bool whole = false;
  for (std::size_t back = 2; back <= std::min(interval_count_, kIntervals); ++back) {
    const double interval = intervals_[(interval_count_ - back) % kIntervals];
    if (!IsBitInterval(interval, half_bit)) break;
    whole = whole || std::abs(interval - half_bit) >= Tolerance(kBitTolerance, half_bit);
    ++bits;
  }
  return bits >= kBitsBeforeLeader && whole;
}

void TapeDecoder::SeekLeader(double interval, double time) {
  // A leader whose bytes end in a long half-cell, where its run shows it,
  // is that, though its long ones are near enough to pass for halves.
  if (SeekGappedLeader(interval, time)) return;
  const double slowest = rate_ / (2 * kNominalBitRate * kSlowest);
  const double fastest = rate_ / (2 * kNominalBitRate * kFastest);
  if (half_bit_ > 0 && std::abs(interval - half_bit_) < Tolerance(kLeaderTolerance, half_bit_)) {
    ++run_;
    half_bit_ += 0.1 * (interval - half_bit_);
  } else if (interval >= fastest && interval <= slowest) {
    run_ = 1;
    half_bit_ = interval;
    run_start_ = time - interval;
    run_follows_bits_ = FollowsBits(interval);
  } else {
    run_ = 0;
    half_bit_ = 0;
  }
  if (run_ >= kLeaderIntervals) {
    // Zero bytes that data runs straight into are data too.
    state_ = run_follows_bits_ ? State::kInsideBits : State::kLeader;
    leader_start_ = run_start_;
    leader_intervals_ = run_;
    leader_gap_ = 0;
    outliers_ = 0;
    gapped_ = GappedRun();
  }
}

bool TapeDecoder::SeekGappedLeader(double interval, double time) {
  GappedRun& run = gapped_;
  const double gap = interval - run.half_bit;
  // The first long one within a byte's half-cells of the run's start,
  // each after it a byte after the last.
  const bool long_due = run.longs == 0 ? run.intervals < kHalvesInByte
                                       : run.since_long == kHalvesInByte - 1;
  const bool half_due = run.longs == 0 || run.since_long < kHalvesInByte - 1;
  if (run.half_bit > 0 && long_due && gap > kLeastByteEnd * run.half_bit &&
      interval < kLongestByteEnd * run.half_bit) {
    ++run.intervals;
    run.gap = run.longs++ == 0 ? gap : run.gap + 0.25 * (gap - run.gap);
    run.since_long = 0;
  } else if (run.half_bit > 0 && half_due &&
             std::abs(gap) < Tolerance(kLeaderTolerance, run.half_bit) &&
             gap <= kLeastByteEnd * run.half_bit) {
    ++run.intervals;
    ++run.since_long;
    run.half_bit += 0.1 * gap;
  } else {
    const double slowest = rate_ / (2 * kNominalBitRate * kSlowest);
    const double fastest = rate_ / (2 * kNominalBitRate * kFastest);
    run = GappedRun();
    if (interval >= fastest && interval <= slowest) {
      run = {1, 0, 0, interval, 0, time - interval, FollowsBits(interval)};
    }
  }
  if (run.intervals >= kLeaderIntervals && run.longs >= kLeaderGaps) {
    state_ = run.follows_bits ? State::kInsideBits : State::kLeader;
    half_bit_ = run.half_bit;
    leader_start_ = run.start;
    leader_intervals_ = run.intervals;
    leader_gap_ = run.gap;
    outliers_ = 0;
    run = GappedRun();
    return true;
  }
  return false;
}

void TapeDecoder::FollowLeader(double interval, double time) {
  if (leader_gap_ > 0 && interval > half_bit_ + leader_gap_ / 2 &&
      std::abs(interval - half_bit_ - leader_gap_) < Tolerance(kLeaderTolerance, half_bit_)) {
    // A byte's last half-cell.
    leader_gap_ += 0.1 * (interval - half_bit_ - leader_gap_);
    outliers_ = 0;
    ++leader_intervals_;
  } else if (std::abs(interval - half_bit_) < Tolerance(kLeaderTolerance, half_bit_)) {
    half_bit_ += 0.05 * (interval - half_bit_);
    outliers_ = 0;
    ++leader_intervals_;
  } else if (interval > 1.3 * half_bit_ && interval < 2.6 * half_bit_) {
    // Most likely the first bit after the leader's zeros: a whole bit from
    // the middle of the last zero to the middle of the sync byte's first
    // bit, or a part of it where a strong high-pass split it. A zero's
    // middle edge rises, unless the recording is inverted. The other phase,
    // half a bit on, is read beside it, and the sync byte tells which was
    // right.
    const double last_zero = time - interval;
    for (int i = 0; i < kClocks; ++i) {
      clocks_[i] = Clock();
      clocks_[i].bit_time = 2 * half_bit_;
      // The sync byte's first bit follows the last zero's long last half.
      clocks_[i].gap = leader_gap_ / (2 * half_bit_);
      clocks_[i].next_mid = last_zero + (2 + i % 2 - 2 * (i / 2)) * half_bit_ + (i < 2 ? leader_gap_ : 0);
      clocks_[i].polarity = last_edge_rising_ ? 1 : -1;
      lost_[i] = false;
    }
    state_ = State::kSync;
    due_ = 0;
  } else if (++outliers_ > kLeaderOutliers) {
    Restart(State::kSearch);
  }
}

TapeBit TapeDecoder::ReadBit(const Clock& clock, double mid) const {
  const double half_bit = clock.bit_time / 2;
  const double window = kDecisionWindow * half_bit;
  const double difference = Mean(mid - window, mid) - Mean(mid, mid + window);
  TapeBit bit;
  bit.one = clock.polarity * difference > 0;
  bit.strength = std::abs(difference);
  bit.faulty = std::abs(fault_at_ - mid) < clock.bit_time;
  const unsigned before = clock.shift & 3;
  const unsigned value = bit.one ? 1 : 0;
  bit.kind = (value == (before & 1) ? 1 : 0) | ((before & 1) == (before >> 1) ? 2 : 0);
  // Each quarter of the first half against the same quarter of the
  // second: a burst or a click breaks that shape, even where the halves
  // differ clearly.
  const double sign = difference > 0 ? 1 : -1;
  const double early = Mean(mid - 0.85 * half_bit, mid - 0.5 * half_bit) -
                       Mean(mid + 0.15 * half_bit, mid + 0.5 * half_bit);
  const double late = Mean(mid - 0.5 * half_bit, mid - 0.15 * half_bit) -
                      Mean(mid + 0.5 * half_bit, mid + 0.85 * half_bit);
  const double least =
      std::min(std::abs(difference), kQuarterWeight * std::min(sign * early, sign * late));
  bit.confidence = std::max(least, 0.0) / (2 * std::max(level_, 1e-9));
  // Its eighths, short of its ends, where the bit after it begins to show.
  const double eighth = kShapeSpan * half_bit / (TapeBit::kEighths / 2);
  for (int i = 0; i < TapeBit::kEighths; ++i) {
    const double from = mid + (i - TapeBit::kEighths / 2) * eighth;
    bit.shape[i] = clock.polarity * Mean(from, from + eighth);
  }
  return bit;
}

TapeBit TapeDecoder::NextBit(Clock& clock, bool coasting) {
  // The clock follows the edge in the middle of each bit, which every bit
  // has.
  const double window = kEdgeWindow * clock.bit_time / 2;
  double offset = window;
  for (std::size_t i = 0; i < std::min(edge_count_, kEdges); ++i) {
    const double distance = edges_[i] - clock.next_mid;
    if (std::abs(distance) < std::abs(offset)) offset = distance;
  }
  TapeBit bit;
  if (std::abs(offset) < window) {
    if (clock.gap > 0) MeasureGap(clock, clock.next_mid + offset);
    const double mid = clock.next_mid + settings_.phase_gain * offset;
    bit = ReadBit(clock, mid);
    if (!coasting || !shapes_.IsFaint(bit)) {
      clock.misses = 0;
      clock.offset = offset;
      clock.bit_time += settings_.rate_gain * offset;
      clock.next_mid = mid + clock.bit_time;
      return Shifted(clock, bit);
    }
  }
  // No edge to follow, or only one that noise made where the signal is
  // gone: the bit is read where the clock puts it.
  clock.last_edge = -1;
  ++clock.misses;
  ++clock.missed;
  clock.offset = 0;
  bit = ReadBit(clock, clock.next_mid);
  clock.next_mid += clock.bit_time;
  return Shifted(clock, bit);
}

void TapeDecoder::MeasureGap(Clock& clock, double edge) const {
  // The edge between this bit and the last, where they are alike, tells
  // how long its first half is.
  for (std::size_t i = 0; i < std::min(edge_count_, kEdges); ++i) {
    const double half = edge - edges_[i];
    if (half > 0.3 * clock.bit_time && half < 0.7 * clock.bit_time) {
      clock.first_sum += half;
      ++clock.first_count;
    }
  }
  const double interval = edge - clock.last_edge;
  const bool known = clock.last_edge >= 0;
  clock.last_edge = edge;
  if (!known) return;
  const bool across = clock.bits % 8 == 0;
  (across ? clock.across_sum : clock.inside_sum) += interval;
  ++(across ? clock.across_count : clock.inside_count);
  if (clock.across_count >= kGapBytes && clock.inside_count >= kGapBytes) {
    clock.gap = std::max(clock.across_sum / clock.across_count /
                             (clock.inside_sum / clock.inside_count) - 1,
                         0.0);
  }
}

TapeBit TapeDecoder::Shifted(Clock& clock, const TapeBit& bit) {
  clock.shift = (clock.shift << 1 | (bit.one ? 1u : 0u)) & 0xFF;
  if (++clock.bits % 8 == 0) clock.next_mid += clock.gap * clock.bit_time;
  clock.weakest = std::min(clock.weakest, bit.confidence);
  clock.confidence_sum += bit.confidence;
  clock.strength_sum += bit.strength;
  return bit;
}

void TapeDecoder::DecideSync() {
  bool waiting = false;
  for (int i = 0; i < kClocks; ++i) {
    Clock& clock = clocks_[i];
    while (!lost_[i] && clock.bits < 8 && BitDue(clock)) {
      NextBit(clock, false);
      lost_[i] = clock.misses >= kSyncMisses;
    }
    waiting = waiting || (!lost_[i] && clock.bits < 8);
  }
  if (waiting) return;
  // The sync byte read inverted is 19H. Where both phases read it, the
  // right one reads it more nearly and more clearly: the wrong one meets
  // bits that have no edge between their halves. One bit of it read
  // wrong still tells where the bytes begin.
  int best = -1;
  int best_distance = 2;
  bool best_inverted = false;
  for (int i = 0; i < kClocks; ++i) {
    if (lost_[i]) continue;
    bool inverted = false;
    const int distance = SyncDistance(clocks_[i].shift, &inverted);
    if (distance < best_distance ||
        (best >= 0 && distance == best_distance && clocks_[i].weakest > clocks_[best].weakest)) {
      best = i;
      best_distance = distance;
      best_inverted = inverted;
    }
  }
  if (best < 0) {
    // No sync byte here: the leader goes on, through an edge that noise
    // hid or made, or data does, whose zeros count from here.
    state_ = State::kLeader;
    if (!ReadZeros()) leader_intervals_ = 0;
    outliers_ = 0;
    return;
  }
  clocks_[0] = clocks_[best];
  if (best_inverted) clocks_[0].polarity = -clocks_[0].polarity;
  // The usual certainty and strength of a bit, from the sync byte's, until
  // bits of each kind tell their own.
  shapes_.Start(clocks_[0].confidence_sum / 8, clocks_[0].strength_sum / 8);
  BeginTape(leader_start_, false);
  tape_.leader_bits = static_cast<std::size_t>(leader_intervals_ / 2);
  tape_.sync_errors = best_distance;
}

bool TapeDecoder::ReadZeros() const {
  for (int i = 0; i < kClocks; ++i) {
    // Either phase of a leader has an edge in every bit: a lone one
    // among zeros leaves the phase that reads it as ones without two.
    const Clock& clock = clocks_[i];
    if (!lost_[i] && clock.missed == 0 && (clock.shift == 0x00 || clock.shift == 0xFF)) return true;
  }
  return false;
}

void TapeDecoder::BeginTape(double leader_start, bool joined) {
  Clock& clock = clocks_[0];
  clock.shift = 0;
  clock.bits = 0;
  tape_ = DecodedTape();
  tape_.start_seconds = Seconds(leader_start);
  tape_.joined = joined;
  expected_size_ = 0;
  bad_run_ = 0;
  good_run_ = 0;
  alike_run_ = 0;
  faded_ = false;
  bit_level_ = 1;
  unproven_count_ = 0;
  jitter_ = kJumpShare / 4;  // until the tape's bits tell their own
  std::fill(std::begin(edge_bias_), std::end(edge_bias_), 0.0);
  std::fill(std::begin(edges_seen_), std::end(edges_seen_), 0);
  jump_ = Jump();
  stretch_ = Stretch();
  header_judged_ = false;
  names_.Stop();
  first_mid_ = clock.next_mid;
  state_ = State::kBits;
}

void TapeDecoder::DecideBits() {
  Clock& clock = clocks_[0];
  while ((state_ == State::kBits || state_ == State::kTrailer) && BitDue(clock)) {
    const TapeBit bit = NextBit(clock, bad_run_ > 0);
    const double seconds = Seconds(clock.next_mid - clock.bit_time);
    const double level = JudgedLevel(bit);
    FollowLevel(bit);
    if (state_ == State::kTrailer) {
      TakeTrailerBit(bit);
      continue;
    }
    if (shapes_.IsClear(bit) && bad_run_ == 0) shapes_.Learn(bit);
    // A bit clean only at the level of a fade is in doubt to the clock and
    // the stretch, as through a fade the clock's place is not known: the
    // clean bits after the fade prove it, and the bit, or leave it in doubt.
    bool clean = shapes_.IsClean(bit);
    const bool unproven = !clean && level < 1 && shapes_.IsClean(bit, level);
    // A jump puts the bit where it falls in doubt: it is watched for
    // where the bits before were clean.
    if (clock.misses == 0 && (bad_run_ == 0 || jump_.bits > 0)) WatchClock(seconds, bit, clean);
    // A stretch where the signal faded ends only where it is back for a
    // while, or clear at the level it faded to: a bit of noise can look as
    // clear as one of the tape.
    good_run_ = clean || unproven ? good_run_ + 1 : 0;
    faded_ = faded_ || shapes_.IsFaint(bit);
    clean = clean && (!faded_ || good_run_ >= kRecoveryBits);
    const bool watched = stretch_.pending;
    WatchStretch(clean, Gone(bit), seconds);
    const bool proven = watched && !stretch_.pending && stretch_.clean >= kSettledBits && !tape_.clock_jumped;
    alike_run_ = clean && (alike_run_ == 0 || (clock.shift & 1) == ((clock.shift >> 1) & 1)) ? alike_run_ + 1 : 0;
    if (clean) {
      bad_run_ = 0;
      faded_ = false;
    } else if (bad_run_++ == 0) {
      bad_byte_ = tape_.size;
      bad_seconds_ = seconds;
      bad_bits_ = 8.0 * static_cast<double>(tape_.size) + clock.bits + 1;
      bad_mid_ = clock.next_mid - clock.bit_time;
    } else if (faded_ && static_cast<double>(bad_run_) * clock.bit_time > kDropoutSeconds * rate_) {
      // The signal is gone: the tape ends where it went.
      tape_.size = bad_byte_;
      tape_.lost_seconds = bad_seconds_;
      EndTape(DecodedTape::Ending::kLostSync);
      return;
    }
    TakeBit(bit, clean, unproven, unproven ? level : 1, seconds);
    if (!stretch_.pending) SettleUnproven(proven);
  }
}

void TapeDecoder::SettleUnproven(bool proven) {
  for (std::size_t i = 0; i < unproven_count_ && !proven; ++i) {
    NoteDoubt(unproven_[i].byte, unproven_[i].bit, unproven_seconds_[i]);
  }
  unproven_count_ = 0;
}

double TapeDecoder::JudgedLevel(const TapeBit& bit) const {
  // A bit as strong as the bits before it, or stronger, is judged at its
  // own level, up to the usual: the signal is back, or never faded.
  return std::max(std::min({1.0, std::max(bit_level_, shapes_.LevelOf(bit))}), shapes_.LeastLevel(bit));
}

void TapeDecoder::FollowLevel(const TapeBit& bit) {
  const double level = shapes_.LevelOf(bit);
  bit_level_ = std::max(level, bit_level_ + (level - bit_level_) / kLevelBits);
}

void TapeDecoder::WatchClock(double seconds, const TapeBit& bit, bool clean) {
  // Measured against the usual offset of edges of its direction and kind:
  // hum and a wandering level move rising and falling edges apart, and a
  // dull signal moves each as the bits before it were.
  const Clock& clock = clocks_[0];
  const int kind = (bit.one ? 4 : 0) + (bit.kind & 3);
  double& usual = edge_bias_[kind];
  const double offset = clock.offset / (clock.bit_time / 2) - usual;
  usual += kBiasWeight * offset;
  // Until the usual offset of its kind is known, an edge tells nothing.
  const bool known = edges_seen_[kind] >= kBiasKnown;
  edges_seen_[kind] += known ? 0 : 1;
  if (jump_.bits > 0) {
    // A jump leaves the clock behind, and the edges after it lie to the
    // same side; an edge that noise moved pulled the clock away, and they
    // lie to the other. Bits in doubt after it, as in a burst, tell
    // nothing: their edges are noise's.
    if (!clean) {
      if (++jump_.doubts > kJumpDoubts) jump_ = Jump();
      return;
    }
    jump_.following += offset;
    if (--jump_.bits == 0 && jump_.following * jump_.offset > kJumpFollows * jump_.offset * jump_.offset) {
      NoteJump(jump_.byte, jump_.seconds);
    }
  } else if (known && std::abs(offset) > std::max({kJumpShare, kJumpOverWander * jitter_,
                                           kJumpSamples * upsampling_ / (clock.bit_time / 2)})) {
    jump_ = {kJumpConfirmBits, offset, 0, 0, tape_.size, seconds};
    return;
  }
  if (clean) jitter_ += kWanderWeight * (std::min(std::abs(offset), kJumpShare) - jitter_);
}

bool TapeDecoder::Gone(const TapeBit& bit) const {
  const Clock& clock = clocks_[0];
  // The bit just read ends half a bit before the clock's next middle.
  const bool edgeless = last_edge_ < clock.next_mid - 1.5 * clock.bit_time;
  return edgeless && clock.misses >= kUnplacedBits && shapes_.IsFaint(bit, shapes_.LeastLevel(bit));
}

void TapeDecoder::WatchStretch(bool clean, bool gone, double seconds) {
  const Clock& clock = clocks_[0];
  const double bits = 8.0 * static_cast<double>(tape_.size) + clock.bits;
  if (!clean) {
    if (bad_run_ == 0 && !stretch_.pending) {
      // Where the clean bits before would have put this one, and at what rate.
      stretch_ = {true, clock.next_mid - clock.bit_time - settings_.phase_gain * clock.offset,
                  clock.bit_time - settings_.rate_gain * clock.offset, bits, 0, 0, tape_.size, seconds};
    }
    stretch_.gone = stretch_.gone || gone;
    stretch_.clean = 0;
    if (++stretch_.doubts > kStretchDoubts) stretch_.pending = false;
    return;
  }
  if (!stretch_.pending || ++stretch_.clean < kSettledBits) return;
  stretch_.pending = false;
  // With the gap each byte's end leaves, where its bytes have one.
  const double gaps = std::floor(bits / 8) - std::floor(stretch_.bits / 8);
  const double due = stretch_.mid + (bits + 1 - stretch_.bits + gaps * clock.gap) * stretch_.bit_time;
  const double moved = std::abs(clock.next_mid - due) / (clock.bit_time / 2);
  // Where the signal was gone, a whole bit's samples dropped or played
  // twice leave the clock where it was due.
  if (moved > std::max({kJumpShare, kJumpOverWander * jitter_,
                        kJumpSamples * upsampling_ / (clock.bit_time / 2)}) ||
      stretch_.gone) {
    NoteStretchJumped();
  }
}

void TapeDecoder::NoteStretchJumped() {
  if (!tape_.clock_jumped) tape_.signal_gone = stretch_.gone;
  NoteJump(stretch_.byte, stretch_.seconds);
}

void TapeDecoder::NoteJump(std::size_t byte, double seconds) {
  if (names_.Reading()) names_.FrameBroke();
  if (tape_.clock_jumped) return;
  tape_.clock_jumped = true;
  tape_.jump_byte = byte;
  tape_.jump_seconds = seconds;
}

void TapeDecoder::TakeBit(const TapeBit& bit, bool clean, bool unproven, double level, double seconds) {
  Clock& clock = clocks_[0];
  const auto index = static_cast<unsigned>(8 - clock.bits);  // 0 for the least significant
  if (probe_ != nullptr) {
    // `seconds` is its middle.
    const double half = Seconds(clock.bit_time / 2);
    // A bit its shape finds clean is in doubt only after a fade.
    const BitDoubt shape_doubt = shapes_.DoubtOf(bit, level);
    const BitDoubt doubt = clean                              ? BitDoubt::kNone
                           : shape_doubt == BitDoubt::kNone ? BitDoubt::kAfterFade
                                                             : shape_doubt;
    probe_->Bit({seconds - half, seconds + half, bit.one, shapes_.Margin(bit, level), clean, tape_.size, index, doubt});
  }
  if (names_.Reading() && TakeNameBlockBit(bit, clean)) return;
  if (tape_.size < kRksHeaderSize) {
    header_bits_[tape_.size * 8 + 7 - index] = bit;
    header_in_stretch_[tape_.size * 8 + 7 - index] = !clean && shapes_.IsClean(bit);
  } else if (unproven && unproven_count_ < kUnprovenKept) {
    unproven_[unproven_count_] = {tape_.size, index};
    unproven_seconds_[unproven_count_++] = seconds;
  } else if (!clean) {
    NoteDoubt(tape_.size, index, seconds);
  }
  if (!tape_.basic && expected_size_ != 0 && tape_.size + kRksChecksumSize >= expected_size_) {
    HearAfterData(bit, false);
  }
  if (clock.bits < 8) return;
  clock.bits = 0;
  buffer_[tape_.size++] = static_cast<unsigned char>(clock.shift);
  if (tape_.size == kNameMarks) {
    if (ReadNameMarks()) names_.Begin(kProvenLeaderBits);
    tape_.basic = ReadBasicMarks();
  }
  if (tape_.size == kRksHeaderSize) {
    const unsigned start = buffer_[0] | buffer_[1] << 8;
    const unsigned end = buffer_[2] | buffer_[3] << 8;
    if (IsPlainHeader(std::span<const unsigned char, kRksHeaderSize>(buffer_, kRksHeaderSize))) {
      names_.Stop();
      tape_.basic = false;
    }
    if (!tape_.basic) {
      // The end address tells how many bytes follow; a loader counts from
      // the start to the end, both included, so none at all means 65,536.
      const unsigned length = (end - start + 1) & 0xFFFF;
      expected_size_ = (length == 0 ? 0x10000 : length) + 6;
    }
  }
  if (tape_.size == kHeaderJudgedAt) JudgeHeader();
  if (AllBytesRead()) CompleteTape();
}

bool TapeDecoder::AllBytesRead() const {
  if (!tape_.basic) return tape_.size == expected_size_;
  return tape_.size == kLargestTape ||
         (tape_.size >= kNameMarks + 1 + kBasicEnd &&
          std::all_of(buffer_ + tape_.size - kBasicEnd, buffer_ + tape_.size, [](unsigned char byte) { return byte == 0; }));
}

bool TapeDecoder::ReadBasicMarks() const {
  return std::all_of(buffer_, buffer_ + kNameMarks, [](unsigned char byte) { return byte == kBasicMark; });
}

bool TapeDecoder::ReadNameMarks() const {
  return tape_.name_block.named == false &&
         std::all_of(buffer_, buffer_ + kNameMarks, [](unsigned char byte) { return byte == kNameMark; });
}

bool TapeDecoder::TakeNameBlockBit(const TapeBit& bit, bool clean) {
  if (names_.Take(bit, clean) != NameBlockReader::Step::kHeaderNext) return false;
  BeginAfterNameBlock();
  return true;
}

void TapeDecoder::BeginAfterNameBlock() {
  bool marks_in_doubt = false;
  for (std::size_t i = 0; i < 8 * kNameMarks; ++i) {
    marks_in_doubt = marks_in_doubt || header_in_stretch_[i] || !shapes_.IsClean(header_bits_[i]);
  }
  tape_.name_block = names_.Block(shapes_, marks_in_doubt);
  if (names_.Broken()) {
    // The name is another recording's: the tape begins at this sync byte,
    // read exactly, after the zeros since the break.
    tape_.leader_bits = tape_.name_block.leader_bits;
    tape_.start_seconds =
        Seconds(clocks_[0].next_mid - clocks_[0].bit_time * static_cast<double>(tape_.leader_bits + 8));
    tape_.sync_errors = 0;
    tape_.clock_jumped = false;
    tape_.name_block = TapeNameBlock();
  }
  names_.Stop();
  // The bits read so far were the block's, not the tape file's.
  Clock& clock = clocks_[0];
  clock.shift = 0;
  clock.bits = 0;
  tape_.size = 0;
  tape_.doubtful_count = 0;
  tape_.stretch_count = 0;
  unproven_count_ = 0;
  tape_.jump_byte = 0;
  tape_.after_data = {};
  expected_size_ = 0;
  bad_run_ = 0;
  faded_ = false;
  jump_.byte = 0;  // a jump still to be told from noise is watched on into the header
  header_judged_ = false;
  first_mid_ = clock.next_mid;
}

void TapeDecoder::JudgeHeader() {
  if (header_judged_) return;
  header_judged_ = true;
  for (std::size_t i = 0; i < 8 * kRksHeaderSize && i < 8 * tape_.size; ++i) {
    if (header_in_stretch_[i] || !shapes_.IsClean(header_bits_[i])) {
      NoteDoubt(i / 8, static_cast<unsigned>(7 - i % 8), Seconds(first_mid_));
    }
  }
}

void TapeDecoder::NoteDoubt(std::size_t byte, unsigned bit, double seconds) {
  if (tape_.doubtful_count < kDoubtfulKept) tape_.doubtful[tape_.doubtful_count] = {byte, bit};
  ++tape_.doubtful_count;
  for (std::size_t i = 0; i < tape_.stretch_count; ++i) {
    DoubtfulStretch& stretch = tape_.stretches[i];
    if (byte + kStretchGap >= stretch.first && byte <= stretch.last + kStretchGap) {
      stretch.first = std::min(stretch.first, byte);
      stretch.last = std::max(stretch.last, byte);
      stretch.seconds = std::min(stretch.seconds, seconds);
      return;
    }
  }
  if (tape_.stretch_count < kStretchesKept) {
    tape_.stretches[tape_.stretch_count++] = {byte, byte, seconds};
  }
}

void TapeDecoder::CompleteTape() {
  // A name block that has not ended by the end its marks give as a header
  // is none.
  names_.Stop();
  // The signal gone from inside the data to the last bit: where its bits
  // end is not shown. Gone from the checksum on, it is a tape with no sum.
  if (stretch_.pending && stretch_.gone && stretch_.byte + kRksChecksumSize < tape_.size) NoteStretchJumped();
  CloseTape(DecodedTape::Ending::kComplete);
  trailer_ = Trailer();
  state_ = State::kTrailer;
}

void TapeDecoder::HearAfterData(const TapeBit& bit, bool later) {
  DecodedTape::AfterData& after = tape_.after_data;
  const double loudness = shapes_.Loudness(bit);
  if (later) {
    after.later_loudness += (loudness - after.later_loudness) / static_cast<double>(++after.later_bits);
  } else if (++after.bits > DecodedTape::AfterData::kFadingBits) {
    const auto heard = static_cast<double>(after.bits - DecodedTape::AfterData::kFadingBits);
    after.sum_loudness += (loudness - after.sum_loudness) / heard;
  }
}

void TapeDecoder::TakeTrailerBit(const TapeBit& bit) {
  Clock& clock = clocks_[0];
  if (trailer_.bits < kTrailerByte) HearAfterData(bit, true);
  const bool clean = shapes_.IsClean(bit) && clock.misses == 0;
  ++trailer_.bits;
  if (trailer_.sync_bits > 0) {
    // After a leader's worth of zeros: the next tape's sync byte, or data.
    bool inverted = false;
    if (!clean) {
      Deliver(true);
      Restart(State::kSearch);
    } else if (++trailer_.sync_bits == 8) {
      const int errors = SyncDistance(clock.shift, &inverted);
      const bool sync = errors <= 1 && !inverted;
      tape_.end_in_zeros = sync && tape_.size > 0 && buffer_[tape_.size - 1] == 0;
      Deliver(!sync);
      if (sync) {
        const std::size_t leader = trailer_.zeros;
        BeginTape(trailer_.start, true);
        tape_.leader_bits = leader;
        tape_.sync_errors = errors;
      } else {
        Restart(State::kInsideBits);
      }
    }
    return;
  }
  if (!bit.one && trailer_.zeros++ == 0) trailer_.start = clock.next_mid - 1.5 * clock.bit_time;
  if (trailer_.bits <= kTrailerByte) {
    // The byte after the checksum tells whether the signal goes on: most
    // of its bits clean, though noise may put some in doubt.
    if (clean) ++trailer_.clean;
    trailer_.ones = trailer_.ones || bit.one;
    if (trailer_.bits < kTrailerByte) return;
    if (trailer_.clean < kTrailerCleanBits) {
      Deliver(false);
      Restart(State::kSearch);
    } else if (trailer_.ones) {
      Deliver(true);
      Restart(State::kInsideBits);
    }
    return;
  }
  // Zeros go on: a leader, or data.
  trailer_.doubts = clean ? 0 : trailer_.doubts + 1;
  if (trailer_.doubts >= kTrailerByte) {
    Deliver(true);
    Restart(State::kSearch);
  } else if (clean && bit.one && trailer_.zeros >= kLeaderAfterTape) {
    trailer_.sync_bits = 1;  // the first bit of what may be the next sync byte
  } else if (clean && bit.one) {
    Deliver(true);
    Restart(State::kInsideBits);
  }
}

void TapeDecoder::EndTape(DecodedTape::Ending ending) {
  CloseTape(ending);
  // What was read after the tape's end is not part of it.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tape_.stretch_count; ++i) {
    DoubtfulStretch stretch = tape_.stretches[i];
    if (stretch.first >= tape_.size) continue;
    stretch.last = std::min(stretch.last, tape_.size - 1);
    tape_.stretches[kept++] = stretch;
  }
  tape_.stretch_count = kept;
  Deliver(false);
  Restart(State::kSearch);
}

void TapeDecoder::CloseTape(DecodedTape::Ending ending) {
  const Clock& clock = clocks_[0];
  JudgeHeader();
  SettleUnproven(false);
  tape_.ending = ending;
  tape_.end_seconds = Seconds(clock.next_mid - clock.bit_time / 2);
  // A tape lost in a stretch of doubt was lost where the stretch began.
  if (ending != DecodedTape::Ending::kLostSync) tape_.lost_seconds = tape_.end_seconds;
  // A tape lost was read at its speed up to where it was lost.
  const bool lost = ending == DecodedTape::Ending::kLostSync && bad_run_ > 0;
  tape_.speed = lost ? MeanSpeed(bad_bits_, bad_mid_)
                     : MeanSpeed(8.0 * static_cast<double>(tape_.size) + clock.bits,
                                 clock.next_mid - clock.bit_time);
  tape_.inverted = clock.polarity < 0;
  tape_.byte_gap = clock.gap;
  if (clock.first_count > 0 && clock.inside_count > 0) {
    tape_.first_half = clock.first_sum / clock.first_count / (clock.inside_sum / clock.inside_count);
  }
}

double TapeDecoder::MeanSpeed(double bits, double last_mid) const {
  const Clock& clock = clocks_[0];
  if (bits < 2 || last_mid <= first_mid_) return rate_ / clock.bit_time / kNominalBitRate;
  return rate_ * (bits - 1) / (last_mid - first_mid_) / kNominalBitRate;
}

void TapeDecoder::Deliver(bool runs_on) {
  tape_.bytes = buffer_;
  tape_.runs_on = runs_on;
  std::sort(tape_.stretches, tape_.stretches + tape_.stretch_count,
            [](const DoubtfulStretch& a, const DoubtfulStretch& b) { return a.first < b.first; });
  listener_.TapeFound(tape_);
}

void TapeDecoder::Restart(State state) {
  if (state == State::kInsideBits) half_bit_ = clocks_[0].bit_time / 2;
  else half_bit_ = 0;
  state_ = state;
  run_ = 0;
  gapped_ = GappedRun();
  leader_gap_ = 0;
  expected_size_ = 0;
  bad_run_ = 0;
  faded_ = false;
  names_.Stop();
  tape_ = DecodedTape();
}

double TapeDecoder::Mean(double from, double to) const {
  // Rounded to the nearest sample: below zero the sums have nothing, and
  // neither end is taken there.
  auto first = static_cast<std::int64_t>(from + 0.5);
  auto last = static_cast<std::int64_t>(to + 0.5);
  const auto oldest = static_cast<std::int64_t>(samples_) - static_cast<std::int64_t>(kHistory) + 1;
  first = std::max(first, std::max<std::int64_t>(oldest, 1));
  last = std::min(last, static_cast<std::int64_t>(samples_));
  if (last <= first) return 0;
  const double sum = sums_[(last - 1) % kHistory] - sums_[(first - 1) % kHistory];
  return sum / static_cast<double>(last - first);
}

}  // namespace mkrks
