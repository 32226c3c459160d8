/*
 * Turns the text of the sound options into numbers and settings. The two number readers build a
 * double from the digits and return nothing for text they refuse. The functions that take an
 * option add its range or its list of words, and write through their pointer only once the value
 * has passed, so a refused value leaves the caller's setting as it was. The wording of what is
 * accepted is returned as text, for the caller to print.
 */
#include "cli/sound_options.h"

#include <cstddef>

#include "audio/csw.h"

namespace mkrks {
namespace {

/// The faintest sound --wav writes, below full scale.
constexpr double kMostLevelDb = 60;

/// The most characters a number of an option takes.
constexpr std::size_t kMostNumberSize = 8;

}  // namespace

std::optional<double> WholeNumber(std::string_view text) {
  // The length limit keeps the result at 99999999 at most, which a double holds exactly and a
  // std::uint32_t can take.
  if (text.empty() || text.size() > kMostNumberSize) return std::nullopt;
  double number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

std::optional<double> DecimalNumber(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return WholeNumber(text);
  // A full stop alone is refused here, since both of its empty halves would count as 0 below.
  if (text.size() > kMostNumberSize || text.size() == 1) return std::nullopt;
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = text.substr(dot + 1);
  const std::optional<double> units = whole.empty() ? 0.0 : WholeNumber(whole);
  // An empty half counts as 0, so ".5" and "5." are taken. A second full stop ends up in the
  // fraction, where WholeNumber refuses it.
  const std::optional<double> digits = fraction.empty() ? 0.0 : WholeNumber(fraction);
  if (!units || !digits) return std::nullopt;
  double scale = 1;
  // "2.05" gives units 2, digits 5 and scale 100, so 2 + 5 / 100.
  for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
  return *units + *digits / scale;
}

bool TakeSoundOption(std::string_view name, std::string_view value, WavSound* sound) {
  if (name == "--shape") {
    if (value != "square" && value != "soft") return false;
    sound->shape = value == "soft" ? WavShape::kSoft : WavShape::kSquare;
    return true;
  }
  if (name == "--rate") {
    const std::optional<double> rate = WholeNumber(value);
    if (!rate || *rate < kWavLeastRate || *rate > kWavMostRate) return false;
    sound->rate = static_cast<std::uint32_t>(*rate);
    return true;
  }
  // A level is below full scale, however written: -6 is 6 below, as a
  // gain of -6 is.
  if (value.starts_with('-')) value.remove_prefix(1);
  // Every name but the two above gets here and is read as a level. One sign at most was dropped,
  // so "--6" is still refused.
  const std::optional<double> level = DecimalNumber(value);
  if (!level || *level > kMostLevelDb) return false;
  sound->level_db = *level;
  return true;
}

bool TakeWriterSpeed(std::string_view value, WriterSpeed* speed) {
  if (value != "1100" && value != "monitor") return false;
  *speed = WriterSpeed{value == "monitor", kMonitorWriteConstant};
  return true;
}

const char* SoundOptionRange(std::string_view name) {
  if (name == "--speed") return "1100 (bits a second) or monitor (as the Monitor writes)";
  if (name == "--rate") return "samples a second, from 8000 to 192000";
  if (name == "--level") return "decibels below full scale, from 0 to 60";
  return "square or soft";
}

std::optional<std::string> CswRateFault(std::string_view value, std::uint32_t* rate) {
  const std::optional<double> taken = WholeNumber(value);
  // A number above the limit is quoted back. Text that is no number, or has more than eight
  // digits, gets the range below instead.
  if (taken && *taken > kCswMostRate) {
    return std::string(value) + ": a CSW file holds at most " + std::to_string(kCswMostRate) +
           " samples a second";
  }
  if (!taken || *taken < kCswLeastRate) {
    return "takes samples a second, from " + std::to_string(kCswLeastRate) + " to " +
           std::to_string(kCswMostRate);
  }
  *rate = static_cast<std::uint32_t>(*taken);
  return std::nullopt;
}

}  // namespace mkrks
