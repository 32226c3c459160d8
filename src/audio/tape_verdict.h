#ifndef MKRKS_AUDIO_TAPE_VERDICT_H_
#define MKRKS_AUDIO_TAPE_VERDICT_H_

#include <cstddef>
#include <optional>
#include <vector>

#include "audio/tape_decoder.h"

namespace mkrks {

/// Why a tape file read whole is not known to be what was recorded, though
/// its checksum may match.
enum class ReadingDoubt {
  kNone,
  kNoLeader,        ///< no leader before its sync long enough to prove its start
  kSyncInexact,     ///< its sync byte was read with a bit wrong
  kClockJumped,     ///< the bit phase jumped between its sync and its checksum
  kEndInZeros,      ///< its last byte is zero and a leader follows straight on
  kInsideTape,      ///< its sync lies where another tape's header puts that tape's data
  kHeader,          ///< a bit of its header is in doubt, and no checksum covers it
  kRunsOn,          ///< clean bits go on after its checksum
  kManyDoubts,      ///< more bits in doubt than can all be tried
  kAnotherReading,  ///< another reading of its doubtful bits matches the checksum too
  kJoined,          ///< joined without a gap to a tape that is not ok
  kReadingsDiffer,  ///< readings of it with other settings differ, and seem sound too
  kNameMarks,       ///< a bit of its name block's marks D9 D9 D9 is in doubt
  kName,            ///< a bit of its name is in doubt
  kNameLeader,      ///< a bit of the leader after its name is in doubt
  kNoSum,           ///< every bit clean, and the signal ends after its data: no sum to confirm it by
  kNoSumToTry,      ///< a tape with no sum, bits in doubt: nothing to try them against
};

/// The zero bits, with no one among them, that a tape's sync must follow
/// to be ok: half of the 255 zero bytes the shortest of the machine's
/// writers puts, the rest allowing for a leader whose start was lost while
/// the recording's level settled. Data holds as many zeros in a row before
/// a byte read as the sync byte only where it holds 128 zero bytes and E6
/// after them, which no reading can tell from a tape.
inline constexpr std::size_t kProvenLeaderBits = 1024;

/// Which check of its frame `tape` fails, in the order of the tape: its
/// leader, its sync byte, its clock, its end; kNone where all hold.
ReadingDoubt FrameDoubtOf(const DecodedTape& tape);

/// Whether every byte of `tape` is known, its frame first: where bits are in doubt, every
/// other reading of them is tried against the checksum, which can tell
/// neither two errors of one weight in opposite directions nor any other
/// that keeps the bytes' sum. A name block's bits come last: no checksum
/// covers them, so none of them may be in doubt.
ReadingDoubt DoubtOf(const DecodedTape& tape);

/// Whether the signal ended after a tape's data: nothing was read where a
/// sum stands but the filters' fading tail of the last bit, or what was
/// read there is as quiet as silence, or hiss no louder than the hiss
/// that follows it. A sum drowned in noise is heard there, louder than
/// the silence or the end of the recording after it.
bool EndsAfterData(const DecodedTape::AfterData& after);

/// As DoubtOf, of a tape file that carries no sum: its frame, bits that
/// run on after it, then whether any bit is in doubt, which nothing can
/// be tried against.
ReadingDoubt SumlessDoubtOf(const DecodedTape& tape);

/// The size of `tape` as a tape file with no sum, as the first Monitor's
/// `O` writes one: its header and its data, each bit of them clean and its
/// frame sound, and the signal ending after them: every bit read after
/// its data faint, the recording silent or ended there. A sum lost in
/// noise is a damaged tape's, not a tape without one. None where it is
/// not such a tape.
std::optional<std::size_t> SumlessSizeOf(const DecodedTape& tape);

/// Tapes joined without a gap are one run of bits, as data that holds zero
/// bytes and sync bytes may be: where one of them is not ok, none is. Of a
/// recording's tapes in their order, `joined` tells whether each is joined
/// to the one before and `ok` whether it is ok on its own; returns whether
/// each is ok with the tapes it is joined to.
std::vector<bool> OkWithJoinedTapes(const std::vector<bool>& joined, std::vector<bool> ok);

}  // namespace mkrks

#endif  // MKRKS_AUDIO_TAPE_VERDICT_H_
