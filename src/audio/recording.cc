#include "audio/recording.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

#include "tape/rks_image.h"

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

ReadTape SumlessTapeOf(const DecodedTape& tape, std::size_t size) {
  ReadTape found;
  found.bytes.assign(tape.bytes, tape.bytes + size);
  std::vector<unsigned char> summed = found.bytes;
  summed.resize(size + kRksChecksumSize);
  PutRksChecksum(RksChecksum(summed.data() + kRksHeaderSize, size - kRksHeaderSize), summed.data() + size);
  RksTapeReader reader(summed.size());
  reader.Add(summed.data(), summed.size());
  found.facts = reader.Facts();
  found.reading = tape;
  found.reading.bytes = nullptr;
  found.reading.size = size;
  found.reading.ending = DecodedTape::Ending::kComplete;
  // Its doubts are those among its bytes; where every one kept is, more
  // may be.
  DecodedTape& reading = found.reading;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < std::min(reading.doubtful_count, kDoubtfulKept); ++i) {
    if (reading.doubtful[i].byte < size) reading.doubtful[kept++] = reading.doubtful[i];
  }
  if (kept < kDoubtfulKept || reading.doubtful_count <= kDoubtfulKept) reading.doubtful_count = kept;
  std::size_t stretches = 0;
  for (std::size_t i = 0; i < reading.stretch_count; ++i) {
    if (reading.stretches[i].first >= size) continue;
    reading.stretches[stretches] = reading.stretches[i];
    reading.stretches[stretches].last = std::min(reading.stretches[i].last, size - 1);
    ++stretches;
  }
  reading.stretch_count = stretches;
  found.doubt = SumlessDoubtOf(reading);
  return found;
}

