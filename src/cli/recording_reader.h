#ifndef MKRKS_CLI_RECORDING_READER_H_
#define MKRKS_CLI_RECORDING_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "rks/tape_decoder.h"
#include "rks/tape_reader.h"
#include "rks/tape_verdict.h"

namespace mkrks {

/// A tape file read from a recording, and how it was read.
struct ReadTape {
  std::vector<unsigned char> bytes;
  RksTapeFacts facts;    ///< what the bytes hold, as --check tells it
  DecodedTape reading;   ///< its bytes are those above
  ReadingDoubt doubt = ReadingDoubt::kNone;
};

/// Whether a tape file was read whole and certain, and is sound.
bool IsSound(const ReadTape& tape);

/// What a recording held.
struct RecordingContent {
  const char* fault = nullptr;  ///< of a file that is no WAV file read here
  InputFacts facts;             ///< of the file, as first opened
  unsigned char start[16] = {};  ///< its first bytes, as far as it has them
  std::size_t start_size = 0;
  std::vector<ReadTape> tapes;  ///< in the order they were recorded
  int passes = 0;               ///< how often the file was read
};

/// The settings a recording is read with first, and those it is read with
/// again where that reading is not clean: each tape read best, by any of
/// them, is taken.
inline constexpr DecoderSettings kFirstSettings{};
extern const DecoderSettings kOtherSettings[6];

/// Reads the recording `name` in pieces of `chunk_size`: every channel
/// through a decoder of its own with the first settings, and where any
/// tape read is not sound, or none was found, once more with the other
/// settings, every channel through a decoder for each. Of the readings of
/// each tape, the best is taken; where two readings of one tape both seem
/// sound but differ, it is not sound.
RecordingContent ReadRecording(FileSystem& files, const std::string& name,
                               std::size_t chunk_size);

}  // namespace mkrks

#endif  // MKRKS_CLI_RECORDING_READER_H_
