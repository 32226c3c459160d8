/*
 * Turns several recordings of one tape into tape files, in two passes over the input. ReadEach
 * first gathers names, contents and open directories into three vectors kept in step;
 * CombineRecordings then merges them, and its results point back into those vectors by index.
 * RunCombine writes the merged tapes one by one. A problem with one recording or one tape only
 * lowers the exit status, while a failure in the merging pass ends the run.
 */
#include "cli/combine_tool.h"

#include "cli/names.h"
#include "cli/read_tool.h"
#include "cli/recording_reader.h"

namespace mkrks {
namespace {

/// What the line of a combined tape tells of the readings combined into it
/// and of those left out.
std::string CombinedNote(const CombinedTape& combined) {
  // Readings "a.wav" outvoted once and "b.wav" never, with "c.wav" left out, give "; combined from
  // a.wav (outvoted 1 time), b.wav (outvoted 0 times); left out: c.wav". With both lists empty the
  // note is empty, so it can be put before another note unconditionally.
  std::string note;
  if (!combined.readings.empty()) {
    note = "; combined from";
    for (std::size_t i = 0; i < combined.readings.size(); ++i) {
      const auto& [label, outvoted] = combined.readings[i];
      note += (i == 0 ? " " : ", ") + label + " (outvoted " + std::to_string(outvoted) +
              (outvoted == 1 ? " time)" : " times)");
    }
  }
  for (std::size_t i = 0; i < combined.left_out.size(); ++i) {
    note += (i == 0 ? "; left out: " : ", ") + combined.left_out[i];
  }
  return note;
}

/// Reads the recordings `names` once each, keeping those that read in
/// `read` and what they hold in `contents`; returns whether every one held
/// tape files.
bool ReadEach(ToolRun& run, const std::vector<std::string>& names, std::vector<std::string>& read,
              std::vector<RecordingContent>& contents, std::vector<SharedDirectory>& directories) {
  bool sound = true;
  for (const std::string& name : names) {
    if (name == kStandardInputName) {
      run.Warn(std::string(kStandardInputName) + ": standard input cannot be read again to combine");
      sound = false;
      continue;
    }
    try {
      // Opened before the recording and handed to the reading, then kept, so that the tapes
      // written later go to this same directory.
      SharedDirectory directory = OpenDirectoryStep(run.files(), name);
      RecordingContent content = ReadRecording(run.files(), name, run.chunk_size(), directory);
      if (content.fault != nullptr) {
        WarnNotRead(run, name, content);
        sound = false;
        continue;
      }
      if (content.unread != nullptr) run.Warn(name + ": " + content.unread);
      // Compared only with the recordings kept so far, so the first of two equal ones stays.
      // Counted twice, one recording would outvote the others with its own errors.
      if (const std::string* same = SameRecording(name, content.facts, read, contents)) {
        run.Warn(name + ": the same recording as " + *same + ", which is combined once");
        sound = false;
        continue;
      }
      // No continue here: a recording without tapes is still kept, so a later copy of it is
      // recognised as the same.
      if (content.tapes.empty()) {
        run.PrintLine(name + ": no tape file found");
        sound = false;
      }
      // These three grow together or not at all; RunCombine uses one index for all of them.
      read.push_back(name);
      contents.push_back(std::move(content));
      directories.push_back(std::move(directory));
    } catch (const EInOutError& error) {
      run.PrintLine(name + ": cannot be read");
      run.Report(error);
      sound = false;
    }
  }
  return sound;
}

}  // namespace

int RunCombine(const std::vector<std::string>& names, bool picture, ToolRun& run) {
  run.NoteInputs(names);
  std::vector<std::string> read;
  std::vector<RecordingContent> contents;
  std::vector<SharedDirectory> directories;  // of those read, where their tapes go
  bool sound = ReadEach(run, names, read, contents, directories);
  std::vector<CombinedTape> tapes;
  // Only the merging is caught here, since it goes back to the files. No tape has been written yet
  // when it fails, so the run can end at once.
  try {
    tapes = CombineRecordings(run.files(), read, contents, run.chunk_size());
  } catch (const EInOutError& error) {
    run.PrintLine("the recordings cannot be read again to combine");
    run.Report(error);
    run.Finish();
    return 1;
  }
  for (const CombinedTape& combined : tapes) {
    const std::string& recording = read[combined.recording];
    const InputFacts& facts = contents[combined.recording].facts;
    const SharedDirectory& directory = directories[combined.recording];
    const ReadTapeName own = ReadTapeNameOf(run, recording, combined.number, combined.tape);
    const std::string& tape_name = own.name;
    // Asked before the picture note and the tape are made, so a refused name costs this tape alone
    // and the next one follows.
    if (!run.MayWrite(tape_name)) {
      sound = false;
      continue;
    }
    const std::string note =
        CombinedNote(combined) +
        PictureNote(run, picture, recording, facts, directory, tape_name, combined.tape,
                    combined.origins);
    if (!WriteReadTape(run, tape_name, combined.tape, facts, directory, note, own.next)) {
      sound = false;
      continue;
    }
    // Once false, the result stays false, whatever later tapes are like.
    sound = sound && IsSound(combined.tape);
  }
  run.Finish();
  return sound ? 0 : 1;
}

}  // namespace mkrks
