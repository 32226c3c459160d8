#ifndef MKRKS_TAPE_TAPE_LAYOUTS_H_
#define MKRKS_TAPE_TAPE_LAYOUTS_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mkrks {

/// How the machine's software lays a tape file out on tape: what comes
/// before its header.
enum class TapeLayout {
  kPlain,             ///< 256 zero bytes and E6: --wav's, and the MX system's save
  kMonitor,           ///< 255 zero bytes and E6: the Monitor's W
  kMonitorNamed,      ///< the Monitor's O: 255 zeros, E6, D9 D9 D9, the name as
                      ///< typed, 765 zeros, E6
  kCommanderNamed,    ///< the MX system's commander: 512 zeros, E6, D9 D9 D9, a
                      ///< name of 6 + 3 bytes, 512 zeros, E6
  kTapeUtilityNamed,  ///< the MX system's tape utility: the same, 8 + 3 bytes
};

/// Whether a tape's first four bytes, read as a plain header, give an end
/// not before its start. Marks that are so (D9 D9 D9 or D3 D3 D3 and the
/// next byte) are read as that header: a name block or a BASIC program is
/// taken only where no plain tape file begins so, as a plain file's data
/// can hold what looks like a name block's rest.
bool IsPlainHeader(std::span<const unsigned char, 4> header);

/// Whether a layout carries a name.
bool IsNamed(TapeLayout layout);

/// The name field a named layout writes for `name`: the name as typed, 1
/// to 16 bytes, for the Monitor; for the MX system the name before its
/// last dot and the extension after it, each padded with spaces to its
/// width, no dot. None where the name does not fit; the bytes are kept as
/// they are, their case too.
std::optional<std::vector<unsigned char>> TapeNameField(TapeLayout layout, std::string_view name);

/// The named layout whose name is `name_size` bytes long and whose second
/// leader holds `leader_bits` zero bits, as its writer puts them; none
/// where no writer puts such a name block.
std::optional<TapeLayout> NamedLayoutOf(std::size_t name_size, std::size_t leader_bits);

/// The name a name field holds as its writer means it: for the MX
/// system's layouts the name and the extension, their padding dropped,
/// with a dot between; else the field as it is.
std::string TapeNameText(std::optional<TapeLayout> layout, std::span<const unsigned char> field);

/// The writer of a layout as a reading names it: "the Monitor", "MX
/// commander", "MX tape utility".
std::string_view WriterOf(TapeLayout layout);

/// What the layout puts on tape before a tape file's header: the leader
/// and the sync byte, and for a named layout `name_field` between its
/// marks and a second leader and sync byte.
std::vector<unsigned char> TapePrefix(TapeLayout layout, std::span<const unsigned char> name_field);

}  // namespace mkrks

#endif  // MKRKS_TAPE_TAPE_LAYOUTS_H_
