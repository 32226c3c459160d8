/*
 * Checks the facts read from sound and damaged tapes, and the WAV header and samples against a
 * model. The tape half runs each image through RksTapeReader in several piece sizes and expects
 * the same answer. The sound half needs no running state: EncodeTapeByte fills a buffer of fixed
 * size for one byte, so each byte can be checked by itself.
 */
#include "rks/tape_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rks/wav_encoder.h"
#include "support/rks_model.h"
#include "support/wav_model.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;

// Calls Add until every byte has been given, then takes the facts. `piece` must be at least 1 for
// the loop to end.
RksTapeFacts FactsOf(const Bytes& tape, std::size_t piece) {
  RksTapeReader reader(tape.size());
  for (std::size_t done = 0; done < tape.size(); done += piece) {
    reader.Add(tape.data() + done, std::min(piece, tape.size() - done));
  }
  return reader.Facts();
}

TEST(TapeReaderTest, SoundAndDamagedTapes) {
  const Bytes sound = ModelImage({0x61, 0x62, 0x63}, 0x4000);  // checksum C326
  Bytes bad_checksum = sound;
  // Byte 7 is the low half of the stored checksum, after 4 bytes of addresses and 3 of data.
  bad_checksum[7] = 0x34;
  bad_checksum[8] = 0x12;
  Bytes bad_end = sound;
  bad_end[2] = 0x00;
  // The stored end becomes 5000, while the one counted from the data stays 4002.
  bad_end[3] = 0x50;
  Bytes both = bad_checksum;
  both[2] = 0x00;
  both[3] = 0x50;
  Bytes long_data(65536, 0);
  for (std::size_t i = 0; i < long_data.size(); ++i) {
    long_data[i] = static_cast<unsigned char>(i * 13 + i / 256);
  }
  const Bytes long_tape = ModelImage(long_data, 0x0000);  // 65,542 bytes
  // Counted and stored values stand side by side, so a damaged tape shows which pair disagrees.
  // The case without data agrees in both pairs and still does not count as sound.
  const struct {
    std::string what;
    Bytes tape;
    bool too_short;
    std::uint64_t length;
    std::uint16_t end, stored_end, checksum, stored_checksum;
  } kCases[] = {
      {"sound", sound, false, 3, 0x4002, 0x4002, 0xC326, 0xC326},
      {"bad checksum", bad_checksum, false, 3, 0x4002, 0x4002, 0xC326, 0x1234},
      {"bad end", bad_end, false, 3, 0x4002, 0x5000, 0xC326, 0xC326},
      {"both", both, false, 3, 0x4002, 0x5000, 0xC326, 0x1234},
      {"no data", ModelImage({}, 0x4000), false, 0, 0x3FFF, 0x3FFF, 0, 0},
      {"65,542 bytes", long_tape, false, 65536, 0xFFFF, 0xFFFF,
       StepByStepChecksum(long_data), StepByStepChecksum(long_data)},
      {"0 bytes", {}, true, 0, 0, 0, 0, 0},
      {"5 bytes", {0, 0x40, 0xFF, 0x3F, 0}, true, 0, 0, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    for (const std::size_t piece : {1, 2, 3, 5, 1 << 20}) {
      const RksTapeFacts facts = FactsOf(c.tape, piece);
      EXPECT_EQ(facts.too_short, c.too_short) << c.what << ", pieces " << piece;
      // Nothing more is expected of a tape under 6 bytes, and indexing the empty one would read
      // past its end.
      if (c.too_short) continue;
      EXPECT_EQ(facts.length, c.length) << c.what;
      EXPECT_EQ(facts.start_address, c.tape[0] | c.tape[1] << 8) << c.what;
      EXPECT_EQ(facts.end_address, c.end) << c.what;
      EXPECT_EQ(facts.stored_end_address, c.stored_end) << c.what;
      EXPECT_EQ(facts.checksum, c.checksum) << c.what << ", pieces " << piece;
      EXPECT_EQ(facts.stored_checksum, c.stored_checksum) << c.what;
      // A loader takes no data for 65,536 bytes.
      EXPECT_EQ(facts.Sound(), c.what == "sound" || c.what == "65,542 bytes")
          << c.what;
    }
  }
}

TEST(WavEncoderTest, HeaderAndSamplesMatchTheModel) {
  // The model's file for an empty tape: the header, the leader and the sync.
  const std::string model = ModelWav("");
  unsigned char header[kWavHeaderSize];
  // WavDataSize takes the size of the tape alone and counts the leader and sync itself, so 0 still
  // gives the size of a sound.
  PutWavHeader(static_cast<std::uint32_t>(WavDataSize(0)), header);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), sizeof header),
            model.substr(0, kWavHeaderSize));
  // 280 is 23 tape bytes and 257 of leader and sync; each makes 640 bytes, or 320 samples of two
  // bytes.
  EXPECT_EQ(WavDataSize(23), 280u * 640);  // 2.036 s of 44,000 samples
  for (const int byte : {0x00, 0xFF, 0xE6, 0x81, 0x5A}) {
    unsigned char samples[kWavBytesPerTapeByte];
    EncodeTapeByte(static_cast<unsigned char>(byte), samples);
    // A one-byte tape's file differs from the empty tape's by that byte's samples at the end,
    // apart from the sizes in the header. Cutting off the empty file's length leaves just those
    // samples.
    const std::string expected =
        ModelWav(std::string(1, static_cast<char>(byte))).substr(model.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(samples), sizeof samples),
              expected)
        << "byte " << byte;
  }
}

}  // namespace
}  // namespace mkrks
