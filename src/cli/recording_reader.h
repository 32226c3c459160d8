#ifndef MKRKS_CLI_RECORDING_READER_H_
#define MKRKS_CLI_RECORDING_READER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "rks/recording.h"

namespace mkrks {

/// What a recording held.
struct RecordingContent {
  const char* fault = nullptr;  ///< of a file that is no WAV file read here
  InputFacts facts;             ///< of the file, as first opened
  unsigned char start[16] = {};  ///< its first bytes, as far as it has them
  std::size_t start_size = 0;
  std::vector<ReadTape> tapes;  ///< in the order they were recorded
  int passes = 0;               ///< how often the file was read
};

/// Reads the recording `name`, a WAV file, in pieces of `chunk_size`, in
/// as many passes as it takes.
RecordingContent ReadRecording(FileSystem& files, const std::string& name,
                               std::size_t chunk_size);

}  // namespace mkrks

#endif  // MKRKS_CLI_RECORDING_READER_H_
