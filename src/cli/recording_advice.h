#ifndef MKRKS_CLI_RECORDING_ADVICE_H_
#define MKRKS_CLI_RECORDING_ADVICE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace mkrks {

/// What to tell of the file `name` that --read could not read as a WAV
/// file for `fault`, its first `count` bytes `start` and its `size` known
/// (kUnknownSize for a stream): what it is where it is something else
/// (empty, a tape file, text, a recording of another format, a WAV file of
/// too many channels), and for a recording, how sox (or opusdec, for Opus,
/// which Debian's sox does not read) makes one that --read reads, under a
/// name that is not its own; for standard input, "-", into a pipe to
/// --read -. `player` is what plays a tape file, as the caller's user
/// knows it.
std::string NotReadAdvice(const std::string& name, const char* fault, const unsigned char* start,
                          std::size_t count, std::uint64_t size, const char* player = "--wav");

/// How many of the first bytes of a file the advice above and below looks
/// at, at most; fewer are taken too.
inline constexpr std::size_t kAdviceStartSize = 256;

/// The most channels of a WAV file that --read reads.
inline constexpr unsigned kMostWavChannels = 8;

/// The size that stands for one not known, of a stream that goes on.
inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

/// What the file of `size` bytes whose first `count` bytes are `start` is,
/// where it is clearly no tape file and no WAV file: a recording of another
/// format, or text. Null for anything else: a file whose header states its
/// size is taken for a tape file, whatever its bytes.
const char* NotATapeKind(const unsigned char* start, std::size_t count, std::uint64_t size);

/// The line of --check for the file `name` of `size` bytes whose first
/// `count` bytes are `start`, where it is no tape file: a WAV or CSW
/// recording (`reader` reads the tapes in it, as the user knows it), or
/// what else NotATapeKind finds it to be; empty where it may be one.
std::string NotATapeLine(const std::string& name, const unsigned char* start, std::size_t count,
                         std::uint64_t size, const char* reader = "--read");

/// Whether the first bytes of a file are those of a WAV file.
bool LooksLikeWav(const unsigned char* start, std::size_t count);

}  // namespace mkrks

#endif  // MKRKS_CLI_RECORDING_ADVICE_H_
