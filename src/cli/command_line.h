#ifndef MKRKS_CLI_COMMAND_LINE_H_
#define MKRKS_CLI_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/error_code.h"
#include "platform/process.h"

namespace mkrks {

/// Splits a command line given as one text into its pieces, the program's
/// own name first. Bytes 0x01 to 0x20 separate; a double quote opens a
/// stretch, separators included, that runs to the next double quote; a pair
/// of double quotes before a piece yields no piece. There is no escape
/// character. Pieces are taken up to the first one that comes out empty.
std::vector<std::string> SplitCommandLine(std::string_view text,
                                          LeadByteTest is_lead_byte);

/// The process's arguments, the program's own name first: its command line
/// split, where the system hands it over as one text, else `argv`, all of
/// it.
std::vector<std::string> ProgramArguments(Process& process,
                                          LeadByteTest is_lead_byte, int argc,
                                          char** argv);

}  // namespace mkrks

#endif  // MKRKS_CLI_COMMAND_LINE_H_
