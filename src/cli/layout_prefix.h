#ifndef MKRKS_CLI_LAYOUT_PREFIX_H_
#define MKRKS_CLI_LAYOUT_PREFIX_H_

#include <optional>
#include <string>
#include <vector>

#include "audio/wav_encoder.h"
#include "tape/tape_layouts.h"

namespace mkrks {

/// How --wav and --csw lay each tape file out: as the machine's software
/// writes it, under what name where the layout carries one, and how fast.
struct PlayLayout {
  TapeLayout layout = TapeLayout::kPlain;
  std::string name;  ///< given; else each tape file's own name
  WriterSpeed speed;
};

/// What comes before the tape file `file_name`'s header on tape: the
/// layout's leader and sync, and for a named layout its name, by default
/// the file's name without its directory (and, for the Monitor, without
/// its ".rks"). None where the name does not fit, after `why` is told
/// why: "the name "ABCDEFGH.RKS" does not fit the commander's 6 + 3 bytes".
std::optional<std::vector<unsigned char>> LayoutPrefix(const PlayLayout& layout,
                                                       const std::string& file_name,
                                                       std::string* why);

}  // namespace mkrks

#endif  // MKRKS_CLI_LAYOUT_PREFIX_H_
