#ifndef MKRKS_TESTS_SUPPORT_READ_RECORDING_H_
#define MKRKS_TESTS_SUPPORT_READ_RECORDING_H_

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

inline std::string TextOf(const std::vector<unsigned char>& bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_READ_RECORDING_H_
