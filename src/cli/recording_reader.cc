#include "cli/recording_reader.h"

#include <algorithm>
#include <memory>
#include <tuple>

#include "report/memory.h"
#include "rks/wav_reader.h"

namespace mkrks {

bool IsSound(const ReadTape& tape) {
  return !tape.unreliable && tape.reading.ending == DecodedTape::Ending::kComplete &&
         tape.facts.Sound();
}

namespace {

/// One channel of the recording and what its decoder found.
class Channel final : public TapeListener {
 public:
  explicit Channel(double rate) : buffer_(kLargestTape), decoder_(rate, buffer_.data(), *this) {}

  void Add(double sample) { decoder_.Add(sample); }
  void Finish() { decoder_.Finish(); }

  void TapeFound(const DecodedTape& tape) override {
    ReadTape found;
    found.bytes.assign(tape.bytes, tape.bytes + tape.size);
    RksTapeReader reader(tape.size);
    reader.Add(tape.bytes, tape.size);
    found.facts = reader.Facts();
    found.reading = tape;
    found.reading.bytes = nullptr;
    found.unreliable = AnotherReadingMatches(tape);
    tapes_.push_back(std::move(found));
  }

  /// How well it read: sound tapes first, then tapes at all.
  std::tuple<std::size_t, std::size_t> Score() const {
    const auto sound = static_cast<std::size_t>(
        std::count_if(tapes_.begin(), tapes_.end(), IsSound));
    return {sound, tapes_.size()};
  }

  std::vector<ReadTape> TakeTapes() {
    for (ReadTape& tape : tapes_) tape.reading.bytes = tape.bytes.data();
    return std::move(tapes_);
  }

 private:
  std::vector<unsigned char> buffer_;
  TapeDecoder decoder_;
  std::vector<ReadTape> tapes_;
};

}  // namespace

RecordingContent ReadRecording(InputFile& input, std::uint64_t size,
                               std::size_t chunk_size) {
  RecordingContent content;
  const PageBlock buffer(chunk_size);
  WavHeaderReader header;
  std::vector<std::unique_ptr<Channel>> channels;
  unsigned char frame[8 * 8];  // the bytes of one sample of every channel
  std::size_t frame_size = 0;
  std::size_t frame_used = 0;
  std::uint64_t data_left = 0;
  input.ReadPieces(size, buffer.get(), chunk_size,
                   [&](const unsigned char* piece, std::size_t count) {
    std::size_t at = 0;
    if (!header.Done()) {
      if (header.fault() != nullptr) return;
      at = header.Add(piece, count);
      if (!header.Done()) return;
      const WavFormat& format = header.format();
      for (unsigned i = 0; i < format.channels; ++i) {
        channels.push_back(std::make_unique<Channel>(format.rate));
      }
      frame_size = format.channels * format.bytes_per_sample;
      // A size of 0, or one past the end, is a recorder's that stopped.
      data_left = header.data_size() != 0 ? header.data_size() : ~std::uint64_t{0};
    }
    const WavFormat& format = header.format();
    for (; at < count && data_left > 0; ++at, --data_left) {
      frame[frame_used++] = piece[at];
      if (frame_used < frame_size) continue;
      frame_used = 0;
      for (unsigned i = 0; i < format.channels; ++i) {
        channels[i]->Add(WavSample(format, frame, i));
      }
    }
  });
  header.Finish();
  if (header.fault() != nullptr) {
    content.fault = header.fault();
    return content;
  }
  for (const auto& channel : channels) channel->Finish();
  const auto best = std::max_element(
      channels.begin(), channels.end(),
      [](const auto& a, const auto& b) { return a->Score() < b->Score(); });
  content.tapes = (*best)->TakeTapes();
  return content;
}

}  // namespace mkrks
