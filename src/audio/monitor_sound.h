#ifndef MKRKS_AUDIO_MONITOR_SOUND_H_
#define MKRKS_AUDIO_MONITOR_SOUND_H_

#include <string>

#include "audio/tape_decoder.h"
#include "audio/wav_encoder.h"
#include "tape/monitor_reader.h"
#include "tape/tape_signal.h"

namespace mkrks {

/// The signal of a tape in the sound --wav writes as `sound` has it, at
/// `speed`: its edges where the samples cross zero, between two samples in
/// a straight line, in cycles of the machine's clock.
TapeSignal SignalOfSound(const WavSound& sound, const WriterSpeed& speed,
                         std::span<const unsigned char> tape);

/// Whether the Monitor loads what --wav writes as `sound` has it, at
/// `speed`, before it is played into the machine: its verdict on the probe
/// tape, at the sound's rate (whose samples place the edges) and shape.
MonitorVerdict MonitorVerdictOfSound(const WavSound& sound, const WriterSpeed& speed = {});

/// The line that says, before a sound is written at `speed`, whether the
/// Monitor loads it: "the sound at 44000 samples a second: the Monitor
/// loads it (...)".
std::string MonitorSoundLine(const WavSound& sound, const WriterSpeed& speed = {});

/// Whether the Monitor loads a tape as `reading` read it: from the bit
/// timing it measured, its mean speed and the gap between its bytes.
MonitorVerdict MonitorVerdictOfReading(const DecodedTape& reading);

/// That verdict's text; where the reading is not `ok`, as the verdict on
/// its timing alone: "at its timing the Monitor loads it (…); the reading
/// is not ok, and what stops it may stop the Monitor".
std::string MonitorReadingText(const DecodedTape& reading, bool ok);

}  // namespace mkrks

#endif  // MKRKS_AUDIO_MONITOR_SOUND_H_
