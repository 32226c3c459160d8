/*
 * Checks the one-line hint given when the first argument looks meant for a tool or option that the
 * converter does not handle. A table pairs each command line with the whole hint expected, and one
 * loop compares SlipHint's answer with it. An empty answer means there is nothing to say, so the
 * silent rows matter as much as the others: they keep ordinary conversions quiet.
 */
#include "cli/slips.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mkrks {
namespace {

// A rebuilt command keeps what still applies. An -f before --wav moves behind it, -q goes and
// leaves game.OBJ 4000, and -o goes together with its value, so "-o out.rks game.obj" becomes
// "mkrks game.obj". What follows -help is dropped too.
TEST(SlipsTest, AFirstArgumentTheConverterPassesOverIsAnsweredWhereItLooksMeant) {
  const struct {
    std::vector<std::string> arguments;
    std::string hint;
  } kCases[] = {
      {{"side-a.wav"}, "mkrks: side-a.wav is a recording: mkrks --read side-a.wav"},
      {{"A.WAV", "b.wav"}, "mkrks: A.WAV is a recording: mkrks --read A.WAV b.wav"},
      {{"Take.CSW"}, "mkrks: Take.CSW is a recording: mkrks --read Take.CSW"},
      {{"game.rks"}, "mkrks: game.rks is a tape file: mkrks --check game.rks (or --wav, to play it)"},
      {{"-wav", "x.rks"}, "mkrks: -wav is no option: mkrks --wav x.rks"},
      {{"-check", "a.rks", "b.rks"}, "mkrks: -check is no option: mkrks --check a.rks b.rks"},
      {{"-read"}, "mkrks: -read is no option: mkrks --read"},
      {{"-help", "x"}, "mkrks: -help is no option: mkrks --help"},
      {{"-version"}, "mkrks: -version is no option: mkrks --version"},
      {{"-f", "--wav", "x.rks"}, "mkrks: -f goes after --wav: mkrks --wav -f x.rks"},
      {{"-f", "a.wav", "--read", "b.wav"}, "mkrks: -f goes after --read: mkrks --read -f a.wav b.wav"},
      {{"-o", "out.rks", "game.obj"}, "mkrks: the converter takes no option -o: mkrks game.obj"},
      {{"-q", "game.OBJ", "4000"}, "mkrks: the converter takes no option -q: mkrks game.OBJ 4000"},
      {{"-x"}, "mkrks: -x is no option: mkrks --help lists them"},
      {{"-"}, "mkrks: standard input is read by --read: mkrks --read -"},
      // The arguments count up to the first empty one.
      {{"side.wav", "", "more.wav"}, "mkrks: side.wav is a recording: mkrks --read side.wav"},
      // Silence for what the converter must pass over, and a conversion.
      {{"notes.txt"}, ""},
      {{"game.wav.txt"}, ""},
      {{"dir.wav\\game"}, ""},
      {{"game.obj"}, ""},
      {{"game.obj", "4000"}, ""},
      {{"--help", "x"}, ""},
      {{"-h"}, ""},
      {{"-V", "x"}, ""},
      {{""}, ""},
      {{}, ""},
  };
  for (const auto& c : kCases) {
    // SlipHint expects the program's name first, as argv has it, so the rows can leave it out.
    std::vector<std::string> arguments = {"mkrks"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(SlipHint(arguments, NoLeadBytes), c.hint)
        << (c.arguments.empty() ? "(none)" : c.arguments[0]);
  }
  EXPECT_EQ(SlipHint({}, NoLeadBytes), "");  // not even the program's name
}

}  // namespace
}  // namespace mkrks
