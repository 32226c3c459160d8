#ifndef MKRKS_CLI_TAPE_TOOLS_H_
#define MKRKS_CLI_TAPE_TOOLS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "cli/console_out.h"
#include "cli/transfer.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace mkrks {

/// Whether the first argument asks for a tape tool, "--check", "--wav" or
/// "--read", or is an option we do not know: one that begins with "--", is
/// neither "--help" nor "--version" and does not name a ".obj" file.
bool IsTapeToolCall(const std::vector<std::string>& arguments,
                    LeadByteTest is_lead_byte);

/// `mkrks --check FILE...` prints one line for each tape file, with "ok" or
/// what is wrong with it, and returns 0 when all are sound, else 1.
/// `mkrks --wav FILE...` writes the sound of each tape file beside it, with
/// a warning for a file that is not sound, and returns 0 when all were
/// written, else 1. `mkrks --read FILE...` writes the tape files each
/// recording holds beside it, with a line each, and returns 0 when every
/// recording held tape files and all are sound, else 1; `-` reads standard
/// input as it comes, `--combine` reads the recordings as takes of one
/// tape, `--picture` draws where a reading went wrong. A file that cannot
/// be read gets its report on standard error, and the next file follows.
/// Each returns 2, after the usage, when no file is named, and for an
/// option we do not know. Every argument counts, an empty one too. A
/// failure to write the lines is reported. Files go through in pieces of
/// `chunk_size` bytes.
int RunTapeTool(const std::vector<std::string>& arguments, FileSystem& files,
                ConsoleOut& console_out, Console& console, Process& process,
                std::size_t chunk_size = kChunkSize);

}  // namespace mkrks

#endif  // MKRKS_CLI_TAPE_TOOLS_H_
