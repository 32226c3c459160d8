#ifndef MKRKS_CLI_TOOL_RUN_H_
#define MKRKS_CLI_TOOL_RUN_H_

#include <cstddef>
#include <string>
#include <vector>

#include "cli/console_out.h"
#include "cli/directory.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "report/errors.h"

namespace mkrks {

/// What every tape tool's run shares: its files, its lines and warnings,
/// and the rule of which outputs it may write.
class ToolRun {
 public:
  /// `force`: a file at an output's name is replaced.
  ToolRun(FileSystem& files, ConsoleOut& console_out, Console& console, Process& process,
          std::size_t chunk_size, bool force)
      : files_(files),
        console_out_(console_out),
        console_(console),
        process_(process),
        chunk_size_(chunk_size),
        force_(force) {}

  FileSystem& files() { return files_; }
  Console& console() { return console_; }
  std::size_t chunk_size() const { return chunk_size_; }

  /// Takes note of the files named to be read, so that no output of this
  /// run replaces one of them, under any of its names.
  void NoteInputs(const std::vector<std::string>& names);

  /// Takes note of the file `name` as one this run reads or has written.
  void NoteInUse(const std::string& name);

  /// Whether a file at an output's name is replaced.
  bool force() const { return force_; }

  /// Whether each tape's line tells whether the machine's Monitor loads it.
  bool monitor_verdict() const { return monitor_verdict_; }
  void AskMonitorVerdict() { monitor_verdict_ = true; }

  /// Whether each named tape read goes under its own name.
  bool tape_names() const { return tape_names_; }
  void AskTapeNames() { tape_names_ = true; }

  /// Whether the file `name` is one this run reads or has written.
  bool InUse(const std::string& name);

  /// Whether something is at the name, or it cannot be looked at: where
  /// an output may go, both keep it from going there.
  bool Exists(const std::string& name);

  /// Whether the name can be looked at and something is there: what ends
  /// a search along a series of names, which a failed look must end too.
  bool Stands(const std::string& name);

  /// Whether the file `name` may be written: never where it is a file this
  /// run reads or has written, and where something is there already only
  /// when told to replace it. Warns where not.
  bool MayWrite(const std::string& name);

  /// Writes the file `name`, replaced whole or not at all, and notes it;
  /// in `directory` where that is its directory opened already. Where
  /// `replace` is false, a file at its name is kept, even one put there
  /// while the new file is made (80).
  void WriteFile(const std::string& name, const std::vector<unsigned char>& bytes,
                 const InputFacts& facts, const SharedDirectory& directory, bool replace);

  /// Reports a file that could not be read or written, after what waits
  /// for standard output.
  void Report(const Exception& error);

  /// Writes a line to standard error, after what waits for standard output.
  void Warn(const std::string& text);

  /// Writes a line to standard output.
  void PrintLine(const std::string& line);

  /// Writes out what waits for standard output: a failure is reported.
  void Finish();

 private:
  FileSystem& files_;
  ConsoleOut& console_out_;
  Console& console_;
  Process& process_;
  std::size_t chunk_size_;
  bool force_;
  bool monitor_verdict_ = false;
  bool tape_names_ = false;
  // The files this run reads, under any of their names, and those it wrote.
  std::vector<FileIdentity> in_use_;
};

}  // namespace mkrks

#endif  // MKRKS_CLI_TOOL_RUN_H_
