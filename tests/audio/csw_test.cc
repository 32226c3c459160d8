/*
 * Tests CSW files against bytes built by hand, against the samples of the WAV file of the same
 * tape, and by a round trip through the tape decoder. The writer turns a tape image into pulses;
 * the reader takes the file back in pieces and hands its pulses to a sink, either one that keeps
 * them or CswSamples, which calls back for each sample. The reader's format is known once its
 * header is in, and its fault is checked after Finish().
 */
#include "audio/csw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/tape_decoder.h"
#include "audio/wav_encoder.h"
#include "tape/tape_layouts.h"
#include "tape/tape_signal.h"
#include "support/rks_model.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;

struct Pulse {
  std::uint64_t samples;
  bool high;
  bool operator==(const Pulse&) const = default;
};

class Pulses final : public CswPulseSink {
 public:
  void Pulse(std::uint64_t samples, bool high) override { list.push_back({samples, high}); }
  // The word `struct` is needed: inside this class the method Pulse hides the type of that name.
  std::vector<struct Pulse> list;
};

const Bytes kTape = ModelImage({0x31, 0x00, 0x90, 0xC3, 0xFF, 0x55, 0xAA, 0x7E}, 0x4000);

Bytes HeaderOf(std::uint32_t rate, bool starts_high) {
  Bytes header(kCswHeaderSize);
  PutCswHeader(rate, starts_high, header.data());
  return header;
}

