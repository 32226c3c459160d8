/*
 * Holds the rule of which files a tape tool may write, and keeps its lines in order across the two
 * outputs. Files are remembered by identity rather than by name: inputs must be noted before the
 * first write, and WriteFile adds each output. MayWrite only asks and warns, so a tool calls it
 * before WriteFile.
 */
#include "cli/tool_run.h"

#include <algorithm>

#include "cli/new_output.h"
#include "report/failure_report.h"
#include "report/io_result.h"

namespace mkrks {

void ToolRun::NoteInputs(const std::vector<std::string>& names) {
  for (const std::string& name : names) NoteInUse(name);
}

void ToolRun::NoteInUse(const std::string& name) {
  OutputFacts found;
  // A name that cannot be looked at, or has no file behind it, is passed over without a word.
  if (LookAtOutput(files_, name, &found) == 0 && found.kind == OutputKind::kFile) {
    in_use_.push_back(found.identity);
  }
}

bool ToolRun::InUse(const std::string& name) {
  OutputFacts found;
  return LookAtOutput(files_, name, &found) == 0 && found.kind == OutputKind::kFile &&
         std::find(in_use_.begin(), in_use_.end(), found.identity) != in_use_.end();
}

bool ToolRun::Exists(const std::string& name) {
  OutputFacts found;
  // A failed look counts as taken here, but as nothing there in Stands.
  return LookAtOutput(files_, name, &found) != 0 || found.kind != OutputKind::kNone;
}

bool ToolRun::Stands(const std::string& name) {
  OutputFacts found;
  return LookAtOutput(files_, name, &found) == 0 && found.kind != OutputKind::kNone;
}

bool ToolRun::MayWrite(const std::string& name) {
  OutputFacts found;
  if (LookAtOutput(files_, name, &found) != 0 || found.kind == OutputKind::kNone) return true;
  // This is asked before `force_`, so that --force cannot replace an input or an earlier output.
  if (InUse(name)) {
    Warn(name + ": a file this run reads or has written, not replaced");
    return false;
  }
  if (force_) return true;
  Warn(name + ": exists, not replaced (--force replaces it)");
  return false;
}

void ToolRun::WriteFile(const std::string& name, const std::vector<unsigned char>& bytes,
                        const InputFacts& facts, const SharedDirectory& directory,
                        bool replace) {
  OutputStep output(files_, console_, name, facts, directory, replace);
  output.Write(bytes.data(), bytes.size());
  output.Commit();
  // The identity is looked up after the commit, when the name leads to the new file.
  NoteInUse(name);
}

void ToolRun::Report(const Exception& error) {
  console_out_.Flush();
  TestIoResult();
  WriteReport(error, console_, process_);
}

void ToolRun::Warn(const std::string& text) {
  console_out_.Flush();
  TestIoResult();
  WriteErrorLine(console_, "mkrks: " + text);
}

void ToolRun::PrintLine(const std::string& line) {
  console_out_.WriteTextLine(line);
  TestIoResult();
}

void ToolRun::Finish() {
  console_out_.Flush();
  TestIoResult();
}

}  // namespace mkrks
