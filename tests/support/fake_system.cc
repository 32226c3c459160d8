/*
 * Plays the file system, console and process for tests in memory, and records requests for them to
 * check. Output takes one of two ways: a FakeTemporary gathers content and puts it in `files` at
 * Commit, or OpenForRewrite, SetSize and Write change the entry in place. Both ways return kBusy
 * while held_for_pauses is positive, and Pause counts that down, so a caller that waits and tries
 * again gets through. Inputs have a position for each handle, while the rewrite has a single name
 * and position.
 */
#include "support/fake_system.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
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
  // An entry stays while it counts down: with `skipped` at 1, the first call succeeds and the
  // second one fails and removes the entry.
  if (failure->second.skipped-- > 0) return 0;
  const ErrorCode code = failure->second.code;
  failures_.erase(failure);
  return code;
}

std::size_t FakeSystem::Transferred(Call call, std::size_t count) {
  // Erasing before the count is tested means that a request for 0 bytes uses up the shortening
  // too.
  if (shortened_.erase(call) == 0 || count == 0) return count;
  return count - 1;
}

namespace {

/// A temporary file kept in memory, put in the files at its commit.
class FakeTemporary final : public TemporaryFile {
 public:
  // Holds a reference, so the system must outlive the temporary; the destructor takes back what is
  // counted here.
  explicit FakeTemporary(FakeSystem& system) : system_(system) {
    ++system_.temporaries;
    ++system_.open_files;
  }
  ~FakeTemporary() override {
    --system_.temporaries;
    // Commit has already taken the file off the count if it got as far as closing it.
    if (!closed_) --system_.open_files;
  }

  ErrorCode Write(const void* data, std::size_t count,
                  std::size_t* transferred) override {
    // Recorded before a failure can return, so refused requests are listed as well.
    system_.writes.push_back(count);
    if (const ErrorCode code = system_.FailureOf(FakeSystem::Call::kWrite)) return code;
    *transferred = system_.Transferred(FakeSystem::Call::kWrite, count);
    const auto* bytes = static_cast<const unsigned char*>(data);
    content_.insert(content_.end(), bytes, bytes + *transferred);
    return 0;
  }

  ErrorCode ReadBack(std::uint64_t offset, void* data, std::size_t count,
                     std::size_t* transferred) override {
    // An offset past the end is cut to the end and reads nothing; with 10 bytes of content, offset
    // 8 and count 4, 2 bytes are transferred.
    const std::size_t from = std::min<std::size_t>(offset, content_.size());
    *transferred = std::min(count, content_.size() - from);
    std::copy_n(content_.begin() + static_cast<std::ptrdiff_t>(from), *transferred,
                static_cast<unsigned char*>(data));
    return 0;
  }

  ErrorCode Commit(const std::string& name, const OutputFacts&) override {
    // Tested before the chosen failure, so being held does not use that failure up, and the same
    // temporary can be committed later.
    if (system_.held_for_pauses > 0) return kBusy;
    if (const ErrorCode code = system_.FailureOf(FakeSystem::Call::kCommitOutput)) {
      return code;
    }
    // From here the file counts as closed even if the name turns out to be a directory; the
    // earlier returns leave it open for another try or the destructor.
    closed_ = true;
    --system_.open_files;
    if (system_.directories.count(name) != 0) return 5;
    system_.files[name] = std::move(content_);
    system_.hard_links.erase(name);  // the link is split
    return 0;
  }

 private:
  FakeSystem& system_;
  std::vector<unsigned char> content_;
  bool closed_ = false;
};

}  // namespace

// Hashes the linked name in place of the link's own, so a name and its hard link compare equal.
// One step is followed, so hard_links must give the final name.
FileIdentity FakeSystem::IdentityOf(const std::string& name) const {
  const auto link = hard_links.find(name);
  const std::string& file = link == hard_links.end() ? name : link->second;
  return {1, std::hash<std::string>{}(file)};
}

ErrorCode FakeSystem::OpenInput(FileHandle, const std::string& name, FileHandle* file,
                                InputFacts* facts) {
  if (const ErrorCode code = FailureOf(Call::kOpenInput)) return code;
  if (files.count(name) == 0) return 2;
  // The first free handle is taken, kInput before kSecondInput, so at most two inputs may be open
  // at once.
  opened.push_back(name);
  *file = inputs_.count(kInput) == 0 ? kInput : kSecondInput;
  inputs_[*file] = {name, 0};
  ++open_files;
  facts->identity = IdentityOf(name);
  facts->modified = input_modified;
  // Only the reported size is overridden; Read still goes by the real content.
  facts->size = reported_size.value_or(files.at(name).size());
  return 0;
}

