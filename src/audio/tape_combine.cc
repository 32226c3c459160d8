/*
 * Votes several readings of one tape file into a single tape, bit position by bit position. A
 * CombinerFeed holds a decoder's bits until a whole header has matched, then opens a reading and
 * passes its bits to Add, which tallies them per position. Combined walks the tallies from the
 * first bit, picks a value for each and keeps the picks in taken_, against which the readings are
 * then compared. Where bits are not kept, the order is therefore first feed, Combined,
 * BeginRecount, the same readings again, Outvoted.
 */
#include "audio/tape_combine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tape/rks_image.h"
#include "tape/tape_reader.h"
#include "audio/tape_verdict.h"

namespace mkrks {
namespace {

/// The most a bit's margin counts for: a reading gone wrong may be sure.
constexpr double kMostMargin = 50;
/// How much less a bit in doubt counts than a clean one.
constexpr double kDoubtWeight = 0.1;
/// Bytes between doubts of one stretch.
constexpr std::size_t kStretchGap = 2;

constexpr std::size_t kHeaderBits = 8 * kRksHeaderSize;
/// How many bits of a reading's header, in doubt, may be read wrong for it
/// to be taken.
constexpr std::size_t kHeaderDoubts = 4;

// Stops at 255: wrapping to 0 would make a position with many votes look as if nobody had read it.
std::uint8_t Counted(std::uint8_t count) { return count == 255 ? count : count + 1; }

}  // namespace

// Both addresses are stored low byte first and the end is included: 00 10 FF 1F gives 1FFFH -
// 1000H + 1 = 1000H data bytes, plus the overhead. A length that wraps to 0 stands for the full
// 65,536.
std::size_t TapeCombiner::TapeSize(const unsigned char (&header)[4]) {
  const unsigned start = header[0] | header[1] << 8;
  const unsigned end = header[2] | header[3] << 8;
  const unsigned length = (end - start + 1) & 0xFFFF;
  return (length == 0 ? 0x10000 : length) + kRksOverhead;
}

// The other members are sized from size_, so it must stay declared before them in the class. NaN
// in byte_seconds_ marks a byte that no reading has reached.
TapeCombiner::TapeCombiner(const unsigned char (&header)[4], bool keep_bits)
    : keep_bits_(keep_bits),
      size_(TapeSize(header)),
      positions_(8 * size_),
      byte_seconds_(size_, std::numeric_limits<float>::quiet_NaN()),
      byte_readers_(size_, 0) {}

std::size_t TapeCombiner::BeginReading(std::string label) {
  // Only the order of the calls ties a recounted reading to its first feed; the label is not
  // looked at.
  if (recounting_) return recount_begun_++;
  readings_.emplace_back();
  readings_.back().label = std::move(label);
  return readings_.size() - 1;
}

void TapeCombiner::BeginRecount() {
  recounting_ = true;
  recount_begun_ = 0;
}

void TapeCombiner::Add(std::size_t index, std::size_t position, bool one, double margin,
                       bool clean, double seconds) {
  if (position >= positions_.size() || index >= readings_.size()) return;
  Reading& reading = readings_[index];
  if (recounting_) {
    // The same rule as in the first feed, so that a position repeated by a reading is compared
    // once.
    if (position < reading.recounted) return;
    reading.recounted = position + 1;
    // Past taken_count_ Combined chose nothing, so there is nothing to be outvoted by. Bits are
    // packed from the top: position 10 is mask 20H of byte 1.
    if (position < taken_count_ && one != ((taken_[position / 8] & (0x80 >> position % 8)) != 0)) {
      ++reading.outvoted;
    }
    return;
  }
  if (position < reading.count) return;  // bits come in order, each once
  if (keep_bits_) {
    // New bytes come zeroed, so only ones need to be written.
    reading.bits.resize(position / 8 + 1);
    if (one) reading.bits[position / 8] |= static_cast<std::uint8_t>(0x80 >> position % 8);
  }
  reading.count = position + 1;
  reading.last_seconds = static_cast<float>(seconds);

  Position& at = positions_[position];
  if (one) {
    at.ones = Counted(at.ones);
    if (clean) at.clean_ones = Counted(at.clean_ones);
  } else {
    at.zeros = Counted(at.zeros);
    if (clean) at.clean_zeros = Counted(at.clean_zeros);
  }
  // A clean margin of 80 counts 50, the same margin in doubt 5. Ones add to the sum and zeros
  // subtract, so its sign is the vote.
  const double weight = std::clamp(margin, -kMostMargin, kMostMargin) * (clean ? 1 : kDoubtWeight);
  at.sum += static_cast<float>(one ? weight : -weight);
  // The first reading to be fed this byte gives its time and label; later ones leave both alone.
  if (std::isnan(byte_seconds_[position / 8])) {
    byte_seconds_[position / 8] = static_cast<float>(seconds);
    byte_readers_[position / 8] = static_cast<std::uint32_t>(index);
  }
}

ReadTape TapeCombiner::Combined(const ReadTape& model) {
  std::vector<unsigned char> bytes;
  std::vector<std::string> stretch_readings;
  DecodedTape reading = model.reading;
  // The rest of the model's reading is carried over, but its doubts are its own and are counted
  // anew from the votes.
  reading.doubtful_count = 0;
  reading.stretch_count = 0;
  // A tape without a sum ends with its data: what the readings read
  // after it is no part of it.
  const bool sumless = model.doubt == ReadingDoubt::kNoSum;
  const std::size_t end = sumless ? 8 * (size_ - kRksChecksumSize) : positions_.size();
  std::size_t covered = 0;
  for (; covered < end; ++covered) {
    const Position& at = positions_[covered];
    // The tape ends at the first position nobody read, even if some reading has bits beyond it.
    if (at.ones + at.zeros == 0) break;
    // Two clean ones against one clean zero give a one, however large the margins. One against one
    // falls to the sum, and a sum of exactly 0 to the plain count, where a tie gives a zero.
    const bool one = at.clean_ones != at.clean_zeros ? at.clean_ones > at.clean_zeros
                     : at.sum != 0                   ? at.sum > 0
                                                     : at.ones > at.zeros;
    if (covered % 8 == 0) bytes.push_back(0);
    if (one) bytes.back() |= static_cast<unsigned char>(0x80 >> covered % 8);
    const bool doubtful = (at.clean_ones == 0 && at.clean_zeros == 0) ||
                          (at.clean_ones > 0 && at.clean_zeros > 0);
    if (!doubtful) continue;
    const std::size_t byte = covered / 8;
    // Only the first kDoubtfulKept places are stored, while the count goes on.
    if (reading.doubtful_count < kDoubtfulKept) {
      reading.doubtful[reading.doubtful_count] = {byte, static_cast<unsigned>(7 - covered % 8)};
    }
    ++reading.doubtful_count;
    const double seconds = byte_seconds_[byte];
    DoubtfulStretch* const last =
        reading.stretch_count > 0 ? &reading.stretches[reading.stretch_count - 1] : nullptr;
    // With a gap of 2, a stretch ending at byte 10 takes in a doubt at byte 12, while one at byte
    // 13 opens a new stretch, or is left out when the table is full.
    if (last != nullptr && byte <= last->last + kStretchGap) {
      last->last = byte;
    } else if (reading.stretch_count < kStretchesKept) {
      reading.stretches[reading.stretch_count++] = {byte, byte, seconds};
      // Pushed together with the stretch, so that label i belongs to stretch i.
      stretch_readings.push_back(readings_[byte_readers_[byte]].label);
    }
  }
  // The bits taken, a last part byte's too, tell how often each reading
  // was outvoted.
  taken_.assign(bytes.begin(), bytes.end());
  taken_count_ = covered;
  // Only whole bytes are delivered: 21 bits covered leave 2 bytes. This has to follow the copy
  // into taken_, which keeps the other 5 bits.
  bytes.resize(covered / 8);
  const bool complete = covered == end;
  std::string lost_reading;
  if (complete) {
    reading.ending = DecodedTape::Ending::kComplete;
  } else if (model.reading.ending != DecodedTape::Ending::kRecordingEnded ||
             model.bytes.size() < bytes.size()) {
    const auto furthest = std::max_element(readings_.begin(), readings_.end(),
                                           [](const Reading& a, const Reading& b) { return a.count < b.count; });
    reading.ending = DecodedTape::Ending::kLostSync;
    if (furthest != readings_.end()) {
      reading.lost_seconds = furthest->last_seconds;
      lost_reading = furthest->label;
    }
  }
  // Doubts past the bytes read whole say nothing of them.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < std::min(reading.doubtful_count, kDoubtfulKept); ++i) {
    if (reading.doubtful[i].byte < bytes.size()) reading.doubtful[kept++] = reading.doubtful[i];
  }
  // When more doubts were counted than stored, the places of the rest are unknown, so the full
  // count stands.
  if (reading.doubtful_count <= kDoubtfulKept) reading.doubtful_count = kept;

