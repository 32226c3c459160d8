/*
 * Turns the results of checking, diagnosing, repairing and reading tapes into report text; the
 * functions return strings and print nothing themselves. A report starts as a line of the form
 * "name: ...", and fragments that carry their own "; " or ", " are appended to it. KnownFaultsLine
 * chooses between the plain wording of CheckLine and the fuller one of DiagnosisLine. ReadLine
 * builds on CheckLine too, rewriting its closing "ok" and inserting text after the name, so the
 * start and the end of that line are relied on elsewhere in the code.
 */
#include "audio/tape_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "audio/monitor_sound.h"
#include "tape/monitor_reader.h"
#include "tape/rks_image.h"
#include "tape/tape_layouts.h"

namespace mkrks {
namespace {

// Pads to at least four upper-case digits: 0x2A gives "002A". A wider value is not cut to four, so
// 0x12345 gives "12345".
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

/// Why a tape file whose checksum matches is not known to be as recorded.
const char* DoubtText(ReadingDoubt doubt) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a doubt that has no text yet.
  switch (doubt) {
    case ReadingDoubt::kNoLeader:
      return "no leader proves its start";
    case ReadingDoubt::kSyncInexact:
      return "its sync byte was read with a bit wrong";
    case ReadingDoubt::kClockJumped:
      return "the clock jumped";
    case ReadingDoubt::kEndInZeros:
      return "its end runs into the zeros of a leader";
    case ReadingDoubt::kInsideTape:
      return "it begins inside the data of the tape before it";
    case ReadingDoubt::kHeader:
      return "a header bit is in doubt";
    case ReadingDoubt::kRunsOn:
      return "bits go on after the checksum";
    case ReadingDoubt::kManyDoubts:
      return "too many bits in doubt";
    case ReadingDoubt::kAnotherReading:
      return "another reading matches the checksum too";
    case ReadingDoubt::kJoined:
      return "joined without a gap to a tape that is not ok";
    case ReadingDoubt::kReadingsDiffer:
      return "readings with other settings differ";
    case ReadingDoubt::kNameMarks:
      return "a bit of its name block's marks D9 D9 D9 is in doubt";
    case ReadingDoubt::kName:
      return "a bit of its name is in doubt";
    case ReadingDoubt::kNameLeader:
      return "a bit of the leader after its name is in doubt";
    case ReadingDoubt::kNoSum:
      return "no sum";
    case ReadingDoubt::kNoSumToTry:
      return "bits in doubt, and no sum to try them against";
    case ReadingDoubt::kNone:
      break;
  }
  return "";
}

/// A time of the reading `reading` of those a tape was combined from, or
/// of its own where it was read once: "0:00.512", "take.wav at 0:00.512".
std::string TimeOf(const std::string& reading, double seconds) {
  return (reading.empty() ? "" : reading + " at ") + RecordingTime(seconds);
}

/// Where the bits in doubt are: "3 bits in doubt in bytes 2 (0:00.512),
/// 130-131 (0:03.100)".
std::string DoubtfulStretches(const ReadTape& tape) {
  // The count at the front is of bits, while the list is of byte ranges, so the two numbers need
  // not agree.
  const DecodedTape& reading = tape.reading;
  std::string text = std::to_string(reading.doubtful_count) +
                     (reading.doubtful_count == 1 ? " bit" : " bits") + " in doubt in bytes ";
  for (std::size_t i = 0; i < reading.stretch_count; ++i) {
    const DoubtfulStretch& stretch = reading.stretches[i];
    if (i > 0) text += ", ";
    text += std::to_string(stretch.first);
    if (stretch.last != stretch.first) {
      text += '-';
      text += std::to_string(stretch.last);
    }
    // An index past the end of stretch_readings gets the empty name, and TimeOf then gives the
    // bare time. The empty string is a named variable because the reference below may bind to it
    // and has to stay valid through the next statement.
    const std::string none;
    const std::string& of = i < tape.stretch_readings.size() ? tape.stretch_readings[i] : none;
    text += " (" + TimeOf(of, stretch.seconds) + ')';
  }
  // A full array cannot tell whether further stretches were dropped, so the dots appear as soon as
  // the count reaches the limit.
  if (reading.stretch_count == kStretchesKept) text += ", ...";
  return text;
}

}  // namespace

