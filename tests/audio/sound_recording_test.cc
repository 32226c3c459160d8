/*
 * Feeds whole CSW and WAV files, and CSW files cut short, to one SoundRecording in pieces, and
 * checks the tapes, the fault and the channel count that come out. Both tests go through TapesOf,
 * which adds the pieces in file order, finishes the recording and only then takes the tapes from
 * the readings it was given.
 */
#include "audio/sound_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/csw.h"
#include "audio/wav_encoder.h"
#include "support/rks_model.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;

/// The tapes a recording of `file` holds, fed in pieces of `piece` bytes.
std::vector<ReadTape> TapesOf(const Bytes& file, std::size_t piece, const char** fault,
                              unsigned* channels) {
  TapeReadings readings;
  SoundRecording recording(file.size(), {&kFirstSettings, 1}, readings);
  for (std::size_t at = 0; at < file.size(); at += piece) {
    // The last piece may be short: 10 bytes in pieces of 7 go as 7 and 3. An empty file is never
    // added, so Finish alone tells its fault.
    recording.Add(file.data() + at, std::min(piece, file.size() - at));
  }
  *fault = recording.Finish();
  *channels = recording.channels();
  return readings.Take();
}

TEST(SoundRecordingTest, TellsACswFileFromAWavFileInPiecesOfAnySize) {
  Bytes data(300);
  // The i / 7 keeps the bytes from repeating every 256: byte 0 is 0, byte 256 is 36.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 73 + i / 7);
  const Bytes tape = ModelImage(data, 0x0100);
  const struct {
    const char* what;
    Bytes file;
  } kFiles[] = {
      {"CSW", CswFileOf({22050, true}, tape)},
      {"WAV", WavFileOf({}, tape)},
  };
  for (const auto& f : kFiles) {
    // A CSW signature is 23 bytes long, so these pieces split it, end with it or run one byte past
    // it.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{23},
                                    std::size_t{24}, std::size_t{4096}}) {
      // Not null, so that the check below passes only if Finish gave null.
      const char* fault = "unset";
      unsigned channels = 0;
      const std::vector<ReadTape> tapes = TapesOf(f.file, piece, &fault, &channels);
      EXPECT_EQ(fault, nullptr) << f.what << " in pieces of " << piece;
      EXPECT_EQ(channels, 1u) << f.what;
      ASSERT_EQ(tapes.size(), 1u) << f.what << " in pieces of " << piece;
      EXPECT_EQ(tapes[0].bytes, tape) << f.what << " in pieces of " << piece;
      EXPECT_TRUE(IsSound(tapes[0])) << f.what;
    }
  }
}

TEST(SoundRecordingTest, ACswSignatureCutShortIsNoCswFileAndAHeaderCutShortIsNamed) {
  const Bytes csw = CswFileOf({}, ModelImage({1, 2, 3}, 0x4000));
  const struct {
    std::size_t size;
    std::string fault;
  } kCases[] = {
      {0, "a WAV file that ends before its samples"},  // as WavRecording tells it
      {10, "not a WAV file"},
      {23, "a CSW file that ends inside its header"},
      {31, "a CSW file that ends inside its header"},
      {32, ""},
  };
  for (const auto& c : kCases) {
    const char* fault = nullptr;
    unsigned channels = 0;
    const Bytes file(csw.begin(), csw.begin() + static_cast<std::ptrdiff_t>(c.size));
    const std::vector<ReadTape> tapes = TapesOf(file, 7, &fault, &channels);
    // A null fault stands as the empty text, since a std::string can't be made from null.
    EXPECT_EQ(fault == nullptr ? "" : std::string(fault), c.fault) << c.size;
    EXPECT_TRUE(tapes.empty()) << c.size;
  }
}

}  // namespace
}  // namespace mkrks
