#ifndef MKRKS_AUDIO_TAPE_COMBINE_H_
#define MKRKS_AUDIO_TAPE_COMBINE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/recording.h"
#include "audio/tape_decoder.h"

namespace mkrks {

/// Several readings of one tape file, bit by bit at its positions in the
/// file, made one. At each position the clean bits of the readings decide;
/// a bit is in doubt where none is clean and where clean ones disagree.
/// Among bits that are all in doubt, the sum of their margins decides.
class TapeCombiner {
 public:
  /// `header` is the tape file's first four bytes, which every reading
  /// combined has. With `keep_bits`, each reading's bits are kept, to tell
  /// how often it was outvoted; without, that takes a second feed of the
  /// same readings after BeginRecount, and the memory stays the same
  /// however many readings there are.
  explicit TapeCombiner(const unsigned char (&header)[4], bool keep_bits = true);

  /// Starts the next reading, named `label`, and returns its index; its
  /// bits come in the order of the file. Several readings may be under way
  /// at once, as the channels of one recording are. In the second feed,
  /// the readings begin in the order they did in the first.
  std::size_t BeginReading(std::string label);
  /// The next bit of the reading `reading`, at `position` (from 0, the most
  /// significant bit of the first byte), read at `seconds`.
  void Add(std::size_t reading, std::size_t position, bool one, double margin, bool clean,
           double seconds);

  /// The tape file the readings make, judged as a reading of one recording
  /// is: `model` is the reading whose times it takes, and its ending where
  /// the model went furthest and its recording ended there. Each time of a
  /// stretch in doubt is of the reading that read its first byte first, and
  /// where every reading ends early sync was lost where the reading that
  /// went furthest was lost; both name their readings. Where the model's
  /// verdict is that the tape has no sum, every reading's is: the tape
  /// ends with its data, and its verdict is a tape's without a sum.
  ReadTape Combined(const ReadTape& model);

  /// Starts the second feed, after Combined, of a combiner that keeps no
  /// bits: the same readings in the same order.
  void BeginRecount();

  /// For each reading, its label and at how many positions its bit is not
  /// the one Combined took.
  std::vector<std::pair<std::string, std::size_t>> Outvoted() const;

  bool keeps_bits() const { return keep_bits_; }
  /// The size of the tape file whose header is `header`.
  static std::size_t TapeSize(const unsigned char (&header)[4]);
  /// How many bits the reading `index` gave.
  std::size_t BitsOf(std::size_t index) const { return readings_[index].count; }

 private:
  struct Position {
    float sum = 0;
    std::uint8_t clean_ones = 0;
    std::uint8_t clean_zeros = 0;
    std::uint8_t ones = 0;
    std::uint8_t zeros = 0;
  };
  /// The bits of one reading, packed, as far as it went.
  struct Reading {
    std::string label;
    std::vector<std::uint8_t> bits;  // packed, where they are kept
    std::size_t count = 0;
    float last_seconds = 0;          // of its last bit
    std::size_t outvoted = 0;        // counted in the second feed
    std::size_t recounted = 0;       // its bits seen in the second feed
  };

  bool keep_bits_;
  bool recounting_ = false;
  std::size_t recount_begun_ = 0;  // readings begun in the second feed
  std::vector<std::uint8_t> taken_;  // the bits Combined took, packed
  std::size_t taken_count_ = 0;
  std::size_t size_;  // of the tape file, from its header
  std::vector<Position> positions_;
  std::vector<float> byte_seconds_;  // where each byte was first read
  std::vector<std::uint32_t> byte_readers_;  // and by which reading
  std::vector<Reading> readings_;
};

/// The name block of a tape read several times, `model` the reading the
/// combination models on, `blocks` every reading's: as bits are voted,
/// the readings whose block is clean decide, and where they differ or
/// none is clean the model's block, or else the first named one, stands
/// in doubt. Unnamed where no reading is named.
TapeNameBlock CombinedNameBlock(const TapeNameBlock& model, std::span<const TapeNameBlock> blocks);

/// A decoder's bits of one tape file, which begins with `header`, in a
/// stretch of the recording, handed to a combiner as one reading: from the
/// first tape there whose header is that, to its end.
class CombinerFeed final : public DecoderProbe {
 public:
  /// Bits from `from` to `to` seconds are fed, as the reading `label`.
  CombinerFeed(TapeCombiner& combiner, const unsigned char (&header)[4], double from, double to,
               std::string label);

  void Signal(double, double, double) override {}
  void Bit(const ProbedBit& bit) override;

  /// Whether it found the tape and fed its bits.
  bool fed() const { return state_ == State::kFeeding || state_ == State::kDone; }

  /// Feeds the bits from the byte `byte` of the tape file on as in doubt,
  /// however clean they look: the reading's clock jumped there, and every
  /// bit after it may be shifted.
  void DoubtFrom(std::size_t byte) { doubt_from_ = byte; }
  /// Feeds no bits from the byte `byte` on: the reading lost sync there,
  /// and its clock ran on over what was no tape.
  void EndAt(std::size_t byte) { end_at_ = byte; }

 private:
  TapeCombiner& combiner_;
  unsigned char header_[4];
  double from_;
  double to_;
  std::string label_;
  enum class State { kWaiting, kHeader, kFeeding, kDone } state_ = State::kWaiting;
  std::vector<ProbedBit> header_bits_;
  std::size_t last_byte_ = 0;
  std::size_t doubt_from_ = static_cast<std::size_t>(-1);
  std::size_t end_at_ = static_cast<std::size_t>(-1);
  std::size_t reading_ = 0;  // its index in the combiner, once begun
};

}  // namespace mkrks

#endif  // MKRKS_AUDIO_TAPE_COMBINE_H_