ErrorCode FakeSystem::Read(FileHandle file, void* data, std::size_t count,
                           std::size_t* transferred) {
  reads.push_back(count);
  if (const ErrorCode code = FailureOf(Call::kRead)) return code;
  OpenInputFile& input = inputs_.at(file);
  // Looked up at each read and not copied at opening, so a rewrite of the same file shows in later
  // reads.
  const std::vector<unsigned char>& content = files.at(input.name);
  const std::size_t available = content.size() - input.position;
  *transferred = Transferred(Call::kRead, std::min(count, available));
  std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(input.position),
              *transferred, static_cast<unsigned char*>(data));
  // A shortened read leaves its last byte to be read next time.
  input.position += *transferred;
  return 0;
}

ErrorCode FakeSystem::Write(FileHandle, const void* data, std::size_t count,
                            std::size_t* transferred) {
  writes.push_back(count);
  if (const ErrorCode code = FailureOf(Call::kWrite)) return code;
  *transferred = Transferred(Call::kWrite, count);
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Taken before SetModified below gives the file a new time, so this is the time it bore when the
  // write came.
  dated_at_writes.push_back(modified[rewritten_name_]);
  auto& target = files[rewritten_name_];
  // Grows the file when needed but does not cut it: 4 bytes written at position 0 of a 10-byte
  // file leave 10 bytes, and at position 8 they make 12.
  target.resize(std::max(target.size(), rewrite_position_ + *transferred));
  std::copy_n(bytes, *transferred, target.begin() + static_cast<std::ptrdiff_t>(rewrite_position_));
  rewrite_position_ += *transferred;
  SetModified(kRewritten, nullptr);  // as a write dates a file
  return 0;
}

ErrorCode FakeSystem::Close(FileHandle file) {
  // The count falls even when the close is made to fail, as the handle is gone either way.
  --open_files;
  // Whether the handle was among the inputs decides which kind of failure applies; closing a
  // rewritten file shares kCommitOutput with a temporary's Commit.
  const bool input = inputs_.erase(file) != 0;
  return FailureOf(input ? Call::kCloseInput : Call::kCommitOutput);
}

ErrorCode FakeSystem::OpenOutputDirectory(const std::string&, FileHandle* directory) {
  ++open_files;
  *directory = kDirectory;
  return 0;
}

void FakeSystem::CloseDirectory(FileHandle) { --open_files; }

ErrorCode FakeSystem::InspectOutput(FileHandle, const std::string& name,
                                    OutputFacts* facts) {
  *facts = {};
  // A directory is looked for first and gets just its kind; a name that is neither keeps the
  // default facts set above.
  if (directories.count(name) != 0) {
    facts->kind = OutputKind::kDirectory;
  } else if (files.count(name) != 0) {
    facts->kind = OutputKind::kFile;
    facts->identity = IdentityOf(name);
    facts->writable = read_only.count(name) == 0;
    facts->replaceable = not_replaceable.count(name) == 0;
    facts->planted = planted.count(name) != 0;
    facts->named_otherwise = named_otherwise.count(name) != 0;
  }
  return 0;
}

void FakeSystem::RemoveLeftovers(FileHandle, const std::string& name) {
  // Nothing is deleted; the name is noted so that a test can see the request.
  cleaned.push_back(name);
}

ErrorCode FakeSystem::CreateTemporary(FileHandle, const std::string& name, const OutputFacts&,
                                      std::unique_ptr<TemporaryFile>* file) {
  if (held_for_pauses > 0) return kBusy;
  if (const ErrorCode code = FailureOf(Call::kCreateOutput)) return code;
  // The name noted is that of the output to be, though `files` does not change before Commit.
  opened.push_back(name);
  *file = std::make_unique<FakeTemporary>(*this);
  return 0;
}

