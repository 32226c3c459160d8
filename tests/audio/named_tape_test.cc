#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "audio/recording.h"
#include "audio/tape_lines.h"
#include "audio/tape_verdict.h"
#include "support/damage_model.h"
#include "support/fake_system.h"
#include "support/frame_damage_model.h"
#include "support/read_recording.h"
#include "support/recording_model.h"
#include "tape/tape_layouts.h"

namespace mkrks {
namespace {

constexpr TapeLayout kNamedLayouts[] = {TapeLayout::kMonitorNamed, TapeLayout::kCommanderNamed,
                                        TapeLayout::kTapeUtilityNamed};

/// What a named layout sends after its first leader: the first sync byte
/// is the recording model's. `leader` is told the first leader's length.
std::string SentAfterLeader(TapeLayout layout, const std::string& name, const std::string& tape,
                            std::size_t* leader) {
  const std::vector<unsigned char> field = *TapeNameField(layout, name);
  const std::vector<unsigned char> prefix = TapePrefix(layout, field);
  // The first sync byte follows the first run of zeros.
  std::size_t first = 0;
  while (prefix[first] == 0) ++first;
  *leader = first;
  return std::string(prefix.begin() + static_cast<long>(first) + 1, prefix.end()) + tape;
}

std::string NameOf(const ReadTape& tape) {
  const TapeNameBlock& block = tape.reading.name_block;
  return {block.name, block.name + block.name_size};
}

/// Whether a reading is ok and is not what was sent: another tape file, or
/// another name, or a name where none was sent or none where one was.
bool WrongOk(const ReadTape& tape, const std::string& sent, const std::string& name) {
  return IsSound(tape) && (TextOf(tape.bytes) != sent || NameOf(tape) != name ||
                           tape.reading.name_block.named == name.empty());
}

TEST(NamedTapeTest, EveryNamedLayoutIsReadBackWithItsName) {
  std::mt19937 random(36);
  const struct {
    const char* what;
    Degradation d;
  } kChannels[] = {
      {"clean", {}},
      {"noise", {.noise_db = 22}},
      {"inverted, fast", {.speed = 1.15, .inverted = true}},
      {"slow, dull", {.speed = 0.9, .low_pass_hz = 2500}},
      {"22050, hum", {.rate = 22050, .hum = 0.1}},
      {"wow", {.wow_depth = 0.01, .wow_hz = 0.7, .high_pass_hz = 300}},
  };
  const std::string names[] = {"XONIX.COM", "GAME", "A.B"};
  for (const TapeLayout layout : kNamedLayouts) {
    for (const auto& channel : kChannels) {
      for (const Content content : {kContents[random() % std::size(kContents)], Content::kSyncLike}) {
        const std::string tape = TapeOf(Contents(content, 60 + random() % 200, random), 0x4000);
        const std::string& name = names[random() % 3];
        Degradation d = channel.d;
        const std::string sent = SentAfterLeader(layout, name, tape, &d.leader_bytes);
        const std::vector<ReadTape> found = ReadSignals({DegradedSignal(sent, d)}, d.rate).tapes;
        const std::string what = std::string(WriterOf(layout)) + ", " + channel.what + ", content " +
                                 std::to_string(static_cast<int>(content));
        ASSERT_EQ(found.size(), 1u) << what;
        EXPECT_TRUE(IsSound(found[0])) << what << ": " << ReadLine("t.rks", found[0]);
        EXPECT_EQ(TextOf(found[0].bytes), tape) << what;
        const std::vector<unsigned char> field = *TapeNameField(layout, name);
        EXPECT_EQ(NameOf(found[0]), std::string(field.begin(), field.end())) << what;
        const TapeNameBlock& block = found[0].reading.name_block;
        EXPECT_EQ(NamedLayoutOf(block.name_size, block.leader_bits), layout) << what;
      }
    }
  }
}

TEST(NamedTapeTest, TheLineNamesTheLayoutAndTheNameEscaped) {
  const std::string tape = TapeOf(std::vector<unsigned char>(16, 0x55), 0x0000);
  const struct {
    TapeLayout layout;
    std::string name;
    std::string line;
  } kCases[] = {
      {TapeLayout::kCommanderNamed, "XONIX", "t.rks: named \"XONIX    \" (MX commander), start 0000 end 000F"},
      {TapeLayout::kTapeUtilityNamed, "XONIX.G", "t.rks: named \"XONIX   G  \" (MX tape utility), start 0000 "},
      {TapeLayout::kMonitorNamed, "\x01\"\\\xF0\x7F", "t.rks: named \"\\x01\\x22\\x5C\\xF0\\x7F\" (the Monitor), start "},
  };
  for (const auto& c : kCases) {
    Degradation d;
    const std::string sent = SentAfterLeader(c.layout, c.name, tape, &d.leader_bytes);
    const std::vector<ReadTape> found = ReadSignals({DegradedSignal(sent, d)}, d.rate).tapes;
    ASSERT_EQ(found.size(), 1u) << c.line;
    const std::string line = ReadLine("t.rks", found[0]);
    EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
    EXPECT_NE(line.find(" ok; "), std::string::npos) << line;
  }
  // A name block of no writer's: its zeros are told.
  Degradation d;
  const std::string sent = "\xD9\xD9\xD9" "AB" + std::string(300, '\0') + "\xE6" + tape;
  const std::vector<ReadTape> found = ReadSignals({DegradedSignal(sent, d)}, d.rate).tapes;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(ReadLine("t.rks", found[0]).rfind(
                "t.rks: named \"AB\" (2400 zero bits after the name, as no writer known puts them), start ", 0),
            0u)
      << ReadLine("t.rks", found[0]);
  EXPECT_TRUE(IsSound(found[0]));
}

TEST(NamedTapeTest, SeveralNamedAndPlainTapesInOneRecordingInTheirOrder) {
  std::mt19937 random(7);
  std::vector<double> samples;
  std::vector<std::pair<std::string, std::string>> sent;  // the tape file, its name
  Degradation d;
  d.noise_db = 30;
  for (int i = 0; i < 6; ++i) {
    const std::string tape = TapeOf(Contents(Content::kRandom, 50 + random() % 200, random),
                                    i == 2 ? 0xD9D9 : 0x1000 * static_cast<unsigned>(i));
    Degradation one = d;
    std::string bytes = tape;
    std::string name;
    if (i % 3 != 2) {
      const TapeLayout layout = kNamedLayouts[i % 3 + i / 3];
      const std::vector<unsigned char> field = *TapeNameField(layout, "F" + std::to_string(i));
      name.assign(field.begin(), field.end());
      bytes = SentAfterLeader(layout, "F" + std::to_string(i), tape, &one.leader_bytes);
    }
    one.seed = random();
    const std::vector<double> signal = DegradedSignal(bytes, one);
    samples.insert(samples.end(), signal.begin(), signal.end());
    sent.emplace_back(tape, name);
  }
  for (const bool stream : {false, true}) {
    const std::vector<ReadTape> found =
        stream ? StreamSignals({samples}, d.rate) : ReadSignals({samples}, d.rate).tapes;
    ASSERT_EQ(found.size(), sent.size()) << stream;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_TRUE(IsSound(found[i])) << i << ": " << ReadLine("t.rks", found[i]);
      EXPECT_EQ(TextOf(found[i].bytes), sent[i].first) << i;
      EXPECT_EQ(NameOf(found[i]), sent[i].second) << i;
      EXPECT_EQ(found[i].reading.name_block.named, !sent[i].second.empty()) << i;
    }
  }
}

/// A plain tape whose header begins D9 D9 D9 is read as the plain tape it
/// is, whatever its data: no name block is taken without the leader and
/// sync byte a name block ends in, and the tape's own checksum.
TEST(NamedTapeTest, APlainTapeThatBeginsAsANameBlockOrABasicProgramStaysPlain) {
  std::mt19937 random(11);
  // From D9D9 (or D3D3), the end's low byte is D9 (D3) where the length is
  // a whole number of 256 bytes, plus one.
  for (const unsigned start : {0xD9D9u, 0xD3D3u}) {
    for (const Content content : kContents) {
      for (const std::size_t size : {257u, 769u}) {
        const std::string tape = TapeOf(Contents(content, size, random), start);
        Degradation d;
        d.noise_db = 28;
        const std::vector<ReadTape> found = ReadSignals({DegradedSignal(tape, d)}, d.rate).tapes;
        ASSERT_EQ(found.size(), 1u) << static_cast<int>(content);
        EXPECT_EQ(static_cast<unsigned char>(tape[2]), start & 0xFF);
        EXPECT_TRUE(IsSound(found[0])) << ReadLine("t.rks", found[0]);
        EXPECT_EQ(TextOf(found[0].bytes), tape) << static_cast<int>(content);
        EXPECT_FALSE(found[0].reading.name_block.named) << static_cast<int>(content);
        EXPECT_FALSE(found[0].reading.basic) << static_cast<int>(content);
      }
    }
  }
}

/// A plain tape file from D9D9 whose data holds the rest of a name block
/// (a name, a leader and a sync byte) and a whole tape file after it, its
/// own sum made 0000 and another tape straight after: the bits are the
/// plain file's, and so is every sound reading.
TEST(NamedTapeTest, APlainTapeWhoseDataHoldsANameBlocksRestIsReadAsThePlainTape) {
  const std::string second = TapeOf(std::vector<unsigned char>(64, 'x'), 0x4000);
  for (const unsigned name : {0xDAu, 0xDBu, 0xE0u}) {
    // From D9D9 to D9 + 256 * name: the header is the marks and the name.
    const std::size_t size = (name - 0xD9) * 256 + 1;
    const std::size_t inner_size = size - 2 - 130 - 1 - 6;
    std::string plain;
    std::string inner;
    for (unsigned last = 0; last < 0x10000 && plain.empty(); ++last) {
      std::vector<unsigned char> data(inner_size, 0x11);
      data[inner_size - 2] = static_cast<unsigned char>(last & 0xFF);
      data[inner_size - 1] = static_cast<unsigned char>(last >> 8);
      inner = TapeOf(data, 0x3000);
      std::vector<unsigned char> outer = {'A', 'B'};
      outer.resize(2 + 130);
      outer.push_back(0xE6);
      outer.insert(outer.end(), inner.begin(), inner.end());
      const std::string tape = TapeOf(outer, 0xD9D9);
      if (tape[tape.size() - 1] == 0 && tape[tape.size() - 2] == 0) plain = tape;
    }
    ASSERT_FALSE(plain.empty()) << name;
    ASSERT_EQ(static_cast<unsigned char>(plain[3]), name);
    Degradation d;
    d.noise_db = 30;
    std::vector<double> signal = DegradedSignal(plain, d);
    d.silence_before = 0;
    const std::vector<double> next = DegradedSignal(second, d);
    signal.insert(signal.end(), next.begin(), next.end());
    const std::vector<ReadTape> found = ReadSignals({signal}, d.rate).tapes;
    ASSERT_FALSE(found.empty()) << name;
    EXPECT_EQ(TextOf(found[0].bytes), plain) << ReadLine("t.rks", found[0]);
    EXPECT_FALSE(found[0].reading.name_block.named) << name;
    for (const ReadTape& tape : found) {
      EXPECT_FALSE(IsSound(tape) && TextOf(tape.bytes) == inner) << ReadLine("t.rks", tape);
    }
  }
}

/// Each part of a name block read with a bit in doubt while the tape
/// file's bits are clean: the verdict says which, and is never ok.
TEST(NamedTapeTest, ANameBlockInDoubtSaysWhichPart) {
  const std::string tape = TapeOf(std::vector<unsigned char>(200, 0x3C), 0x2000);
  const struct {
    std::size_t bit;  // from the first bit after the first sync byte
    ReadingDoubt doubt;
    const char* text;
  } kCases[] = {
      {8 * 1 + 3, ReadingDoubt::kNameMarks, "a bit of its name block's marks D9 D9 D9 is in doubt"},
      {8 * 4 + 1, ReadingDoubt::kName, "a bit of its name is in doubt"},
      {8 * 400 + 6, ReadingDoubt::kNameLeader, "a bit of the leader after its name is in doubt"},
  };
  for (const auto& c : kCases) {
    Degradation d;
    d.noise_db = 30;
    d.weak_level = 0.3;
    const std::string sent = SentAfterLeader(TapeLayout::kMonitorNamed, "GAME", tape, &d.leader_bytes);
    const std::vector<ReadTape> found = ReadSignals({DegradedSignal(sent, d, {c.bit})}, d.rate).tapes;
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(TextOf(found[0].bytes), tape) << c.text;
    EXPECT_TRUE(found[0].facts.Sound()) << c.text;
    EXPECT_EQ(found[0].doubt, c.doubt) << ReadLine("t.rks", found[0]);
    EXPECT_FALSE(IsSound(found[0]));
    EXPECT_NE(ReadLine("t.rks", found[0]).find(std::string("unreliable (") + c.text + ")"),
              std::string::npos)
        << ReadLine("t.rks", found[0]);
  }
}

/// No damage, of the bits or of the frame, on any content, makes a named
/// tape ok that is not the tape file and name recorded, nor a plain tape
/// whose header begins as a name block's marks ok as a named one.
TEST(NamedTapeTest, NoDamageMakesAWrongNamedOrPlainTapeOk) {
  std::mt19937 random(20261219);
  int readings = 0;
  int oks = 0;
  int wrong = 0;
  for (int round = 0; round < 6; ++round) {
    for (const Content content : kContents) {
      const TapeLayout layout = kNamedLayouts[static_cast<std::size_t>(round) % 3];
      // A third of the tapes begin D9 D9 D9 themselves.
      const bool marks = random() % 3 == 0;
      const std::string tape = TapeOf(Contents(content, marks ? 257 : 64 + random() % 300, random),
                                      marks ? 0xD9D9 : random() & 0xFFFF);
      const std::string typed = round % 2 ? "TAPE" : "A.B";
      const std::vector<unsigned char> field = *TapeNameField(layout, typed);
      const std::string name(field.begin(), field.end());
      std::size_t leader = 0;
      const std::string sent = SentAfterLeader(layout, typed, tape, &leader);
      Damage damage;
      switch (round) {
        case 0: damage.bursts = 3; break;
        case 1: damage.noise_db = static_cast<double>(random() % 7); break;
        case 2: damage.dropout = 0.005 + 0.1 * (random() % 100) / 100.0; break;
        case 3: damage.clog = 0.01 + 0.1 * (random() % 100) / 100.0; damage.clicks = 3; break;
        case 4: damage.start_at = 0.01 + 0.3 * (random() % 100) / 100.0; break;
        default:
          damage.bursts = static_cast<int>(random() % 3);
          damage.noise_db = 3 + static_cast<double>(random() % 20);
          damage.clicks = static_cast<int>(random() % 3);
          break;
      }
      // The damage falls on the name block as often as on the tape file.
      damage.to_share = random() % 2 ? 0.15 : 1;
      for (const std::vector<double>& samples :
           {Damaged(sent, damage, random),
            FrameDamaged(sent, tape, kFrameDamages[random() % std::size(kFrameDamages)],
                         24 + static_cast<double>(random() % 20), random)}) {
        ++readings;
        for (const ReadTape& found : ReadSignals({samples}, 44100).tapes) {
          oks += IsSound(found);
          // Read from past its name block, the tape file alone is right.
          wrong += WrongOk(found, tape, name) && WrongOk(found, tape, "");
        }
      }
      // The tape file alone, plain: never ok with a name.
      if (!marks) continue;
      ++readings;
      for (const ReadTape& found : ReadSignals({Damaged(tape, damage, random)}, 44100).tapes) {
        wrong += WrongOk(found, tape, "");
      }
    }
  }
  std::printf("wrong ok: %d of %d readings, %d ok\n", wrong, readings, oks);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(oks, readings / 6);
}

TEST(NamedTapeTest, AtTheMonitorsOwnTimingEveryLayoutReadsBackAndNoDamageMakesAWrongOk) {
  // Half-cells of 347.5 and 360.5 us, each byte's last 441 us, as the
  // Monitor writes them, through decks and damage the decoder was not
  // made on.
  std::mt19937 random(1393);
  constexpr TapeLayout kLayouts[] = {TapeLayout::kPlain, TapeLayout::kMonitorNamed,
                                     TapeLayout::kCommanderNamed, TapeLayout::kTapeUtilityNamed};
  const struct {
    const char* what;
    Degradation d;
  } kChannels[] = {
      {"clean", {.monitor_timing = true}},
      {"noise", {.monitor_timing = true, .noise_db = 22}},
      {"inverted, fast", {.speed = 1.15, .monitor_timing = true, .inverted = true}},
      {"slow, dull, wow", {.speed = 0.9, .monitor_timing = true, .wow_depth = 0.01, .wow_hz = 0.7,
                           .low_pass_hz = 2500}},
      {"22,050 a second, hum", {.rate = 22050, .monitor_timing = true, .high_pass_hz = 100, .hum = 0.2}},
  };
  for (const TapeLayout layout : kLayouts) {
    for (const auto& channel : kChannels) {
      const std::string tape = TapeOf(Contents(kContents[random() % std::size(kContents)],
                                               60 + random() % 200, random), 0x4000);
      Degradation d = channel.d;
      const std::string sent =
          layout == TapeLayout::kPlain ? tape : SentAfterLeader(layout, "GAME", tape, &d.leader_bytes);
      const std::vector<ReadTape> found = ReadSignals({DegradedSignal(sent, d)}, d.rate).tapes;
      const std::string what = std::to_string(static_cast<int>(layout)) + ", " + channel.what;
      ASSERT_EQ(found.size(), 1u) << what;
      EXPECT_TRUE(IsSound(found[0])) << what << ": " << ReadLine("t.rks", found[0]);
      EXPECT_EQ(TextOf(found[0].bytes), tape) << what;
      EXPECT_EQ(found[0].reading.name_block.named, layout != TapeLayout::kPlain) << what;
      EXPECT_GT(found[0].reading.byte_gap, 0.1) << what;
    }
  }

  int readings = 0;
  int oks = 0;
  int wrong = 0;
  for (int round = 0; round < 6; ++round) {
    for (const Content content : kContents) {
      const TapeLayout layout = kLayouts[random() % std::size(kLayouts)];
      const std::string tape = TapeOf(Contents(content, 64 + random() % 300, random), random() & 0xFFFF);
      const std::vector<unsigned char> field = *TapeNameField(layout, "TAPE");
      const std::string name = layout == TapeLayout::kPlain ? "" : std::string(field.begin(), field.end());
      std::size_t leader = 0;
      const std::string sent = layout == TapeLayout::kPlain ? tape : SentAfterLeader(layout, "TAPE", tape, &leader);
      Damage damage;
      damage.monitor_timing = true;
      switch (round) {
        case 0: damage.bursts = 3; break;
        case 1: damage.dropout = 0.005 + 0.1 * (random() % 100) / 100.0; break;
        case 2: damage.clog = 0.01 + 0.1 * (random() % 100) / 100.0; damage.clicks = 3; break;
        case 3: damage.noise_db = 4 + static_cast<double>(random() % 12); break;
        case 4: damage.bursts = 1; damage.clicks = 1; break;
        default:
          damage.bursts = static_cast<int>(random() % 3);
          damage.noise_db = 3 + static_cast<double>(random() % 20);
          damage.clicks = static_cast<int>(random() % 3);
          break;
      }
      ++readings;
      for (const ReadTape& found : ReadSignals({Damaged(sent, damage, random)}, 44100).tapes) {
        oks += IsSound(found);
        // Read from past its name block, the tape file alone is right.
        wrong += WrongOk(found, tape, name) && WrongOk(found, tape, "");
      }
    }
  }
  std::printf("at the Monitor's timing, wrong ok: %d of %d readings, %d ok\n", wrong, readings, oks);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(oks, readings / 6);
}

/// What BASIC's CSAVE sends after the sync byte: its marks, the name
/// character, a program of `size` bytes whose zeros never stand three in
/// a row, and the three zero bytes that end it.
std::string BasicOf(char name, std::size_t size, std::mt19937& random) {
  std::string program = "\xD3\xD3\xD3" + std::string(1, name);
  for (std::size_t i = 0; i < size; ++i) {
    const bool zero = random() % 6 == 0 && !(program.size() >= 2 && program.back() == 0 && program[program.size() - 2] == 0);
    program += zero ? '\0' : static_cast<char>(1 + random() % 255);
  }
  return program + std::string(3, '\0');
}

TEST(NamedTapeTest, BasicProgramsAreReadToTheirEndAndNeverOk) {
  std::mt19937 random(3);
  const struct {
    const char* what;
    Degradation d;
  } kChannels[] = {
      {"clean", {}},
      {"noise", {.noise_db = 24}},
      {"inverted, slow, 22050", {.rate = 22050, .speed = 0.9, .inverted = true}},
  };
  for (const auto& channel : kChannels) {
    // Two programs and a tape file between them, each with its leader.
    const std::vector<std::string> sent = {BasicOf('A', 40 + random() % 300, random),
                                           TapeOf(Contents(Content::kRandom, 100, random), 0x4000),
                                           BasicOf('\x01', 1 + random() % 10, random)};
    std::vector<double> samples;
    for (const std::string& one : sent) {
      const std::vector<double> signal = DegradedSignal(one, channel.d);
      samples.insert(samples.end(), signal.begin(), signal.end());
    }
    const std::vector<ReadTape> found = ReadSignals({samples}, channel.d.rate).tapes;
    ASSERT_EQ(found.size(), sent.size()) << channel.what;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(TextOf(found[i].bytes), sent[i]) << channel.what << ", " << i;
      EXPECT_EQ(found[i].reading.basic, i != 1) << channel.what << ", " << i;
      EXPECT_EQ(IsSound(found[i]), i == 1) << channel.what << ", " << i << ": " << ReadLine("t.rks", found[i]);
    }
    EXPECT_EQ(ReadLine("t.rks", found[0]).rfind("t.rks: BASIC program \"A\", " +
                                                     std::to_string(sent[0].size() - 4) +
                                                     " bytes, no sum (every bit clean, nothing to confirm it by); ",
                                                 0),
              0u)
        << ReadLine("t.rks", found[0]);
    EXPECT_EQ(ReadLine("t.rks", found[2]).rfind("t.rks: BASIC program \"\\x01\", ", 0), 0u)
        << ReadLine("t.rks", found[2]);
  }
  // A bit in doubt: no sum to try it against.
  Degradation weak;
  weak.noise_db = 30;
  weak.weak_level = 0.3;
  const std::string program = BasicOf('B', 200, random);
  const std::vector<ReadTape> found = ReadSignals({DegradedSignal(program, weak, {8 * 50 + 2})}, weak.rate).tapes;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].doubt, ReadingDoubt::kNoSumToTry) << ReadLine("t.rks", found[0]);
  EXPECT_NE(ReadLine("t.rks", found[0]).find("unreliable (bits in doubt, and no sum to try them against)"),
            std::string::npos);
}

