#ifndef MKRKS_AUDIO_TAPE_DECODER_H_
#define MKRKS_AUDIO_TAPE_DECODER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "audio/bit_shapes.h"
#include "audio/name_block.h"

namespace mkrks {

/// The largest tape file: the header, 65,536 data bytes and the checksum.
inline constexpr std::size_t kLargestTape = 4 + 65536 + 2;
/// The nominal bit rate of the Specialist's tape signal.
inline constexpr double kNominalBitRate = 1100;
/// How many doubtful bits a tape keeps: every other reading of them is
/// tried against its checksum, so with more it cannot be certain.
inline constexpr std::size_t kDoubtfulKept = 12;
/// How many bytes of a tape are read before its header's bits are judged,
/// and their doubts noted.
inline constexpr std::size_t kHeaderJudgedAt = 12;
/// How many stretches of doubtful bytes a tape keeps to name.
inline constexpr std::size_t kStretchesKept = 8;

/// A bit read with doubt.
struct DoubtfulBit {
  std::size_t byte = 0;  ///< within the tape file
  unsigned bit = 0;      ///< 0 for the least significant
};

/// Bytes `first` to `last` of a tape file, read with doubt from `seconds`
/// into the recording on.
struct DoubtfulStretch {
  std::size_t first = 0;
  std::size_t last = 0;
  double seconds = 0;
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
  double speed = 1;          ///< the mean bit rate against the nominal
  /// What each byte's last half-cell lasts longer than the others, of a
  /// bit inside a byte, as the Monitor writes them; 0 where they are alike.
  double byte_gap = 0;
  /// Where it is measured: a bit's first half, of a bit inside a byte.
  double first_half = 0;
  bool inverted = false;     ///< the recording's polarity
  /// Clean bits go on after the checksum, as data would: the length its
  /// header gives is wrong, or what was read is no tape's start.
  bool runs_on = false;
  /// Read from the bits right after the last tape's checksum, a leader
  /// and sync between: joined to it without a gap.
  bool joined = false;
  // The frame: what proves where the tape begins and ends.
  std::size_t leader_bits = 0;  ///< zero bits right before its sync, with no one among them
  int sync_errors = 0;          ///< bits of its sync byte read wrong
  /// The bit phase jumped between the sync and the checksum: samples were
  /// dropped or repeated there, or two recordings meet.
  bool clock_jumped = false;
  std::size_t jump_byte = 0;    ///< where it did
  double jump_seconds = 0;
  /// Where the signal was gone for more than a bit: the clock is not proven
  /// from there, though its phase is as it was.
  bool signal_gone = false;
  /// Its last byte is zero and a leader's zeros follow it straight on:
  /// where its bits end is not shown by the signal.
  bool end_in_zeros = false;
  std::size_t doubtful_count = 0;  ///< bits whose reading is in doubt
  DoubtfulBit doubtful[kDoubtfulKept] = {};  ///< the first of them
  std::size_t stretch_count = 0;   ///< stretches of them, as far as kept
  DoubtfulStretch stretches[kStretchesKept] = {};
  /// What a named layout put before its header, its bytes not among the
  /// tape file's: their sync byte is the tape's, its header follows the
  /// block's own sync byte.
  TapeNameBlock name_block;
  /// BASIC's CSAVE: the marks D3 D3 D3, a name character and the program
  /// to its end, three zero bytes; no header and no sum.
  bool basic = false;
  /// What was heard after its data, where a sum stands and after it,
  /// each bit's loudness as BitShapes::Loudness tells it: whether the
  /// signal ended there, or went on as a sum does, however noise hid it.
  struct AfterData {
    std::size_t bits = 0;         ///< read where the sum stands
    double sum_loudness = 0;      ///< their mean, but the first kFadingBits
    std::size_t later_bits = 0;   ///< read after them
    double later_loudness = 0;    ///< their mean
    /// The bits right after the data that the filters' fading tail of the
    /// last bit fills, silence or not.
    static constexpr std::size_t kFadingBits = 6;
  };
  AfterData after_data;
};

/// Told of each tape file once what follows it is known.
class TapeListener {
 public:
  virtual void TapeFound(const DecodedTape& tape) = 0;

