#include "cli/new_output.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "report/io_result.h"

namespace mkrks {
namespace {

constexpr ErrorCode kAccessDenied = 5;
constexpr ErrorCode kFileExists = 80;
/// How often a run looks at what stands at the output's name, where each
/// look finds it changed by the time the new file is made.
constexpr int kLooksAtTheOutput = 100;
/// How long a run waits for what another program holds: 20 pauses of a
/// second at most after the one of a tenth, which lets a run that ends at
/// once end first.
constexpr std::uint32_t kFirstPause = 100;
constexpr std::uint32_t kPause = 1000;
constexpr int kPauses = 20;
constexpr ErrorCode kSharingViolation = 32;
/// The system's number for a process that ended unexpectedly.
constexpr ErrorCode kGuardEnded = 1067;

void WriteWaitingLine(Console& console, const std::string& text) {
  const std::string line = "mkrks: " + text + console.TextLineEnd();
  console.WriteStandardError(line.data(), line.size());
}

}  // namespace

ErrorCode LookAtOutput(FileSystem& files, const std::string& name, OutputFacts* facts) {
  Directory directory(files);
  if (const ErrorCode code = directory.Open(name)) return code;
  return files.InspectOutput(directory.handle(), name, facts);
}

NewOutput::~NewOutput() {
  if (!in_place_open_) return;
  if (guarded_) {
    EmptyInPlace();
    files_.EndRewrite(in_place_);
  }
  files_.Close(in_place_);
}

void NewOutput::EmptyInPlace() {
  // The old content is gone already: what stays is empty, and dated so
  // that make builds it again.
  files_.SetSize(in_place_, 0);
  files_.SetModified(in_place_, &dated_);
}

ErrorCode NewOutput::Create(const std::string& name, const InputFacts& input,
                            SharedDirectory directory, bool replace) {
  replace_ = replace;
  if (directory == nullptr) {
    auto opened = std::make_shared<Directory>(files_);
    if (const ErrorCode code = opened->Open(name)) return code;
    directory = std::move(opened);
  }
  directory_ = std::move(directory);
  name_ = name;
  // Before the input, by a second for the systems that keep no less.
  dated_ = input.modified - kOneSecond;
  // What stands at the name may change while the new file is made, as
  // other runs replace it: it is looked at again, and taken after anew.
  for (int attempt = 0; attempt < kLooksAtTheOutput; ++attempt) {
    const ErrorCode code = Patiently([&] { return LookAndMake(input); });
    if (code != kOutputChanged) return code;
  }
  return kAccessDenied;
}

ErrorCode NewOutput::LookAndMake(const InputFacts& input) {
  if (const ErrorCode code = files_.InspectOutput(directory_->handle(), name_, &found_)) {
    output_held_ = code == kBusy;
    return code;
  }
  output_held_ = false;
  if (!replace_ && found_.kind != OutputKind::kNone) return kFileExists;
  switch (found_.kind) {
    case OutputKind::kDirectory:
      return kAccessDenied;
    case OutputKind::kFile:
      // Writing the input would destroy it, by rewriting it before it is
      // read, or by the system's refusal to replace a file open for reading.
      if (found_.identity == input.identity || !found_.writable || found_.planted ||
          found_.named_otherwise) {
        return kAccessDenied;
      }
      if (!found_.replaceable) return OpenInPlace(std::nullopt);
      break;
    case OutputKind::kOther:
      // What is made beside it to take its place could never be removed.
      if (!found_.names_removable) return kAccessDenied;
      break;
    case OutputKind::kNone:
      break;
  }
  return MakeBeside();
}

ErrorCode NewOutput::MakeBeside() {
  files_.RemoveLeftovers(directory_->handle(), name_);
  const ErrorCode code = files_.CreateTemporary(directory_->handle(), name_, found_, &beside_);
  if (code == kOwnerNotKept) return OpenInPlace(std::nullopt);
  return code;
}

ErrorCode NewOutput::OpenInPlace(std::optional<std::uint64_t> size) {
  const ErrorCode code = Patiently([&] { return OpenInPlaceOnce(size); });
  if (unguarded_) {
    WriteWaitingLine(console_, name_ + ": no process can be started to guard its rewrite in "
                                       "place against the run's death: not written");
  }
  return code;
}

ErrorCode NewOutput::OpenInPlaceOnce(std::optional<std::uint64_t> size) {
  in_place_tried_ = true;
  if (const ErrorCode code = files_.OpenForRewrite(directory_->handle(), name_,
                                                   found_.identity, &in_place_)) {
    return code;
  }
  in_place_open_ = true;
  if (size) {
    if (const ErrorCode code = files_.Reserve(in_place_, *size)) return code;
  }
  if (const ErrorCode code = files_.GuardRewrite(in_place_, dated_)) {
    unguarded_ = true;
    return code;
  }
  guarded_ = true;
  // Dated before the change of size, and again after it, which dates a
  // file too on some systems.
  if (const ErrorCode code = files_.SetModified(in_place_, &dated_)) return code;
  if (const ErrorCode code = files_.SetSize(in_place_, size.value_or(0))) return code;
  return files_.SetModified(in_place_, &dated_);
}

ErrorCode NewOutput::Write(const void* data, std::size_t count, std::size_t* transferred) {
  const ErrorCode code = in_place_open_ ? WriteInPlace(data, count, transferred)
                                        : beside_->Write(data, count, transferred);
  if (code == 0) written_ += *transferred;
  return code;
}

ErrorCode NewOutput::WriteInPlace(const void* data, std::size_t count,
                                  std::size_t* transferred) {
  // Its guard killed, the rewrite goes no further unguarded, and what it
  // leaves is left at once, before anything else can end the run.
  if (guarded_ && !files_.RewriteGuarded(in_place_)) {
    EmptyInPlace();
    WriteWaitingLine(console_, name_ + ": the process that guards its rewrite in place against "
                                       "the run's death has ended: not written");
    return kGuardEnded;
  }
  const ErrorCode code = files_.Write(in_place_, data, count, transferred);
  // A death after this write leaves a part dated before the input.
  const ErrorCode dated = files_.SetModified(in_place_, &dated_);
  return code != 0 ? code : dated;
}

ErrorCode NewOutput::Commit() {
  if (in_place_open_) return FinishInPlace();
  ErrorCode code = Patiently([&] { return beside_->Commit(name_, found_); });
  if (code == kReplaceRefused) {
    code = found_.kind == OutputKind::kFile ? CopyIntoOld() : kAccessDenied;
  }
  beside_.reset();
  return code;
}

ErrorCode NewOutput::FinishInPlace() {
  const ErrorCode dated = files_.SetModified(in_place_, nullptr);
  files_.EndRewrite(in_place_);
  in_place_open_ = false;
  const ErrorCode closed = files_.Close(in_place_);
  return dated != 0 ? dated : closed;
}

ErrorCode NewOutput::CopyIntoOld() {
  if (const ErrorCode code = OpenInPlace(written_)) return code;
  unsigned char buffer[1 << 16];
  for (std::uint64_t at = 0; at < written_;) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(written_ - at, sizeof buffer));
    std::size_t got = 0;
    if (const ErrorCode code = beside_->ReadBack(at, buffer, count, &got)) return code;
    if (got == 0) return kIoReadBeyondEnd;
    for (std::size_t put = 0; put < got;) {
      std::size_t transferred = 0;
      if (const ErrorCode code = WriteInPlace(buffer + put, got - put, &transferred)) {
        return code;
      }
      if (transferred == 0) return kIoDiskFull;
      put += transferred;
    }
    at += got;
  }
  return FinishInPlace();
}

