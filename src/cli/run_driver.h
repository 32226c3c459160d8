#ifndef MKRKS_CLI_RUN_DRIVER_H_
#define MKRKS_CLI_RUN_DRIVER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "cli/console_out.h"
#include "cli/transfer.h"
#include "platform/file_system.h"

namespace mkrks {

/// Converts the ".obj" file that the first argument names into the ".rks"
/// tape file beside it, loaded at the hexadecimal address that a second and
/// last argument gives (else 0 for a memory image, and the lowest address
/// it fills for Intel HEX), and prints the banner. `arguments` holds the
/// program's own name first. The input goes through in pieces of
/// `chunk_size` bytes. Returns the exit status, 0: a run with no argument
/// or with a name that is not ".obj" does nothing. A failed step raises
/// EInOutError with its code, exhausted memory EOutOfMemory; the output is
/// then left as it was, or, where it was being rewritten in place, empty
/// and dated before the input.
int RunConversion(const std::vector<std::string>& arguments, FileSystem& files,
                  ConsoleOut& console_out, std::size_t chunk_size = kChunkSize);

}  // namespace mkrks

#endif  // MKRKS_CLI_RUN_DRIVER_H_