std::string BytesRead(std::size_t size) {
  std::string text = "after " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
  // The test keeps the unsigned subtraction from wrapping around. A size equal to the overhead
  // reports 0 bytes of data.
  if (size >= kRksOverhead) text += ", " + std::to_string(size - kRksOverhead) + " of them data";
  return text;
}

std::string MonitorNote(const ReadTape& tape) {
  return "; " + MonitorReadingText(tape.reading, IsSound(tape));
}

std::string RecordingTime(double seconds) {
  // Negative times count as zero. Rounding to whole milliseconds comes before the split into
  // minutes and seconds, so that a carry reaches the minutes: 59.9996 s becomes 60000 ms and
  // prints as "1:00.000", not "0:60.000".
  const auto milliseconds = static_cast<long long>(std::llround(std::max(seconds, 0.0) * 1000));
  char text[32];
  // Minutes are not folded into hours, so 3600 s prints as "60:00.000".
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", milliseconds / 60000,
                milliseconds / 1000 % 60, milliseconds % 1000);
  return text;
}

// Returns an empty string when no fault is found. A file that is too short gets that one message
// alone, and its other facts are not looked at.
std::string Faults(const RksTapeFacts& facts) {
  if (facts.too_short) return "too short for a tape file";
  std::string faults;
  if (!facts.ChecksumMatches()) {
    // This assigns instead of going through add, so it has to stay the first check; placed later
    // it would wipe out the faults gathered before it.
    faults = "bad checksum (stored " + Hex4(facts.stored_checksum) + ")";
  }
  const auto add = [&faults](const std::string& fault) {
    if (!faults.empty()) faults += ", ";
    faults += fault;
  };
  if (!facts.EndAddressMatches()) {
    add("end address does not match the length (stored " +
        Hex4(facts.stored_end_address) + ")");
  }
  // Zero is tested before LoaderTakesLength, so that an empty tape gets its own message and not
  // the one about too much data.
  if (facts.length == 0) {
    add("no data (a loader takes it for 65536 bytes)");
  } else if (!facts.LoaderTakesLength()) {
    add("data longer than 65536 bytes");
  }
  if (facts.data_is_intel_hex) add("data is Intel HEX text, not a memory image");
  return faults;
}

// The line begins with the name and ": ", and ends in exactly "ok" when the facts are sound.
// CheckLineOfReading cuts that ending off and ReadLine inserts text after the prefix, so a change
// to either must be made there as well.
std::string CheckLine(const std::string& name, const RksTapeFacts& facts) {
  if (facts.too_short) return name + ": " + Faults(facts);
  return name + ": start " + Hex4(facts.start_address) + " end " +
         Hex4(facts.end_address) + " length " + std::to_string(facts.length) +
         " checksum " + Hex4(facts.checksum) + " " +
         (facts.Sound() ? "ok" : Faults(facts));
}

std::string WavNotTapeLine(const std::string& name, const char* reader) {
  return name + ": a WAV recording, not a tape file (" + reader + " reads the tapes in it)";
}

std::string CswNotTapeLine(const std::string& name, const char* reader) {
  return name + ": a CSW recording, not a tape file (" + reader + " reads the tapes in it)";
}

namespace {

/// Whether the faults a diagnosis names are those CheckLine tells as well:
/// a sum that does not match, data short, no header, none.
bool CheckLineTellsIt(const TapeDiagnosis& diagnosis) {
  // CheckLine has no words for a header found further into the file, so such a file needs
  // DiagnosisLine whatever its faults are.
  if (diagnosis.header_at != 0) return false;
  // An empty list passes as well. One other fault is enough to fail: a bad sum together with a
  // name block goes to DiagnosisLine.
  return std::all_of(diagnosis.faults.begin(), diagnosis.faults.end(), [](TapeFault fault) {
    return fault == TapeFault::kSumMismatch || fault == TapeFault::kDataShort ||
           fault == TapeFault::kNoHeader;
  });
}

}  // namespace

