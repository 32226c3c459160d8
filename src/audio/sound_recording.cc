#include "audio/sound_recording.h"

#include <algorithm>
#include <cstring>

namespace mkrks {
namespace {

/// How a CSW file begins: its signature and the byte after it.
constexpr char kCswStart[] = "Compressed Square Wave\x1A";
constexpr std::size_t kCswStartSize = sizeof kCswStart - 1;

}  // namespace

/// The longest CSW file read, in seconds: longer than any cassette's side,
/// and a bound on the work a file of a few bytes can ask for, since one
/// pulse may last 2^32 samples.
constexpr double kLongestCswSeconds = 4 * 3600;
constexpr const char* kCswTooLong = "a CSW file longer than 4 hours, which no cassette holds";

/// The pulses of a CSW file as one channel of samples for the decoders,
/// which start once its header has told the rate.
class SoundRecording::CswChannel final : public CswPulseSink {
 public:
  CswChannel(std::span<const DecoderSettings> settings, TapeReadings& readings,
             const std::vector<std::pair<unsigned, DecoderProbe*>>& probes)
      : settings_(settings), readings_(readings), probes_(probes) {}

  void Add(const unsigned char* piece, std::size_t count) { reader_.Add(piece, count, *this); }

  const char* Finish() {
    reader_.Finish();
    if (fault() != nullptr) return fault();
    if (decoders_) decoders_->Finish();
    return nullptr;
  }

  void Pulse(std::uint64_t samples, bool high) override {
    if (!decoders_) {
      decoders_ = std::make_unique<RecordingDecoders>(reader_.format().rate, 1, settings_, readings_);
      for (const auto& [channel, probe] : probes_) {
        if (channel == 0) decoders_->Probe(channel, probe);
      }
    }
    if (too_long_) return;
    const double most = kLongestCswSeconds * reader_.format().rate;
    if (static_cast<double>(fed_) + static_cast<double>(samples) > most) {
      too_long_ = true;
      return;
    }
    fed_ += samples;
    const double level = high ? 1.0 : -1.0;
    const std::size_t filled = static_cast<std::size_t>(std::min<std::uint64_t>(samples, kBlockFrames));
    std::fill(block_, block_ + filled, level);
    const double* const channels[1] = {block_};
    for (std::uint64_t left = samples; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockFrames));
      decoders_->Add(channels, n);
      left -= n;
    }
  }

  const char* fault() const { return too_long_ ? kCswTooLong : reader_.fault(); }
  bool started() const { return reader_.HeaderDone(); }
  double Settle() { return decoders_ ? decoders_->Settle() : 0; }

 private:
  std::span<const DecoderSettings> settings_;
  TapeReadings& readings_;
  const std::vector<std::pair<unsigned, DecoderProbe*>>& probes_;
  CswReader reader_;
  std::unique_ptr<RecordingDecoders> decoders_;
  std::uint64_t fed_ = 0;  // samples so far
  double block_[kBlockFrames] = {};  // of a pulse, for the decoders
  bool too_long_ = false;
};

SoundRecording::SoundRecording(std::uint64_t file_size, std::span<const DecoderSettings> settings,
                               TapeReadings& readings)
    : file_size_(file_size), settings_(settings), readings_(readings) {}

SoundRecording::~SoundRecording() = default;

void SoundRecording::Add(const unsigned char* piece, std::size_t count) {
  if (wav_) return wav_->Add(piece, count);
  if (csw_) return csw_->Add(piece, count);
  const std::size_t taken = std::min(count, kCswStartSize - first_size_);
  std::memcpy(first_ + first_size_, piece, taken);
  first_size_ += taken;
  // A CSW file is known by its whole signature; anything else is soon
  // known not to be one.
  if (first_size_ < kCswStartSize && std::memcmp(first_, kCswStart, first_size_) == 0) return;
  Decide();
  Add(piece + taken, count - taken);
}

void SoundRecording::Decide() {
  if (LooksLikeCsw(first_, first_size_)) {
    csw_ = std::make_unique<CswChannel>(settings_, readings_, probes_);
  } else {
    wav_.emplace(file_size_, settings_, readings_);
    for (const auto& [channel, probe] : probes_) wav_->Probe(channel, probe);
  }
  if (csw_) {
    csw_->Add(first_, first_size_);
  } else {
    wav_->Add(first_, first_size_);
  }
}

const char* SoundRecording::Finish() {
  if (!wav_ && !csw_) Decide();
  return wav_ ? wav_->Finish() : csw_->Finish();
}

void SoundRecording::Probe(unsigned channel, DecoderProbe* probe) {
  probes_.emplace_back(channel, probe);
  if (wav_) wav_->Probe(channel, probe);
}

unsigned SoundRecording::channels() const {
  if (wav_) return wav_->channels();
  return csw_ && csw_->started() ? 1 : 0;
}

const char* SoundRecording::fault() const {
  if (wav_) return wav_->fault();
  return csw_ ? csw_->fault() : nullptr;
}

const char* SoundRecording::Unread() const { return wav_ ? wav_->Unread() : nullptr; }

double SoundRecording::Settle() {
  if (wav_) return wav_->Settle();
  return csw_ ? csw_->Settle() : 0;
}

const unsigned char* SoundRecording::start() const { return wav_ ? wav_->start() : first_; }

std::size_t SoundRecording::start_size() const {
  return wav_ ? wav_->start_size() : std::min(first_size_, kRecordingStartSize);
}

}  // namespace mkrks
