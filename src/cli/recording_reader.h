#ifndef MKRKS_CLI_RECORDING_READER_H_
#define MKRKS_CLI_RECORDING_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/directory.h"
#include "cli/input_file.h"
#include "platform/file_system.h"
#include "audio/recording.h"
#include "audio/recording_source.h"
#include "report/memory.h"

namespace mkrks {

/// What a recording file held, and the file, as first opened.
struct RecordingContent : RecordingRead {
  InputFacts facts;
};

/// The recording file `name`, read through `directory` where that is its
/// directory opened already (else by its name), in pieces of `chunk_size`.
class FileRecording final : public RecordingFile {
 public:
  FileRecording(FileSystem& files, std::string name, std::size_t chunk_size,
                SharedDirectory directory = nullptr);

  /// Of the file, as first opened.
  const InputFacts& facts() const { return facts_; }

 protected:
  std::uint64_t Open() override;
  void ReadPieces(const PieceTaker& take) override;
  void Close() override;

 private:
  FileSystem& files_;
  std::string name_;
  std::size_t chunk_size_;
  SharedDirectory directory_;
  PageBlock buffer_;
  std::optional<InputFile> input_;
  InputFacts facts_;
  bool opened_ = false;
};

/// Reads the recording `name`, a WAV or CSW file, in pieces of
/// `chunk_size`, in as many passes as it takes, each through `directory`
/// where that is its directory opened already.
RecordingContent ReadRecording(FileSystem& files, const std::string& name,
                               std::size_t chunk_size, SharedDirectory directory = nullptr);

/// Reads the recording `name` once more with `settings` alone, the
/// decoders of each channel named told to its probe.
void ReadProbed(FileSystem& files, const std::string& name, const DecoderSettings& settings,
                const ChannelProbes& probes, std::size_t chunk_size);

/// Of the recordings `names`, read as `contents` tells, the one that the
/// recording `name`, whose file is `facts`, is again: by its name or by
/// its file's identity; null where it is none of them. A recording given
/// twice would be counted as two, and outvote a third.
const std::string* SameRecording(const std::string& name, const InputFacts& facts,
                                 const std::vector<std::string>& names,
                                 const std::vector<RecordingContent>& contents);

/// Where a reading of those combined came from: the channel of a recording,
/// read with some settings; its label names it.
struct ReadingOrigin {
  std::string label;
  std::string recording;
  unsigned channel = 0;
  DecoderSettings settings;
};

/// A picture, in SVG and titled `title`, of where the reading of `tape`
/// from the recording `recording` went wrong, each window drawn from the
/// reading it names: of `origins`, or the tape's own.
std::string DrawPicture(FileSystem& files, const std::string& recording, const ReadTape& tape,
                        const std::vector<ReadingOrigin>& origins, const std::string& title,
                        std::size_t chunk_size);

/// A tape file of several recordings of one tape.
struct CombinedTape {
  ReadTape tape;
  std::size_t recording = 0;  ///< of those named, whose series names it
  std::size_t number = 0;     ///< in that series, from 1
  /// The readings combined into it, each with how often it was outvoted;
  /// none for a tape only one recording holds, read on its own.
  std::vector<std::pair<std::string, std::size_t>> readings;
  /// Readings that the others outvoted at a fifth of their bits or more:
  /// their clock slipped, and they were left out.
  std::vector<std::string> left_out;
  /// Of the readings combined, where each came from.
  std::vector<ReadingOrigin> origins;
};

/// The tapes of the recordings `names`, read as `contents` tells, with the
/// tapes that several recordings hold combined: tapes whose headers agree,
/// the first of that header in each, the second, and so on. Each such tape
/// is read once more in each recording, every channel with the settings
/// that read it best there (where its best reading has another header, the
/// settings that read it elsewhere and then each in turn), and every
/// reading that finds it combined position by position in the tape file.
/// In the order of the recordings and their tapes, each tape once. Where
/// all the readings' bits of a tape would take more than `bits_budget`
/// bytes, they are not kept but counted in a second feed, so that the
/// memory it takes stays the same whatever the number of recordings.
inline constexpr std::size_t kCombineBitsBudget = std::size_t{8} << 20;
std::vector<CombinedTape> CombineRecordings(FileSystem& files, const std::vector<std::string>& names,
                                            const std::vector<RecordingContent>& contents,
                                            std::size_t chunk_size,
                                            std::size_t bits_budget = kCombineBitsBudget);

}  // namespace mkrks

#endif  // MKRKS_CLI_RECORDING_READER_H_
