#ifndef MKRKS_AUDIO_TAPE_LINES_H_
#define MKRKS_AUDIO_TAPE_LINES_H_

#include <string>

#include "audio/recording.h"
#include "tape/tape_reader.h"

namespace mkrks {

/// What is wrong with a tape file, empty for a sound one.
std::string Faults(const RksTapeFacts& facts);

/// "NAME: start SSSS end EEEE length N checksum CCCC ok", or the faults in
/// place of "ok".
std::string CheckLine(const std::string& name, const RksTapeFacts& facts);

/// The line of --check for a WAV recording, which is no tape file, with
/// `reader`: what reads the tapes in it, as the caller's user knows it.
std::string WavNotTapeLine(const std::string& name, const char* reader = "--read");

/// The line of a tape file read from a recording: the line of --check,
/// with "unreliable" and why in place of "ok" where its bytes are not known
/// to be what was recorded, then where and how it was found, and where the
/// reading went wrong or was in doubt.
std::string ReadLine(const std::string& name, const ReadTape& tape);

/// A time in a recording as minutes, seconds and milliseconds: 0:01.204.
std::string RecordingTime(double seconds);

}  // namespace mkrks

#endif  // MKRKS_AUDIO_TAPE_LINES_H_
