#include "cli/output_file.h"

namespace mkrks {

OutputFile::~OutputFile() {
  switch (state_) {
    case State::kNone:
      break;
    case State::kTemporary:
      files_.DiscardTemporary(file_);
      break;
    case State::kRewriting:
      files_.Close(file_);
      files_.Remove(name_);
      break;
  }
}

ErrorCode OutputFile::Create(const std::string& name) {
  OutputWay way = OutputWay::kReplace;
  if (const ErrorCode refused = files_.CheckOutput(name, &way)) return refused;
  const bool rewriting = way == OutputWay::kRewrite;
  const ErrorCode code = rewriting ? files_.OpenForRewrite(name, &file_)
                                   : files_.CreateTemporary(name, &file_);
  if (code != 0) return code;
  name_ = name;
  state_ = rewriting ? State::kRewriting : State::kTemporary;
  return 0;
}

ErrorCode OutputFile::Write(const void* data, std::size_t count,
                            std::size_t* transferred) {
  return files_.Write(file_, data, count, transferred);
}

ErrorCode OutputFile::Commit() {
  const State state = state_;
  state_ = State::kNone;
  switch (state) {
    case State::kNone:
      break;
    case State::kTemporary:
      return files_.CommitTemporary(file_, name_);
    case State::kRewriting:
      return files_.Close(file_);
  }
  return 0;
}

}  // namespace mkrks
