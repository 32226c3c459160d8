#include "cli/recording_reader.h"

#include <algorithm>
#include <memory>
#include <tuple>

#include "cli/input_file.h"
#include "report/memory.h"
#include "rks/wav_reader.h"

namespace mkrks {

const DecoderSettings kOtherSettings[6] = {
    {.high_pass_hz = 20},                     // a recording whose lows are gone already
    {.high_pass_hz = 450},                    // hum and buzz
    {.low_pass_hz = 2000},                    // hiss
    {.low_pass_hz = 2500, .hysteresis = 0.5}, // noise as loud as the signal
    {.high_pass_hz = 100, .low_pass_hz = 6000, .hysteresis = 0.15},  // dull or faint
    {.phase_gain = 0.3, .rate_gain = 0.005},  // a clock that noise would pull about
};

bool IsSound(const ReadTape& tape) {
  return tape.doubt == ReadingDoubt::kNone && tape.reading.ending == DecodedTape::Ending::kComplete &&
         tape.facts.Sound();
}

namespace {

/// A tape file read from a recording as a decoder tells it, with its facts
/// and its own verdict.
ReadTape ReadTapeOf(const DecodedTape& tape) {
  ReadTape found;
  found.bytes.assign(tape.bytes, tape.bytes + tape.size);
  RksTapeReader reader(tape.size);
  reader.Add(tape.bytes, tape.size);
  found.facts = reader.Facts();
  found.reading = tape;
  found.reading.bytes = nullptr;
  found.doubt = DoubtOf(tape);
  return found;
}

/// How well a tape was read: sound first, then whole with a matching
/// checksum, then whole, then as far as it was read, then with the
/// fewest bits in doubt.
std::tuple<bool, bool, bool, std::size_t, std::size_t> Score(const ReadTape& tape) {
  const bool complete = tape.reading.ending == DecodedTape::Ending::kComplete;
  return {IsSound(tape), complete && tape.facts.ChecksumMatches(), complete, tape.bytes.size(),
          ~tape.reading.doubtful_count};
}

constexpr double kOneBit = 1 / kNominalBitRate;

std::uint64_t HashOf(const std::vector<unsigned char>& bytes) {
  std::uint64_t hash = 14695981039346656037u;
  for (const unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211u;
  return hash;
}

/// The readings of a recording's tapes: readings that overlap in time are
/// of one tape, and the best of them stands for it.
class TapeReadings {
 public:
  void Offer(ReadTape tape) {
    const double start = tape.reading.start_seconds;
    const double end = tape.reading.end_seconds;
    const Doubts doubts = DoubtsOf(tape);
    for (Tape& known : tapes_) {
      // Tapes joined without a gap meet, as far as a bit: readings of one
      // tape share more.
      if (start > known.end - kOneBit || end < known.start + kOneBit) continue;
      known.start = std::min(known.start, start);
      known.end = std::max(known.end, end);
      if (IsSound(tape)) {
        const std::uint64_t hash = HashOf(tape.bytes);
        if (std::find(known.sound.begin(), known.sound.end(), hash) == known.sound.end()) {
          known.sound.push_back(hash);
        }
      }
      known.doubts.push_back(doubts);
      if (Score(tape) > Score(known.best)) known.best = std::move(tape);
      return;
    }
    Tape added{start, end, {}, {doubts}, std::move(tape)};
    if (IsSound(added.best)) added.sound.push_back(HashOf(added.best.bytes));
    tapes_.push_back(std::move(added));
  }

  /// Whether every tape found was read sound.
  bool AllSound() const {
    return !tapes_.empty() &&
           std::all_of(tapes_.begin(), tapes_.end(), [](const Tape& t) { return IsSound(t.best); });
  }

  /// The best reading of each tape, in the order they were recorded.
  std::vector<ReadTape> Take() {
    std::sort(tapes_.begin(), tapes_.end(),
              [](const Tape& a, const Tape& b) { return a.start < b.start; });
    std::vector<ReadTape> tapes;
    for (Tape& tape : tapes_) {
      if (tape.sound.size() > 1) tape.best.doubt = ReadingDoubt::kReadingsDiffer;
      if (IsSound(tape.best)) tape.best.doubt = DoubtOfAll(tape);
      tapes.push_back(std::move(tape.best));
    }
    tapes_.clear();
    return tapes;
  }

 private:
  /// The bits one reading put in doubt, and the bytes it read.
  struct Doubts {
    std::uint64_t bytes = 0;  // their hash
    std::size_t count = 0;
    std::vector<DoubtfulBit> bits;  // as far as kept
  };

  struct Tape {
    double start = 0;
    double end = 0;
    std::vector<std::uint64_t> sound;  // of every sound reading that differs
    std::vector<Doubts> doubts;        // of every reading
    ReadTape best;
  };

  static Doubts DoubtsOf(const ReadTape& tape) {
    const DecodedTape& reading = tape.reading;
    const std::size_t kept = std::min(reading.doubtful_count, kDoubtfulKept);
    return {HashOf(tape.bytes), reading.doubtful_count,
            {reading.doubtful, reading.doubtful + kept}};
  }

  /// The doubt of the best reading of `tape` with every bit that at least
  /// half the readings of the same bytes put in doubt: a filter that
  /// smooths a burst over can make a bit it flipped look clean, where the
  /// other readings see the burst. A reading with more bits in doubt than
  /// are tried says nothing of them.
  static ReadingDoubt DoubtOfAll(const Tape& tape) {
    const std::uint64_t bytes = HashOf(tape.best.bytes);
    std::vector<DoubtfulBit> seen;
    std::vector<int> votes;
    int readings = 0;
    for (const Doubts& doubts : tape.doubts) {
      if (doubts.bytes != bytes || doubts.count > kDoubtfulKept) continue;
      ++readings;
      for (const DoubtfulBit& bit : doubts.bits) {
        const auto same = [&](const DoubtfulBit& b) { return b.byte == bit.byte && b.bit == bit.bit; };
        const auto at = std::find_if(seen.begin(), seen.end(), same);
        if (at != seen.end()) {
          ++votes[static_cast<std::size_t>(at - seen.begin())];
        } else {
          seen.push_back(bit);
          votes.push_back(1);
        }
      }
    }
    // The best reading's own doubts stand, whatever the others say.
    std::vector<DoubtfulBit> all(tape.best.reading.doubtful,
                                 tape.best.reading.doubtful +
                                     std::min(tape.best.reading.doubtful_count, kDoubtfulKept));
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const auto same = [&](const DoubtfulBit& b) { return b.byte == seen[i].byte && b.bit == seen[i].bit; };
      if (2 * votes[i] >= readings && std::none_of(all.begin(), all.end(), same)) all.push_back(seen[i]);
    }
    if (all.size() > kDoubtfulKept) return ReadingDoubt::kManyDoubts;
    DecodedTape reading = tape.best.reading;
    reading.bytes = tape.best.bytes.data();
    reading.doubtful_count = all.size();
    std::copy(all.begin(), all.end(), reading.doubtful);
    return DoubtOf(reading);
  }

  std::vector<Tape> tapes_;
};

/// One channel of the recording, read with one setting. Tapes joined
/// without a gap are judged together before they are offered.
class Reading final : public TapeListener {
 public:
  Reading(double rate, const DecoderSettings& settings, TapeReadings& readings)
      : buffer_(kLargestTape), decoder_(rate, settings, buffer_.data(), *this),
        readings_(readings) {}

