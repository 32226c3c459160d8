#ifndef MKRKS_CLI_RECORDING_ADVICE_H_
#define MKRKS_CLI_RECORDING_ADVICE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace mkrks {

/// What to tell of the file `name` that --read could not read as a WAV
/// file for `fault`, its first `count` bytes `start` and its `size` known:
/// what it is where it is something else (empty, a tape file, text, a
/// recording of another format), and for a recording, how sox makes one
/// that --read reads, under a name that is not its own.
std::string NotReadAdvice(const std::string& name, const char* fault, const unsigned char* start,
                          std::size_t count, std::uint64_t size);

/// Whether the first bytes of a file are those of a WAV file.
bool LooksLikeWav(const unsigned char* start, std::size_t count);

}  // namespace mkrks

#endif  // MKRKS_CLI_RECORDING_ADVICE_H_
