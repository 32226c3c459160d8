#ifndef MKRKS_RKS_WAV_READER_H_
#define MKRKS_RKS_WAV_READER_H_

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

/// Reads the header of a WAV file (RIFF WAVE) that arrives in pieces of any
/// size, skipping every chunk before the samples but the format: PCM of 8,
/// 16, 24 or 32 bits, IEEE floats of 32 or 64 bits, the plain and the
/// extensible format, 1 to 8 channels, 4,000 to 192,000 samples a second.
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
  /// The size of the samples that the header states; 0 where it states
  /// none (a recorder that stopped): all the rest of the file.
  std::uint32_t data_size() const { return data_size_; }

 private:
  enum class State { kRiff, kChunkHeader, kFormat, kSkip, kSamples, kFailed };

  void Fail(const char* fault);
  void ReadFormat();

  State state_ = State::kRiff;
  const char* fault_ = nullptr;
  unsigned char collected_[40] = {};
  std::size_t wanted_ = 12;  // the bytes State kRiff, kChunkHeader or kFormat needs
  std::size_t have_ = 0;
  std::uint64_t skip_ = 0;
  bool has_format_ = false;
  WavFormat format_;
  std::uint32_t data_size_ = 0;
};

/// The sample of `channel` in the frame at `frame`, from -1 to 1.
double WavSample(const WavFormat& format, const unsigned char* frame,
                 unsigned channel);

}  // namespace mkrks

#endif  // MKRKS_RKS_WAV_READER_H_
