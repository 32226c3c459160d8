#ifndef MKRKS_RKS_WAV_ENCODER_H_
#define MKRKS_RKS_WAV_ENCODER_H_

#include <cstddef>
#include <cstdint>

namespace mkrks {

// The sound of a tape as the Specialist hears it: 16-bit mono PCM at 44,000
// samples a second; each byte sent most significant bit first; each bit 40
// samples, 20 at one level and 20 at the other, a 1 starting high and a 0
// low. Before the tape file's bytes come a leader of 256 zero bytes and the
// sync byte.

inline constexpr std::uint32_t kWavSampleRate = 44000;
inline constexpr std::size_t kWavHeaderSize = 44;
inline constexpr std::size_t kWavLeaderBytes = 256;
inline constexpr unsigned char kWavSyncByte = 0xE6;
/// The bytes of samples that play one byte of tape.
inline constexpr std::size_t kWavBytesPerTapeByte = 8 * 40 * 2;

/// The bytes of samples that play a tape file of `tape_size` bytes, with
/// the leader and the sync byte.
inline std::uint64_t WavDataSize(std::uint64_t tape_size) {
  return (kWavLeaderBytes + 1 + tape_size) * kWavBytesPerTapeByte;
}

/// The largest data size that a WAV file's 32-bit sizes can state.
inline constexpr std::uint64_t kWavMaxDataSize = 0xFFFFFFFFu - 36;

/// Writes the standard 44-byte header of a WAV file of `data_size` bytes of
/// samples into `header`.
void PutWavHeader(std::uint32_t data_size, unsigned char* header);

/// Writes the kWavBytesPerTapeByte bytes of samples that play `byte`.
void EncodeTapeByte(unsigned char byte, unsigned char* samples);

}  // namespace mkrks

#endif  // MKRKS_RKS_WAV_ENCODER_H_
