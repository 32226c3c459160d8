#ifndef MKRKS_AUDIO_RECORDING_H_
#define MKRKS_AUDIO_RECORDING_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/tape_decoder.h"
#include "tape/tape_reader.h"
#include "audio/tape_verdict.h"
#include "audio/wav_reader.h"

namespace mkrks {

/// A tape file read from a recording, and how it was read.
struct ReadTape {
  std::vector<unsigned char> bytes;
  RksTapeFacts facts;    ///< what the bytes hold, as --check tells it
  DecodedTape reading;   ///< its bytes are those above
  ReadingDoubt doubt = ReadingDoubt::kNone;
  unsigned channel = 0;      ///< of the recording, that read it so
  DecoderSettings settings;  ///< that read it so
  /// Of a tape combined from several readings, which of them each time of
  /// a stretch in doubt and the time where sync was lost are of, by their
  /// labels ("take.wav", "take.wav channel 2"); empty for a tape read once.
  std::vector<std::string> stretch_readings;
  std::string lost_reading;
};

/// Whether a tape file was read whole and certain, and is sound.
bool IsSound(const ReadTape& tape);

/// A tape file with no sum: the first `size` bytes of `tape`, its header
/// and data. Its facts are those the data's own sum would make, its doubts
/// those among its bytes, and its verdict SumlessDoubtOf's: at best that
/// nothing confirms it.
ReadTape SumlessTapeOf(const DecodedTape& tape, std::size_t size);

/// The settings a recording is read with first, and those it is read with
/// again where that reading is not clean: each tape read best, by any of
/// them, is taken.
inline constexpr DecoderSettings kFirstSettings{};
extern const DecoderSettings kOtherSettings[6];

/// The readings of a recording's tapes: readings that overlap in time are
/// of one tape, and the best of them stands for it.
class TapeReadings {
 public:
  void Offer(ReadTape tape);

  /// Whether every tape found was read sound.
  bool AllSound() const;

  /// How many tapes were found so far, in the order they were first offered.
  std::size_t size() const { return tapes_.size(); }

  /// The best reading of the tape `index`, judged by all of its readings.
  ReadTape Judged(std::size_t index) const;

  /// The best reading of each tape, in the order they were recorded.
  std::vector<ReadTape> Take();

  /// Takes, as Take does, the tapes that no reading which begins at
  /// `pending` seconds or later can be of.
  std::vector<ReadTape> TakeSettled(double pending);

 private:
  /// The bits one reading put in doubt, and the bytes it read.
  struct Doubts {
    std::uint64_t bytes = 0;  // their hash
    std::size_t count = 0;
    std::vector<DoubtfulBit> bits;  // as far as kept
    bool gone = false;              // the signal, where its clock jumped
    std::size_t jump_byte = 0;
    double jump_seconds = 0;
  };

  struct Tape {
    double start = 0;
    double end = 0;
    std::vector<std::uint64_t> sound;  // of every sound reading that differs
    std::vector<Doubts> doubts;        // of every reading
    ReadTape best;
  };

  /// Where a tape's data lies by its header, where its reading ended
  /// inside it: the rest of its data could hold any tape, leader and all.
  struct DataSpan {
    double from = 0;
    double to = 0;
    std::vector<unsigned char> header;
  };

  enum class Placed { kBest, kOther, kInside };

  /// Places `tape` among the tapes, or among those read inside them, taking
  /// it where it is placed; says where.
  Placed Place(ReadTape& tape);

  static Doubts DoubtsOf(const ReadTape& tape);
  /// Whether the sync of `tape` lies in the data span of another tape.
  bool InsideDataOfAnother(const ReadTape& tape) const;
  static ReadingDoubt DoubtOfAll(const Tape& tape);
  /// Whether at least half the readings of the bytes of the best reading
  /// of `tape` saw the signal gone, their clock not proven; tells `reading`
  /// where, if so.
  static bool GoneInMost(const Tape& tape, DecodedTape* reading);

  std::vector<Tape> tapes_;
  std::vector<ReadTape> inside_;  // read inside the best reading of a tape
  std::vector<DataSpan> spans_;   // of the tapes taken
};

class ChannelReading;

/// Every channel of a recording, each read with each of `settings`, the
/// tapes found offered to `readings`.
class RecordingDecoders {
 public:
  /// A tape found, the sample at which it was, and the reading that found
  /// it, by its place among them (channel by channel, setting by setting).
  struct FoundTape {
    std::uint64_t at = 0;
    std::size_t reading = 0;
    ReadTape tape;
  };