 protected:
  ~TapeListener() = default;
};

/// A bit of a tape file as a decoder read it.
struct ProbedBit {
  double from = 0;        ///< its span, in seconds
  double to = 0;
  bool one = false;
  double margin = 0;      ///< as BitShapes::Margin tells it
  bool clean = false;     ///< else in doubt
  std::size_t byte = 0;   ///< within the tape file
  unsigned bit = 0;       ///< 0 for the least significant
  BitDoubt doubt = BitDoubt::kNone;  ///< why it is in doubt, where it is
};

/// Told what a decoder sees, to show where a reading went wrong.
class DecoderProbe {
 public:
  /// Each sample of the filtered signal, with the level an edge crosses.
  virtual void Signal(double seconds, double value, double threshold) = 0;
  /// Each bit of a tape file, as it is taken.
  virtual void Bit(const ProbedBit& bit) = 0;

 protected:
  ~DecoderProbe() = default;
};

/// How a decoder filters and follows the signal.
struct DecoderSettings {
  double high_pass_hz = 200;   ///< below: DC, its wander and hum
  double low_pass_hz = 4000;   ///< above: noise
  double hysteresis = 0.3;     ///< of the level, around zero
  double phase_gain = 0.6;     ///< how much of an edge's offset the clock takes
  double rate_gain = 0.02;     ///< how much of it the bit time takes
};

/// Reads tape files from the samples of one channel of a recording, taken
/// in order, as many at a time as come: the leader of zero bits, the sync byte E6, then the tape
/// file, whose end address tells how many bytes follow. Each bit is a full
/// cycle, its first half high for a 1 and low for a 0, at whatever bit rate
/// the leader shows. A small state machine over a filtered signal: a
/// Schmitt trigger whose threshold follows the signal's level finds the
/// edges; the leader gives the half-bit time; the first long interval after
/// it, the bit phase and the polarity; a clock that follows the mid-bit edges
/// places each bit, which the difference of its two halves decides, and
/// whose quarters tell how certain that is.
///
/// A leader that bits run straight into is zero bytes of data, not a tape's
/// start. After a tape's checksum the clock runs on: clean bits that follow
/// it, unless they are the leader and sync of the next tape, mean its
/// length, or the tape, is wrong. Through a stretch where the signal fades
/// or is gone the clock runs on too, the bits there in doubt; a short fade
/// whose bits stand clear of the noise is judged at the level it fades to.
class TapeDecoder {
 public:
  /// `rate`: samples a second; `buffer`: kLargestTape bytes for the tape
  /// being read.
  TapeDecoder(double rate, const DecoderSettings& settings, unsigned char* buffer,
              TapeListener& listener);

  void Add(double sample) { Add(&sample, 1); }
  /// Takes the next `count` samples.
  void Add(const double* samples, std::size_t count);
  /// Takes the next `count` samples into `first` and `second`, as each
  /// would take them with Add; where their filters are alike and stand
  /// alike, as where two settings differ only in how the clock follows,
  /// those filters run once, for both.
  static void AddAlike(TapeDecoder& first, TapeDecoder& second, const double* samples, std::size_t count);
  /// Ends the recording.
  void Finish();

  /// Where, in seconds, every tape this decoder is still to tell of
  /// begins, at the earliest: the start of the leader or run of half bits
  /// it follows, else now.
  double Pending() const;
  /// Whether what it reads now may be a tape joined to the last it told of.
  bool Joining() const;

  /// Takes the recording from sample `first` on, of the recording as
  /// given: the times it tells are the recording's. Only before any sample.
  void StartAt(std::uint64_t first) { samples_ = first * static_cast<unsigned>(upsampling_); }
  /// Clean bits of one value in a row, as a leader's of either phase, that
  /// the tape being read has just read as data; 0 where none is read.
  std::size_t LeaderBitsInData() const { return state_ == State::kBits && !names_.Reading() ? alike_run_ : 0; }
  /// Whether no tape is being read, nor a leader followed.
  bool Idle() const { return state_ == State::kSearch || state_ == State::kInsideBits; }
  /// Whether a tape's bytes are being read.
  bool ReadingBytes() const { return state_ == State::kBits; }
  /// Whether a tape's bytes, or what follows its checksum, are being read.
  bool InTape() const { return state_ == State::kBits || state_ == State::kTrailer; }

  /// The sample being taken, of the recording as given, from 0.
  std::uint64_t Taking() const { return samples_ == 0 ? 0 : (samples_ - 1) / static_cast<unsigned>(upsampling_); }

  /// Tells `probe` of every sample and bit from here on.
  void SetProbe(DecoderProbe* probe) { probe_ = probe; }

 private:
  static constexpr std::size_t kHistory = 1 << 13;  // samples kept, a power of 2
  static constexpr std::size_t kEdges = 8;           // recent edges kept
  static constexpr std::size_t kIntervals = 16;      // recent intervals kept
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  static constexpr std::size_t kBlock = 256;  // samples filtered at once

