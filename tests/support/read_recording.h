#ifndef MKRKS_TESTS_SUPPORT_READ_RECORDING_H_
#define MKRKS_TESTS_SUPPORT_READ_RECORDING_H_

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "cli/recording_reader.h"
#include "support/fake_system.h"
#include "support/recording_model.h"

namespace mkrks {

/// What `--read` finds in a recording of the signals, one a channel, with
/// every reading it tries.
inline RecordingContent ReadSignals(const std::vector<std::vector<double>>& channels,
                                    double rate) {
  const std::string wav = WavOf(channels, rate);
  FakeSystem system;
  system.files["r.wav"].assign(wav.begin(), wav.end());
  return ReadRecording(system, "r.wav", 1 << 16);
}

/// What `--read -` finds in a recording of the signals as it streams in:
/// every setting at once, each tape taken as soon as it is settled.
inline std::vector<ReadTape> StreamSignals(const std::vector<std::vector<double>>& channels,
                                           double rate, std::size_t piece = 4096) {
  const std::string wav = WavOf(channels, rate);
  std::vector<DecoderSettings> settings = {kFirstSettings};
  settings.insert(settings.end(), std::begin(kOtherSettings), std::end(kOtherSettings));
  StreamedRecording stream(~std::uint64_t{0}, settings);
  std::vector<ReadTape> tapes;
  for (std::size_t at = 0; at < wav.size(); at += piece) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(wav.data()) + at;
    for (ReadTape& tape : stream.Add(bytes, std::min(piece, wav.size() - at))) tapes.push_back(std::move(tape));
  }
  std::vector<ReadTape> rest;
  stream.Finish(&rest);
  for (ReadTape& tape : rest) tapes.push_back(std::move(tape));
  return tapes;
}

inline std::string TextOf(const std::vector<unsigned char>& bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_READ_RECORDING_H_
