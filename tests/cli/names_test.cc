/*
 * Tables of names and command lines pin down how one file name is derived from another and how a
 * command line is cut into pieces. LowerAscii, HasObjExtension and SplitCommandLine take a
 * predicate that tells lead bytes, so that the second byte of a double-byte character is not
 * mistaken for a letter, a full stop, a space or a quote. LeadByte81 plays a code page with such
 * characters, and NoLeadBytes one without.
 */
#include "cli/names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace mkrks {
namespace {

/// A code page in which 0x81 opens a double-byte character.
bool LeadByte81(unsigned char byte) { return byte == 0x81; }

TEST(NamesTest, LoweringTouchesOnlyCapitals) {
  EXPECT_EQ(LowerAscii("Work\\Game.OBJ", NoLeadBytes), "work\\game.obj");
  // '@' and '[' stand just outside A to Z, and '`' just before a, so a range wrong by one would
  // change one of them. The high bytes pass unchanged and do not stop the Z after them from being
  // lowered.
  EXPECT_EQ(LowerAscii("@[Z]`\xC4\x81Z", NoLeadBytes), "@[z]`\xC4\x81z");
}

TEST(NamesTest, LoweringLeavesTheSecondByteOfADoubleByteCharacter) {
  // The literals are split after \x81 because a hex escape takes in all the hex digits that follow
  // it, and the A would become part of the number.
  const struct {
    std::string_view name;
    std::string_view lowered;
  } kCases[] = {
      {"\x81" "A.OBJ", "\x81" "A.obj"},      // a trail byte that looks like A
      {"\x81" "AA.OBJ", "\x81" "Aa.obj"},    // the byte after it is a letter
      {"\x81\x81" "A", "\x81\x81" "a"},      // a lead byte as a trail byte
      {"X\x81" "Z", "x\x81" "Z"},
      {"Z\x81", "z\x81"},                    // a lead byte at the very end
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LowerAscii(c.name, LeadByte81), c.lowered) << "Lowering '" << c.name << "'";
    EXPECT_EQ(LowerAscii(c.name, NoLeadBytes).size(), c.name.size());
  }
}

TEST(NamesTest, ExtensionTest) {
  // The name must end in the extension exactly: a trailing space, one more letter or a second
  // extension spoils it. A bare ".obj" counts though nothing stands before it, and a full stop in
  // a directory name opens no extension.
  const struct {
    std::string_view name;
    bool accepted;
  } kCases[] = {
      {"game.obj", true},      {".obj", true},
      {"dir/game.obj", true},  {"work\\game.obj", true},
      {"c:game.obj", true},    {"game.bin", false},
      {"game", false},         {"game.obj.bak", false},
      {"game.", false},        {"game.obj ", false},
      {"my.dir\\game", false}, {"my.dir/game", false},
      {"game.obj:x", false},   {"game.ob", false},
      {"game.objx", false},    {"", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HasObjExtension(c.name, NoLeadBytes), c.accepted)
        << "Testing '" << c.name << "'";
  }
}

TEST(NamesTest, SecondByteOfADoubleByteCharacterIsNoDelimiter) {
  // 0x81 0x2E is one character: its full stop opens no extension.
  EXPECT_FALSE(HasObjExtension("ab\x81.obj", LeadByte81));
  // Taken singly, 0x81 is an ordinary byte, and the same name has its extension.
  EXPECT_TRUE(HasObjExtension("ab\x81.obj", NoLeadBytes));
  // 0x81 0x81 is one character, and the full stop after it counts.
  EXPECT_TRUE(HasObjExtension("\x81\x81.obj", LeadByte81));
}

TEST(NamesTest, OutputNameReplacesTheLastFourBytes) {
  // The new extension is in lower case whatever the old one was; the rest of the name keeps its
  // case and its separators.
  EXPECT_EQ(RksOutputName("game.obj"), "game.rks");
  EXPECT_EQ(RksOutputName("Work/Game.OBJ"), "Work/Game.rks");
  EXPECT_EQ(RksOutputName("work\\game.obj"), "work\\game.rks");
  EXPECT_EQ(RksOutputName(".obj"), ".rks");
}