  enum class State {
    kSearch,      // for a run of half bits
    kLeader,      // in a leader, for the sync byte's first bit
    kInsideBits,  // in bits that are no tape's start, for their end
    kSync,        // reading what may be the sync byte
    kBits,        // reading a tape file
    kTrailer,     // after a tape's checksum, reading what follows
  };

  /// Where the bits fall, and what they made so far.
  struct Clock {
    double next_mid = 0;   // the middle of the next bit
    double bit_time = 0;
    double polarity = 1;   // -1 for an inverted recording
    int misses = 0;        // mid-bit edges missed in a row
    int missed = 0;        // mid-bit edges missed in all
    double offset = 0;     // of the last bit's edge from where the clock put it; 0 for none
    unsigned shift = 0;    // the bits of the byte so far
    int bits = 0;
    double gap = 0;        // before each byte's first bit, of the bit time
    // Where there is one: the intervals between the edges of bits in a row,
    // across bytes and inside them, and the last edge, -1 for none.
    double last_edge = -1;
    double across_sum = 0;
    double across_count = 0;
    double inside_sum = 0;
    double inside_count = 0;
    double first_sum = 0;  // of the first halves of bits, where an edge begins them
    double first_count = 0;
    double weakest = 1e9;  // the least confidence of a bit so far
    double confidence_sum = 0;
    double strength_sum = 0;
  };

  /// The filters, in locals while they run.
  struct Filters {
    double input;
    double high_passed;
    double low_passed;
    double value;
    double previous;
    double level;
    double sum;
    double last;
    std::uint64_t taken;
    std::uint64_t due;
    bool high;
    double high_pass_gain;
    double low_pass_gain;
    double level_decay;
    double hysteresis;
  };
  Filters Loaded() const;
  /// Puts back what the rest of the decoder looks at.
  void Store(const Filters& filters);
  /// Takes one sample through `filters`; returns whether the rest of the
  /// decoder is to look at it: an edge, or a bit due.
  template <bool kAsRecorded>
  bool Take(Filters& filters, double sample);
  /// What the sample just taken makes, its filters stored: an edge, a bit
  /// decided.
  void Look();
  /// Whether `other` filters as this one does and its filters stand as
  /// this one's, neither probed, nor sampled up.
  bool FiltersAlike(const TapeDecoder& other) const;
  /// Gives `other` the filters of this one.
  void ShareFilters(const Filters& filters, TapeDecoder& other) const;

