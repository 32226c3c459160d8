#include "cli/recording_reader.h"

#include <algorithm>

#include "cli/input_file.h"
#include "report/memory.h"

namespace mkrks {

RecordingContent ReadRecording(FileSystem& files, const std::string& name,
                               std::size_t chunk_size) {
  RecordingContent content;
  const PageBlock buffer(chunk_size);
  bool first = true;
  const auto read_once = [&](std::span<const DecoderSettings> settings, TapeReadings& readings) {
    InputFile input(files, name);
    if (first) content.facts = input.facts();
    WavRecording recording(input.Size(), settings, readings);
    input.ReadPieces(input.Size(), buffer.get(), chunk_size,
                     [&](const unsigned char* piece, std::size_t count) { recording.Add(piece, count); });
    input.Close();
    const char* const fault = recording.Finish();
    if (first) {
      content.start_size = recording.start_size();
      std::copy(recording.start(), recording.start() + recording.start_size(), content.start);
    }
    first = false;
    return fault;
  };
  content.fault = ReadInPasses(read_once, &content.tapes, &content.passes);
  if (content.fault != nullptr) content.passes = 0;
  return content;
}

}  // namespace mkrks
