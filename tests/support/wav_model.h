#ifndef MKRKS_TESTS_SUPPORT_WAV_MODEL_H_
#define MKRKS_TESTS_SUPPORT_WAV_MODEL_H_

#include <cstdint>
#include <string>

namespace mkrks {

/// The WAV file that plays `tape`, sample by sample: 256 zero bytes, the
/// sync byte 0xE6 and the tape's bytes, each bit as 20 samples at its
/// first level and 20 at the other, a 1 starting at +32767 and a 0 at
/// -32768, in a 44-byte header for 16-bit mono PCM at 44,000 Hz.
inline std::string ModelWav(const std::string& tape) {
  std::string sent(256, '\0');
  sent += '\xE6';
  sent += tape;
  std::string samples;
  const auto put16 = [&](int value) {
    const auto bits = static_cast<std::uint16_t>(value);
    samples += static_cast<char>(bits & 0xFF);
    samples += static_cast<char>(bits >> 8);
  };
  for (const char c : sent) {
    const auto byte = static_cast<unsigned char>(c);
    for (int bit = 7; bit >= 0; --bit) {
      const bool one = (byte >> bit) & 1;
      for (int i = 0; i < 40; ++i) put16((i < 20) == one ? 32767 : -32768);
    }
  }
  std::string wav;
  const auto put32 = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) wav += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  const auto size = static_cast<std::uint32_t>(samples.size());
  wav += "RIFF";
  put32(36 + size);
  wav += "WAVEfmt ";
  put32(16);
  put32(1 | 1 << 16);       // PCM, one channel
  put32(44000);             // samples a second
  put32(88000);             // bytes a second
  put32(2 | 16 << 16);      // bytes a sample, bits a sample
  wav += "data";
  put32(size);
  return wav + samples;
}

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_WAV_MODEL_H_
