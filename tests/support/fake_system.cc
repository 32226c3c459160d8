#include "support/fake_system.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace mkrks {

std::string FakeSystem::StandardOutput() const {
  std::string all;
  for (const std::string& write_out : write_outs) all += write_out;
  return all;
}

ErrorCode FakeSystem::FailureOf(Call call) {
  const auto failure = failures_.find(call);
  if (failure == failures_.end()) return 0;
  if (failure->second.skipped-- > 0) return 0;
  const ErrorCode code = failure->second.code;
  failures_.erase(failure);
  return code;
}

std::size_t FakeSystem::Transferred(Call call, std::size_t count) {
  if (shortened_.erase(call) == 0 || count == 0) return count;
  return count - 1;
}

ErrorCode FakeSystem::OpenInput(const std::string& name, FileHandle* file) {
  if (const ErrorCode code = FailureOf(Call::kOpenInput)) return code;
  if (files.count(name) == 0) return 2;
  opened.push_back(name);
  input_name_ = name;
  read_position_ = 0;
  ++open_files;
  *file = kInput;
  return 0;
}

ErrorCode FakeSystem::FileSize(FileHandle, std::uint64_t* size) {
  if (const ErrorCode code = FailureOf(Call::kFileSize)) return code;
  *size = reported_size.value_or(files.at(input_name_).size());
  return 0;
}

ErrorCode FakeSystem::Read(FileHandle, void* data, std::size_t count,
                           std::size_t* transferred) {
  reads.push_back(count);
  if (const ErrorCode code = FailureOf(Call::kRead)) return code;
  const std::vector<unsigned char>& content = files.at(input_name_);
  const std::size_t available = content.size() - read_position_;
  *transferred = Transferred(Call::kRead, std::min(count, available));
  std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(read_position_),
              *transferred, static_cast<unsigned char*>(data));
  read_position_ += *transferred;
  return 0;
}

ErrorCode FakeSystem::Write(FileHandle file, const void* data,
                            std::size_t count, std::size_t* transferred) {
  writes.push_back(count);
  if (const ErrorCode code = FailureOf(Call::kWrite)) return code;
  *transferred = Transferred(Call::kWrite, count);
  const auto* bytes = static_cast<const unsigned char*>(data);
  auto& target = file == kTemporary ? temporary_ : files[rewritten_name_];
  target.insert(target.end(), bytes, bytes + *transferred);
  return 0;
}

ErrorCode FakeSystem::Close(FileHandle file) {
  --open_files;
  return FailureOf(file == kInput ? Call::kCloseInput : Call::kCommitOutput);
}

ErrorCode FakeSystem::CheckOutput(const std::string& name, OutputWay* way) {
  if (const ErrorCode code = FailureOf(Call::kCreateOutput)) return code;
  if (read_only.count(name) != 0) return 5;
  *way = not_replaceable.count(name) != 0 ? OutputWay::kRewrite
                                          : OutputWay::kReplace;
  return 0;
}

ErrorCode FakeSystem::CreateTemporary(const std::string& name,
                                      FileHandle* file) {
  opened.push_back(name);
  temporary_.clear();
  ++temporaries;
  ++open_files;
  *file = kTemporary;
  return 0;
}

ErrorCode FakeSystem::CommitTemporary(FileHandle, const std::string& name) {
  --temporaries;
  --open_files;
  if (const ErrorCode code = FailureOf(Call::kCommitOutput)) return code;
  files[name] = std::move(temporary_);
  return 0;
}

void FakeSystem::DiscardTemporary(FileHandle) {
  --temporaries;
  --open_files;
}

ErrorCode FakeSystem::OpenForRewrite(const std::string& name,
                                     FileHandle* file) {
  opened.push_back(name);
  rewritten_name_ = name;
  files[name].clear();
  ++open_files;
  *file = kRewritten;
  return 0;
}

void FakeSystem::Remove(const std::string& name) {
  files.erase(name);
  removed.push_back(name);
}

ErrorCode FakeSystem::OpenStandardOutput(bool* is_console) {
  if (!has_standard_output) return kNoStandardOutput;
  *is_console = standard_output_is_console;
  return 0;
}

ErrorCode FakeSystem::WriteStandardOutput(const void* data, std::size_t count) {
  if (const ErrorCode code = FailureOf(Call::kWriteStandardOutput)) return code;
  write_outs.emplace_back(static_cast<const char*>(data), count);
  return 0;
}

void FakeSystem::WriteStandardError(const void* data, std::size_t count) {
  standard_error.append(static_cast<const char*>(data), count);
}

void FakeSystem::ConvertToOem(char*, std::size_t length) {
  oem_converted += length;
}

std::size_t FakeSystem::ExecutableFileName(char* name, std::size_t capacity) {
  constexpr std::string_view kName = "mkrks";
  const std::size_t count = std::min(kName.size(), capacity);
  std::memcpy(name, kName.data(), count);
  return count;
}

std::uintptr_t FakeSystem::ImageOffset(const void* location) {
  return reinterpret_cast<std::uintptr_t>(location) & 0xFFFFFFFFu;
}

void FakeSystem::ExitProcess(int status) { throw FakeExit{status}; }

}  // namespace mkrks