  void Add(double sample) { decoder_.Add(sample); }
  void Finish() {
    decoder_.Finish();
    OfferJoined();
  }
  void TapeFound(const DecodedTape& tape) override {
    if (!tape.joined) OfferJoined();
    joined_.push_back(ReadTapeOf(tape));
  }

 private:
  void OfferJoined() {
    std::vector<bool> joined;
    std::vector<bool> ok;
    for (const ReadTape& tape : joined_) {
      joined.push_back(tape.reading.joined);
      ok.push_back(IsSound(tape));
    }
    const std::vector<bool> ok_joined = OkWithJoinedTapes(joined, ok);
    for (std::size_t i = 0; i < joined_.size(); ++i) {
      if (ok[i] && !ok_joined[i]) joined_[i].doubt = ReadingDoubt::kJoined;
      readings_.Offer(std::move(joined_[i]));
    }
    joined_.clear();
  }

  std::vector<unsigned char> buffer_;
  TapeDecoder decoder_;
  TapeReadings& readings_;
  std::vector<ReadTape> joined_;  // the tapes joined without a gap so far
};

/// Reads the recording once, every channel with each of `settings`.
const char* ReadOnce(FileSystem& files, const std::string& name, std::size_t chunk_size,
                     const DecoderSettings* settings, std::size_t setting_count,
                     TapeReadings& readings, RecordingContent* content) {
  InputFile input(files, name);
  content->facts = input.facts();
  const PageBlock buffer(chunk_size);
  WavHeaderReader header;
  std::vector<std::unique_ptr<Reading>> channels;  // setting by setting, per channel
  unsigned char frame[8 * 8];  // the bytes of one sample of every channel
  std::size_t frame_size = 0;
  std::size_t frame_used = 0;
  std::uint64_t data_left = 0;
  std::uint64_t offset = 0;  // of the piece in the file
  input.ReadPieces(input.Size(), buffer.get(), chunk_size,
                   [&](const unsigned char* piece, std::size_t count) {
    std::size_t at = 0;
    offset += count;
    if (!header.Done()) {
      if (header.fault() != nullptr) return;
      at = header.Add(piece, count);
      if (!header.Done()) return;
      const WavFormat& format = header.format();
      for (unsigned i = 0; i < format.channels; ++i) {
        for (std::size_t s = 0; s < setting_count; ++s) {
          channels.push_back(std::make_unique<Reading>(format.rate, settings[s], readings));
        }
      }
      frame_size = format.channels * format.bytes_per_sample;
      data_left = header.DataBytes(input.Size() - (offset - count + at));
    }
    const WavFormat& format = header.format();
    for (; at < count && data_left > 0; ++at, --data_left) {
      frame[frame_used++] = piece[at];
      if (frame_used < frame_size) continue;
      frame_used = 0;
      for (unsigned i = 0; i < format.channels; ++i) {
        const double sample = WavSample(format, frame, i);
        for (std::size_t s = 0; s < setting_count; ++s) channels[i * setting_count + s]->Add(sample);
      }
    }
  });
  input.Close();
  header.Finish();
  content->start_size = header.start_size();
  std::copy(header.start(), header.start() + header.start_size(), content->start);
  if (header.fault() != nullptr) return header.fault();
  for (const auto& channel : channels) channel->Finish();
  return nullptr;
}

}  // namespace

RecordingContent ReadRecording(FileSystem& files, const std::string& name,
                               std::size_t chunk_size) {
  RecordingContent content;
  TapeReadings readings;
  content.fault = ReadOnce(files, name, chunk_size, &kFirstSettings, 1, readings, &content);
  if (content.fault != nullptr) return content;
  content.passes = 1;
  if (!readings.AllSound()) {
    RecordingContent again;
    ReadOnce(files, name, chunk_size, kOtherSettings, std::size(kOtherSettings), readings, &again);
    content.passes = 2;
  }
  content.tapes = readings.Take();
  return content;
}

}  // namespace mkrks