// The verdict needs both the facts and the diagnosis to be sound, whichever of the two wordings is
// printed. It is written on every call, so the pointer must not be null.
std::string KnownFaultsLine(const std::string& name, std::span<const unsigned char> file,
                            const RksTapeFacts& facts, bool loaders, bool* sound) {
  const TapeDiagnosis diagnosis = DiagnoseTapeFile(file);
  // Intel HEX text and a length no loader takes are worded by Faults, so they select CheckLine
  // even when the diagnosis names other faults. The length counts only for a file that is long
  // enough, since Faults stops at "too short" before it gets to the length.
  const bool todays = CheckLineTellsIt(diagnosis) || facts.data_is_intel_hex ||
                      (!facts.too_short && !facts.LoaderTakesLength());
  std::string line = todays ? CheckLine(name, facts) : DiagnosisLine(name, file, diagnosis);
  *sound = facts.Sound() && diagnosis.Sound();
  if (loaders) line += "; " + LoadersText(file, diagnosis);
  return line;
}

std::string DiagnosisLine(const std::string& name, std::span<const unsigned char> file,
                          const TapeDiagnosis& diagnosis) {
  std::string faults;
  bool header = true;
  for (const TapeFault fault : diagnosis.faults) {
    // With any of these three faults the line leaves out addresses, length and checksum and lists
    // the faults alone.
    if (fault == TapeFault::kBasicProgram || fault == TapeFault::kEditorFile ||
        fault == TapeFault::kNoHeader) {
      header = false;
    }
    faults += (faults.empty() ? "" : ", ") + FaultText(diagnosis, fault);
    if (fault == TapeFault::kNameBlock) faults += " (\"" + KeptName(file, diagnosis) + "\")";
  }
  if (!header) return name + ": " + faults;
  // These figures come from the diagnosis, where CheckLine takes them from the RksTapeFacts.
  return name + ": start " + Hex4(diagnosis.start_address) + " end " +
         Hex4(diagnosis.end_address) + " length " + std::to_string(diagnosis.length) +
         " checksum " + Hex4(diagnosis.checksum) + " " + (faults.empty() ? "ok" : faults);
}

std::string LoadersText(std::span<const unsigned char> file, const TapeDiagnosis& diagnosis) {
  std::string text;
  for (const TapeLoader loader :
       {TapeLoader::kMonitorRead, TapeLoader::kEmulatorDirect, TapeLoader::kFpgaCore}) {
    // Joined with the same "; " that KnownFaultsLine puts in front of the whole text, so each
    // loader reads as one more part of the line.
    text += (text.empty() ? "" : "; ") + LoaderText(loader, LoaderOutcomeOf(loader, file, diagnosis));
  }
  return text;
}

std::string ChangesText(const RepairedTape& repaired) {
  std::string text;
  for (const TapeChange& change : repaired.changes) {
    text += (text.empty() ? "" : ", ") + ChangeText(change);
  }
  return text;
}

// The text has two forms. Where there are no new bytes it starts with "; " and can be appended as
// it stands; after a repair it is the bare list of changes, which FixedText introduces with the
// new file's name. The last member is false only when the file could not be repaired.
ContainerFix ContainerFixOf(std::span<const unsigned char> file, bool sound) {
  if (sound) return {"; nothing to fix", {}, true};
  RepairedTape repaired = RepairContainer(file);
  if (!repaired.repairable) {
    const TapeDiagnosis diagnosis = DiagnoseTapeFile(file);
    // The diagnosis is made only to explain the failure. The first of these four faults in its
    // list is named, even if more than one applies.
    const auto why = std::find_if(diagnosis.faults.begin(), diagnosis.faults.end(), [](TapeFault f) {
      return f == TapeFault::kDataShort || f == TapeFault::kBasicProgram ||
             f == TapeFault::kEditorFile || f == TapeFault::kNoHeader;
    });
    return {"; not fixed: " + (why == diagnosis.faults.end() ? std::string("no header known")
                                                             : FaultText(diagnosis, *why)),
            {}, false};
  }
  // A file not known to be sound can still come back repairable with nothing changed; it then gets
  // the same answer as a sound one.
  if (repaired.changes.empty()) return {"; nothing to fix", {}, true};
  // Braced initialisers are evaluated left to right, so the text is complete before the bytes are
  // moved out.
  return {ChangesText(repaired), std::move(repaired.bytes), true};
}

std::string FixedText(const std::string& fixed_name, const ContainerFix& fix) {
  return "; fixed into " + fixed_name + ": " + fix.text;
}

