#ifndef MKRKS_CLI_SOUND_OPTIONS_H_
#define MKRKS_CLI_SOUND_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/wav_encoder.h"

namespace mkrks {

/// A whole number of decimal digits, nothing else; nothing where it is none
/// or too long to be one an option takes.
std::optional<double> WholeNumber(std::string_view text);

/// Digits with at most one full stop among them or before or after them,
/// at least one digit; nothing for anything else.
std::optional<double> DecimalNumber(std::string_view text);

/// Takes the value of an option of a sound's form, "--rate", "--level" or
/// "--shape", as the user wrote it; false for one it does not take.
bool TakeSoundOption(std::string_view name, std::string_view value, WavSound* sound);

/// Takes the value of "--speed": "1100", the bits a second of the
/// emulator's tool, or "monitor", as the Monitor itself writes them at its
/// start's write constant; false for any other.
bool TakeWriterSpeed(std::string_view value, WriterSpeed* speed);

/// What the option `name` of a sound's form takes: "samples a second,
/// from 8000 to 192000".
const char* SoundOptionRange(std::string_view name);

/// Takes the rate of a CSW file's square wave, which two bytes of its
/// header hold, as the user wrote it; for one it does not take, what
/// follows "--rate" to say why: "70000: a CSW file holds at most 65535
/// samples a second", or "takes samples a second, from 4000 to 65535".
std::optional<std::string> CswRateFault(std::string_view value, std::uint32_t* rate);

}  // namespace mkrks

#endif  // MKRKS_CLI_SOUND_OPTIONS_H_