/// No damage to a recording of BASIC's programs makes anything read from
/// it ok: they hold no tape file.
TEST(NamedTapeTest, NoDamageMakesAnythingInABasicRecordingOk) {
  std::mt19937 random(17);
  int readings = 0;
  int basic = 0;
  for (int round = 0; round < 12; ++round) {
    const std::string program = BasicOf(static_cast<char>('A' + round), 30 + random() % 300, random);
    Damage damage;
    switch (round % 4) {
      case 0: damage.bursts = 3; break;
      case 1: damage.noise_db = static_cast<double>(random() % 7); break;
      case 2: damage.dropout = 0.005 + 0.05 * (random() % 100) / 100.0; break;
      default: damage.start_at = 0.01 + 0.5 * (random() % 100) / 100.0; break;
    }
    for (const std::vector<double>& samples :
         {Damaged(program, damage, random),
          FrameDamaged(program, program, kFrameDamages[random() % std::size(kFrameDamages)], 30, random)}) {
      ++readings;
      for (const ReadTape& found : ReadSignals({samples}, 44100).tapes) {
        EXPECT_FALSE(IsSound(found)) << "round " << round << ": " << ReadLine("t.rks", found);
        basic += found.reading.basic && TextOf(found.bytes) == program;
      }
    }
  }
  EXPECT_GT(basic, readings / 4);
}

}  // namespace
}  // namespace mkrks
