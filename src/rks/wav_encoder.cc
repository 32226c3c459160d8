/*
 * Produces a WAV file's bytes in pieces, the header from the data size and a square wave from each
 * tape byte, into buffers the caller has made large enough. Numbers go out low byte first by
 * shifting, whatever the machine's own byte order.
 */
#include "rks/wav_encoder.h"

#include <cstring>

namespace mkrks {
namespace {

void PutLittleEndian(std::uint32_t value, int width, unsigned char* out) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

/// Half a bit at one level: 20 samples of +32767 or of -32768.
void PutHalfBit(bool high, unsigned char* out) {
  for (int i = 0; i < 20; ++i) {
    out[2 * i] = high ? 0xFF : 0x00;
    out[2 * i + 1] = high ? 0x7F : 0x80;
  }
}

}  // namespace

void PutWavHeader(std::uint32_t data_size, unsigned char* header) {
  constexpr std::uint32_t kChannels = 1;
  constexpr std::uint32_t kBitsPerSample = 16;
  constexpr std::uint32_t kBlockAlign = kChannels * kBitsPerSample / 8;
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out the 8 bytes up to its own end: 44 - 8 + data_size, which wraps above
  // kWavMaxDataSize.
  PutLittleEndian(36 + data_size, 4, header + 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLittleEndian(16, 4, header + 16);  // the size of the format chunk
  PutLittleEndian(1, 2, header + 20);   // PCM
  PutLittleEndian(kChannels, 2, header + 22);
  PutLittleEndian(kWavSampleRate, 4, header + 24);
  PutLittleEndian(kWavSampleRate * kBlockAlign, 4, header + 28);
  PutLittleEndian(kBlockAlign, 2, header + 32);
  PutLittleEndian(kBitsPerSample, 2, header + 34);
  std::memcpy(header + 36, "data", 4);
  PutLittleEndian(data_size, 4, header + 40);
}

void EncodeTapeByte(unsigned char byte, unsigned char* samples) {
  for (int bit = 7; bit >= 0; --bit) {
    const bool one = (byte >> bit & 1) != 0;
    // The halves always differ, so each bit has an edge in its middle; 20 samples of two bytes put
    // the second half at 40.
    PutHalfBit(one, samples);
    PutHalfBit(!one, samples + 40);
    samples += 80;
  }
}

}  // namespace mkrks
