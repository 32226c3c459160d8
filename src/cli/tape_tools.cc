#include "cli/tape_tools.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/names.h"
#include "cli/output_file.h"
#include "cli/transfer.h"
#include "report/errors.h"
#include "report/failure_report.h"
#include "report/io_result.h"
#include "report/memory.h"
#include "rks/tape_reader.h"
#include "rks/wav_encoder.h"

namespace mkrks {
namespace {

/// An input that is closed, if still open, when it goes out of scope.
class InputFile {
 public:
  InputFile(FileSystem& files, const std::string& name) : files_(files) {
    SetIoResult(files_.OpenInput(name, &file_, &facts_));
    TestIoResult();
    open_ = true;
  }
  ~InputFile() {
    if (open_) files_.Close(file_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::uint64_t Size() {
    std::uint64_t size = 0;
    SetIoResult(files_.FileSize(file_, &size));
    TestIoResult();
    return size;
  }

  /// Reads all `size` bytes of the file into `buffer`, in pieces of at
  /// most `capacity` bytes, and hands each piece to `use`.
  template <typename Use>
  void ReadPieces(std::uint64_t size, unsigned char* buffer,
                  std::size_t capacity, Use use) {
    for (std::uint64_t left = size; left > 0;) {
      const auto piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, capacity));
      SetIoResult(ReadExactly(files_, file_, buffer, piece));
      TestIoResult();
      use(buffer, piece);
      left -= piece;
    }
  }

  const InputFacts& facts() const { return facts_; }

  void Close() {
    open_ = false;
    SetIoResult(files_.Close(file_));
    TestIoResult();
  }

