#ifndef MKRKS_CLI_TRANSFER_H_
#define MKRKS_CLI_TRANSFER_H_

#include <cstddef>

#include "cli/output_file.h"
#include "platform/file_system.h"
#include "report/io_result.h"
#include "rks/object_tape.h"

namespace mkrks {

/// How much of an input one read takes: the run's memory, whatever the
/// input's size. Far longer than any line of Intel HEX, and short enough
/// to stay in a processor's cache between the read, the sum and the write.
inline constexpr std::size_t kChunkSize = std::size_t{1} << 18;

/// How much the first read takes at most: as much as tells whether the
/// input is Intel HEX. Intel HEX text is read on in pieces of its size, so
/// that its reading touches no more memory than that.
inline constexpr std::size_t kFirstPieceSize = kObjectSniffSize;

/// Reads exactly `count` bytes in one request: fewer is code 100.
inline ErrorCode ReadExactly(FileSystem& files, FileHandle file,
                             unsigned char* data, std::size_t count) {
  std::size_t transferred = 0;
  const ErrorCode code = files.Read(file, data, count, &transferred);
  if (code != 0) return code;
  return transferred == count ? 0 : kIoReadBeyondEnd;
}

/// Writes all `count` bytes in one request: fewer is code 101.
inline ErrorCode WriteAll(OutputFile& output, const unsigned char* data,
                          std::size_t count) {
  std::size_t transferred = 0;
  const ErrorCode code = output.Write(data, count, &transferred);
  if (code != 0) return code;
  return transferred == count ? 0 : kIoDiskFull;
}

}  // namespace mkrks

#endif  // MKRKS_CLI_TRANSFER_H_
