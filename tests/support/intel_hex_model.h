/*
 * Builds Intel HEX text for tests: the record's count, address, type and data become bytes, are
 * summed, and are printed as two upper-case digits each.
 */
#ifndef MKRKS_TESTS_SUPPORT_INTEL_HEX_MODEL_H_
#define MKRKS_TESTS_SUPPORT_INTEL_HEX_MODEL_H_

#include <cstdio>
#include <string>
#include <vector>

namespace mkrks {

/// One Intel HEX record, with its checksum and no line end: ":LLAAAATT...CC".
inline std::string HexRecord(unsigned type, unsigned address,
                             const std::vector<unsigned char>& data) {
  std::vector<unsigned char> bytes = {
      static_cast<unsigned char>(data.size()),
      static_cast<unsigned char>(address >> 8),
      static_cast<unsigned char>(address & 0xFF),
      static_cast<unsigned char>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const unsigned char byte : bytes) sum += byte;
  // The two's complement makes all the bytes, this one included, sum to 0 modulo 256: type 1 at
  // address 0 with no data sums to 1, which gives FF.
  bytes.push_back(static_cast<unsigned char>(-sum & 0xFF));
  std::string record = ":";
  for (const unsigned char byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    record += digits;
  }
  return record;
}

inline const std::string kHexEndRecord = ":00000001FF";

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_INTEL_HEX_MODEL_H_
