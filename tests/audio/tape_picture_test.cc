/*
 * Checks which windows of time are chosen to picture a read tape, and what is drawn in them.
 * PictureWindowsOf turns a ReadTape's reading into windows, each with a caption; TapePicture is
 * made from such windows and the tape's bytes, is then given samples and bits, and last writes
 * them out with Svg. The drawing is checked by searching its text for exact pieces, so a changed
 * caption, class name or order of attributes shows up here.
 */
#include "audio/tape_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/xml_check.h"

namespace mkrks {
namespace {

TEST(TapePictureTest, ShowsTheFirstStretchesInDoubtElseWhereTheReadingEnded) {
  ReadTape tape;
  tape.bytes.assign(300, 0x5A);
  tape.reading.stretch_count = 6;
  // Stretch i covers bytes 10i to 10i+1 from second 1+i, so stretch 1 is bytes 10-11 at 2 s, as
  // its caption must say.
  for (std::size_t i = 0; i < 6; ++i) tape.reading.stretches[i] = {10 * i, 10 * i + 1, 1.0 + i};
  const std::vector<PictureWindow> stretches = PictureWindowsOf(tape);
  ASSERT_EQ(stretches.size(), kPicturedStretches);
  EXPECT_EQ(stretches[1].caption, "bytes 10-11 in doubt, from 0:02.000");
  EXPECT_LT(stretches[1].from, 2.0);
  // The window has to open before the stretch and reach beyond 8 bits at the nominal rate, so that
  // its surroundings show too.
  EXPECT_GT(stretches[1].to, 2.0 + 8 / kNominalBitRate);

  // The six stretches stay in the array; the count of 0 alone must make the ending decide the
  // window.
  tape.reading.stretch_count = 0;
  tape.reading.ending = DecodedTape::Ending::kLostSync;
  tape.reading.lost_seconds = 61.5;
  const std::vector<PictureWindow> lost = PictureWindowsOf(tape);
  ASSERT_EQ(lost.size(), 1u);
  // Of 300 bytes, 4 are the header and 2 the checksum, which leaves 294 of data; 61.5 seconds are
  // written 1:01.500.
  EXPECT_EQ(lost[0].caption, "sync lost after 300 bytes, 294 of them data, 1:01.500");
  EXPECT_LT(lost[0].from, 61.5);
  EXPECT_GT(lost[0].to, 61.5);

  tape.reading.ending = DecodedTape::Ending::kComplete;
  tape.reading.end_seconds = 3;
  EXPECT_EQ(PictureWindowsOf(tape)[0].caption, "the tape's end: its checksum, bytes 298-299, 0:03.000");
  tape.reading.runs_on = true;
  EXPECT_EQ(PictureWindowsOf(tape)[0].caption, "the tape's end: bits go on after its checksum, 0:03.000");
}

TEST(TapePictureTest, ACombinedTapeIsShownWhereEachReadingWasRead) {
  ReadTape tape;
  tape.bytes.assign(300, 0x5A);
  tape.reading.stretch_count = 2;
  tape.reading.stretches[0] = {10, 11, 1.0};
  tape.reading.stretches[1] = {50, 50, 2.0};
  tape.stretch_readings = {"a.wav", "b.wav channel 2"};
  const std::vector<PictureWindow> windows = PictureWindowsOf(tape);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[1].caption, "byte 50 in doubt, from 0:02.000 of b.wav channel 2");
  EXPECT_EQ(windows[1].reading, "b.wav channel 2");