  ReadTape tape;
  // Points into the local vector, for the judging below only; the pointer must not leave with the
  // tape.
  reading.bytes = bytes.data();
  reading.size = bytes.size();
  if (sumless && complete) {
    tape = SumlessTapeOf(reading, bytes.size());
  } else {
    tape.bytes = bytes;
    RksTapeReader facts(bytes.size());
    facts.Add(bytes.data(), bytes.size());
    tape.facts = facts.Facts();
    tape.doubt = DoubtOf(reading);
    reading.bytes = nullptr;
    tape.reading = reading;
  }
  // Set after the branch, as SumlessTapeOf replaces the whole of `tape`.
  tape.channel = model.channel;
  tape.settings = model.settings;
  tape.stretch_readings = std::move(stretch_readings);
  tape.lost_reading = std::move(lost_reading);

  return tape;
}

// Without kept bits this returns what the second feed counted, which is 0 for each reading until
// then. With them, a reading is compared only over the positions that both it and the combined
// tape have.
std::vector<std::pair<std::string, std::size_t>> TapeCombiner::Outvoted() const {
  std::vector<std::pair<std::string, std::size_t>> outvoted;
  for (const Reading& r : readings_) {
    if (!keep_bits_) {
      outvoted.push_back({r.label, r.outvoted});
      continue;
    }
    std::size_t count = 0;
    for (std::size_t p = 0; p < std::min(r.count, taken_count_); ++p) {
      const bool one = (r.bits[p / 8] & (0x80 >> p % 8)) != 0;
      if (one != ((taken_[p / 8] & (0x80 >> p % 8)) != 0)) ++count;
    }
    outvoted.push_back({r.label, count});
  }
  return outvoted;
}

