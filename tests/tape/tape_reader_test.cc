/*
 * Checks that a tape read in pieces gives the same facts however it is cut, and that the WAV
 * encoder agrees with an independent model and keeps time at other sample rates. The tapes come
 * from ModelImage and the expected sound from ModelWav. TapeSound is fed one byte after another in
 * tape order, as the length of a byte's sound can depend on those before it.
 */
#include "tape/tape_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/wav_encoder.h"
#include "support/rks_model.h"
#include "support/wav_model.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;

// Feeds the tape in pieces of `piece` bytes, the last one shorter where they don't divide evenly.
// The reader is given the whole size at the start, and the facts are asked for only after the last
// byte. `piece` must not be 0, or the loop would not advance; an empty tape makes no call to Add.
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
  // The image is start address, end address, data and checksum, each number low byte first. With
  // three data bytes the checksum lies at 7 and 8, so these two lines store 1234.
  bad_checksum[7] = 0x34;
  bad_checksum[8] = 0x12;
  Bytes bad_end = sound;
  bad_end[2] = 0x00;
  bad_end[3] = 0x50;
  Bytes both = bad_checksum;
  both[2] = 0x00;
  both[3] = 0x50;
  Bytes long_data(65536, 0);
  for (std::size_t i = 0; i < long_data.size(); ++i) {
    // i * 13 alone repeats every 256 bytes; adding i / 256 makes each block differ from the one
    // before, so byte 256 is 1 where byte 0 is 0.
    long_data[i] = static_cast<unsigned char>(i * 13 + i / 256);
  }
  const Bytes long_tape = ModelImage(long_data, 0x0000);  // 65,542 bytes
  // The end address is that of the last data byte: 4000 + 3 - 1 = 4002, and 3FFF when there is no
  // data. The addresses and the checksum take 6 bytes, so 5 are too short.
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
    // Small pieces cut the two-byte numbers apart: pieces of 3 split the end address, and pieces
    // of 2 split the checksum of a 9-byte tape. The last size takes each tape whole.
    for (const std::size_t piece : {1, 2, 3, 5, 1 << 20}) {
      const RksTapeFacts facts = FactsOf(c.tape, piece);
      EXPECT_EQ(facts.too_short, c.too_short) << c.what << ", pieces " << piece;
      // The other facts are not compared for a short tape, and the empty one has no first two
      // bytes to read below.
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

TEST(WavEncoderTest, TheUsualSoundIsTheModelsByteForByte) {
  // The length is given because the text starts with a zero byte, which would otherwise end it.
  const std::string tape = std::string("\x00\xFF\xE6\x81\x5A", 5);
  const std::string model = ModelWav(tape);
  TapeSound sound{WavSound()};
  const std::uint64_t sent = kWavLeaderBytes + 1 + tape.size();
  ASSERT_EQ(sound.DataSize(sent) + kWavHeaderSize, model.size());
  EXPECT_EQ(sound.DataSize(23 + 257), 280u * 640);  // 2.036 s of 44,000 samples
  std::string wav(kWavHeaderSize, '\0');
  PutWavHeader(static_cast<std::uint32_t>(sound.DataSize(sent)), kWavSampleRate,
               reinterpret_cast<unsigned char*>(wav.data()));
  // The buffer has room for the longest sound of one byte; Encode returns how much it filled, and
  // only that much is appended.
  std::string samples(sound.MostBytesPerByte(), '\0');
  const std::string bytes = std::string(kWavLeaderBytes, '\0') + '\xE6' + tape;
  for (const char byte : bytes) {
    const std::size_t size = sound.Encode(static_cast<unsigned char>(byte),
                                          reinterpret_cast<unsigned char*>(samples.data()));
    wav += samples.substr(0, size);
  }
  EXPECT_TRUE(wav == model);
}

// WavFileOf is given the tape alone and adds the header, leader and sync itself.
TEST(WavEncoderTest, TheWavFileOfATapeHeldWholeIsTheModels) {
  for (const std::string& tape : {std::string("\x00\xFF\xE6\x81\x5A", 5), std::string(1000, '\x55')}) {
    const std::vector<unsigned char> file =
        WavFileOf(WavSound(), {reinterpret_cast<const unsigned char*>(tape.data()), tape.size()});
    EXPECT_TRUE(std::string(file.begin(), file.end()) == ModelWav(tape)) << tape.size();
  }
}

// A byte rarely takes a whole number of samples: at 44,100 it is about 320.73, so the first takes
// 321.
TEST(WavEncoderTest, AtAnyRateTheBitsKeepTheirTime) {
  const struct {
    std::uint32_t rate;
    std::uint64_t samples_of_a_byte;  // of the first
  } kCases[] = {{8000, 58}, {11025, 80}, {22050, 160}, {44100, 321}, {48000, 349}, {192000, 1396}};
  for (const auto& c : kCases) {
    WavSound form;
    form.rate = c.rate;
    TapeSound sound(form);
    // 65,799 bytes, the longest tape with its leader: as many samples as
    // the time they take, to the sample.
    const std::uint64_t bytes = 65799;
    const double exact = static_cast<double>(bytes) * 8 * c.rate / kWavBitRate;
    EXPECT_NEAR(static_cast<double>(sound.DataSize(bytes) / 2), exact, 1) << c.rate;
    std::vector<unsigned char> out(sound.MostBytesPerByte());
    EXPECT_EQ(sound.Encode(0x55, out.data()) / 2, c.samples_of_a_byte) << c.rate;
    std::uint64_t total = c.samples_of_a_byte;
    // The same TapeSound goes on from the first byte, so the fractions must carry over. At 44,100,
    // a thousand bytes of 321 samples would make 321,000, while their time is about 320,727.
    for (int i = 1; i < 1000; ++i) total += sound.Encode(static_cast<unsigned char>(i), out.data()) / 2;
    EXPECT_EQ(total * 2, sound.DataSize(1000)) << c.rate;
  }
}

}  // namespace
}  // namespace mkrks
