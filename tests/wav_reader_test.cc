/*
 * Checks that a WAV header is understood however it is cut into pieces, that samples of each
 * format come back at their level, and that other files get the right fault text. ReadHeader
 * drives WavHeaderReader until it is done or has a fault, and counts the bytes it took. That count
 * is where the samples start, which is how the first test finds them.
 */
#include "rks/wav_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_model.h"

namespace mkrks {
namespace {

using namespace std::string_literals;

// The reader after its last call, with `used` the number of bytes it took as header.
struct Header {
  WavHeaderReader reader;
  std::size_t used = 0;
};

/// Reads the header of `wav` in pieces of `piece` bytes.
Header ReadHeader(const std::string& wav, std::size_t piece) {
  Header header;
  const auto* bytes = reinterpret_cast<const unsigned char*>(wav.data());
  // Stops at the end of the header or at a fault, so no later piece is offered to a reader that
  // has its answer.
  for (std::size_t at = 0; at < wav.size() && !header.reader.Done() && !header.reader.fault();
       at += piece) {
    // Add may take less than it is given: when the whole file is one piece, the samples after the
    // header are left over.
    header.used += header.reader.Add(bytes + at, std::min(piece, wav.size() - at));
  }
  // Tells the reader that no more bytes come, which makes a header cut short a fault. A header
  // already complete stays done.
  header.reader.Finish();
  return header;
}

// The second channel is the first negated, so swapped channels would show. The tolerances follow
// the formats: a step of 8-bit sound is about 1/128, well inside 1/50.
TEST(WavReaderTest, EveryFormatGivesItsSamples) {
  const std::vector<double> signal = {0.0, 0.5, -0.5, 0.25, -1.0, 0.999};
  const struct {
    const char* what;
    unsigned bits;
    bool floating;
    bool extensible;
    WavSampleFormat sample;
    double tolerance;
  } kCases[] = {
      {"8-bit", 8, false, false, WavSampleFormat::kUnsigned8, 1.0 / 50},
      {"16-bit", 16, false, false, WavSampleFormat::kSigned16, 1.0 / 10000},
      {"24-bit", 24, false, true, WavSampleFormat::kSigned24, 1e-6},
      {"32-bit", 32, false, false, WavSampleFormat::kSigned32, 1e-8},
      {"float", 32, true, false, WavSampleFormat::kFloat32, 1e-7},
      {"double", 64, true, true, WavSampleFormat::kFloat64, 1e-12},
  };
  for (const auto& c : kCases) {
    std::vector<double> inverted;
    for (const double x : signal) inverted.push_back(-x);
    const std::string wav = WavOf({signal, inverted}, 8000, c.bits, c.floating, c.extensible);
    for (const std::size_t piece : {wav.size(), std::size_t{1}, std::size_t{7}}) {
      const Header header = ReadHeader(wav, piece);
      ASSERT_TRUE(header.reader.Done()) << c.what << ": " << header.reader.fault();
      const WavFormat& format = header.reader.format();
      EXPECT_EQ(format.sample, c.sample) << c.what;
      EXPECT_EQ(format.channels, 2u) << c.what;
      EXPECT_EQ(format.rate, 8000u) << c.what;
      const std::size_t frame = 2 * format.bytes_per_sample;
      // All that follows the header must be samples: 6 frames of 2 channels, 24 bytes at 16 bits.
      // A mismatch ends the test before the loop could read past the file.
      ASSERT_EQ(wav.size() - header.used, signal.size() * frame) << c.what << " in pieces of " << piece;
      const auto* samples = reinterpret_cast<const unsigned char*>(wav.data()) + header.used;
      for (std::size_t i = 0; i < signal.size(); ++i) {
        EXPECT_NEAR(WavSample(format, samples + i * frame, 0), signal[i], c.tolerance) << c.what;
        EXPECT_NEAR(WavSample(format, samples + i * frame, 1), -signal[i], c.tolerance) << c.what;
      }
    }
  }
}

TEST(WavReaderTest, FilesItDoesNotReadAreNamedSo) {
  const std::string good = WavOf({{0.0, 0.1}}, 44100);
  std::string eight_channels_too_many = WavOf(std::vector<std::vector<double>>(9, {0.0}), 44100);
  std::string too_slow = WavOf({{0.0}}, 3000);
  std::string compressed = good;
  // The chunk's name and its size take 4 bytes each, so 8 bytes on is the low byte of the format
  // code.
  compressed[good.find("fmt ") + 8] = 2;  // ADPCM
  // The fault depends on how far the file gets: fLaC already differs from RIFF and is no WAV file,
  // while RIF could still become one and only ends too soon. The s suffix keeps the zero bytes
  // inside the texts.
  const struct {
    std::string file;
    const char* fault;
  } kCases[] = {
      {"fLaC\x00\x00\x00\x22 and the rest of a FLAC file"s, "not a WAV file"},
      {"ID3\x04\x00\x00 an MP3"s, "not a WAV file"},
      {"fLaC"s, "not a WAV file"},
      {good.substr(0, 30), "a WAV file that ends before its samples"},
      {"RIF"s, "a WAV file that ends before its samples"},
      {"RIFF\x10\x00\x00\x00WAVEdata\x00\x00\x00\x00"s,
       "a WAV file with no format before its samples"},
      {eight_channels_too_many, "a WAV format mkrks does not read"},
      {too_slow, "a WAV format mkrks does not read"},
      {compressed, "a WAV format mkrks does not read"},
  };
  for (const auto& c : kCases) {
    const Header header = ReadHeader(c.file, c.file.size());
    EXPECT_FALSE(header.reader.Done());
    ASSERT_NE(header.reader.fault(), nullptr);
    // Compares the whole wording, so a changed message must be changed here too.
    EXPECT_STREQ(header.reader.fault(), c.fault) << c.file.substr(0, 8);
  }
}

}  // namespace
}  // namespace mkrks
