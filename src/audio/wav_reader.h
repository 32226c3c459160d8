#ifndef MKRKS_AUDIO_WAV_READER_H_
#define MKRKS_AUDIO_WAV_READER_H_

#include <cstddef>
#include <cstdint>

namespace mkrks {

/// How a WAV file stores each sample.
enum class WavSampleFormat {
  kUnsigned8,
  kSigned16,
  kSigned24,
  kSigned32,
  kFloat32,
  kFloat64,
};

struct WavFormat {
  WavSampleFormat sample = WavSampleFormat::kSigned16;
  unsigned channels = 1;
  std::uint32_t rate = 0;           ///< samples a second
  unsigned bytes_per_sample = 2;    ///< of one channel
};

/// Reads the header of a WAV file (RIFF WAVE, or RF64 and BW64 for files
/// past 4 GiB) that arrives in pieces of any size, skipping every chunk
/// before the samples but the format: PCM in containers of 8, 16, 24 or 32
/// bits, of as many valid bits or fewer, IEEE floats of 32 or 64 bits, the
/// plain and the extensible format, 1 to 8 channels, 4,000 to 192,000
/// samples a second.
class WavHeaderReader {
 public:
  /// Takes in bytes from the start of the file; returns how many of them
  /// belong to the header. Once it is Done(), the next bytes are samples.
  std::size_t Add(const unsigned char* data, std::size_t count);
  bool Done() const { return state_ == State::kSamples; }
  /// What is wrong, null while nothing is: not RIFF WAVE, a format it does
  /// not read, or (after Finish) a file that ends before its samples.
  const char* fault() const { return fault_; }
  /// Ends the file.
  void Finish();
  const WavFormat& format() const { return format_; }
  /// How many bytes of samples to read of the `rest` of the file after the
  /// header: the size the header states, or all the rest where it states
  /// none (0, or FFFFFFFFH: a recorder that stopped), too many, or a size
  /// that wrapped past 4 GiB.
  std::uint64_t DataBytes(std::uint64_t rest) const;
  /// The file's first bytes, as far as they came, to tell what a file that
  /// is no WAV file is.
  const unsigned char* start() const { return start_; }
  std::size_t start_size() const { return start_size_; }

 private:
  enum class State { kRiff, kChunkHeader, kFormat, kSizes, kSkip, kSamples, kFailed };

  void Fail(const char* fault);
  void ReadFormat();
  void ReadChunkHeader();

  State state_ = State::kRiff;
  const char* fault_ = nullptr;
  unsigned char collected_[40] = {};
  std::size_t wanted_ = 12;  // the bytes State kRiff, kChunkHeader or kFormat needs
  std::size_t have_ = 0;
  std::uint64_t skip_ = 0;
  bool has_format_ = false;
  bool large_ = false;           // RF64 or BW64
  std::uint64_t large_data_size_ = 0;  // of its ds64 chunk
  WavFormat format_;
  std::uint64_t data_size_ = 0;
  unsigned char start_[16] = {};
  std::size_t start_size_ = 0;
};

/// The sample of `channel` in the frame at `frame`, from -1 to 1.
double WavSample(const WavFormat& format, const unsigned char* frame,
                 unsigned channel);
/// The samples of the `count` frames at `frames`, those of channel c to
/// `channels[c]`, each as WavSample gives it.
void WavSamples(const WavFormat& format, const unsigned char* frames, std::size_t count,
                double* const* channels);

}  // namespace mkrks

#endif  // MKRKS_AUDIO_WAV_READER_H_
