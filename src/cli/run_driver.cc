/*
 * Turns one .obj file into a tape file beside it, or prints the help or version text. The first
 * bytes of the input decide the path: Intel HEX text is gathered into a full image in memory
 * before any output exists, while a memory image streams through one buffer, a piece at a time,
 * with its checksum summed on the way. Both paths write through an OutputStep and end in Commit,
 * which comes after every read and write. Errors leave as exceptions, so the order of opening,
 * reading, writing and committing decides what a failed run leaves behind.
 */
#include "cli/run_driver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "cli/input_file.h"
#include "cli/names.h"
#include "cli/new_output.h"
#include "cli/start_address.h"
#include "cli/transfer.h"
#include "report/errors.h"
#include "report/io_result.h"
#include "report/memory.h"
#include "intel_hex/intel_hex.h"
#include "tape/object_tape.h"
#include "tape/rks_image.h"

#ifndef MKRKS_VERSION
#error "MKRKS_VERSION must name the release"
#endif

namespace mkrks {
namespace {

// One entry for each printed line, without a line end, since PrintText adds it; an empty entry
// prints as a blank line. The rules told here, such as a third argument dropping the address, are
// kept by RunConversion and must change together with it.
constexpr std::string_view kUsage[] = {
    "Usage: mkrks FILE.obj [ADDRESS]",
    "       mkrks --check [--loaders] [--fix[=NAME]] [-f] FILE.rks...",
    "       mkrks --wav [-f] [-o NAME] [--rate HZ] [--level DB] [--invert]",
    "                   [--shape square|soft] [--layout L] [--name NAME]",
    "                   [--speed 1100|monitor] [--monitor] FILE.rks...",
    "       mkrks --csw [-f] [-o NAME] [--rate HZ] [--invert] [--layout L]",
    "                   [--name NAME] [--speed 1100|monitor] [--monitor] FILE.rks...",
    "       mkrks --read [-f] [--picture] [--combine] [--monitor] [--tape-names]",
    "                    FILE.wav...",
    "",
    "Writes FILE.rks, a Specialist RKS tape file, beside FILE.obj: the start",
    "and end load addresses, the memory image, and a checksum. FILE.obj is a",
    "memory image, or Intel HEX text, whose image runs from its lowest to its",
    "highest address with 00 in the gaps. ADDRESS is the load address in",
    "hexadecimal, at most four digits (for example 4000); without it a",
    "memory image loads at 0000 and Intel HEX at its lowest address.",
    "",
    "Nothing is said when mkrks does not do what was meant:",
    "  - a first argument with another extension than .obj does nothing",
    "    (a .wav or .rks file, or one that begins with -, gets one line",
    "    on standard error that tells what was probably meant);",
    "  - with a third argument, the address is not taken;",
    "  - an address such as 4000H, 0x4000 or $4000 reads as 0000.",
    "",
    "  --check    check tape files: one line each, \"ok\" or what is wrong;",
    "             exit status 0 when all are sound; --loaders adds what the",
    "             Monitor's R, an emulator's direct loader and an FPGA core",
    "             do with each; --fix writes each container repaired (a sum",
    "             recomputed, a tail, a leading E6 or a name block taken off,",
    "             the data kept) to NAME-fixed.rks, --fix=NAME for one file",
    "  --wav      write FILE.wav beside each tape file, the sound that loads",
    "             it into a Specialist (44,000 samples a second); --rate HZ",
    "             (8000 to 192000), --level DB below full scale (0 to 60,",
    "             -6 as 6), --invert and --shape square|soft choose another;",
    "             -o NAME, --output NAME writes the sound of one tape file",
    "             to NAME; a sound already there that is this one is kept;",
    "             --layout plain (256 zero bytes), monitor (255),",
    "             monitor-named, commander or tape-utility writes the",
    "             tape as that software does, --name NAME the name of a",
    "             named layout (else the tape file's); --speed monitor",
    "             writes the bits as the Monitor does (about 1,412 a second,",
    "             each byte's last half-cell longer), 1100 as by default;",
    "             --monitor first says whether the machine's Monitor loads",
    "             the sound",
    "  --csw      write FILE.csw, a CSW-1 square wave, as --wav would",
    "             (--rate 4000 to 65535, --invert, --layout, --name, --speed,",
    "             --monitor)",
    "  -f, --force  with --check --fix, --wav, --csw or --read: replace files",
    "             already there",
    "  --read     write FILE.rks beside each recording, FILE-2.rks and so on",
    "             for the tape files after the first: one line each, \"ok\"",
    "             only where every byte is known to be what was recorded,",
    "             else what is wrong or \"unreliable\", why, and where; -",
    "             reads standard input as it comes, each tape written to the",
    "             first free name of stdin.rks, stdin-2.rks... as it ends;",
    "             --picture draws FILE.svg beside each tape that is not ok:",
    "             the signal where the reading went wrong; --combine reads",
    "             the recordings as takes of one tape: each tape that several",
    "             hold is written once, from all their readings together;",
    "             .csw files are read as .wav files are; --monitor adds",
    "             whether the Monitor loads each tape at the speed measured;",
    "             --tape-names writes each named tape to its own name, NAME.rks",
    "             beside the recording, or the first free of NAME-2.rks...,",
    "             never over a file",
    "  The options of a tool go anywhere among its files, --rate=HZ as",
    "  --rate HZ; -- ends them, and one the tool does not take is refused.",
    "  -h, --help     print this text",
    "  -V, --version  print the version and the licence",
    "",
    "Exit status: 0 when done and when there is nothing to do; 1 after a",
    "reported failure, for a tape file --check finds unsound (with --fix,",
    "unsound and not repaired) or --wav or --csw does not play (it plays an",
    "unsound one, with a warning), and",
    "for a recording --read finds no tape in, a tape it reads that is not",
    "ok, or a file it does not read; 2 for an option mkrks does not know",
    "and for a tool with no file named.",
};

// MKRKS_VERSION is joined to the text beside it by the preprocessor's literal concatenation, so it
// has to be defined as a quoted string.
constexpr std::string_view kVersion[] = {
    "mkrks " MKRKS_VERSION,
    "Copyright (C) 2026 The mkrks developers.",
    "License MIT: <https://opensource.org/license/mit>.",
    "This is free software: you are free to change and redistribute it.",
    "There is NO WARRANTY, to the extent permitted by law.",
};

/// Prints the text of an option of ours, in the system's own line ends,
/// and writes it out: a failure to write it is reported.
void PrintText(ConsoleOut& console_out,
               std::span<const std::string_view> lines) {
  for (const std::string_view line : lines) {
    console_out.WriteTextLine(line);
    // Tested after each line, so that an error is met at the line that caused it and not after the
    // whole text.
    TestIoResult();
  }
  // Text still held back may meet its error only when it is written out, hence one more test after
  // the flush.
  console_out.Flush();
  TestIoResult();
}

/// Converts an input that is Intel HEX text into the tape file of the
/// image it describes, loaded at `load_address`, else at its lowest address.
/// `piece` holds the first piece of the text; the rest is read through it.
void ConvertIntelHex(FileSystem& files, ConsoleOut& console_out, InputFile& input,
                     std::span<unsigned char> piece,
                     std::optional<StartAddress> load_address,
                     const std::string& file_name) {
  // One block holds the header, the largest image, its checksum and the reader's second area, in
  // that order, so the finished tape can be written from the start of the block in one call.
  const Block image(AllocateBlock(kRksOverhead + kIntelHexImageSize +
                                  kIntelHexWrittenSize));
  unsigned char* const data = image.get() + kRksHeaderSize;
  // The second area starts behind the room for the checksum, so that even a full image can take
  // its checksum without running into it.
  IntelHexReader reader(data, data + kIntelHexImageSize + kRksChecksumSize);
  // The first piece must be added before the next step, which reads the rest of the text over the
  // same bytes.
  reader.Add(piece.data(), piece.size());
  input.ReadPieces(input.Size() - piece.size(), piece.data(), piece.size(),
                   [&](const unsigned char* bytes, std::size_t count) { reader.Add(bytes, count); });
  input.Close();
  reader.Finish();
  // Looked at once all the text is in, and before the output is made: text with a fault leaves a
  // tape file already there untouched.
  if (reader.fault() != IntelHexFault::kNone) {
    RaiseIntelHexError(reader.fault_line(), IntelHexFaultText(reader.fault()));
  }

  const std::size_t size = LayOutIntelHexTape(reader, load_address, image.get());
  OutputStep output(files, console_out.console(), RksOutputName(file_name), input.facts(),
                    input.directory());
  output.Write(image.get(), size);
  output.Commit();
}

}  // namespace

// Works in stages, each of which may end the run: counting arguments, help and version, the
// extension, then the kind of input. Nothing is opened or printed until the extension has passed.
// `chunk_size` must be above zero, or the copying loop would make no headway on an input that is
// not empty.
int RunConversion(const std::vector<std::string>& arguments, FileSystem& files,
                  ConsoleOut& console_out, std::size_t chunk_size) {
  // A process may be started with no arguments at all, not even its name.
  if (arguments.size() <= 1) return 0;
  // The arguments count up to the first empty one, as a command line split
  // from one text gives them.
  const std::size_t argument_count = static_cast<std::size_t>(
      std::find_if(arguments.begin() + 1, arguments.end(),
                   [](const std::string& argument) { return argument.empty(); }) -
      arguments.begin() - 1);
  // With "mkrks", "a.obj", "", "4000" the count is 1, so the address behind the empty argument is
  // not taken; an empty first argument gives 0.
  if (argument_count == 0) return 0;
  // Whatever follows them: a user who asks for help gets it.
  if (arguments[1] == "--help" || arguments[1] == "-h") {
    PrintText(console_out, kUsage);
    return 0;
  }
  if (arguments[1] == "--version" || arguments[1] == "-V") {
    PrintText(console_out, kVersion);
    return 0;
  }

  // Exactly two: a third argument makes the count 3, and the address is then ignored, not refused.
  const bool has_address = argument_count == 2;
  const StartAddress start_address =
      has_address ? ParseStartAddress(arguments[2]) : 0;
  // The lead byte test lets lowering tell a letter from the second byte of a double-byte
  // character, which can have the same value.
  const std::string input_name =
      LowerAscii(arguments[1], files.AnsiLeadByteTest());
  if (!HasObjExtension(input_name, files.AnsiLeadByteTest())) return 0;
  // Where letter case tells files apart, the files are named as typed.
  const std::string& file_name =
      files.NamesTellCaseApart() ? arguments[1] : input_name;

  // Made before the banner, so an error raised here comes before any line is printed.
  InputFile input(files, file_name);

  // Each line has a test of its own, so that each has its own location.
  console_out.WriteLine("Tasm obj to Specialist rks converter");
  TestIoResult();
  console_out.WriteLine("");
  TestIoResult();
  console_out.WriteLine("");
  TestIoResult();
  // The lowered name is shown even where the file is opened under the name as typed.
  console_out.WriteLine(input_name);
  TestIoResult();
  console_out.WriteLine("");
  TestIoResult();

  const std::uint64_t input_size = input.Size();
  // The header goes in front of the first piece and the checksum behind the
  // last, so that an input of one piece takes one read and one write.
  const std::size_t largest_piece = static_cast<std::size_t>(
      std::min<std::uint64_t>(input_size, chunk_size));
  // Later pieces are no longer than the first, so this one buffer serves them all, with room left
  // for the checksum.
  const PageBlock buffer(largest_piece + kRksOverhead);
  unsigned char* const first_piece = buffer.get() + kRksHeaderSize;
  const std::size_t first_size = std::min(largest_piece, kFirstPieceSize);
  input.Read(first_piece, first_size);

  // A first line longer than a piece is no record: the piece is far longer.
  if (IsIntelHexObject(first_piece, first_size, first_size == input_size)) {
    // No address is passed on as absent, not as 0, because Intel HEX then loads at its lowest
    // address.
    ConvertIntelHex(files, console_out, input, {first_piece, first_size},
                    has_address ? std::optional(start_address) : std::nullopt,
                    file_name);
    return 0;
  }
  // A memory image's first piece is read whole before its first write.
  if (largest_piece > first_size) {
    // Goes directly behind the bytes already read, so the loop below sees one unbroken piece.
    input.Read(first_piece + first_size, largest_piece - first_size);
  }

  // Needs just the address and the size, both known by now, so the header can go out ahead of data
  // not yet read.
  PutRksHeader(start_address, input_size, buffer.get());
  OutputStep output(files, console_out.console(), RksOutputName(file_name), input.facts(),
                    input.directory());

  RksChecksumPass checksum;
  // Counts the bytes not yet read; at 0 the piece in the buffer is the last.
  std::uint64_t left = input_size - largest_piece;
  std::size_t offset = kRksHeaderSize;
  std::size_t piece = largest_piece;
  // For 100 bytes in pieces of 64, the first turn writes the header and 64 bytes with 36 left, the
  // second 36 bytes and the checksum. The test for the end follows the write, so an empty input
  // still gives a header and a checksum.
  for (;;) {
    unsigned char* const data = buffer.get() + offset;
    // Starts at the data, past the header in the first turn, so the header is not summed.
    checksum.Add(data, piece);
    std::size_t end = offset + piece;
    if (left == 0) {
      PutRksChecksum(checksum.Checksum(), buffer.get() + end);
      end += kRksChecksumSize;
    }
    output.Write(buffer.get(), end);
    if (left == 0) break;
    // Later pieces start at the front of the buffer, over the header, which has been written by
    // then.
    offset = 0;
    piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_size));
    input.Read(buffer.get(), piece);
    left -= piece;
  }

  // Closed before the commit, so that an error on closing still finds the output uncommitted.
  input.Close();
  output.Commit();

  return 0;
}

}  // namespace mkrks