  /// Takes at most kBlock / upsampling_ samples of a recording sampled up.
  void AddEach(const double* samples, std::size_t count);
  /// Takes `count` samples through the filters, the edges they make and
  /// the bits that fall due among them: `kAsRecorded`, samples of a
  /// recording not sampled up, as the file gives them; else sampled up
  /// already.
  template <bool kAsRecorded>
  void Filter(const double* samples, std::size_t count);
  /// Decides what the samples so far tell of the bits being read, and
  /// when that is next due.
  void Decide();
  /// The count of samples taken from which `clock` has a bit due.
  static std::uint64_t DueAt(const Clock& clock);
  void OnEdge(double time, bool rising);
  void SeekLeader(double interval, double time);
  /// Follows a run of half bits whose every 16th is longer: the leader
  /// the Monitor writes, each byte's last half-cell longer than the rest;
  /// returns whether the run is a leader.
  bool SeekGappedLeader(double interval, double time);
  void FollowLeader(double interval, double time);
  /// Whether the intervals before the latest one are bits, of the half-bit
  /// time `half_bit`: data that runs on, not the silence or noise before a
  /// tape.
  bool FollowsBits(double half_bit) const;
  bool IsBitInterval(double interval, double half_bit) const;
  /// How far an interval of about `half_bit` may be from it: `share` of
  /// it, or a sample of the recording, where the recording has few: the
  /// edges of a signal sampled without a filter before are as uncertain
  /// as that.
  double Tolerance(double share, double half_bit) const {
    return std::max(share * half_bit, 1.1 * upsampling_);
  }
  void DecideSync();
  /// Whether a clock that sought the sync byte read a leader's zeros, of
  /// either phase, where noise hid or made an edge.
  bool ReadZeros() const;
  void DecideBits();
  /// Places the next bit of `clock` by the edge nearest its middle, and
  /// reads it. Where no edge is near, or `coasting` and the edge would put
  /// the bit in doubt, the clock runs on as it was.
  TapeBit NextBit(Clock& clock, bool coasting);
  TapeBit ReadBit(const Clock& clock, double mid) const;
  /// Takes the edge in the middle of the clock's next bit into what
  /// measures the gap between its bytes.
  void MeasureGap(Clock& clock, double edge) const;
  /// Takes `bit` into the clock's byte.
  static TapeBit Shifted(Clock& clock, const TapeBit& bit);
  bool BitDue(const Clock& clock) const {
    return static_cast<double>(samples_) > clock.next_mid + clock.bit_time / 2 + 2;
  }
  /// The level `bit` is judged at, against the tape's usual: that of the
  /// bits before it, followed through a fade, as far as the signal stands
  /// above the noise.
  double JudgedLevel(const TapeBit& bit) const;
  void FollowLevel(const TapeBit& bit);
  /// Takes a bit of the tape, clean or in doubt, judged at `level`; one in
  /// doubt and `unproven` (clean at the level of a fade) is in doubt only
  /// where SettleUnproven does not prove it.
  void TakeBit(const TapeBit& bit, bool clean, bool unproven, double level, double seconds);
  /// Once no stretch is watched: the unproven bits of a fade are clean
  /// where the clean bits after the stretch `proven` the clock's place
  /// through it; else in doubt.
  void SettleUnproven(bool proven);
  /// Takes a bit read after a name block's marks into the block; returns
  /// whether the block ended with it, and the tape file's header begins.
  bool TakeNameBlockBit(const TapeBit& bit, bool clean);
  /// Whether the tape's first bytes are a name block's marks.
  bool ReadNameMarks() const;
  /// Whether the tape's first bytes are the marks of BASIC's CSAVE.
  bool ReadBasicMarks() const;
  /// Whether the bytes read so far end the tape: those its header counts,
  /// or BASIC's end, or as many as a tape holds.
  bool AllBytesRead() const;
  /// The tape file begins afresh after its name block.
  void BeginAfterNameBlock();
  /// Notes where the clock jumped: the edge of the bit just read lies
  /// further from where it was due than the clock's usual wander, and the
  /// edges after it lie to the same side.
  void WatchClock(double seconds, const TapeBit& bit, bool clean);
  /// Watches a short stretch of bits in doubt: where the clock, back on
  /// clean bits after it, is not where the bits before it put it, further
  /// than a jump, its bits moved as under a jump, which noise does not do.
  /// A stretch where the signal is `gone` proves no clock either: a whole
  /// bit can be missing there with no jump to show.
  void WatchStretch(bool clean, bool gone, double seconds);
  /// Whether the signal is gone at `bit`, just read: it is faint even at
  /// the least level a fade is followed to (lost in the noise, not only
  /// faded), no edge crossed it, and the bit before had no mid-bit edge
  /// either; noise as loud as the signal makes edges all along.
  bool Gone(const TapeBit& bit) const;
  /// The clock jumped where the stretch in doubt began.
  void NoteStretchJumped();
  void NoteDoubt(std::size_t byte, unsigned bit, double seconds);
  /// Notes that the clock jumped at `byte`, `seconds` into the recording:
  /// the tape's first jump, and a break of the frame of a name block being
  /// read.
  void NoteJump(std::size_t byte, double seconds);
  /// Puts in doubt each header bit far less certain than the tape's bits
  /// are: the header has no checksum, and where it was read the usual
  /// certainty of a bit was not yet known.
  void JudgeHeader();
  void TakeTrailerBit(const TapeBit& bit);
  /// Notes how loud a bit read after the tape's data is: `later`, after
  /// the place of its sum.
  void HearAfterData(const TapeBit& bit, bool later);
  void CompleteTape();
  void EndTape(DecodedTape::Ending ending);
  /// Tells the tape's ending, where it ended, its speed and polarity.
  void CloseTape(DecodedTape::Ending ending);
  void Deliver(bool runs_on);
  /// The bit rate of the tape from its first bit to the `bits`th, whose
  /// middle is `last_mid`, against the nominal.
  double MeanSpeed(double bits, double last_mid) const;
  void BeginTape(double leader_start, bool joined);
  void Restart(State state);
  /// The mean of the filtered signal over samples [from, to).
  double Mean(double from, double to) const;
  double Seconds(double samples) const { return samples / rate_; }


  int upsampling_;
  double rate_;  // of the samples as decoded, after upsampling
  DecoderSettings settings_;
  unsigned char* buffer_;
  double last_sample_ = 0;
  TapeListener& listener_;
  DecoderProbe* probe_ = nullptr;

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
  std::uint64_t due_ = kNever;  // the count of samples at which a bit may next be due
  double fault_at_ = -1e18;  // the last sample that was no number

