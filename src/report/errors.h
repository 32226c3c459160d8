#ifndef MKRKS_REPORT_ERRORS_H_
#define MKRKS_REPORT_ERRORS_H_

#include <cstdint>
#include <string_view>

namespace mkrks {

/// The root of the errors that end a run. The report prints ClassName().
/// Messages live in a fixed buffer: making or raising an error asks for no
/// memory beyond the object itself.
class Exception {
 public:
  virtual ~Exception() = default;
  virtual const char* ClassName() const { return "Exception"; }
  std::string_view MessageText() const { return message_text_; }
  /// The code location at which the failure was found.
  const void* FailureLocation() const { return failure_location_; }

 protected:
  Exception(std::string_view message_text, const void* failure_location);
  explicit Exception(const void* failure_location);
  void SetMessageText(std::string_view message_text);

 private:
  // Holds the longest, a fault of an Intel HEX file on a line of 20 digits.
  char message_text_[80];
  const void* failure_location_;
};

/// A failed file or console step, with its I/O result code.
class EInOutError : public Exception {
 public:
  EInOutError(std::int32_t io_code, const void* failure_location);
  const char* ClassName() const override { return "EInOutError"; }
  std::int32_t IoCode() const { return io_code_; }

 private:
  std::int32_t io_code_;
};

/// An Intel HEX input that is at fault: "Intel HEX line N: FAULT".
class EIntelHexError : public Exception {
 public:
  EIntelHexError(std::uint64_t line, std::string_view fault,
                 const void* failure_location);
  const char* ClassName() const override { return "EIntelHexError"; }
};

/// Raises the EIntelHexError of `fault` at `line`, located at the call.
[[noreturn]] void RaiseIntelHexError(std::uint64_t line, std::string_view fault);

/// The family of memory errors.
class EHeapException : public Exception {
 public:
  const char* ClassName() const override { return "EHeapException"; }

 protected:
  using Exception::Exception;
};

/// Raises the error of exhausted memory, found at `failure_location`.
[[noreturn]] void RaiseOutOfMemory(const void* failure_location);

/// Exhausted memory. Raised only through RaiseOutOfMemory.
class EOutOfMemory : public EHeapException {
 public:
  const char* ClassName() const override { return "EOutOfMemory"; }

 private:
  explicit EOutOfMemory(const void* failure_location);
  friend void RaiseOutOfMemory(const void* failure_location);
};

/// The message that a failed step's code carries.
std::string_view IoMessageText(std::int32_t io_code, char (&buffer)[32]);

}  // namespace mkrks

#endif  // MKRKS_REPORT_ERRORS_H_