TapeNameBlock CombinedNameBlock(const TapeNameBlock& model, std::span<const TapeNameBlock> blocks) {
  const auto same_name = [](const TapeNameBlock& a, const TapeNameBlock& b) {
    // The sizes are compared first, so std::equal never runs past the shorter name.
    return a.name_size == b.name_size && std::equal(a.name, a.name + a.name_size, b.name);
  };
  const TapeNameBlock* clean = nullptr;
  bool clean_ones_differ = false;
  const TapeNameBlock* named = model.named ? &model : nullptr;
  for (const TapeNameBlock& block : blocks) {
    if (!block.named) continue;
    if (named == nullptr) named = &block;
    if (block.doubt != NameBlockDoubt::kNone) continue;
    if (clean == nullptr) clean = &block;
    // Comparing with the first clean block is enough: if each equals it, they all agree.
    clean_ones_differ = clean_ones_differ || !same_name(*clean, block);
  }
  if (clean != nullptr && !clean_ones_differ) return *clean;
  if (named == nullptr) return TapeNameBlock();
  TapeNameBlock voted = *named;
  // Clean blocks that contradict each other put the name in doubt even if the chosen block is
  // clean; otherwise that block keeps its own doubt.
  if (clean_ones_differ) voted.doubt = NameBlockDoubt::kName;
  return voted;
}

// The header is copied, but the combiner is held by reference and must outlive the feed.
CombinerFeed::CombinerFeed(TapeCombiner& combiner, const unsigned char (&header)[4], double from,
                           double to, std::string label)
    : combiner_(combiner), from_(from), to_(to), label_(std::move(label)) {
  std::memcpy(header_, header, sizeof header_);
}

void CombinerFeed::Bit(const ProbedBit& bit) {
  if (state_ == State::kDone) return;
  // Only a bit's start is tested. Before the tape is found, bits outside the window are passed
  // over; once feeding, the first one outside ends the feed for good.
  if (bit.from < from_ || bit.from > to_) {
    if (state_ == State::kFeeding) state_ = State::kDone;
    return;
  }
  // Bit 7 of byte 0 is the first on tape. Bits number down from 7 while positions count up: byte
  // 1, bit 5 is position 10.
  const bool first = bit.byte == 0 && bit.bit == 7;
  const auto position = [](const ProbedBit& b) { return b.byte * 8 + (7 - b.bit); };
  if (state_ == State::kFeeding) {
    if (bit.byte < last_byte_ || bit.byte >= end_at_) {
      state_ = State::kDone;  // the next tape, or past where it was lost
      return;
    }
    last_byte_ = bit.byte;
    combiner_.Add(reading_, position(bit), bit.one, bit.margin, bit.clean && bit.byte < doubt_from_,
                  bit.from);
    return;
  }
  // The header tells whether this is the tape: read to its end first.
  if (first) header_bits_.clear();
  // Bits that come before a tape's first bit has been seen belong to no header that could be
  // checked from its start.
  if ((!first && header_bits_.empty()) || bit.byte >= kRksHeaderSize) {
    header_bits_.clear();
    return;
  }
  header_bits_.push_back(bit);
  if (header_bits_.size() < kHeaderBits) return;
  // Its clean bits are the header's; a few in doubt may be read wrong.
  std::size_t wrong = 0;
  bool agrees = true;
  for (const ProbedBit& b : header_bits_) {
    if (b.one == ((header_[b.byte] >> b.bit & 1) != 0)) continue;
    ++wrong;
    agrees = agrees && !b.clean;
  }
  // Four wrong bits in doubt still pass; a fifth, or a single wrong clean one, rejects the tape,
  // and the feed waits for the next.
  if (!agrees || wrong > kHeaderDoubts) {
    header_bits_.clear();
    return;
  }
  // Begun only once the header matches, so tapes passed over leave no empty reading and do not
  // shift the indices a recount relies on.
  reading_ = combiner_.BeginReading(label_);
  for (const ProbedBit& b : header_bits_) {
    combiner_.Add(reading_, position(b), b.one, b.margin, b.clean, b.from);
  }
  state_ = State::kFeeding;
  // Starting from the header's last byte, a byte number that falls back shows that another tape
  // has begun.
  last_byte_ = kRksHeaderSize - 1;
}

}  // namespace mkrks