TEST(NamesTest, TheFilesBesideATapeFileReplaceItsExtension) {
  // An .rks extension is replaced in either case, while game.bin is kept whole and added to, so
  // that it gives game.bin.csw.
  const struct {
    std::string tape, csw, fixed;
  } kCases[] = {
      {"game.rks", "game.csw", "game-fixed.rks"},
      {"Dir/GAME.RKS", "Dir/GAME.csw", "Dir/GAME-fixed.rks"},
      {"game", "game.csw", "game-fixed.rks"},
      {"game.bin", "game.bin.csw", "game.bin-fixed.rks"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CswOutputName(c.tape), c.csw);
    EXPECT_EQ(FixedOutputName(c.tape), c.fixed);
  }
}

TEST(NamesTest, TapeFilesReadFromARecordingAreNumberedFromTheSecond) {
  // The first tape carries no number. One final .wav or .csw is taken off, in any case, and no
  // more: x.csw.wav gives x.csw.rks, and take.wav.bak stays whole.
  const struct {
    std::string recording;
    std::size_t number;
    std::string tape;
  } kCases[] = {
      {"side a.wav", 1, "side a.rks"},   {"side a.wav", 2, "side a-2.rks"},
      {"Tape.WAV", 12, "Tape-12.rks"},   {"take", 1, "take.rks"},
      {"take.wav.bak", 3, "take.wav.bak-3.rks"}, {"dir/.wav", 1, "dir/.rks"},
      {"Side B.CSW", 2, "Side B-2.rks"}, {"x.csw.wav", 1, "x.csw.rks"}, {"x.wav.csw", 1, "x.wav.rks"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ReadOutputName(c.recording, c.number), c.tape)
        << "'" << c.recording << "' " << c.number;
  }
}