  // Each reading's probe draws its own window alone, at its own time.
  TapePicture picture(windows, tape.bytes);
  DecoderProbe& a = picture.ProbeOf("a.wav");
  DecoderProbe& b = picture.ProbeOf("b.wav channel 2");
  // The same name gives the same probe again, and the reference to it must outlast the making of
  // b's.
  EXPECT_EQ(&picture.ProbeOf("a.wav"), &a);
  a.Bit({1.0, 1.001, true, 30, true, 10, 7});
  a.Bit({2.0, 2.001, true, 30, true, 11, 7});  // a's, at b's time: not drawn
  b.Bit({2.0, 2.001, false, 25, true, 50, 7});
  const std::string svg = picture.Svg("t.rks: a.wav");
  EXPECT_EQ(XmlFault(svg), "");
  // The label shows the byte handed to the constructor, not one put together from the bits: bit 7
  // of 5A is 0, yet a was given a 1.
  EXPECT_NE(svg.find(">byte 10 = 5A</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">byte 11 = "), std::string::npos);
  EXPECT_NE(svg.find(">byte 50 = 5A</text>"), std::string::npos);

  tape.reading.stretch_count = 0;
  tape.reading.ending = DecodedTape::Ending::kLostSync;
  tape.reading.lost_seconds = 3;
  tape.lost_reading = "b.wav channel 2";
  EXPECT_EQ(PictureWindowsOf(tape)[0].caption,
            "sync lost after 300 bytes, 294 of them data, 0:03.000 of b.wav channel 2");
  EXPECT_EQ(PictureWindowsOf(tape)[0].reading, "b.wav channel 2");
}

TEST(TapePictureTest, DrawsWhatTheDecoderSawInItsWindowsOnly) {
  TapePicture picture({{1.0, 1.01, "bytes 2-3 in doubt, from 0:01.000", ""}}, {0x00, 0x11, 0xA7});
  for (int i = 0; i < 100; ++i) picture.Signal(0.99 + i * 0.0005, i % 2 == 0 ? 0.5 : -0.5, 0.1);
  picture.Bit({0.9, 0.9009, true, 30, true, 1, 7});  // before the window
  picture.Bit({1.001, 1.0019, false, 2.5, false, 2, 7, BitDoubt::kSmallMargin});
  picture.Bit({1.002, 1.0029, true, 40, true, 2, 6});
  picture.Bit({1.003, 1.0039, true, 33.5, false, 2, 5, BitDoubt::kAfterFade});
  const std::string svg = picture.Svg("a&b <game>.rks: take \"1\".wav");
  // The bits in doubt are shaded, and only they.
  std::size_t shaded = 0;
  // The end of the element is part of what is searched for, so the class name in a style rule is
  // not counted.
  for (std::size_t at = svg.find("doubt-span\"/>"); at != std::string::npos; at = svg.find("doubt-span\"/>", at + 1)) {
    ++shaded;
  }
  EXPECT_EQ(shaded, 2u);
  EXPECT_EQ(XmlFault(svg), "");
  EXPECT_NE(svg.find("<title>a&amp;b &lt;game&gt;.rks: take &quot;1&quot;.wav</title>"), std::string::npos);
  EXPECT_NE(svg.find(">bytes 2-3 in doubt, from 0:01.000</text>"), std::string::npos);
  EXPECT_NE(svg.find(">byte 2 = A7</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">byte 1 = "), std::string::npos);
  EXPECT_NE(svg.find("class=\"margin doubt\">2.5</text>"), std::string::npos);
  // Each bit in doubt says why, in its title and by its letter, which the
  // legend gives in words.
  EXPECT_NE(svg.find("<g class=\"in-doubt\"><title>bit 7 of byte 2 in doubt: its margin under 14</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("<title>bit 5 of byte 2 in doubt: one of the 3 bits after a fade, the signal not yet back "
                     "for long</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("class=\"why\">M</text>"), std::string::npos);
  EXPECT_NE(svg.find("class=\"why\">F</text>"), std::string::npos);
  EXPECT_NE(svg.find("the letter of why: M its margin under 14;"), std::string::npos);
  EXPECT_NE(svg.find("F one of the 3 bits after a fade"), std::string::npos);
  EXPECT_EQ(svg.find("class=\"why\">S</text>"), std::string::npos);
  EXPECT_NE(svg.find("class=\"bit clean\">1</text>"), std::string::npos);
  EXPECT_NE(svg.find(">0:01.005</text>"), std::string::npos);  // a time on the axis
  // 21 of the samples fall in the window: one point each.
  const std::size_t from = svg.find("class=\"signal\"");
  // The points attribute stands before the class in its element, hence the search backwards from
  // the class.
  const std::size_t points = svg.rfind("points=\"", from);
  const std::string line = svg.substr(points, from - points);
  // A point is written x,y, so commas count points. Samples are 0.5 ms apart from 0.99 s: number
  // 20 falls on 1.0 and number 40 on 1.01, which makes 21 with both edges.
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 21);
}

// A file name can hold bytes that XML in UTF-8 cannot. Bytes of ill-formed sequences and control
// characters are each shown as a backslash, x and two hex digits, even a tab, which XML would
// allow. In the sequence cut short, E2 needs two more bytes and gets one, so E2 and 82 are both
// escaped and the dot stays.
TEST(TapePictureTest, ANameThatIsNoXmlTextIsShownEscaped) {
  const struct {
    const char* what;
    std::string name;
    std::string shown;
  } kCases[] = {
      {"a tab and an escape", "a\tb\x1B[0m.wav", "a\\x09b\\x1B[0m.wav"},
      {"a byte of Latin-1", "caf\xE9.wav", "caf\\xE9.wav"},
      {"UTF-8 Cyrillic", "\xD0\x98\xD0\x93\xD0\xA0\xD0\x90.wav", "\xD0\x98\xD0\x93\xD0\xA0\xD0\x90.wav"},
      {"a sequence cut short", "x\xE2\x82.wav", "x\\xE2\\x82.wav"},
      {"an overlong slash", "\xC0\xAF.wav", "\\xC0\\xAF.wav"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"a C1 control", "\xC2\x85", "\\xC2\\x85"},
      {"a four-byte character", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"DEL", "a\x7F", "a\\x7F"},
  };
  for (const auto& c : kCases) {
    TapePicture picture({{1.0, 1.01, "bytes 2-3 in doubt, from 0:01.000", ""}}, {0x00, 0x11, 0xA7});
    const std::string svg = picture.Svg(c.name);
    EXPECT_EQ(XmlFault(svg), "") << c.what;
    EXPECT_NE(svg.find("<title>" + c.shown + "</title>"), std::string::npos) << c.what << "\n" << svg.substr(0, 400);
  }
}

}  // namespace
}  // namespace mkrks