std::string NameBlockText(const TapeNameBlock& block) {
  // The writer is inferred from the name's size and the zero bits after it. If no layout matches,
  // the bit count itself is shown in the writer's place.
  const std::optional<TapeLayout> layout = NamedLayoutOf(block.name_size, block.leader_bits);
  return "named \"" + ShownTapeName({block.name, block.name_size}) + "\" (" +
         (layout ? std::string(WriterOf(*layout))
                 : std::to_string(block.leader_bits) + " zero bits after the name, as no writer known puts them") +
         ")";
}

namespace {

constexpr const char* kNothingConfirms = "no sum (every bit clean, nothing to confirm it by)";

/// What a reading of BASIC's CSAVE holds, and its verdict: "BASIC program
/// "A", 120 bytes, no sum (...)".
std::string BasicText(const ReadTape& tape) {
  // The name is the single byte at index 3, after three bytes of marks. A reading of 124 bytes is
  // therefore reported as 120 bytes.
  constexpr std::size_t kMarksAndName = 4;
  std::string text = "BASIC program";
  // This guards both the access to the name byte and the unsigned subtraction below.
  if (tape.bytes.size() < kMarksAndName) return text + ", cut short";
  text += " \"" + ShownTapeName({tape.bytes.data() + kMarksAndName - 1, 1}) + "\", " +
          std::to_string(tape.bytes.size() - kMarksAndName) + " bytes, ";
  return text + (tape.doubt == ReadingDoubt::kNoSum ? kNothingConfirms
                                                    : std::string("unreliable (") + DoubtText(tape.doubt) + ")");
}

/// The line of --check for a tape read, with the reading's verdict in
/// place of "ok" where it has one.
std::string CheckLineOfReading(const std::string& name, const ReadTape& tape) {
  if (tape.reading.basic) return name + ": " + BasicText(tape);
  const std::string line = CheckLine(name, tape.facts);
  // Drops the last two characters but keeps the space before them, so a new verdict can follow
  // directly. Both returns that use it count on the line ending in "ok".
  const std::string before_ok = line.substr(0, line.size() - std::string_view("ok").size());
  // Tested before the general case, which would otherwise call the tape "unreliable (no sum)".
  if (tape.doubt == ReadingDoubt::kNoSum) return before_ok + kNothingConfirms;
  // A tape with faults of its own keeps them as the verdict, and its doubt is left unsaid here.
  if (tape.facts.Sound() && tape.doubt != ReadingDoubt::kNone) {
    return before_ok + "unreliable (" + DoubtText(tape.doubt) + ")";
  }
  return line;
}

}  // namespace

std::string ReadLine(const std::string& name, const ReadTape& tape) {
  std::string line = CheckLineOfReading(name, tape);
  if (tape.reading.name_block.named) {
    // Skips the name and the ": " after it, with which every result of CheckLineOfReading begins.
    // For the name "take" the text goes in at index 6.
    line.insert(name.size() + 2, NameBlockText(tape.reading.name_block) + ", ");
  }
  const DecodedTape& reading = tape.reading;
  char speed[32];
  // The speed is a ratio, so 0.987 prints as "98.7%".
  std::snprintf(speed, sizeof speed, "%.1f%%", reading.speed * 100);
  line += "; " + RecordingTime(reading.start_seconds) + " to " +
          RecordingTime(reading.end_seconds) + ", speed " + speed + ", polarity " +
          (reading.inverted ? "inverted" : "normal");
  // Only these two endings are mentioned; any other adds nothing to the line.
  if (reading.ending == DecodedTape::Ending::kLostSync) {
    line += ", lost sync " + BytesRead(tape.bytes.size()) + " (" +
            TimeOf(tape.lost_reading, reading.lost_seconds) + ")";
  } else if (reading.ending == DecodedTape::Ending::kRecordingEnded) {
    line += ", the recording ends inside the tape " + BytesRead(tape.bytes.size());
  }
  if (reading.clock_jumped) {
    line += ", the clock jumped at byte " + std::to_string(reading.jump_byte) + " (" +
            RecordingTime(reading.jump_seconds) + ")";
  }
  if (reading.joined) line += ", joined to the last tape without a gap";
  if (reading.runs_on) line += ", bits go on after its checksum";
  if (reading.stretch_count > 0) line += ", " + DoubtfulStretches(tape);
  return line;
}

}  // namespace mkrks
