#include "cli/output_file.h"

namespace mkrks {
namespace {

constexpr ErrorCode kAccessDenied = 5;

}  // namespace

OutputFile::~OutputFile() {
  if (!rewriting_) return;
  // The old content is gone already: what stays is empty, and dated so that
  // make builds it again.
  files_.Empty(rewritten_);
  files_.SetModified(rewritten_, &dated_);
  files_.Close(rewritten_);
  files_.Remove(name_);
}

ErrorCode OutputFile::Create(const std::string& name, const InputFacts& input) {
  OutputFacts found;
  if (const ErrorCode code = files_.InspectOutput(name, &found)) return code;
  name_ = name;
  found_ = found;
  if (found.kind == OutputKind::kDirectory) return kAccessDenied;
  if (found.kind == OutputKind::kFile) {
    // Writing the input would destroy it, by rewriting it before it is
    // read, or by the system's refusal to replace a file open for reading.
    if (found.identity == input.identity || !found.writable) return kAccessDenied;
    if (!found.replaceable) {
      // Before the input, by a second for the systems that keep no less.
      dated_ = input.modified - kOneSecond;
      const ErrorCode code =
          files_.OpenForRewrite(name, found.identity, dated_, &rewritten_);
      rewriting_ = code == 0;
      return code;
    }
  }
  files_.RemoveLeftovers(name);
  return files_.CreateTemporary(name, found, &temporary_);
}

ErrorCode OutputFile::Write(const void* data, std::size_t count,
                            std::size_t* transferred) {
  if (!rewriting_) return temporary_->Write(data, count, transferred);
  const ErrorCode code = files_.Write(rewritten_, data, count, transferred);
  // A death after this write leaves a part dated before the input.
  const ErrorCode dated = files_.SetModified(rewritten_, &dated_);
  return code != 0 ? code : dated;
}

ErrorCode OutputFile::Commit() {
  if (rewriting_) {
    rewriting_ = false;
    const ErrorCode dated = files_.SetModified(rewritten_, nullptr);
    const ErrorCode closed = files_.Close(rewritten_);
    return dated != 0 ? dated : closed;
  }
  const ErrorCode code = temporary_->Commit(name_, found_);
  temporary_.reset();
  return code;
}

}  // namespace mkrks