ErrorCode FakeSystem::OpenForRewrite(FileHandle, const std::string& name,
                                     const FileIdentity& identity, FileHandle* file) {
  if (held_for_pauses > 0) return kBusy;
  if (const ErrorCode code = FailureOf(Call::kCreateOutput)) return code;
  // Refuses the rewrite if the name now stands for another file than the one the caller
  // identified.
  if (!(IdentityOf(name) == identity)) return 5;
  opened.push_back(name);
  rewritten_name_ = name;
  // The old content stays at opening; SetSize or Write changes it.
  rewrite_position_ = 0;
  ++open_files;
  *file = kRewritten;
  return 0;
}

ErrorCode FakeSystem::GuardRewrite(FileHandle, FileTime) {
  rewrite_guarded = true;
  return 0;
}

void FakeSystem::EndRewrite(FileHandle) { rewrite_guarded = false; }

// Takes no room and changes no size; it exists to return a chosen failure.
ErrorCode FakeSystem::Reserve(FileHandle, std::uint64_t) { return FailureOf(Call::kReserve); }

ErrorCode FakeSystem::SetSize(FileHandle, std::uint64_t size) {
  if (const ErrorCode code = FailureOf(Call::kSetSize)) return code;
  // Cuts the content or fills it up with zeros, and the next write then starts at the beginning.
  files[rewritten_name_].resize(size);
  rewrite_position_ = 0;
  SetModified(kRewritten, nullptr);  // as a change of size dates a file
  return 0;
}

// A null `time` stands for the current time; with the default input time of 100 seconds that gives
// 1100 seconds.
ErrorCode FakeSystem::SetModified(FileHandle, const FileTime* time) {
  // The current time is later than any input's.
  modified[rewritten_name_] = time != nullptr ? *time : input_modified + 1000 * kOneSecond;
  return 0;
}

ErrorCode FakeSystem::OpenStandardOutput(bool* is_console) {
  if (!has_standard_output) return kNoStandardOutput;
  *is_console = standard_output_is_console;
  return 0;
}

ErrorCode FakeSystem::WriteStandardOutput(const void* data, std::size_t count,
                                          std::size_t* transferred) {
  if (const ErrorCode code = FailureOf(Call::kWriteStandardOutput)) return code;
  *transferred = Transferred(Call::kWriteStandardOutput, count);
  // Holds just the bytes transferred, so after a shortened write the rest shows up as an entry of
  // its own once the caller sends it.
  write_outs.emplace_back(static_cast<const char*>(data), *transferred);
  return 0;
}

ErrorCode FakeSystem::ReadStandardInput(void* data, std::size_t count,
                                        std::size_t* transferred) {
  // Noted before a failure can return, so failed reads have an entry too.
  input_read_ending_on_interrupt.push_back(input_ends_on_interrupt);
  if (const ErrorCode code = FailureOf(Call::kReadStandardInput)) return code;
  // Once all is read this is 0, and the read succeeds with 0 bytes, which marks the end of the
  // input.
  const std::size_t left = standard_input.size() - standard_input_read;
  *transferred = Transferred(Call::kReadStandardInput, std::min(count, left));
  std::copy_n(standard_input.begin() + static_cast<std::ptrdiff_t>(standard_input_read),
              *transferred, static_cast<unsigned char*>(data));
  standard_input_read += *transferred;
  return 0;
}

void FakeSystem::WriteStandardError(const void* data, std::size_t count) {
  standard_error.append(static_cast<const char*>(data), count);
}

void FakeSystem::ConvertToOem(char*, std::size_t length) {
  // Counts the bytes and leaves the text alone, so tests see it unconverted.
  oem_converted += length;
}

std::size_t FakeSystem::ExecutableFileName(char* name, std::size_t capacity) {
  constexpr std::string_view kName = "mkrks";
  // A name longer than the capacity is cut, and no terminating null is added; the caller goes by
  // the returned count.
  const std::size_t count = std::min(kName.size(), capacity);
  std::memcpy(name, kName.data(), count);
  return count;
}

std::uintptr_t FakeSystem::ImageOffset(const void* location) {
  return reinterpret_cast<std::uintptr_t>(location) & 0xFFFFFFFFu;
}

// The exception unwinds the caller's stack, so a FakeTemporary owned there is destroyed and leaves
// `temporaries`, which a test can check after catching FakeExit.
void FakeSystem::ExitProcess(int status) { throw FakeExit{status}; }

}  // namespace mkrks
