/*
 * Drives recordings through the tape decoders, either whole and as often as needed or piece by
 * piece as they arrive. Each route ties its decoders to a TapeReadings, which gathers the tapes
 * they offer. Probes go in before the first sample, and the decoders must be finished before the
 * last tapes are taken. Repeated reading builds decoders anew for each pass, while the streamed
 * route keeps one set alive and hands out tapes once they are settled.
 */
#include "audio/recording_source.h"

#include <algorithm>

#include "audio/tape_picture.h"

namespace mkrks {

RecordingPass RecordingFile::ReadThrough(std::span<const DecoderSettings> settings,
                                         TapeReadings& readings, const ChannelProbes& probes) {
  SoundRecording recording(Open(), settings, readings);
  for (const auto& [channel, probe] : probes) recording.Probe(channel, probe);
  ReadPieces([&](const unsigned char* piece, std::size_t count) { recording.Add(piece, count); });
  Close();
  RecordingPass pass;
  pass.fault = recording.Finish();
  pass.unread = recording.Unread();
  pass.channels = recording.channels();
  pass.start_size = recording.start_size();
  // The bytes are copied because start() points into `recording`, which is gone once this returns.
  std::copy(recording.start(), recording.start() + pass.start_size, pass.start);
  return pass;
}

// The channel count is held to 1 to 8, so 0 becomes 1 and 12 becomes 8; the fixed pointer array in
// ReadThrough relies on this bound. `pull` must interleave its frames by the clamped count.
DecodedRecording::DecodedRecording(double rate, unsigned channels, std::uint64_t frames, Puller pull)
    : rate_(rate), channels_(std::clamp(channels, 1u, kMostChannels)), frames_(frames), pull_(std::move(pull)) {}

RecordingPass DecodedRecording::ReadThrough(std::span<const DecoderSettings> settings,
                                            TapeReadings& readings, const ChannelProbes& probes) {
  constexpr std::size_t kPieceFrames = std::size_t{1} << 16;
  RecordingDecoders decoders(rate_, channels_, settings, readings);
  for (const auto& [channel, probe] : probes) decoders.Probe(channel, probe);
  std::vector<float> piece(kPieceFrames * channels_);
  std::vector<double> block(kBlockFrames * channels_);
  const double* block_channels[kMostChannels] = {};
  // Channel c keeps its own run of kBlockFrames samples, so channel 1 starts at 2048. The pointers
  // hold for the whole pass, as `block` is never resized.
  for (unsigned c = 0; c < channels_; ++c) block_channels[c] = block.data() + c * kBlockFrames;
  for (std::uint64_t at = 0; at < frames_; at += kPieceFrames) {
    // The last piece may be short: of 70000 frames the second piece has 4464, decoded as blocks of
    // 2048, 2048 and 368.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceFrames, frames_ - at));
    pull_(at, piece.data(), count);
    for (std::size_t done = 0; done < count; done += kBlockFrames) {
      const std::size_t n = std::min(kBlockFrames, count - done);
      for (unsigned c = 0; c < channels_; ++c) {
        // Frames are interleaved, so with two channels frame 3 of channel 1 is piece[7].
        for (std::size_t i = 0; i < n; ++i) block[c * kBlockFrames + i] = piece[(done + i) * channels_ + c];
      }
      decoders.Add(block_channels, n);
    }
  }
  decoders.Finish();
  RecordingPass pass;
  pass.channels = channels_;
  return pass;
}

std::vector<ReadTape> StreamedRecording::Add(const unsigned char* piece, std::size_t count) {
  recording_.Add(piece, count);
  // Settle runs first: it offers the tapes found so far and gives the time before which no further
  // tape can begin, which TakeSettled needs.
  return readings_.TakeSettled(recording_.Settle());
}

const char* StreamedRecording::Finish(std::vector<ReadTape>* rest) {
  // Finishing comes before Take, since it can still bring tapes to the readings. They are handed
  // over even when a fault is returned.
  const char* const fault = recording_.Finish();
  *rest = readings_.Take();
  return fault;
}

std::vector<ReadTape> StreamedSamples::Add(const float* samples, std::size_t count) {
  double block[kBlockFrames];
  const double* const channels[1] = {block};
  for (std::size_t done = 0; done < count; done += kBlockFrames) {
    const std::size_t n = std::min(kBlockFrames, count - done);
    std::copy(samples + done, samples + done + n, block);
    decoders_.Add(channels, n);
  }
  return readings_.TakeSettled(decoders_.Settle());
}

std::vector<ReadTape> StreamedSamples::Finish() {
  decoders_.Finish();
  return readings_.Take();
}

RecordingRead ReadRecording(RecordingSource& source) {
  RecordingRead read;
  bool first = true;
  const auto read_once = [&](std::span<const DecoderSettings> settings, TapeReadings& readings) {
    const RecordingPass pass = source.ReadThrough(settings, readings, {});
    // ReadInPasses may call this twice; what is told of the file itself is kept from the first
    // pass.
    if (first) {
      read.unread = pass.unread;
      read.channels = pass.channels;
      read.start_size = pass.start_size;
      std::copy(pass.start, pass.start + pass.start_size, read.start);
    }
    first = false;
    return pass.fault;
  };
  read.fault = ReadInPasses(read_once, &read.tapes, &read.passes);
  if (read.fault != nullptr) read.passes = 0;
  return read;
}

void ReadProbed(RecordingSource& source, const DecoderSettings& settings, const ChannelProbes& probes) {
  TapeReadings unused;
  source.ReadThrough({&settings, 1}, unused, probes);
}

bool IsPictured(const ReadTape& tape) {
  return !IsSound(tape) && tape.doubt != ReadingDoubt::kNoSum;
}

std::string PictureOf(const ReadTape& tape, const std::string& title,
                      const std::function<void(const std::string& reading, DecoderProbe& probe)>& read_again) {
  const std::vector<PictureWindow> windows = PictureWindowsOf(tape);
  TapePicture picture(windows, tape.bytes);
  std::vector<std::string> drawn;
  for (const PictureWindow& window : windows) {
    // Several windows can name one reading, but it is read again only once: windows of "",
    // "take.wav" and "" make two calls. The picture is drawn after the last of them, when its
    // probes have been told everything.
    if (std::find(drawn.begin(), drawn.end(), window.reading) != drawn.end()) continue;
    drawn.push_back(window.reading);
    read_again(window.reading, picture.ProbeOf(window.reading));
  }
  return picture.Svg(title);
}

}  // namespace mkrks
