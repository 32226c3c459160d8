#ifndef MKRKS_CLI_SLIPS_H_
#define MKRKS_CLI_SLIPS_H_

#include <string>
#include <vector>

#include "platform/error_code.h"

namespace mkrks {

/// What a command line that the converter does nothing for was probably
/// meant to be, as one line for standard error: for a first argument that
/// begins with "-", or names a ".wav" or ".rks" file. Empty for any other:
/// a conversion, no argument, or a name with another extension, which the
/// converter passes over in silence. `arguments` holds the program's own
/// name first; they count up to the first empty one, as for the converter.
std::string SlipHint(const std::vector<std::string>& arguments, LeadByteTest is_lead_byte);

}  // namespace mkrks

#endif  // MKRKS_CLI_SLIPS_H_