TEST(NamesTest, ATapesOwnNameIsOneAFileMayHaveOnAnySystem) {
  // The directory comes from the recording and the rest from the tape's own name. Each byte a file
  // name may not hold becomes one underscore, spaces and full stops at the end are cut, and a name
  // with nothing left gives no file. A leading full stop is replaced, and a device name such as
  // con or LPT1.TXT gets an underscore in front; COM10 is no device name and stays.
  const struct {
    std::string recording;
    std::string tape_name;
    std::size_t number;
    std::optional<std::string> file;
  } kCases[] = {
      {"side a.wav", "XONIX", 1, "XONIX.rks"},
      {"dir/side a.wav", "XONIX.COM", 2, "dir/XONIX.COM-2.rks"},
      {"C:\\tapes\\b.wav", "GAME", 3, "C:\\tapes\\GAME-3.rks"},
      {"t.wav", "a/b\\c:d*e?f\"g<h>i|j", 1, "a_b_c_d_e_f_g_h_i_j.rks"},
      {"t.wav", "\x01\x7F\xE0n", 1, "___n.rks"},
      {"t.wav", "MY GAME. .", 1, "MY GAME.rks"},
      {"t.wav", "..", 1, std::nullopt},
      {"t.wav", "   ", 1, std::nullopt},
      {"t.wav", ".hidden", 1, "_hidden.rks"},
      {"t.wav", "con", 1, "_con.rks"},
      {"t.wav", "LPT1.TXT", 1, "_LPT1.TXT.rks"},
      {"t.wav", "COM10", 1, "COM10.rks"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(OwnTapeFileName(c.recording, c.tape_name, c.number), c.file) << c.tape_name;
  }
}

TEST(NamesTest, TheSeriesOfARecordingsTapesIsToldInAnyCase) {
  const struct {
    std::string name;
    bool in_series;
  } kCases[] = {
      {"dir/r.rks", true},     {"dir/r-2.rks", true},   {"dir/R-12.RKS", true},
      {"dir/r-2-2.rks", false}, {"dir/r-02.rks", false}, {"dir/r-.rks", false},
      {"dir/r-x.rks", false},   {"r-2.rks", false},      {"dir/rr.rks", false},
  };
  // The recording is the same throughout: r-2.rks fails for want of its directory, and r-02.rks
  // because the series writes its numbers without leading zeros.
  for (const auto& c : kCases) EXPECT_EQ(InReadSeries("dir/r.wav", c.name), c.in_series) << c.name;
}

TEST(NamesTest, ThePageNamesWhatTheProgramWouldAndWhatItDoesNotTake) {
  // The two functions treat a foreign extension differently: converting keeps song.flac and adds
  // .rks, while a decoded recording loses its last extension, whatever it is, before the number is
  // added.
  const struct {
    std::string_view input;
    std::string converted;
    std::string decoded_second;
  } kCases[] = {
      {"game.obj", "game.rks", "game-2.rks"},
      {"GAME.OBJ", "GAME.rks", "GAME-2.rks"},
      {"song.flac", "song.flac.rks", "song-2.rks"},
      {"take.one.ogg", "take.one.ogg.rks", "take.one-2.rks"},
      {"noextension", "noextension.rks", "noextension-2.rks"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ConvertOutputName(c.input), c.converted) << c.input;
    EXPECT_EQ(DecodedReadOutputName(c.input, 2), c.decoded_second) << c.input;
  }
  EXPECT_EQ(DecodedReadOutputName("song.flac", 1), "song.rks");
}

TEST(CommandLineTest, SplitsLikeTheSystem) {
  using Pieces = std::vector<std::string>;
  // Tabs and control bytes such as 0x01 separate pieces as spaces do. Quotes may open in the
  // middle of a piece and are removed, an unclosed one runs to the end of the text, and a piece
  // left empty is dropped, so 4000 still follows game.obj after a pair of quotes. A backslash does
  // not escape a quote: in a\"b c the quote opens and keeps the space.
  const struct {
    std::string_view text;
    Pieces pieces;
  } kCases[] = {
      {"mkrks", {"mkrks"}},
      {"mkrks   \t ", {"mkrks"}},
      {"mkrks \"\" \"\"", {"mkrks"}},
      {"mkrks game.obj 4000", {"mkrks", "game.obj", "4000"}},
      {"  mkrks game.obj", {"mkrks", "game.obj"}},
      {"\"C:\\My Tools\\mkrks.exe\" a.obj", {"C:\\My Tools\\mkrks.exe", "a.obj"}},
      {"mkrks \"my game.obj\"", {"mkrks", "my game.obj"}},
      {"mkrks my\" \"game.obj", {"mkrks", "my game.obj"}},
      {"mkrks game\"\".obj", {"mkrks", "game.obj"}},
      {"mkrks game.obj \"\" 4000", {"mkrks", "game.obj", "4000"}},
      {"mkrks \"\"game.obj", {"mkrks", "game.obj"}},
      {"mkrks game.obj \"", {"mkrks", "game.obj"}},
      {"mkrks \"game.obj 4000", {"mkrks", "game.obj 4000"}},
      {"mkrks a\\\"b c", {"mkrks", "a\\b c"}},
      {"mkrks\x01" "a.obj\x1F" "4000", {"mkrks", "a.obj", "4000"}},
      {"mkrks a.obj 1 2 3", {"mkrks", "a.obj", "1", "2", "3"}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SplitCommandLine(c.text, NoLeadBytes), c.pieces)
        << "Splitting '" << c.text << "'";
  }
}

TEST(CommandLineTest, DoubleByteCharactersNeverSeparateOrQuote) {
  // 0x81 0x20 and 0x81 0x22 are whole characters, not a space or a quote.
  EXPECT_EQ(SplitCommandLine("mkrks a\x81 b.obj", LeadByte81),
            (std::vector<std::string>{"mkrks", "a\x81 b.obj"}));
  // The quote belongs to the character that 0x81 opens, so nothing is quoted and the space after b
  // separates.
  EXPECT_EQ(SplitCommandLine("mkrks a\x81\"b c", LeadByte81),
            (std::vector<std::string>{"mkrks", "a\x81\"b", "c"}));
  // The bytes of the first case again, now with the space free to separate: the predicate alone
  // decides.
  EXPECT_EQ(SplitCommandLine("mkrks a\x81 b", NoLeadBytes),
            (std::vector<std::string>{"mkrks", "a\x81", "b"}));
}

}  // namespace
}  // namespace mkrks
