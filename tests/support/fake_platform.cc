/*
 * Plays the platform for tests with maps and strings in place of real files and streams. One input
 * and one output can be in use at a time: opening stores the name, and later calls go by that name
 * and ignore the handle. Output gathers in pending_output_ and reaches `files` when CloseOutput
 * succeeds, so a test can see whether an unfinished output left the old content alone. Calls that
 * can be made to fail ask Failure first, before they change anything.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <cstring>

#include "cli/names.h"

namespace mkrks {

std::string FakePlatform::StandardOutput() const {
  std::string all;
  for (const std::string& write_out : write_outs) all += write_out;
  return all;
}

bool (*FakePlatform::AnsiLeadByteTest() const)(unsigned char) {
  return NoLeadBytes;
}

// The entry is erased as it is used, so after FailNext(Call::kRead, 5) one Read returns 5 and the
// next one works again.
ErrorCode FakePlatform::Failure(Call call) {
  const auto failure = failures_.find(call);
  if (failure == failures_.end()) return 0;
  const ErrorCode code = failure->second;
  failures_.erase(failure);
  return code;
}

std::size_t FakePlatform::Transferred(Call call, std::size_t count) {
  // The erase comes first, so a request for 0 bytes also uses up the shortening; a request for 10
  // bytes becomes 9.
  if (shortened_.erase(call) == 0 || count == 0) return count;
  return count - 1;
}

ErrorCode FakePlatform::OpenInput(const std::string& name, FileHandle* file) {
  if (const ErrorCode code = Failure(Call::kOpenInput)) return code;
  if (files.count(name) == 0) return 2;
  opened.push_back(name);
  input_name_ = name;
  read_position_ = 0;
  ++open_files;
  *file = 1;
  return 0;
}

ErrorCode FakePlatform::FileSize(FileHandle, std::uint64_t* size) {
  if (const ErrorCode code = Failure(Call::kFileSize)) return code;
  *size = reported_size.value_or(files.at(input_name_).size());
  return 0;
}

ErrorCode FakePlatform::Read(FileHandle, void* data, std::size_t count,
                             std::size_t* transferred) {
  if (const ErrorCode code = Failure(Call::kRead)) return code;
  const std::vector<unsigned char>& content = files.at(input_name_);
  // At the end of the content this is 0, and the read succeeds with nothing transferred.
  const std::size_t available = content.size() - read_position_;
  *transferred = Transferred(Call::kRead, std::min(count, available));
  std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(read_position_),
              *transferred, static_cast<unsigned char*>(data));
  // Moves on by what was transferred, so a byte held back by ShortenNext comes with the next read.
  read_position_ += *transferred;
  return 0;
}

ErrorCode FakePlatform::CloseInput(FileHandle) {
  if (const ErrorCode code = Failure(Call::kCloseInput)) return code;
  --open_files;
  return 0;
}

ErrorCode FakePlatform::CreateOutput(const std::string& name,
                                     FileHandle* file) {
  if (const ErrorCode code = Failure(Call::kCreateOutput)) return code;
  if (read_only.count(name) != 0) return 5;
  opened.push_back(name);
  output_name_ = name;
  // Starts from empty content; what `files` holds under this name stays until the close.
  pending_output_.emplace();
  ++open_files;
  *file = 2;
  return 0;
}

ErrorCode FakePlatform::Write(FileHandle, const void* data, std::size_t count,
                              std::size_t* transferred) {
  if (const ErrorCode code = Failure(Call::kWrite)) return code;
  *transferred = Transferred(Call::kWrite, count);
  const auto* bytes = static_cast<const unsigned char*>(data);
  pending_output_->insert(pending_output_->end(), bytes, bytes + *transferred);
  return 0;
}

ErrorCode FakePlatform::CloseOutput(FileHandle) {
  // A failed close keeps the pending content and leaves the file counted in open_files.
  if (const ErrorCode code = Failure(Call::kCloseOutput)) return code;
  --open_files;
  files[output_name_] = std::move(*pending_output_);
  pending_output_.reset();
  return 0;
}

void FakePlatform::DiscardOutput() {
  ++discards;
  pending_output_.reset();
}

ErrorCode FakePlatform::OpenStandardOutput(bool* is_console) {
  if (!has_standard_output) return 105;
  *is_console = standard_output_is_console;
  return 0;
}

ErrorCode FakePlatform::WriteStandardOutput(const void* data,
                                            std::size_t count) {
  if (const ErrorCode code = Failure(Call::kWriteStandardOutput)) return code;
  write_outs.emplace_back(static_cast<const char*>(data), count);
  return 0;
}

void FakePlatform::WriteStandardError(const void* data, std::size_t count) {
  standard_error.append(static_cast<const char*>(data), count);
}

std::size_t FakePlatform::ExecutableFileName(char* name,
                                             std::size_t capacity) {
  constexpr std::string_view kName = "mkrks";
  const std::size_t count = std::min(kName.size(), capacity);
  // No terminating null is written; a capacity of 3 gives "mkr" and returns 3.
  std::memcpy(name, kName.data(), count);
  return count;
}

void FakePlatform::AnsiToOem(char*, std::size_t length) {
  // The text stays as it is, so tests compare unconverted bytes and check the count.
  oem_converted += length;
}

std::uintptr_t FakePlatform::ImageOffset(const void* location) {
  // Keeps the low 32 bits, which fit in eight hexadecimal digits.
  return reinterpret_cast<std::uintptr_t>(location) & 0xFFFFFFFFu;
}

void FakePlatform::ExitProcess(int status) { throw FakeExit{status}; }

}  // namespace mkrks