  // The edges.
  bool high_ = false;
  double last_crossing_ = 0;
  double last_edge_ = -1;
  double edges_[kEdges] = {};
  std::size_t edge_count_ = 0;
  double intervals_[kIntervals] = {};
  std::size_t interval_count_ = 0;

  // The leader.
  State state_ = State::kSearch;
  double half_bit_ = 0;
  int run_ = 0;
  int outliers_ = 0;
  bool run_follows_bits_ = false;
  double leader_start_ = 0;
  double run_start_ = 0;
  bool last_edge_rising_ = false;
  int leader_intervals_ = 0;  // half bits of the leader since the last byte of data
  double leader_gap_ = 0;     // what each byte's last half-cell has more, where it has
  // A run of half bits whose every 16th is longer, followed beside `run_`.
  struct GappedRun {
    int intervals = 0;
    int since_long = 0;  // half bits since the last long one
    int longs = 0;
    double half_bit = 0;
    double gap = 0;
    double start = 0;
    bool follows_bits = false;
  };
  GappedRun gapped_;

  // The bits: while the sync byte is sought, a clock for each bit phase
  // the leader allows, from the bit after it and from its last bit, which
  // a sync byte whose first bit was read wrong begins with; then the one
  // that read it best.
  static constexpr int kClocks = 4;
  Clock clocks_[kClocks];
  bool lost_[kClocks] = {};
  std::size_t expected_size_ = 0;
  BitShapes shapes_;  // of the tape's bits, learnt as it is read
  // The bits in doubt in a row, with the clean ones after them that do not
  // yet end the stretch, and where it began.
  std::size_t bad_run_ = 0;
  std::size_t good_run_ = 0;
  std::size_t alike_run_ = 0;  // clean bits of one value in a row
  bool faded_ = false;  // the bits in doubt in a row, the signal faded among them
  double bit_level_ = 1;  // of the bits just read, against the usual: their peak, falling off
  static constexpr std::size_t kUnprovenKept = 32;  // more than a stretch watched has
  DoubtfulBit unproven_[kUnprovenKept] = {};
  double unproven_seconds_[kUnprovenKept] = {};
  std::size_t unproven_count_ = 0;
  double jitter_ = 0;   // the usual offset of a clean bit's edge, of the half bit
  double edge_bias_[8] = {};  // the usual offset of the edges of each value and kind of bit
  int edges_seen_[8] = {};    // of each, as far as it takes to know it
  // A jump of the clock not yet told from an edge that noise moved.
  struct Jump {
    int bits = 0;  // clean bits still to look at; 0 for none pending
    double offset = 0;
    double following = 0;  // the offsets of the clean bits after it
    int doubts = 0;        // bits in doubt after it
    std::size_t byte = 0;
    double seconds = 0;
  };
  Jump jump_;
  struct Stretch {
    bool pending = false;
    double mid = 0;       // of its first bit, where the clean bits before put it
    double bit_time = 0;  // as they had it
    double bits = 0;      // before its first bit
    int doubts = 0;
    int clean = 0;        // bits in a row after it
    std::size_t byte = 0;
    double seconds = 0;
    bool gone = false;    // the signal, for more than a bit
  };
  Stretch stretch_;
  std::size_t bad_byte_ = 0;
  double bad_seconds_ = 0;
  // The bits up to the first of the run, and its middle: the clock coasts
  // after it, and a speed that counted the coasting would be no tape's.
  double bad_bits_ = 0;
  double bad_mid_ = 0;
  // After the checksum: the bits read, how many of them are zeros, and
  // what may be the next sync.
  struct Trailer {
    std::size_t bits = 0;
    std::size_t zeros = 0;
    std::size_t clean = 0;    // of the first byte's bits
    bool ones = false;        // among them
    std::size_t doubts = 0;   // bits in doubt in a row after them
    double start = 0;         // of the first zero
    int sync_bits = 0;
  };
  Trailer trailer_;
  // The header's bits, most significant first, until they are judged.
  TapeBit header_bits_[32] = {};
  bool header_in_stretch_[32] = {};  // read clearly, inside a stretch in doubt
  bool header_judged_ = false;
  NameBlockReader names_;  // of a named layout, read beside the bytes read as a tape's
  double first_mid_ = 0;  // of the tape's first bit
  DecodedTape tape_;
};

}  // namespace mkrks

#endif  // MKRKS_AUDIO_TAPE_DECODER_H_