TEST(CswTest, TheHeaderOfVersion101) {
  const std::string signature = "Compressed Square Wave";
  Bytes expected(signature.begin(), signature.end());
  // After the 22 bytes of signature come 1A, the major and minor version, the rate low byte first
  // (AC44 is 44,100), the compression, the flags and three zeros.
  expected.insert(expected.end(), {0x1A, 0x01, 0x01, 0x44, 0xAC, 0x01, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(HeaderOf(44100, false), expected);
  expected[0x19] = 0xE0;  // 44,000
  expected[0x1A] = 0xAB;
  expected[0x1C] = 0x01;
  EXPECT_EQ(HeaderOf(44000, true), expected);
}

TEST(CswTest, ATapesPulsesAreItsHalfBitsOfOneLevelTogether) {
  // At 44,000 samples a second every half bit is 20 samples: a zero is low
  // then high, a one high then low, and where two halves of one level meet
  // they are one pulse.
  for (const bool invert : {false, true}) {
    Bytes levels;  // a half bit each, 1 for high
    Bytes bytes(kWavLeaderBytes, 0x00);
    bytes.push_back(0xE6);
    bytes.insert(bytes.end(), kTape.begin(), kTape.end());
    for (const unsigned char byte : bytes) {
      for (int bit = 7; bit >= 0; --bit) {
        const bool one = (byte >> bit & 1) != 0;
        levels.push_back(one != invert);
        levels.push_back(one == invert);
      }
    }
    // The tape begins with zero bytes and a zero's first half is low, so the file starts high just
    // where the signal is inverted.
    Bytes expected = HeaderOf(44000, invert);
    for (std::size_t i = 0; i < levels.size();) {
      std::size_t run = 1;
      while (i + run < levels.size() && levels[i + run] == levels[i]) ++run;
      // The two halves of a bit differ, so a run is one or two halves: 20 or 40 samples, which fit
      // in one byte of length.
      expected.push_back(static_cast<unsigned char>(20 * run));
      i += run;
    }
    EXPECT_EQ(CswFileOf({44000, invert}, kTape), expected) << "invert " << invert;
  }
}

TEST(CswTest, ItsSamplesAreThoseOfTheWavFileAtEveryRateSpeedAndLayout) {
  WriterSpeed monitor;
  monitor.monitor = true;
  const Bytes plain = TapePrefix(TapeLayout::kPlain, {});
  const Bytes named = TapePrefix(TapeLayout::kMonitorNamed, Bytes{'X', 'O', 'N', 'I', 'X'});
  for (const std::uint32_t rate : {8000u, 11025u, 22050u, 44000u, 44100u, 48000u, 65535u}) {
    for (const bool invert : {false, true}) {
      for (const WriterSpeed& speed : {WriterSpeed(), monitor}) {
        // The Monitor's speed is paired with its named layout, so that the longer prefix with a
        // second leader is compared too.
        const Bytes& prefix = speed.monitor ? named : plain;
        WavSound sound;
        sound.rate = rate;
        sound.invert = invert;
        const Bytes wav = WavFileOf(sound, prefix, kTape, speed);
        std::vector<bool> wav_high;
        for (std::size_t i = kWavHeaderSize; i + 1 < wav.size(); i += 2) {
          // Each WAV sample is 16 bits, low byte first, and only its sign counts here: above zero
          // is high.
          wav_high.push_back(static_cast<std::int16_t>(wav[i] | wav[i + 1] << 8) > 0);
        }
        const Bytes csw = CswFileOf({rate, invert}, prefix, kTape, speed);
        std::vector<bool> csw_high;
        CswReader reader;
        auto samples = CswSamples([&](double value) { csw_high.push_back(value > 0); });
        reader.Add(csw.data(), csw.size(), samples);
        reader.Finish();
        ASSERT_EQ(reader.fault(), nullptr);
        EXPECT_EQ(reader.format().rate, rate);
        // Both prefixes begin with zero bytes, so `invert` alone sets the starting level.
        EXPECT_EQ(reader.format().starts_high, invert);
        EXPECT_EQ(csw_high, wav_high)
            << "rate " << rate << " invert " << invert << " monitor " << speed.monitor;
      }
    }
  }
  // The two-argument forms are the plain layout at 1,100 bits a second.
  EXPECT_EQ(CswFileOf({44100, false}, kTape), CswFileOf({44100, false}, plain, kTape, WriterSpeed()));
  EXPECT_EQ(WavFileOf(WavSound(), kTape), WavFileOf(WavSound(), plain, kTape, WriterSpeed()));
}

TEST(CswTest, AtTheMonitorsSpeedEachHalfCellHasItsCycles) {
  // At 40,000 samples a second a sample is 50 cycles: the half-cells of
  // 695, 721 and 882 cycles end on the first sample whose middle is at or
  // past their end.
  WriterSpeed monitor;
  monitor.monitor = true;
  const Bytes zero = {0x00};
  const Bytes csw = CswFileOf({40000, false}, zero, {}, monitor);
  // 695 -> 13.4 -> 14; 1416 -> 27.8 -> 28; ... the last ends at 11489:
  // 229.28 -> 230 samples.
  Bytes expected = HeaderOf(40000, false);
  std::uint64_t sample = 0;
  for (std::uint64_t half = 1; half <= 16; ++half) {
    // Half-cell `half` begins where the one before it ends, so counting from 1 to 16 gives the
    // ends of all 16 halves, the last being the start of the next byte.
    const double cycle = static_cast<double>(MonitorCycleOfHalf(0x28, half));
    const auto end = static_cast<std::uint64_t>(std::ceil(cycle / 50 - 0.5));
    // Each length is the difference of two rounded ends, so rounding does not add up: the last
    // half runs from sample 212 to 230 and takes 18. The halves of a zero byte alternate, so none
    // of them join.
    expected.push_back(static_cast<unsigned char>(end - sample));
    sample = end;
  }
  EXPECT_EQ(csw, expected);
  EXPECT_EQ(sample, 230u);
}

TEST(CswTest, PulsesOver255SamplesTakeFourBytesOfLength) {
  CswPulseWriter writer;
  Bytes out;
  unsigned char pulse[kCswMostPulseBytes];
  const auto add = [&](bool high, std::uint64_t samples) {
    // A pulse is written only once its level has ended, so `n` may be 0: the first 200 samples
    // give no bytes, as the next 100 belong to the same pulse.
    const std::size_t n = writer.Add(high, samples, pulse);
    out.insert(out.end(), pulse, pulse + n);
  };
  add(true, 200);
  add(true, 100);  // the same level: one pulse of 300
  add(false, 255);
  // The low pulses on either side must join across it: 255 + 1 = 256, the shortest length that no
  // longer fits in one byte.
  add(true, 0);    // nothing: no change of level
  add(false, 1);
  add(true, 70000);
  // The last pulse has no change of level after it, so only Finish() puts it out.
  out.insert(out.end(), pulse, pulse + writer.Finish(pulse));
  // A zero byte marks a long pulse, and its length follows in four bytes, low byte first: 300 is
  // 2C 01 00 00 and 70,000 is 70 11 01 00.
  EXPECT_EQ(out, (Bytes{0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                        0x00, 0x70, 0x11, 0x01, 0x00}));

  Bytes file = HeaderOf(22050, true);
  file.insert(file.end(), out.begin(), out.end());
  // Byte by byte or whole, the same pulses.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, file.size()}) {
    // A fresh reader for each piece size: pieces of 1 and 7 bytes split both the header and the
    // four-byte lengths, which the reader must carry over from one Add() to the next.
    CswReader reader;
    Pulses pulses;
    for (std::size_t at = 0; at < file.size(); at += piece) {
      reader.Add(file.data() + at, std::min(piece, file.size() - at), pulses);
    }
    reader.Finish();
    EXPECT_EQ(reader.fault(), nullptr);
    EXPECT_EQ(pulses.list, (std::vector<Pulse>{{300, true}, {256, false}, {70000, true}}))
        << "pieces of " << piece;
  }
}

TEST(CswTest, WhatIsNoCswFileItReadsIsNamed) {
  Bytes version100 = HeaderOf(44100, true);
  // The minor version is at 18, the major at 17 and the compression at 1B; each case changes one
  // of them in a header that is otherwise good.
  version100[0x18] = 0x00;
  version100.push_back(10);
  Bytes major2 = HeaderOf(44100, false);
  major2[0x17] = 0x02;
  Bytes zrle = HeaderOf(44100, false);
  zrle[0x1B] = 0x02;
  const Bytes slow = HeaderOf(1000, false);
  Bytes cut_length = HeaderOf(44100, false);
  // One whole pulse of 5 samples, then the mark of a long pulse with only two of its four length
  // bytes.
  cut_length.insert(cut_length.end(), {0x05, 0x00, 0x01, 0x02});
  const Bytes wav = WavFileOf(WavSound(), kTape);
  const struct {
    const char* what;
    Bytes file;
    const char* fault;
  } kCases[] = {
      {"1.00, no flag", version100, nullptr},
      {"major version 2", major2, "a CSW version or compression mkrks does not read"},
      {"Z-RLE", zrle, "a CSW version or compression mkrks does not read"},
      {"1,000 samples a second", slow, "a CSW file of a rate mkrks does not read"},
      {"cut inside its header", Bytes(version100.begin(), version100.begin() + 25),
       "a CSW file that ends inside its header"},
      {"cut inside a long pulse", cut_length, "a CSW file that ends inside a pulse's length"},
      {"a WAV file", wav, "not a CSW file"},
      {"empty", {}, "not a CSW file"},
  };
  for (const auto& c : kCases) {
    CswReader reader;
    Pulses pulses;
    reader.Add(c.file.data(), c.file.size(), pulses);
    reader.Finish();
    if (c.fault == nullptr) {
      EXPECT_EQ(reader.fault(), nullptr) << c.what;
    } else {
      ASSERT_NE(reader.fault(), nullptr) << c.what;
      EXPECT_STREQ(reader.fault(), c.fault) << c.what;
    }
  }
  // A 1.00 file's flags byte is reserved: its start is taken as low.
  CswReader reader;
  Pulses pulses;
  // The header was made with its starting level high, yet the pulse of 10 must come out low.
  // Finish() is not called: the pulse is handed over as soon as its byte is read.
  reader.Add(version100.data(), version100.size(), pulses);
  EXPECT_FALSE(reader.format().starts_high);
  EXPECT_EQ(pulses.list, (std::vector<Pulse>{{10, false}}));
  EXPECT_TRUE(LooksLikeCsw(version100.data(), version100.size()));
  EXPECT_FALSE(LooksLikeCsw(wav.data(), wav.size()));
}

class Found final : public TapeListener {
 public:
  void TapeFound(const DecodedTape& tape) override {
    tapes.push_back(tape);
    // The bytes are copied during the call, so the checks do not depend on what `tape.bytes`
    // points at later.
    contents.emplace_back(tape.bytes, tape.bytes + tape.size);
  }
  std::vector<DecodedTape> tapes;
  std::vector<Bytes> contents;
};

TEST(CswTest, TheTapeDecoderReadsItBackExact) {
  Bytes data(3000);
  // The added i / 7 keeps the pattern from repeating every 256 bytes, so a block lost or read
  // twice would show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 73 + i / 7);
  const Bytes tape = ModelImage(data, 0x0100);
  // At 1,100 bits a second: at the Monitor's own speed the decoder finds
  // no leader, each byte's last half-cell a quarter longer than the rest.
  const WriterSpeed speed;
  for (const TapeLayout layout : {TapeLayout::kPlain, TapeLayout::kMonitor}) {
    const Bytes prefix = TapePrefix(layout, {});
    for (const std::uint32_t rate : {11025u, 22050u, 44000u, 44100u, 48000u}) {
      for (const bool invert : {false, true}) {
        // The prefix of these two layouts is the leader and one sync byte, so its size less one is
        // the leader's.
        const std::string what = "rate " + std::to_string(rate) + (invert ? " inverted" : "") +
                                 ", leader of " + std::to_string(prefix.size() - 1);
        const Bytes csw = CswFileOf({rate, invert}, prefix, tape, speed);
        CswReader reader;
        Found found;
        std::vector<unsigned char> buffer(kLargestTape);
        std::unique_ptr<TapeDecoder> decoder;
        // The rate is known once the header is read: the decoder starts then.
        auto samples = CswSamples([&](double value) { decoder->Add(value); });
        // Exactly the header goes in first: it holds no pulses, so the callback is not yet called.
        reader.Add(csw.data(), kCswHeaderSize, samples);
        ASSERT_TRUE(reader.HeaderDone());
        decoder = std::make_unique<TapeDecoder>(reader.format().rate, DecoderSettings(),
                                                buffer.data(), found);
        reader.Add(csw.data() + kCswHeaderSize, csw.size() - kCswHeaderSize, samples);
        reader.Finish();
        decoder->Finish();
        // A wrong count is reported and the loop goes on, so the other rates and layouts are still
        // tried and contents[0] is not read from an empty list.
        if (found.tapes.size() != 1) {
          ADD_FAILURE() << what << ": " << found.tapes.size() << " tapes";
          continue;
        }
        EXPECT_EQ(found.contents[0], tape) << what;
        EXPECT_EQ(found.tapes[0].ending, DecodedTape::Ending::kComplete) << what;
        EXPECT_EQ(found.tapes[0].doubtful_count, 0u) << what;
        EXPECT_EQ(found.tapes[0].inverted, invert) << what;
      }
    }
  }
}

}  // namespace
}  // namespace mkrks