template <typename Step>
ErrorCode NewOutput::Patiently(Step step) {
  for (int pauses = 0;; ++pauses) {
    const ErrorCode code = step();
    if (code != kBusy) return code;
    if (pauses == 0) {
      WriteWaitingLine(console_, name_ + ": waiting for another program, which holds a lock on " +
                                     HeldThing());
    }
    if (pauses == kPauses) {
      WriteWaitingLine(console_, name_ + ": another program still holds a lock on " +
                                     HeldThing() + ": not written");
      return kSharingViolation;
    }
    files_.Pause(pauses == 0 ? kFirstPause : kPause);
  }
}

std::string NewOutput::HeldThing() const {
  if (in_place_tried_) return "it, to be rewritten in place";
  return output_held_ ? "it, letting it be neither written nor replaced"
                      : "the new file that is to become it";
}

OutputStep::OutputStep(FileSystem& files, Console& console, const std::string& name,
                       const InputFacts& input, SharedDirectory directory, bool replace)
    : file_(files, console) {
  SetIoResult(file_.Create(name, input, std::move(directory), replace));
  TestIoResult();
}

void OutputStep::Write(const unsigned char* data, std::size_t count) {
  std::size_t transferred = 0;
  ErrorCode code = file_.Write(data, count, &transferred);
  if (code == 0 && transferred != count) code = kIoDiskFull;
  SetIoResult(code);
  TestIoResult();
}

void OutputStep::Commit() {
  SetIoResult(file_.Commit());
  TestIoResult();
}

}  // namespace mkrks