 private:
  FileSystem& files_;
  FileHandle file_ = 0;
  InputFacts facts_;
  bool open_ = false;
};

void WriteErrorLine(Console& console, const std::string& text) {
  const std::string line = text + console.TextLineEnd();
  console.WriteStandardError(line.data(), line.size());
}

bool IsToolOption(const std::string& argument) {
  return argument == "--check" || argument == "--wav";
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

/// What is wrong with a tape file, empty for a sound one.
std::string Faults(const RksTapeFacts& facts) {
  if (facts.too_short) return "too short for a tape file";
  std::string faults;
  if (!facts.ChecksumMatches()) {
    faults = "bad checksum (stored " + Hex4(facts.stored_checksum) + ")";
  }
  const auto add = [&faults](const std::string& fault) {
    if (!faults.empty()) faults += ", ";
    faults += fault;
  };
  if (!facts.EndAddressMatches()) {
    add("end address does not match the length (stored " +
        Hex4(facts.stored_end_address) + ")");
  }
  if (facts.length == 0) {
    add("no data (a loader takes it for 65536 bytes)");
  } else if (!facts.LoaderTakesLength()) {
    add("data longer than 65536 bytes");
  }
  if (facts.data_is_intel_hex) add("data is Intel HEX text, not a memory image");
  return faults;
}

/// "NAME: start SSSS end EEEE length N checksum CCCC ok", or the faults in
/// place of "ok".
std::string CheckLine(const std::string& name, const RksTapeFacts& facts) {
  if (facts.too_short) return name + ": " + Faults(facts);
  return name + ": start " + Hex4(facts.start_address) + " end " +
         Hex4(facts.end_address) + " length " + std::to_string(facts.length) +
         " checksum " + Hex4(facts.checksum) + " " +
         (facts.Sound() ? "ok" : Faults(facts));
}

/// Collects the samples of tape bytes and writes them on whenever the
/// buffer is full.
class SampleWriter {
 public:
  SampleWriter(OutputFile& output, unsigned char* buffer, std::size_t capacity)
      : output_(output), buffer_(buffer), capacity_(capacity) {}

  void Put(unsigned char byte) {
    EncodeTapeByte(byte, buffer_ + used_);
    used_ += kWavBytesPerTapeByte;
    if (used_ == capacity_) WriteOut();
  }

  void WriteOut() {
    if (used_ == 0) return;
    SetIoResult(WriteAll(output_, buffer_, used_));
    TestIoResult();
    used_ = 0;
  }

 private:
  OutputFile& output_;
  unsigned char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

class TapeTool {
 public:
  TapeTool(FileSystem& files, ConsoleOut& console_out, Console& console,
           Process& process, std::size_t chunk_size)
      : files_(files),
        console_out_(console_out),
        console_(console),
        process_(process),
        tape_piece_(std::max<std::size_t>(1, chunk_size / kWavBytesPerTapeByte)),
        chunk_size_(chunk_size) {}

  /// The facts of the tape file `name`, read through the buffer.
  RksTapeFacts Check(const std::string& name) {
    const Block buffer(AllocateBlock(chunk_size_));
    InputFile input(files_, name);
    const std::uint64_t size = input.Size();
    RksTapeReader reader(size);
    input.ReadPieces(size, buffer.get(), chunk_size_,
                     [&](const unsigned char* piece, std::size_t count) {
                       reader.Add(piece, count);
                     });
    input.Close();
    return reader.Facts();
  }

  /// Writes the sound of the tape file `name` beside it and returns its
  /// facts; for a file that has no sound, why not.
  std::variant<RksTapeFacts, const char*> Play(const std::string& name) {
    const Block tape(AllocateBlock(tape_piece_));
    const Block samples(AllocateBlock(tape_piece_ * kWavBytesPerTapeByte));
    InputFile input(files_, name);
    const std::uint64_t size = input.Size();
    // An empty file is refused as too short, for a leader and the sync alone
    // load nothing.
    if (size == 0) return "too short for a tape file";
    if (WavDataSize(size) > kWavMaxDataSize) return "too long for a WAV file";
    OutputFile output(files_);
    SetIoResult(output.Create(WavOutputName(name), input.facts()));
    TestIoResult();
    unsigned char header[kWavHeaderSize];
    PutWavHeader(static_cast<std::uint32_t>(WavDataSize(size)), header);
    SetIoResult(WriteAll(output, header, sizeof header));
    TestIoResult();

    SampleWriter writer(output, samples.get(), tape_piece_ * kWavBytesPerTapeByte);
    for (std::size_t i = 0; i < kWavLeaderBytes; ++i) writer.Put(0x00);
    writer.Put(kWavSyncByte);
    RksTapeReader reader(size);
    input.ReadPieces(size, tape.get(), tape_piece_,
                     [&](const unsigned char* piece, std::size_t count) {
                       reader.Add(piece, count);
                       for (std::size_t i = 0; i < count; ++i) writer.Put(piece[i]);
                     });
    writer.WriteOut();
    input.Close();
    SetIoResult(output.Commit());
    TestIoResult();
    return reader.Facts();
  }

  /// Reports a file that could not be read or written, after what waits
  /// for standard output.
  void Report(const Exception& error) {
    console_out_.Flush();
    TestIoResult();
    WriteReport(error, console_, process_);
  }

  void Warn(const std::string& text) {
    console_out_.Flush();
    TestIoResult();
    WriteErrorLine(console_, "mkrks: " + text);
  }

  void PrintLine(const std::string& line) {
    console_out_.WriteTextLine(line);
    TestIoResult();
  }

  /// Writes out what waits for standard output: a failure is reported.
  void Finish() {
    console_out_.Flush();
    TestIoResult();
  }

 private:
  FileSystem& files_;
  ConsoleOut& console_out_;
  Console& console_;
  Process& process_;
  std::size_t tape_piece_;
  std::size_t chunk_size_;
};

}  // namespace

bool IsTapeToolCall(const std::vector<std::string>& arguments,
                    LeadByteTest is_lead_byte) {
  if (arguments.size() < 2) return false;
  const std::string& first = arguments[1];
  if (IsToolOption(first)) return true;
  return first.starts_with("--") && first != "--help" && first != "--version" &&
         !HasObjExtension(LowerAscii(first, is_lead_byte), is_lead_byte);
}

int RunTapeTool(const std::vector<std::string>& arguments, FileSystem& files,
                ConsoleOut& console_out, Console& console, Process& process,
                std::size_t chunk_size) {
  const std::string& option = arguments[1];
  if (!IsToolOption(option)) {
    WriteErrorLine(console, "mkrks: unknown option '" + option + "'");
    WriteErrorLine(console, "Usage: mkrks FILE.obj [ADDRESS] | --check FILE.rks... | "
                            "--wav FILE.rks... | --help | --version");
    return 2;
  }
  const bool check = option == "--check";
  if (arguments.size() == 2) {
    WriteErrorLine(console, "Usage: mkrks " + option + " FILE.rks...");
    return 2;
  }
  TapeTool tool(files, console_out, console, process, chunk_size);
  int status = 0;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // Only the file's own steps are caught: a failure of standard output
    // ends the run as anywhere else.
    std::variant<RksTapeFacts, const char*> result;
    std::optional<EInOutError> failure;
    try {
      result = check ? tool.Check(name) : tool.Play(name);
    } catch (const EInOutError& error) {
      failure = error;
    }
    const auto* const facts = std::get_if<RksTapeFacts>(&result);
    if (failure) {
      if (check) tool.PrintLine(name + ": cannot be read");
      tool.Report(*failure);
      status = 1;
    } else if (check) {
      tool.PrintLine(CheckLine(name, *facts));
      if (!facts->Sound()) status = 1;
    } else if (!facts) {
      tool.Warn(name + ": " + std::get<const char*>(result));
      status = 1;
    } else if (!facts->Sound()) {
      tool.Warn("warning: " + name + ": " + Faults(*facts));
    }
  }
  tool.Finish();
  return status;
}

}  // namespace mkrks
