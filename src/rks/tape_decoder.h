#ifndef MKRKS_RKS_TAPE_DECODER_H_
#define MKRKS_RKS_TAPE_DECODER_H_

#include <cstddef>
#include <cstdint>

namespace mkrks {

/// The largest tape file: the header, 65,536 data bytes and the checksum.
inline constexpr std::size_t kLargestTape = 4 + 65536 + 2;
/// How many of a tape's least certain bits are kept, for the verdict.
inline constexpr std::size_t kWeakBits = 16;
/// The nominal bit rate of the Specialist's tape signal.
inline constexpr double kNominalBitRate = 1100;

/// A decoded bit and how clearly its two halves differed: their difference
/// against the signal's level, from 0 (none) to about 1.
struct WeakBit {
  std::size_t byte = 0;  ///< within the tape file
  unsigned bit = 0;      ///< 0 for the least significant
  double margin = 0;
};

/// A tape file found in a recording, as far as it could be read.
struct DecodedTape {
  enum class Ending {
    kComplete,
    kLostSync,        ///< the signal became unreadable inside the tape
    kRecordingEnded,  ///< the recording ends inside the tape
  };

  const unsigned char* bytes = nullptr;  ///< the tape file's bytes read
  std::size_t size = 0;
  Ending ending = Ending::kComplete;
  double start_seconds = 0;  ///< where its leader begins
  double end_seconds = 0;    ///< where its last bit read ends
  double lost_seconds = 0;   ///< where the reading went wrong, if it did
  double speed = 1;          ///< the bit rate against the nominal
  bool inverted = false;     ///< the recording's polarity
  WeakBit weakest[kWeakBits] = {};  ///< the least certain bits, unsorted
  std::size_t weak_count = 0;
  double margin_sum = 0;     ///< of every bit of the tape file
  std::size_t bit_count = 0;
};

/// Whether another reading of the tape's doubtful bits (the least certain,
/// where they are far less certain than its bits are on the whole), one to
/// three of them flipped, would match its checksum too: then the match
/// proves nothing. The checksum cannot tell two errors in the same bit position
/// in opposite directions, nor runs of errors that keep the bytes' sum.
bool AnotherReadingMatches(const DecodedTape& tape);

/// Told of each tape file as it ends.
class TapeListener {
 public:
  virtual void TapeFound(const DecodedTape& tape) = 0;

 protected:
  ~TapeListener() = default;
};

/// Reads tape files from the samples of one channel of a recording, taken
/// one at a time: the leader of zero bits, the sync byte E6, then the tape
/// file, whose end address tells how many bytes follow. Each bit is a full
/// cycle, its first half high for a 1 and low for a 0, at whatever bit rate
/// the leader shows. A small state machine over a filtered signal: a
/// Schmitt trigger whose threshold follows the signal's level finds the
/// edges; the leader gives the half-bit time; the first long interval after
/// it, the bit phase and the polarity; a clock that follows the mid-bit edges
/// places each bit, which the difference of its two halves decides.
class TapeDecoder {
 public:
  /// `rate`: samples a second; `buffer`: kLargestTape bytes for the tape
  /// being read.
  TapeDecoder(double rate, unsigned char* buffer, TapeListener& listener);

  void Add(double sample);
  /// Ends the recording.
  void Finish();

 private:
  static constexpr std::size_t kHistory = 1 << 13;  // samples kept, a power of 2
  static constexpr std::size_t kEdges = 8;           // recent edges kept

  enum class State { kSearch, kLeader, kSync, kBits };

  /// Where the bits fall, and what they made so far.
  struct Clock {
    double next_mid = 0;   // the middle of the next bit
    double bit_time = 0;
    double polarity = 1;   // -1 for an inverted recording
    int misses = 0;        // mid-bit edges missed in a row
    unsigned shift = 0;    // the bits of the byte so far
    int bits = 0;
    double weakest = 1e9;  // the least margin of a bit so far
  };

  void Filter(double sample);
  void OnEdge(double time, bool rising);
  void SeekLeader(double interval, double time);
  void DecideBits();
  void DecideSync();
  /// Places the next bit of `clock` by the edge nearest its middle, and
  /// decides it by the difference of its two halves; false where the edges
  /// stayed away too often.
  bool NextBit(Clock& clock, double* margin);
  bool BitDue(const Clock& clock) const {
    return static_cast<double>(samples_) > clock.next_mid + clock.bit_time / 2 + 2;
  }
  void TakeBit(double margin);
  void EndTape(DecodedTape::Ending ending);
  void Restart();
  /// The mean of the filtered signal over samples [from, to).
  double Mean(double from, double to) const;
  double Seconds(double samples) const { return samples / rate_; }

  int upsampling_;
  double rate_;  // of the samples as decoded, after upsampling
  unsigned char* buffer_;
  double last_sample_ = 0;
  TapeListener& listener_;

  // The filters and the level.
  double high_pass_gain_;
  double low_pass_gain_;
  double level_decay_;
  double previous_input_ = 0;
  double high_passed_ = 0;
  double low_passed_ = 0;
  double value_ = 0;       // the filtered signal
  double previous_value_ = 0;
  double level_ = 0;       // a decaying peak of it
  double sums_[kHistory] = {};  // running sums of the filtered signal
  double running_sum_ = 0;
  std::uint64_t samples_ = 0;

  // The edges.
  bool high_ = false;
  double last_crossing_ = 0;
  double last_edge_ = -1;
  double edges_[kEdges] = {};
  std::size_t edge_count_ = 0;

  // The leader.
  State state_ = State::kSearch;
  double half_bit_ = 0;
  int run_ = 0;
  int outliers_ = 0;
  double leader_start_ = 0;
  double run_start_ = 0;
  bool last_edge_rising_ = false;

  // The bits: while the sync byte is sought, a clock for each bit phase
  // the leader allows; then the one that read it best.
  Clock clocks_[2];
  bool lost_[2] = {};
  std::size_t expected_size_ = 0;
  // The last bits' margins, and where they were.
  struct RecentBit {
    std::size_t byte = 0;
    double seconds = 0;
    double margin = 0;
  };
  static constexpr std::size_t kRecentBits = 16;
  RecentBit recent_[kRecentBits];
  double recent_sum_ = 0;
  double lost_seconds_ = -1;
  DecodedTape tape_;
};

}  // namespace mkrks

#endif  // MKRKS_RKS_TAPE_DECODER_H_