  RecordingDecoders(double rate, unsigned channels, std::span<const DecoderSettings> settings,
                    TapeReadings& readings);
  ~RecordingDecoders();
  RecordingDecoders(const RecordingDecoders&) = delete;
  RecordingDecoders& operator=(const RecordingDecoders&) = delete;

  /// Takes the next `count` samples of every channel, from -1 to 1: those
  /// of channel c at `channels[c]`.
  void Add(const double* const* channels, std::size_t count);
  /// Ends the recording.
  void Finish();

  /// Tells `probe` what the decoders of `channel` see.
  void Probe(unsigned channel, DecoderProbe* probe);

  /// Offers every tape that no tape to come can be joined to; returns
  /// where, in seconds, every tape still to be offered begins, at the
  /// earliest.
  double Settle();

 private:
  /// Offers the tapes found so far in the order of the samples at which
  /// they were found, and of the readings at each sample: as they would
  /// be had each decoder taken each sample in turn, whatever order the
  /// decoders took their samples in.
  void OfferFound();

  TapeReadings& offered_;
  unsigned channel_count_;
  std::size_t setting_count_;
  std::vector<FoundTape> found_;
  std::vector<std::unique_ptr<ChannelReading>> readings_;  // setting by setting, per channel
  /// Of each setting, the one alike to it that it is read beside; itself
  /// where it is read alone.
  std::vector<std::size_t> partner_;
  bool probed_ = false;
};

/// How many samples of each channel a recording hands its decoders at once.
inline constexpr std::size_t kBlockFrames = 2048;

/// Reads a WAV file that arrives in pieces of any size into decoders.
class WavRecording {
 public:
  /// `file_size` is the size of the whole file.
  WavRecording(std::uint64_t file_size, std::span<const DecoderSettings> settings,
               TapeReadings& readings);

  void Add(const unsigned char* piece, std::size_t count);
  /// Ends the file; returns what is wrong with it as a WAV file, or null.
  const char* Finish();

  /// Tells `probe` what the decoders of `channel` see.
  void Probe(unsigned channel, DecoderProbe* probe) { probes_.emplace_back(channel, probe); }

  /// How many channels the file has; 0 before its samples.
  unsigned channels() const { return header_.Done() ? header_.format().channels : 0; }

  /// What is wrong with the file as a WAV file so far, or null.
  const char* fault() const { return header_.fault(); }
  /// What follows the samples that is not read, where it is not a chunk of
  /// the file: another WAV file, or samples past the size the header gives;
  /// null where nothing such follows.
  const char* Unread() const;
  /// As RecordingDecoders::Settle; 0 before the samples.
  double Settle() { return decoders_ ? decoders_->Settle() : 0; }

  /// The file's first bytes, as far as they came.
  const unsigned char* start() const { return header_.start(); }
  std::size_t start_size() const { return header_.start_size(); }

 private:
  std::uint64_t file_size_;
  std::span<const DecoderSettings> settings_;
  TapeReadings& readings_;
  WavHeaderReader header_;
  /// Hands `count` whole frames at `frames` to the decoders.
  void Decode(const unsigned char* frames, std::size_t count);

  std::unique_ptr<RecordingDecoders> decoders_;
  std::vector<double> block_;  // kBlockFrames samples of each channel, channel after channel
  double* channel_[8] = {};    // where each channel's are
  unsigned char frame_[8 * 8] = {};  // the bytes of one sample of every channel
  std::size_t frame_size_ = 0;
  std::size_t frame_used_ = 0;
  std::uint64_t data_left_ = 0;
  std::uint64_t offset_ = 0;  // of the next piece in the file
  unsigned char after_[12] = {};  // the first bytes after the samples
  std::size_t after_size_ = 0;
  std::vector<std::pair<unsigned, DecoderProbe*>> probes_;
};

/// Reads a recording with `read_once`, which reads it with the settings it
/// is given into the readings it is given and returns a fault or null:
/// once with the first settings, and where any tape read is not sound, or
/// none was found, once more with the other settings. Of the readings of
/// each tape, the best is taken; where two readings of one tape both seem
/// sound but differ, it is not sound. Returns the tapes, or the fault of
/// the first reading; `passes` is told how often it was read.
using ReadOnce = std::function<const char*(std::span<const DecoderSettings>, TapeReadings&)>;
const char* ReadInPasses(const ReadOnce& read_once, std::vector<ReadTape>* tapes, int* passes);

}  // namespace mkrks

#endif  // MKRKS_AUDIO_RECORDING_H_