namespace {

/// A tape file read from a recording as a decoder tells it, with its facts
/// and its own verdict.
ReadTape ReadTapeOf(const DecodedTape& tape) {
  if (const std::optional<std::size_t> size = SumlessSizeOf(tape)) return SumlessTapeOf(tape, *size);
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

/// Of what a sound reading read: its bytes, and the name before them.
std::uint64_t SoundHashOf(const ReadTape& tape) {
  const TapeNameBlock& block = tape.reading.name_block;
  std::vector<unsigned char> read = tape.bytes;
  if (block.named) {
    read.insert(read.end(), block.name, block.name + block.name_size);
    read.push_back(static_cast<unsigned char>(block.name_size));
  }
  return HashOf(read);
}

/// Where the bits of a tape's reading begin, after its leader and sync.
double BitsStart(const ReadTape& tape) {
  const double bits = 8.0 * static_cast<double>(tape.bytes.size());
  return tape.reading.end_seconds - bits / (kNominalBitRate * tape.reading.speed);
}

bool HeadersDiffer(const ReadTape& a, const ReadTape& b) {
  return a.bytes.size() >= kRksHeaderSize && b.bytes.size() >= kRksHeaderSize &&
         !std::equal(a.bytes.begin(), a.bytes.begin() + kRksHeaderSize, b.bytes.begin());
}

/// Whether `inner` begins inside the bits of `outer`, another tape: their
/// headers differ, and its leader begins after the other's sync and before
/// its end.
bool InsideBits(const ReadTape& inner, const ReadTape& outer) {
  const double start = inner.reading.start_seconds;
  return HeadersDiffer(inner, outer) && start > BitsStart(outer) - 8 * kOneBit &&
         start < outer.reading.end_seconds - kOneBit;
}

/// Whether `inner`, inside the bits of `outer`, may have been recorded over
/// the rest of it: the reading of `outer` ended inside its tape, and a
/// leader proves the start of `inner`. It is a tape of its own, and its
/// data span makes it no ok one.
bool RecordedInside(const ReadTape& inner, const ReadTape& outer) {
  return InsideBits(inner, outer) && outer.reading.ending != DecodedTape::Ending::kComplete &&
         inner.reading.leader_bits >= kProvenLeaderBits;
}

/// Whether `inner` was read from inside the bits of `outer`, as its data.
bool ReadInside(const ReadTape& inner, const ReadTape& outer) {
  return InsideBits(inner, outer) && !RecordedInside(inner, outer);
}

/// The span of the data of `tape` by its header, from its sync on, where
/// its reading ended inside it: what was read further on before the span's
/// end may be its data. Where no leader proves its start (noise can make
/// one, and a header of any length), or its end is before its start (no
/// plain tape's header, as a name block's marks read as one), only as far
/// as it was read.
std::optional<std::pair<double, double>> DataSpanOf(const ReadTape& tape) {
  const DecodedTape& reading = tape.reading;
  if (reading.ending == DecodedTape::Ending::kComplete || tape.bytes.size() < kRksHeaderSize) {
    return std::nullopt;
  }
  const unsigned start = tape.bytes[0] | tape.bytes[1] << 8;
  const unsigned end = tape.bytes[2] | tape.bytes[3] << 8;
  const unsigned length = (end - start + 1) & 0xFFFF;
  const double size = (length == 0 ? 0x10000 : length) + kRksOverhead;
  // A reading lost ends where the bits went into doubt, its bytes before.
  const double read_to =
      reading.ending == DecodedTape::Ending::kLostSync ? reading.lost_seconds : reading.end_seconds;
  const double from = read_to - 8.0 * static_cast<double>(tape.bytes.size()) / (kNominalBitRate * reading.speed);
  if (reading.leader_bits < kProvenLeaderBits || end < start) return std::pair{from, read_to};
  return std::pair{from, from + 8 * size / (kNominalBitRate * reading.speed)};
}

/// Whether the sync of `tape` lies inside `span`, another tape's data.
bool SyncInside(const ReadTape& tape, const std::pair<double, double>& span,
                std::span<const unsigned char> header) {
  const double sync = BitsStart(tape);
  return tape.bytes.size() >= kRksHeaderSize &&
         !std::equal(header.begin(), header.end(), tape.bytes.begin()) && sync > span.first &&
         sync < span.second;
}

/// Whether `later`, another tape, begins where `earlier` ends or after.
bool Follows(const ReadTape& later, const ReadTape& earlier) {
  return HeadersDiffer(later, earlier) &&
         later.reading.start_seconds >= earlier.reading.end_seconds - kOneBit;
}

}  // namespace

void TapeReadings::Offer(ReadTape tape) {
  if (Place(tape) != Placed::kBest) return;
  // A better reading of a tape can end before what was read inside the
  // reading it replaced.
  std::vector<ReadTape> inside = std::move(inside_);
  inside_.clear();
  for (ReadTape& held : inside) Place(held);
}

TapeReadings::Placed TapeReadings::Place(ReadTape& tape) {
  const double start = tape.reading.start_seconds;
  const double end = tape.reading.end_seconds;
  const Doubts doubts = DoubtsOf(tape);
  Tape* same = nullptr;    // the tape it is a reading of
  Tape* inside = nullptr;  // a tape whose best reading lies inside its bits
  for (Tape& known : tapes_) {
    // Tapes joined without a gap meet, as far as a bit: readings of one
    // tape share more.
    if (start > known.end - kOneBit || end < known.start + kOneBit) continue;
    // What was read inside another tape's bits is no tape: the tape stands,
    // however damaged its reading, and is written once.
    if (ReadInside(tape, known.best)) {
      inside_.push_back(std::move(tape));
      return Placed::kInside;
    }
    if (ReadInside(known.best, tape)) {
      inside = inside != nullptr ? inside : &known;
    } else if (!Follows(tape, known.best) && !RecordedInside(tape, known.best) &&
               !RecordedInside(known.best, tape)) {
      // Past the end of the best reading, where another reading ran on
      // too long, is the next tape.
      same = same != nullptr ? same : &known;
    }
  }
  if (same == nullptr && inside != nullptr) {
    inside_.push_back(std::move(inside->best));
    *inside = Tape{start, end, {}, {doubts}, std::move(tape)};
    if (IsSound(inside->best)) inside->sound.push_back(SoundHashOf(inside->best));
    return Placed::kBest;
  }
  if (same == nullptr) {
    Tape added{start, end, {}, {doubts}, std::move(tape)};
    if (IsSound(added.best)) added.sound.push_back(SoundHashOf(added.best));
    tapes_.push_back(std::move(added));
    return Placed::kBest;
  }
  same->start = std::min(same->start, start);
  same->end = std::max(same->end, end);
  if (IsSound(tape)) {
    const std::uint64_t hash = SoundHashOf(tape);
    if (std::find(same->sound.begin(), same->sound.end(), hash) == same->sound.end()) {
      same->sound.push_back(hash);
    }
  }
  same->doubts.push_back(doubts);
  if (Score(tape) <= Score(same->best)) return Placed::kOther;
  same->best = std::move(tape);
  return Placed::kBest;
}

bool TapeReadings::AllSound() const {
  return !tapes_.empty() &&
         std::all_of(tapes_.begin(), tapes_.end(), [](const Tape& t) { return IsSound(t.best); });
}

ReadTape TapeReadings::Judged(std::size_t index) const {
  const Tape& tape = tapes_[index];
  ReadTape judged = tape.best;
  if (tape.sound.size() > 1) judged.doubt = ReadingDoubt::kReadingsDiffer;
  if (IsSound(judged)) judged.doubt = DoubtOfAll(tape);
  if (IsSound(judged) && GoneInMost(tape, &judged.reading)) judged.doubt = ReadingDoubt::kClockJumped;
  if (IsSound(judged) && InsideDataOfAnother(judged)) judged.doubt = ReadingDoubt::kInsideTape;
  return judged;
}

bool TapeReadings::InsideDataOfAnother(const ReadTape& tape) const {
  for (const Tape& other : tapes_) {
    const auto span = DataSpanOf(other.best);
    if (span && SyncInside(tape, *span, {other.best.bytes.data(), kRksHeaderSize})) return true;
  }
  return std::any_of(spans_.begin(), spans_.end(), [&tape](const DataSpan& span) {
    return SyncInside(tape, {span.from, span.to}, span.header);
  });
}

std::vector<ReadTape> TapeReadings::Take() { return TakeSettled(1e300); }

std::vector<ReadTape> TapeReadings::TakeSettled(double pending) {
  std::sort(tapes_.begin(), tapes_.end(),
            [](const Tape& a, const Tape& b) { return a.start < b.start; });
  // A reading that begins at `pending` meets none that ends a bit after it.
  const auto settled = [pending](const Tape& tape) { return tape.end - kOneBit < pending; };
  std::vector<ReadTape> tapes;
  std::vector<Tape> kept;
  for (std::size_t i = 0; i < tapes_.size(); ++i) {
    if (settled(tapes_[i])) tapes.push_back(Judged(i));
  }
  for (Tape& tape : tapes_) {
    if (!settled(tape)) {
      kept.push_back(std::move(tape));
    } else if (const auto span = DataSpanOf(tape.best)) {
      spans_.push_back({span->first, span->second,
                        {tape.best.bytes.begin(), tape.best.bytes.begin() + kRksHeaderSize}});
    }
  }
  tapes_ = std::move(kept);
  std::erase_if(inside_, [pending](const ReadTape& tape) {
    return tape.reading.end_seconds - kOneBit < pending;
  });
  return tapes;
}

TapeReadings::Doubts TapeReadings::DoubtsOf(const ReadTape& tape) {
  const DecodedTape& reading = tape.reading;
  const std::size_t kept = std::min(reading.doubtful_count, kDoubtfulKept);
  return {HashOf(tape.bytes), reading.doubtful_count, {reading.doubtful, reading.doubtful + kept},
          reading.signal_gone, reading.jump_byte, reading.jump_seconds};
}

/// A filter can smooth a gap in the signal over, as a stretch of faint
/// bits whose edges it still finds, where the other settings see the
/// signal gone.
bool TapeReadings::GoneInMost(const Tape& tape, DecodedTape* reading) {
  const std::uint64_t bytes = HashOf(tape.best.bytes);
  int readings = 0;
  int gone = 0;
  const Doubts* first = nullptr;
  for (const Doubts& doubts : tape.doubts) {
    if (doubts.bytes != bytes) continue;
    ++readings;
    if (!doubts.gone) continue;
    ++gone;
    first = first != nullptr ? first : &doubts;
  }
  if (first == nullptr || 2 * gone < readings) return false;
  reading->clock_jumped = true;
  reading->signal_gone = true;
  reading->jump_byte = first->jump_byte;
  reading->jump_seconds = first->jump_seconds;
  return true;
}

/// The doubt of the best reading of `tape` with every bit that at least
/// half the readings of the same bytes put in doubt: a filter that smooths
/// a burst over can make a bit it flipped look clean, where the other
/// readings see the burst. A reading with more bits in doubt than are
/// tried says nothing of them.
ReadingDoubt TapeReadings::DoubtOfAll(const Tape& tape) {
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

/// Clean bits of one value in a tape's data, as many as half the shortest
/// leader the machine's writers put but for what a block of samples takes,
/// from which a second decoder reads beside it: where the tape was cut
/// short and another recorded after, that one is found too.
constexpr std::size_t kSpareAfterLeaderBits = 512;

/// Whether `settings` are those a recording is read with first: only
/// there is a second decoder read beside a tape's data. The other settings
/// read again what is found, and a second decoder of theirs reads, from
/// inside a tape one of them misread, what the first settings read right.
bool AreFirstSettings(const DecoderSettings& settings) {
  return settings.high_pass_hz == kFirstSettings.high_pass_hz &&
         settings.low_pass_hz == kFirstSettings.low_pass_hz &&
         settings.hysteresis == kFirstSettings.hysteresis &&
         settings.phase_gain == kFirstSettings.phase_gain && settings.rate_gain == kFirstSettings.rate_gain;
}

/// One channel of the recording, read with one setting. Tapes joined
/// without a gap are judged together before they are offered.
class ChannelReading final : public TapeListener {
 public:
  /// Each tape found goes to `found`, with the sample at which it was;
  /// the recording is taken from sample `first` on.
  ChannelReading(double rate, const DecoderSettings& settings, unsigned channel, std::size_t index,
                 std::vector<RecordingDecoders::FoundTape>& found, std::uint64_t first = 0)
      : buffer_(kLargestTape), decoder_(rate, settings, buffer_.data(), *this),
        found_(found), settings_(settings), channel_(channel), index_(index), rate_(rate) {
    decoder_.StartAt(first);
  }

  void SetProbe(DecoderProbe* probe) { decoder_.SetProbe(probe); }

  void Add(const double* samples, std::size_t count) {
    decoder_.Add(samples, count);
    WatchData(samples, count);
  }

  /// Reads `samples` with `first` and `second` side by side, whose
  /// settings filter alike.
  static void AddAlike(ChannelReading& first, ChannelReading& second, const double* samples,
                       std::size_t count) {
    TapeDecoder::AddAlike(first.decoder_, second.decoder_, samples, count);
    first.WatchData(samples, count);
    second.WatchData(samples, count);
  }

  /// Offers the tapes no tape to come can be joined to; returns where
  /// every tape still to be offered begins, at the earliest.
  double Settle() {
    if (!decoder_.Joining()) OfferJoined();
    double pending = joined_.empty() ? decoder_.Pending()
                                     : std::min(decoder_.Pending(), joined_.front().reading.start_seconds);
    if (spare_) pending = std::min(pending, spare_->Settle());
    return pending;
  }

  void Finish() {
    decoder_.Finish();
    OfferJoined();
    if (spare_) spare_->Finish();
  }
  void TapeFound(const DecodedTape& tape) override {
    ++told_;
    if (!tape.joined) OfferJoined();
    joined_.push_back(ReadTapeOf(tape));
    joined_.back().channel = channel_;
    joined_.back().settings = settings_;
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
      found_.push_back({decoder_.Taking(), index_, std::move(joined_[i])});
    }
    joined_.clear();
  }

  /// Whether nothing read is still to be offered.
  bool Done() const { return decoder_.Idle() && joined_.empty() && !spare_; }

  /// Hands `samples` on to the reading beside it, where there is one.
  /// Reads beside the tape being read where its data runs into a leader's
  /// bits, until they end and nothing is found there. What follows the
  /// tape's end is the decoder's own: a tape the second one has not begun
  /// by then is left to it, and once the tape is told of, the second one
  /// ends with the bytes it reads.
  void WatchData(const double* samples, std::size_t count) {
    if (spare_) spare_->Add(samples, count);
    const std::size_t leader_bits = decoder_.LeaderBitsInData();
    if (!spare_ && leader_bits >= kSpareAfterLeaderBits && AreFirstSettings(settings_)) {
      spare_ = std::make_unique<ChannelReading>(rate_, settings_, channel_, index_, found_, decoder_.Taking() + 1);
      spare_from_ = told_;
    } else if (spare_ && ((told_ != spare_from_ && !spare_->decoder_.ReadingBytes()) ||
                          (!spare_->InTape() && leader_bits == 0 &&
                           (spare_->Done() || !decoder_.ReadingBytes())))) {
      spare_->Finish();
      spare_.reset();
    }
  }

  /// Whether it reads a tape, or one is read beside it.
  bool InTape() const { return decoder_.InTape() || (spare_ && spare_->InTape()); }

  std::vector<unsigned char> buffer_;
  TapeDecoder decoder_;
  std::vector<RecordingDecoders::FoundTape>& found_;
  DecoderSettings settings_;
  unsigned channel_;
  std::size_t index_;  // among the recording's readings
  double rate_;
  std::vector<ReadTape> joined_;  // the tapes joined without a gap so far
  std::unique_ptr<ChannelReading> spare_;  // reading beside it, from inside its data
  std::size_t told_ = 0;        // tapes its decoder told of
  std::size_t spare_from_ = 0;  // of them, when the second began: it reads beside that tape only
};

RecordingDecoders::RecordingDecoders(double rate, unsigned channels,
                                     std::span<const DecoderSettings> settings,
                                     TapeReadings& readings)
    : offered_(readings), channel_count_(channels), setting_count_(settings.size()) {
  for (unsigned i = 0; i < channels; ++i) {
    for (const DecoderSettings& setting : settings) {
      const std::size_t index = readings_.size();
      readings_.push_back(std::make_unique<ChannelReading>(rate, setting, i, index, found_));
    }
  }
  // Settings that differ only in how the clock follows filter alike: two
  // such are read side by side.
  const auto filter_alike = [](const DecoderSettings& a, const DecoderSettings& b) {
    return a.high_pass_hz == b.high_pass_hz && a.low_pass_hz == b.low_pass_hz && a.hysteresis == b.hysteresis;
  };
  partner_.resize(settings.size());
  for (std::size_t s = 0; s < settings.size(); ++s) partner_[s] = s;
  for (std::size_t s = 0; s < settings.size(); ++s) {
    for (std::size_t t = s + 1; t < settings.size() && partner_[s] == s; ++t) {
      if (partner_[t] != t || !filter_alike(settings[s], settings[t])) continue;
      partner_[s] = t;
      partner_[t] = s;
    }
  }
}

RecordingDecoders::~RecordingDecoders() = default;

void RecordingDecoders::Add(const double* const* channels, std::size_t count) {
  if (probed_) {
    // Probes of several channels may tell one listener, which takes what
    // they see in the order of the samples.
    for (std::size_t n = 0; n < count; ++n) {
      for (unsigned i = 0; i < channel_count_; ++i) {
        for (std::size_t s = 0; s < setting_count_; ++s) readings_[i * setting_count_ + s]->Add(channels[i] + n, 1);
      }
    }
  } else {
    for (unsigned i = 0; i < channel_count_; ++i) {
      for (std::size_t s = 0; s < setting_count_; ++s) {
        ChannelReading& reading = *readings_[i * setting_count_ + s];
        if (partner_[s] < s) continue;  // read beside its partner
        if (partner_[s] == s) {
          reading.Add(channels[i], count);
        } else {
          ChannelReading::AddAlike(reading, *readings_[i * setting_count_ + partner_[s]], channels[i], count);
        }
      }
    }
  }
  OfferFound();
}

void RecordingDecoders::OfferFound() {
  std::stable_sort(found_.begin(), found_.end(), [](const FoundTape& a, const FoundTape& b) {
    return a.at < b.at || (a.at == b.at && a.reading < b.reading);
  });
  for (FoundTape& found : found_) offered_.Offer(std::move(found.tape));
  found_.clear();
}

void RecordingDecoders::Probe(unsigned channel, DecoderProbe* probe) {
  probed_ = true;
  for (std::size_t s = 0; s < setting_count_; ++s) readings_[channel * setting_count_ + s]->SetProbe(probe);
}

double RecordingDecoders::Settle() {
  double pending = 1e300;
  for (const auto& reading : readings_) pending = std::min(pending, reading->Settle());
  OfferFound();
  return pending;
}

void RecordingDecoders::Finish() {
  for (const auto& reading : readings_) {
    reading->Finish();
    OfferFound();
  }
}

WavRecording::WavRecording(std::uint64_t file_size, std::span<const DecoderSettings> settings,
                           TapeReadings& readings)
    : file_size_(file_size), settings_(settings), readings_(readings) {}

void WavRecording::Add(const unsigned char* piece, std::size_t count) {
  std::size_t at = 0;
  const std::uint64_t piece_offset = offset_;
  offset_ += count;
  if (!header_.Done()) {
    if (header_.fault() != nullptr) return;
    at = header_.Add(piece, count);
    if (!header_.Done()) return;
    const WavFormat& format = header_.format();
    decoders_ = std::make_unique<RecordingDecoders>(format.rate, format.channels, settings_, readings_);
    for (const auto& [channel, probe] : probes_) {
      if (channel < format.channels) decoders_->Probe(channel, probe);
    }
    frame_size_ = format.channels * format.bytes_per_sample;
    block_.resize(kBlockFrames * format.channels);
    for (unsigned i = 0; i < format.channels; ++i) channel_[i] = block_.data() + i * kBlockFrames;
    data_left_ = header_.DataBytes(file_size_ - (piece_offset + at));
  }
  // Whole frames straight from the piece, a frame that pieces split byte
  // by byte.
  while (at < count && data_left_ > 0) {
    const std::uint64_t whole = std::min<std::uint64_t>((count - at) / frame_size_, data_left_ / frame_size_);
    if (frame_used_ == 0 && whole > 0) {
      Decode(piece + at, static_cast<std::size_t>(whole));
      at += static_cast<std::size_t>(whole) * frame_size_;
      data_left_ -= whole * frame_size_;
      continue;
    }
    frame_[frame_used_++] = piece[at++];
    --data_left_;
    if (frame_used_ < frame_size_) continue;
    frame_used_ = 0;
    Decode(frame_, 1);
  }
  for (; at < count && after_size_ < sizeof after_; ++at) after_[after_size_++] = piece[at];
}

void WavRecording::Decode(const unsigned char* frames, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, kBlockFrames);
    WavSamples(header_.format(), frames + done * frame_size_, n, channel_);
    decoders_->Add(channel_, n);
    done += n;
  }
}

const char* WavRecording::Unread() const {
  if (after_size_ >= 12 && std::memcmp(after_, "RIFF", 4) == 0 && std::memcmp(after_ + 8, "WAVE", 4) == 0) {
    return "another WAV file follows this one's samples, and is not read; read it on its own";
  }
  // A chunk after the samples begins with a name of four letters.
  const bool chunk = after_size_ >= 4 && std::all_of(after_, after_ + 4, [](unsigned char c) {
    return c >= 0x20 && c < 0x7F;
  });
  if (after_size_ == 0 || chunk) return nullptr;
  return "more follows the samples than the size its header gives, and is not read";
}

const char* WavRecording::Finish() {
  header_.Finish();
  if (header_.fault() != nullptr) return header_.fault();
  if (decoders_) decoders_->Finish();
  return nullptr;
}

const char* ReadInPasses(const ReadOnce& read_once, std::vector<ReadTape>* tapes, int* passes) {
  TapeReadings readings;
  *passes = 1;
  if (const char* fault = read_once({&kFirstSettings, 1}, readings)) return fault;
  if (!readings.AllSound()) {
    read_once(kOtherSettings, readings);
    *passes = 2;
  }
  *tapes = readings.Take();
  return nullptr;
}

}  // namespace mkrks
