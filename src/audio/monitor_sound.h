#ifndef MKRKS_AUDIO_MONITOR_SOUND_H_
#define MKRKS_AUDIO_MONITOR_SOUND_H_

#include <string>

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

/// The line that says, before a sound is written, whether the Monitor
/// loads it: "the sound at 44000 samples a second: the Monitor loads it
/// (...)".
std::string MonitorSoundLine(const WavSound& sound);

}  // namespace mkrks

#endif  // MKRKS_AUDIO_MONITOR_SOUND_H_
