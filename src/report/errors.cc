/*
 * Builds the exceptions that end a run and words their messages. A constructor first hands the
 * location to the base, which starts with an empty message; the text is then put together in a
 * local array and copied in by SetMessageText. The raising functions throw the finished object.
 */
#include "report/errors.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace mkrks {

Exception::Exception(const void* failure_location)
    : message_text_{}, failure_location_(failure_location) {}

Exception::Exception(std::string_view message_text,
                     const void* failure_location)
    : Exception(failure_location) {
  SetMessageText(message_text);
}

void Exception::SetMessageText(std::string_view message_text) {
  // One byte stays free for the terminator, by which MessageText() finds the end: a text of 100
  // characters keeps its first 79.
  const std::size_t length =
      std::min(message_text.size(), sizeof message_text_ - 1);
  std::copy_n(message_text.data(), length, message_text_);
  message_text_[length] = '\0';
}

// The result points at a literal or into `buffer`, so it holds only while the buffer lives. Code
// 103 gives "I/O error 103"; the longest number, 11 characters with its sign, fills 21 of the 32.
std::string_view IoMessageText(std::int32_t io_code, char (&buffer)[32]) {
  switch (io_code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 6: return "Invalid file handle";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: break;
  }
  constexpr std::string_view kPrefix = "I/O error ";
  char* out = std::copy(kPrefix.begin(), kPrefix.end(), buffer);
  out = std::to_chars(out, std::end(buffer), io_code).ptr;
  return {buffer, static_cast<std::size_t>(out - buffer)};
}

EInOutError::EInOutError(std::int32_t io_code, const void* failure_location)
    : Exception(failure_location), io_code_(io_code) {
  char buffer[32];
  SetMessageText(IoMessageText(io_code, buffer));
}

EIntelHexError::EIntelHexError(std::uint64_t line, std::string_view fault,
                               const void* failure_location)
    : Exception(failure_location) {
  // A line number of 20 digits makes the prefix 37 characters and leaves 41 of these 78 for the
  // fault, which is cut beyond that.
  char text[sizeof "Intel HEX line 18446744073709551615: " + 40];
  constexpr std::string_view kPrefix = "Intel HEX line ";
  char* out = std::copy(kPrefix.begin(), kPrefix.end(), text);
  out = std::to_chars(out, std::end(text), line).ptr;
  *out++ = ':';
  *out++ = ' ';
  const std::size_t room = static_cast<std::size_t>(std::end(text) - out);
  out = std::copy_n(fault.data(), std::min(fault.size(), room), out);
  SetMessageText({text, static_cast<std::size_t>(out - text)});
}

// Kept out of line: each call site's return address is its own location.
[[gnu::noinline]] void RaiseIntelHexError(std::uint64_t line,
                                          std::string_view fault) {
  throw EIntelHexError(line, fault, __builtin_return_address(0));
}

EOutOfMemory::EOutOfMemory(const void* failure_location)
    : EHeapException("Out of memory", failure_location) {}

// Takes the location as an argument, so that a helper can pass on its own return address.
void RaiseOutOfMemory(const void* failure_location) {
  throw EOutOfMemory(failure_location);
}

}  // namespace mkrks
