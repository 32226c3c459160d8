#ifndef MKRKS_AUDIO_TAPE_VERDICT_H_
#define MKRKS_AUDIO_TAPE_VERDICT_H_

#include <vector>

#include "audio/tape_decoder.h"

namespace mkrks {

/// Why a tape file read whole is not known to be what was recorded, though
/// its checksum may match.
enum class ReadingDoubt {
  kNone,
  kHeader,          ///< a bit of its header is in doubt, and no checksum covers it
  kRunsOn,          ///< clean bits go on after its checksum
  kManyDoubts,      ///< more bits in doubt than can all be tried
  kAnotherReading,  ///< another reading of its doubtful bits matches the checksum too
  kJoined,          ///< joined without a gap to a tape that is not ok
  kReadingsDiffer,  ///< readings of it with other settings differ, and seem sound too
};

/// Whether every byte of `tape` is known: where bits are in doubt, every
/// other reading of them is tried against the checksum, which can tell
/// neither two errors of one weight in opposite directions nor any other
/// that keeps the bytes' sum.
ReadingDoubt DoubtOf(const DecodedTape& tape);

/// Tapes joined without a gap are one run of bits, as data that holds zero
/// bytes and sync bytes may be: where one of them is not ok, none is. Of a
/// recording's tapes in their order, `joined` tells whether each is joined
/// to the one before and `ok` whether it is ok on its own; returns whether
/// each is ok with the tapes it is joined to.
std::vector<bool> OkWithJoinedTapes(const std::vector<bool>& joined, std::vector<bool> ok);

}  // namespace mkrks

#endif  // MKRKS_AUDIO_TAPE_VERDICT_H_
