#ifndef MKRKS_CLI_RECORDING_READER_H_
#define MKRKS_CLI_RECORDING_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/input_file.h"
#include "rks/tape_decoder.h"
#include "rks/tape_reader.h"

namespace mkrks {

/// A tape file read from a recording, and how it was read.
struct ReadTape {
  std::vector<unsigned char> bytes;
  RksTapeFacts facts;    ///< what the bytes hold, as --check tells it
  DecodedTape reading;   ///< its bytes are those above
  bool unreliable = false;
};

/// Whether a tape file was read cleanly, whole and certain, and is sound.
bool IsSound(const ReadTape& tape);

/// What a recording held.
struct RecordingContent {
  const char* fault = nullptr;  ///< of a file that is no WAV file read here
  std::vector<ReadTape> tapes;  ///< in the order they were recorded
};

/// Reads the recording `input` of `size` bytes in pieces of `chunk_size`:
/// every channel through a decoder of its own, and the tapes of the one
/// that read best.
RecordingContent ReadRecording(InputFile& input, std::uint64_t size,
                               std::size_t chunk_size);

}  // namespace mkrks

#endif  // MKRKS_CLI_RECORDING_READER_H_
