#ifndef MKRKS_AUDIO_TAPE_PICTURE_H_
#define MKRKS_AUDIO_TAPE_PICTURE_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/recording.h"
#include "audio/tape_decoder.h"

namespace mkrks {

/// A stretch of a recording that a picture shows, and what it shows it for.
struct PictureWindow {
  double from = 0;  ///< seconds
  double to = 0;
  std::string caption;
  /// Of a tape combined from several readings, the label of the one whose
  /// time it is, which it shows; empty for the tape's own.
  std::string reading;
};

/// How many stretches of a reading a picture shows at most.
inline constexpr std::size_t kPicturedStretches = 4;

/// Where a reading of `tape` went wrong, to be pictured: about the first
/// stretches of bits in doubt; else where sync was lost or the recording
/// ended; else the tape's end, where its checksum or length fails.
std::vector<PictureWindow> PictureWindowsOf(const ReadTape& tape);

/// A picture, in SVG, of what a decoder saw in some stretches of a
/// recording as it read a tape: the filtered signal and the levels its
/// edges cross, each bit's span, value and margin, the bits in doubt
/// marked, the bytes and their values, the times.
class TapePicture final : public DecoderProbe {
 public:
  /// `tape` is the tape file's bytes, as read.
  TapePicture(std::vector<PictureWindow> windows, std::vector<unsigned char> tape);

  void Signal(double seconds, double value, double threshold) override;
  void Bit(const ProbedBit& bit) override;

  /// A probe that draws the windows of the reading `reading` alone, of
  /// those PictureWindow::reading names, as long as the picture lives.
  DecoderProbe& ProbeOf(const std::string& reading);

  /// The picture, titled `title`.
  std::string Svg(const std::string& title) const;

 private:
  struct Sample {
    double seconds;
    double value;
    double threshold;
  };
  struct Window {
    PictureWindow shown;
    std::vector<Sample> samples;
    std::vector<ProbedBit> bits;
  };

  /// Draws the windows of one reading.
  class ReadingProbe final : public DecoderProbe {
   public:
    ReadingProbe(TapePicture& picture, std::string reading)
        : picture_(picture), reading_(std::move(reading)) {}
    void Signal(double seconds, double value, double threshold) override;
    void Bit(const ProbedBit& bit) override;
    const std::string& reading() const { return reading_; }

   private:
    TapePicture& picture_;
    std::string reading_;
  };

  /// Where `reading` is not null, only the windows of that reading take it.
  void TakeSignal(const std::string* reading, const Sample& sample);
  void TakeBit(const std::string* reading, const ProbedBit& bit);
  std::string Panel(const Window& window, double top) const;

  std::vector<Window> windows_;
  std::vector<std::unique_ptr<ReadingProbe>> probes_;
  std::vector<unsigned char> tape_;
};

}  // namespace mkrks

#endif  // MKRKS_AUDIO_TAPE_PICTURE_H_
