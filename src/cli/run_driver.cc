#include "cli/run_driver.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "cli/names.h"
#include "cli/start_address.h"
#include "report/io_result.h"
#include "report/memory.h"
#include "rks/rks_image.h"

#ifndef MKRKS_VERSION
#error "MKRKS_VERSION must name the release"
#endif

namespace mkrks {
namespace {

// No single read or write asks for more: both systems take this at once.
constexpr std::size_t kMaxRequest = std::size_t{1} << 30;

constexpr std::string_view kUsage[] = {
    "Usage: mkrks FILE.obj [ADDRESS]",
    "",
    "Writes FILE.rks, a Specialist RKS tape file, beside FILE.obj: the start",
    "and end load addresses, the bytes of FILE.obj unchanged, and a checksum.",
    "ADDRESS is the load address in hexadecimal (for example 4000); without",
    "it the image loads at 0000.",
    "",
    "  --help     print this text",
    "  --version  print the version",
};

void PrintLines(ConsoleOut& console_out,
                std::span<const std::string_view> lines) {
  for (const std::string_view line : lines) {
    console_out.WriteLine(line);
    TestIoResult();
  }
}

/// Moves `count` bytes in requests of at most kMaxRequest bytes, each of
/// which must be carried out whole: a short one records `short_code`.
template <typename Request>
std::int32_t TransferWhole(unsigned char* data, std::size_t count,
                           std::int32_t short_code, Request request) {
  do {
    const std::size_t chunk = std::min(count, kMaxRequest);
    std::size_t transferred = 0;
    if (const ErrorCode code = request(data, chunk, &transferred)) return code;
    if (transferred != chunk) return short_code;
    data += chunk;
    count -= chunk;
  } while (count > 0);
  return 0;
}

struct BlockReleaser {
  void operator()(unsigned char* block) const { ReleaseBlock(block); }
};
using ImageBuffer = std::unique_ptr<unsigned char, BlockReleaser>;

bool IsSoleOption(const std::vector<std::string>& arguments,
                  std::string_view option) {
  return arguments.size() == 2 && arguments[1] == option;
}

}  // namespace

int RunConversion(const std::vector<std::string>& arguments, Platform& system,
                  ConsoleOut& console_out) {
  // A process may be started with no arguments at all, not even its name.
  if (arguments.size() <= 1) return 0;
  const std::size_t argument_count = arguments.size() - 1;
  if (IsSoleOption(arguments, "--help")) {
    PrintLines(console_out, kUsage);
    return 0;
  }
  if (IsSoleOption(arguments, "--version")) {
    constexpr std::string_view kVersion[] = {"mkrks " MKRKS_VERSION};
    PrintLines(console_out, kVersion);
    return 0;
  }

  const StartAddress start_address =
      argument_count == 2 ? ParseStartAddress(arguments[2]) : 0;
  const std::string input_name = LowerAscii(arguments[1]);
  if (!HasObjExtension(input_name, system.AnsiLeadByteTest())) {
    return 0;
  }
  // Where letter case tells files apart, the files are named as typed.
  const std::string& file_name =
      system.NamesTellCaseApart() ? arguments[1] : input_name;

  FileHandle file = 0;
  SetIoResult(system.OpenInput(file_name, &file));
  TestIoResult();

  const std::string_view banner[] = {"Tasm obj to Specialist rks converter",
                                     "", "", input_name, ""};
  PrintLines(console_out, banner);

  std::uint64_t input_size = 0;
  SetIoResult(system.FileSize(file, &input_size));
  TestIoResult();

  const ImageBuffer buffer(AllocateBlock(input_size + kRksOverhead));
  unsigned char* const image = buffer.get();
  const auto count = static_cast<std::size_t>(input_size);

  SetIoResult(TransferWhole(
      image, count, kIoReadBeyondEnd,
      [&](unsigned char* data, std::size_t chunk, std::size_t* transferred) {
        return system.Read(file, data, chunk, transferred);
      }));
  TestIoResult();

  SetIoResult(system.CloseInput(file));
  TestIoResult();

  BuildRksImage(image, count, start_address);

  SetIoResult(system.CreateOutput(RksOutputName(file_name), &file));
  TestIoResult();

  SetIoResult(TransferWhole(
      image, count + kRksOverhead, kIoDiskFull,
      [&](unsigned char* data, std::size_t chunk, std::size_t* transferred) {
        return system.Write(file, data, chunk, transferred);
      }));
  TestIoResult();

  SetIoResult(system.CloseOutput(file));
  TestIoResult();

  return 0;
}

}  // namespace mkrks
