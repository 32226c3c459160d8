/*
 * Feeds WAV files built in memory to WavHeaderReader, whole and in small pieces, and checks the
 * format it finds, the place where the samples begin, their length and the fault it gives for
 * files it refuses. The helpers take a file from WavOf and change or insert header bytes, finding
 * chunks by their id. ReadHeader then drives the reader: Add until it is done or at fault, then
 * Finish. The samples are read straight from the file's bytes with WavSample, starting at the
 * count of bytes the header used.
 */
#include "audio/wav_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_model.h"

namespace mkrks {
namespace {

using namespace std::string_literals;

struct Header {
  WavHeaderReader reader;
  // The sum of what Add took; once the reader is done, the offset of the first sample in the file.
  std::size_t used = 0;
};

/// Reads the header of `wav` in pieces of `piece` bytes.
Header ReadHeader(const std::string& wav, std::size_t piece) {
  Header header;
  const auto* bytes = reinterpret_cast<const unsigned char*>(wav.data());
  // Add may take less than it is given, as when the samples begin inside a piece, so its result is
  // summed and not the piece's size. A piece of 0 would leave `at` standing still.
  for (std::size_t at = 0; at < wav.size() && !header.reader.Done() && !header.reader.fault();
       at += piece) {
    header.used += header.reader.Add(bytes + at, std::min(piece, wav.size() - at));
  }
  // Add cannot tell that no more bytes will come; a file cut short is known as such only after
  // this.
  header.reader.Finish();
  return header;
}

/// `wav` with its format chunk twice.
std::string WithTwoFormats(const std::string& wav) {
  // The 24 bytes are the chunk's id and size, 8, and a body of 16, so `wav` must not be an
  // extensible file, whose body is longer.
  const std::size_t format = wav.find("fmt ");
  return wav.substr(0, format) + wav.substr(format, 24) + wav.substr(format);
}

/// `wav`, an extensible one, with byte `at` of its format chunk's body set
/// to `value`.
std::string WithSubFormat(std::string wav, std::size_t at, char value) {
  // The 8 skips the chunk's id and size. In an extensible body the sub-format begins at 24, its
  // first two bytes being the format code.
  wav[wav.find("fmt ") + 8 + at] = value;
  return wav;
}

/// `wav` with a chunk `id` of `body` before its format, padded to an even
/// size as RIFF pads every chunk.
std::string WithChunkBefore(const std::string& wav, const std::string& id, const std::string& body) {
  const std::size_t format = wav.find("fmt ");
  std::string chunk = id;
  // Sizes are stored low byte first and leave out the pad byte: a body of 3 gives 03 00 00 00 and
  // takes up 4 bytes. The size in the RIFF header is not adjusted.
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>(body.size() >> (8 * i) & 0xFF);
  chunk += body;
  if (body.size() % 2 != 0) chunk += '\xAA';  // the pad byte, unlike any chunk's id
  return wav.substr(0, format) + chunk + wav.substr(format);
}

/// `wav` with `extra` bytes more in its format chunk, padded.
std::string WithLongerFormat(const std::string& wav, std::size_t extra) {
  const std::size_t format = wav.find("fmt ");
  const std::uint32_t size = 16 + static_cast<std::uint32_t>(extra);
  std::string chunk = "fmt ";
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>(size >> (8 * i) & 0xFF);
  chunk += wav.substr(format + 8, 16) + std::string(extra, '\0');
  if (extra % 2 != 0) chunk += '\xAA';
  return wav.substr(0, format) + chunk + wav.substr(format + 24);
}

/// `wav` as an RF64 file: its sizes in a ds64 chunk, FFFFFFFFH in their
/// places; the samples' size `stated` where it is not 0.
std::string AsRf64(const std::string& wav, std::uint64_t stated = 0) {
  const std::size_t data = wav.find("data");
  const std::uint64_t size = stated != 0 ? stated : wav.size() - data - 8;
  // 1CH is 28, the chunk's body: three sizes of 8 bytes and a table count of 4. With its id and
  // size the chunk is 36 bytes long, which the file's size below adds.
  std::string ds64 = "ds64"s + std::string("\x1C\x00\x00\x00", 4);
  for (const std::uint64_t value : {std::uint64_t{wav.size() - 8 + 36}, size, size / 2}) {
    for (int i = 0; i < 8; ++i) ds64 += static_cast<char>(value >> (8 * i) & 0xFF);
  }
  ds64 += std::string(4, '\0');  // no table
  std::string rf64 = "RF64\xFF\xFF\xFF\xFFWAVE"s + ds64 + wav.substr(12, data - 12) + "data\xFF\xFF\xFF\xFF"s +
                     wav.substr(data + 8);
  return rf64;
}

TEST(WavReaderTest, EveryFormatGivesItsSamples) {
  const std::vector<double> signal = {0.0, 0.5, -0.5, 0.25, -1.0, 0.999};
  // The tolerances allow for the step of each format: 1/128, about 0.008, for 8 bits against 0.02,
  // and 1/32768, about 0.00003, for 16 bits against 0.0001.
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
    // The second channel is the first negated, so channels mixed up give wrong signs.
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
      // What is left must be exactly the six frames, 36 bytes for two channels of 24 bits; the
      // reads below rely on it.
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
  compressed[good.find("fmt ") + 8] = 2;  // ADPCM
  std::string odd_frames = WavOf({{0.0, 0.1}, {0.0, 0.1}}, 44100);
  odd_frames[odd_frames.find("fmt ") + 8 + 12] = 5;  // five bytes a frame of two 16-bit samples
  // Literals with zero bytes need the s suffix, or the string would end at the first of them. Four
  // bytes of fLaC are enough to say it is no WAV file, while RIF could still have become RIFF and
  // so counts as cut short.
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
      {odd_frames, "a WAV format mkrks does not read"},
      {WithTwoFormats(good), "a WAV file with two formats"},
      {WithSubFormat(WavOf({{0.0}}, 44100, 16, false, true), 26, 0x12), "a WAV format mkrks does not read"},
      {WithSubFormat(WavOf({{0.0}}, 44100, 16, false, true), 24, 2), "a WAV format mkrks does not read"},
  };
  for (const auto& c : kCases) {
    const Header header = ReadHeader(c.file, c.file.size());
    EXPECT_FALSE(header.reader.Done());
    ASSERT_NE(header.reader.fault(), nullptr);
    EXPECT_STREQ(header.reader.fault(), c.fault) << c.file.substr(0, 8);
  }
}

TEST(WavReaderTest, ChunksOfOddSizeAreSkippedWithTheirPadByte) {
  const std::string wav = WavOf({{0.0, 0.5, -0.5}}, 44100);
  const std::size_t samples = wav.size() - wav.find("data") - 8;
  // Odd sizes come with a pad byte and even ones without: a reader that skipped one too few or too
  // many would miss the next chunk's id.
  for (const std::string& file : {WithChunkBefore(wav, "LIST", "odd"), WithChunkBefore(wav, "junk", "even"),
                                  WithLongerFormat(wav, 3), WithLongerFormat(wav, 2)}) {
    for (const std::size_t piece : {file.size(), std::size_t{1}}) {
      const Header header = ReadHeader(file, piece);
      ASSERT_TRUE(header.reader.Done()) << header.reader.fault();
      EXPECT_EQ(file.size() - header.used, samples);
      EXPECT_EQ(header.reader.format().channels, 1u);
    }
  }
}

TEST(WavReaderTest, TheSamplesGoOnAsFarAsTheFileSaysOrToItsEnd) {
  const std::vector<double> signal(100, 0.25);
  const std::string wav = WavOf({signal}, 8000);
  const std::size_t data = wav.find("data");
  const std::uint64_t rest = wav.size() - data - 8;
  const auto with_size = [&](std::uint32_t size) {
    std::string changed = wav;
    for (int i = 0; i < 4; ++i) changed[data + 4 + i] = static_cast<char>(size >> (8 * i) & 0xFF);
    return changed;
  };
  // `rest` is what the file holds after its header, `bytes` what of it is samples. A stated size
  // of 0 or FFFFFFFFH, or one past the end, gives way to the rest. So does one that equals the low
  // 32 bits of the rest: 140000000H cut to 32 bits is 40000000H. With a rest of 140000002H those
  // bits are 40000002H, so the stated 40000000H stands.
  const struct {
    const char* what;
    std::string file;
    std::uint64_t rest;
    std::uint64_t bytes;
  } kCases[] = {
      {"as stated", wav, rest, rest},
      {"fewer than the file holds", with_size(150), rest, 150},
      {"none stated", with_size(0), rest, rest},
      {"FFFFFFFFH", with_size(0xFFFFFFFFu), rest, rest},
      {"past the end", with_size(1000), rest, rest},
      // 5 GiB of samples, of which the stated size kept the low 32 bits.
      {"wrapped past 4 GiB", with_size(0x40000000u), 0x140000000u, 0x140000000u},
      {"less than 4 GiB short of the end", with_size(0x40000000u), 0x140000002u, 0x40000000u},
      {"RF64", AsRf64(wav), rest, rest},
      {"RF64 with fewer than the file holds", AsRf64(wav, 150), rest, 150},
      {"BW64 with fewer than the file holds", "BW64" + AsRf64(wav, 150).substr(4), rest, 150},
  };
  for (const auto& c : kCases) {
    const Header header = ReadHeader(c.file, 5);
    ASSERT_TRUE(header.reader.Done()) << c.what << ": " << header.reader.fault();
    // The rest is passed as a number, so sizes over 4 GiB are tried on a file that holds 200 bytes
    // of samples.
    EXPECT_EQ(header.reader.DataBytes(c.rest), c.bytes) << c.what;
    EXPECT_EQ(c.file.size() - header.used, rest) << c.what;
  }
}

TEST(WavReaderTest, TwelveBitsInContainersOfSixteenAreSixteenBitSamples) {
  const std::vector<double> signal = {0.5, -0.25};
  std::string wav = WavOf({signal}, 44100);
  // The frame size stays 2 bytes, and that makes the container 16 bits wide. The value is scaled
  // as 16 bits, not 12, so -0.25 comes back unchanged.
  wav[wav.find("fmt ") + 8 + 14] = 12;  // the bits of a sample
  const Header header = ReadHeader(wav, wav.size());
  ASSERT_TRUE(header.reader.Done()) << header.reader.fault();
  EXPECT_EQ(header.reader.format().sample, WavSampleFormat::kSigned16);
  const auto* samples = reinterpret_cast<const unsigned char*>(wav.data()) + header.used;
  EXPECT_NEAR(WavSample(header.reader.format(), samples + 2, 0), -0.25, 1e-4);

  std::string extensible = WavOf({signal}, 44100, 16, false, true);
  extensible[extensible.find("fmt ") + 8 + 18] = 12;  // the valid bits
  const Header valid = ReadHeader(extensible, 3);
  ASSERT_TRUE(valid.reader.Done()) << valid.reader.fault();
  EXPECT_EQ(valid.reader.format().bytes_per_sample, 2u);
  // More valid bits than the container holds: no format it reads.
  extensible[extensible.find("fmt ") + 8 + 18] = 24;
  const Header too_many = ReadHeader(extensible, 3);
  ASSERT_NE(too_many.reader.fault(), nullptr);
  EXPECT_STREQ(too_many.reader.fault(), "a WAV format mkrks does not read");
}

}  // namespace
}  // namespace mkrks
