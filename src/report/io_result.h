#ifndef MKRKS_REPORT_IO_RESULT_H_
#define MKRKS_REPORT_IO_RESULT_H_

#include <cstdint>

#include "report/errors.h"

namespace mkrks {

/// The run's own I/O result codes, beside the system's error numbers.
inline constexpr std::int32_t kIoReadBeyondEnd = 100;  ///< a short read
inline constexpr std::int32_t kIoDiskFull = 101;       ///< a short write

/// The thread's I/O result code: 0 while nothing has failed, else the code
/// of the latest failed file or console step.
std::int32_t IoResult();
void SetIoResult(std::int32_t code);

/// Makes the error of the recorded code and sets the code back to 0.
EInOutError MakeInOutError(const void* failure_location);

/// Returns when the I/O result code is 0; otherwise raises its EInOutError,
/// located at the call of this test.
void TestIoResult();

}  // namespace mkrks

#endif  // MKRKS_REPORT_IO_RESULT_H_
