#include "audio/tape_combine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/recording_reader.h"
#include "support/damage_model.h"
#include "support/fake_system.h"
#include "support/read_recording.h"
#include "support/recording_model.h"

namespace mkrks {
namespace {

enum class Kind { kDropout, kNoise, kBurst, kClog };

/// Damage of a kind, worse at each `try_`: a dropout, noise as loud as the
/// signal and louder, bursts of noise, a head clog.
Damage DamageOf(Kind kind, int try_, std::mt19937& random) {
  Damage damage;
  const double share = static_cast<double>(random() % 100) / 100.0;
  switch (kind) {
    case Kind::kDropout: damage.dropout = 0.03 + 0.07 * share; break;
    case Kind::kNoise: damage.noise_db = -2.0 * try_; break;
    case Kind::kBurst: damage.bursts = 2 + 2 * try_; break;
    case Kind::kClog: damage.clog = (0.03 + 0.07 * share) * (1 + try_); break;
  }
  return damage;
}

/// Feeds `combiner` a reading of `tape` whose bits at `doubtful` are in
/// doubt and those at `flipped` read wrong.
void Feed(TapeCombiner& combiner, const std::string& tape, const std::string& label,
          const std::vector<std::size_t>& doubtful, const std::vector<std::size_t>& flipped) {
  const std::size_t reading = combiner.BeginReading(label);
  for (std::size_t p = 0; p < 8 * tape.size(); ++p) {
    const bool one = (static_cast<unsigned char>(tape[p / 8]) >> (7 - p % 8) & 1) != 0;
    const bool flip = std::find(flipped.begin(), flipped.end(), p) != flipped.end();
    const bool clean = std::find(doubtful.begin(), doubtful.end(), p) == doubtful.end();
    combiner.Add(reading, p, one != flip, clean ? 300 : 1, clean, 1 + p / 1100.0);
  }
}

TEST(TapeCombineTest, CleanBitsDecideAndCleanBitsThatDisagreeAreInDoubt) {
  const std::string tape = TapeOf({0x3C, 0xA5, 0x0F}, 0x4000);
  const unsigned char header[4] = {0x00, 0x40, 0x02, 0x40};
  const std::size_t data = 8 * 4 + 3;  // a bit of the first data byte
  ReadTape model;  // its frame proven, as a reading's with a leader
  model.reading.leader_bits = kProvenLeaderBits;
  {
    // Each reading's doubt where the other is clean: the tape, ok.
    TapeCombiner combiner(header);
    Feed(combiner, tape, "a", {data, data + 1}, {data});
    Feed(combiner, tape, "b", {data + 9}, {data + 9});
    const ReadTape combined = combiner.Combined(model);
    EXPECT_EQ(TextOf(combined.bytes), tape);
    EXPECT_TRUE(IsSound(combined));
    const std::vector<std::pair<std::string, std::size_t>> expected = {{"a", 1}, {"b", 1}};
    EXPECT_EQ(combiner.Outvoted(), expected);
    // Without the readings' bits kept, a second feed counts the same.
    TapeCombiner recounted(header, false);
    Feed(recounted, tape, "a", {data, data + 1}, {data});
    Feed(recounted, tape, "b", {data + 9}, {data + 9});
    EXPECT_EQ(TextOf(recounted.Combined(model).bytes), tape);
    recounted.BeginRecount();
    Feed(recounted, tape, "a", {data, data + 1}, {data});
    Feed(recounted, tape, "b", {data + 9}, {data + 9});
    EXPECT_EQ(recounted.Outvoted(), expected);
  }
  {
    // Two clean readings that disagree: in doubt, and not ok.
    TapeCombiner combiner(header);
    Feed(combiner, tape, "a", {}, {});
    Feed(combiner, tape, "b", {}, {data});
    const ReadTape combined = combiner.Combined(model);
    EXPECT_EQ(combined.reading.doubtful_count, 1u);
    EXPECT_EQ(combined.reading.doubtful[0].byte, 4u);
    EXPECT_FALSE(IsSound(combined));
  }
  {
    // Both in doubt at one bit of the header: not ok, whatever the data.
    TapeCombiner combiner(header);
    Feed(combiner, tape, "a", {12}, {});
    Feed(combiner, tape, "b", {12}, {});
    EXPECT_EQ(combiner.Combined(model).doubt, ReadingDoubt::kHeader);
  }
  {
    // A reading that ends early leaves the rest to the others; none, and
    // the tape is not whole.
    TapeCombiner combiner(header);
    Feed(combiner, tape.substr(0, 5), "a", {}, {});
    Feed(combiner, tape, "b", {}, {});
    EXPECT_TRUE(IsSound(combiner.Combined(model)));
    TapeCombiner short_only(header);
    Feed(short_only, tape.substr(0, 5), "a", {}, {});
    const ReadTape cut = short_only.Combined(model);
    EXPECT_EQ(cut.bytes.size(), 5u);
    EXPECT_FALSE(IsSound(cut));
  }
}

/// Readings under way together, as the channels of one recording are,
/// their bits coming in turn: each keeps its own bits and its own votes.
TEST(TapeCombineTest, ReadingsFedTogetherEachKeepTheirOwnBits) {
  const std::string tape = TapeOf({0x3C, 0xA5, 0x0F}, 0x4000);
  const unsigned char header[4] = {0x00, 0x40, 0x02, 0x40};
  const std::size_t data = 8 * 4 + 3;  // a bit of the first data byte
  ReadTape model;
  model.reading.leader_bits = kProvenLeaderBits;
  const auto bit_of = [&](std::size_t p) {
    return (static_cast<unsigned char>(tape[p / 8]) >> (7 - p % 8) & 1) != 0;
  };
  // "a" reads one bit wrong, clean; "b" and "c" read it right, and "b"
  // reads another wrong, in doubt.
  const auto feed = [&](TapeCombiner& combiner) {
    const std::size_t a = combiner.BeginReading("a");
    const std::size_t b = combiner.BeginReading("b");
    for (std::size_t p = 0; p < 8 * tape.size(); ++p) {
      combiner.Add(a, p, bit_of(p) != (p == data), 300, true, 1 + p / 1100.0);
      combiner.Add(b, p, bit_of(p) != (p == data + 9), p == data + 9 ? 1 : 300, p != data + 9,
                   1 + p / 1100.0);
    }
    Feed(combiner, tape, "c", {}, {});
  };
  const std::vector<std::pair<std::string, std::size_t>> expected = {{"a", 1}, {"b", 1}, {"c", 0}};
  TapeCombiner combiner(header);
  feed(combiner);
  EXPECT_EQ(combiner.BitsOf(0), 8 * tape.size());
  EXPECT_EQ(combiner.BitsOf(1), 8 * tape.size());
  const ReadTape combined = combiner.Combined(model);
  EXPECT_EQ(TextOf(combined.bytes), tape);
  // Where "a" is wrong and clean, "c" is right and clean: two clean bits
  // that disagree, in doubt however "b" read it.
  EXPECT_EQ(combined.reading.doubtful_count, 1u);
  EXPECT_EQ(combined.reading.doubtful[0].byte, 4u);
  // Its stretch is of the reading that read its byte first.
  EXPECT_EQ(combined.stretch_readings, std::vector<std::string>{"a"});
  EXPECT_EQ(combiner.Outvoted(), expected);
  // Counted in a second feed, the same.
  TapeCombiner recounted(header, false);
  feed(recounted);
  EXPECT_EQ(TextOf(recounted.Combined(model).bytes), tape);
  recounted.BeginRecount();
  feed(recounted);
  EXPECT_EQ(recounted.Outvoted(), expected);
}

/// A name block read `name`, `named` or not, in doubt in `doubt`.
TapeNameBlock NameBlockOf(const std::string& name, NameBlockDoubt doubt = NameBlockDoubt::kNone,
                          bool named = true) {
  TapeNameBlock block;
  block.named = named;
  block.name_size = name.size();
  std::copy(name.begin(), name.end(), block.name);
  block.leader_bits = 8 * 765;
  block.doubt = doubt;
  return block;
}

/// Names are voted as bits are: the clean ones decide; where they differ,
/// or none is clean, the model's name, or the first named one, stands in
/// doubt.
TEST(TapeCombineTest, CleanNamesDecideAndCleanNamesThatDifferAreInDoubt) {
  const TapeNameBlock none = NameBlockOf("", NameBlockDoubt::kNone, false);
  const TapeNameBlock game = NameBlockOf("GAME");
  const TapeNameBlock weak = NameBlockOf("GAMF", NameBlockDoubt::kName);
  const TapeNameBlock marks = NameBlockOf("GAME", NameBlockDoubt::kMarks);
  const struct {
    const char* what;
    TapeNameBlock model;
    std::vector<TapeNameBlock> blocks;
    bool named;
    std::string name;
    NameBlockDoubt doubt;
  } kCases[] = {
      {"the model's in doubt, another's clean", weak, {weak, game}, true, "GAME", NameBlockDoubt::kNone},
      {"the model unnamed, another's clean", none, {none, game}, true, "GAME", NameBlockDoubt::kNone},
      {"clean ones that differ", game, {game, NameBlockOf("GAMEX")}, true, "GAME", NameBlockDoubt::kName},
      {"none clean", marks, {marks, weak}, true, "GAME", NameBlockDoubt::kMarks},
      {"none clean, the model unnamed", none, {none, weak}, true, "GAMF", NameBlockDoubt::kName},
      {"none named", none, {none, none}, false, "", NameBlockDoubt::kNone},
  };
  for (const auto& c : kCases) {
    const TapeNameBlock voted = CombinedNameBlock(c.model, c.blocks);
    EXPECT_EQ(voted.named, c.named) << c.what;
    EXPECT_EQ(std::string(voted.name, voted.name + voted.name_size), c.name) << c.what;
    EXPECT_EQ(voted.doubt, c.doubt) << c.what;
  }
}

TEST(TapeCombineTest, AmongBitsAllInDoubtTheSurerReadingDecides) {
  const std::string tape = TapeOf({0x3C, 0xA5, 0x0F}, 0x4000);
  const unsigned char header[4] = {0x00, 0x40, 0x02, 0x40};
  const std::size_t doubtful = 8 * 5 + 2;
  for (const bool sure_is_right : {true, false}) {
    TapeCombiner combiner(header);
    for (const bool right : {true, false}) {
      const std::size_t reading = combiner.BeginReading(right ? "right" : "wrong");
      for (std::size_t p = 0; p < 8 * tape.size(); ++p) {
        const bool one = (static_cast<unsigned char>(tape[p / 8]) >> (7 - p % 8) & 1) != 0;
        const bool here = p == doubtful;
        const double margin = !here ? 300 : right == sure_is_right ? 5 : 1;
        combiner.Add(reading, p, here && !right ? !one : one, margin, !here, 1 + p / 1100.0);
      }
    }
    ReadTape model;
    model.reading.leader_bits = kProvenLeaderBits;
    const ReadTape combined = combiner.Combined(model);
    EXPECT_EQ(TextOf(combined.bytes) == tape, sure_is_right);
    EXPECT_EQ(combined.reading.doubtful_count, 1u);
  }
}

TEST(TapeCombineTest, AReadingWhoseCleanHeaderBitsDifferIsAnotherTape) {
  const std::string tape = TapeOf({0x3C, 0xA5, 0x0F}, 0x4000);
  const unsigned char header[4] = {0x00, 0x40, 0x02, 0x40};
  const std::size_t flipped = 8 * 1 + 6;  // 40H read as 00H
  for (const bool clean : {true, false}) {
    TapeCombiner combiner(header);
    CombinerFeed feed(combiner, header, 0, 100, "a");
    for (std::size_t p = 0; p < 8 * tape.size(); ++p) {
      const bool one = (static_cast<unsigned char>(tape[p / 8]) >> (7 - p % 8) & 1) != 0;
      const bool here = p == flipped;
      ProbedBit bit;
      bit.from = 1 + static_cast<double>(p) / 1100;
      bit.to = bit.from + 1.0 / 1100;
      bit.one = here ? !one : one;
      bit.margin = here ? 1 : 300;
      bit.clean = !here || clean;
      bit.byte = p / 8;
      bit.bit = static_cast<unsigned>(7 - p % 8);
      feed.Bit(bit);
    }
    // A header bit read wrong in doubt may be noise; read wrong and clean,
    // the reading is of another tape.
    EXPECT_EQ(feed.fed(), !clean) << clean;
  }
}

/// Of three recordings of a tape, one whose clock slipped a whole bit
/// inside the data, where the signal shows no jump: its bits after the
/// slip are outvoted, it is left out, and the two others make the tape.
TEST(TapeCombineTest, AReadingWhoseClockSlippedIsLeftOut) {
  std::vector<unsigned char> data(300);
  std::mt19937 random(7);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  const std::string tape = TapeOf(data, 0x3000);
  FakeSystem system;
  const std::vector<std::string> names = {"a.wav", "b.wav", "slipped.wav"};
  std::vector<RecordingContent> contents;
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    Degradation d;
    d.noise_db = 24;
    d.seed = seed;
    std::vector<double> samples = DegradedSignal(tape, d);
    if (seed == 3) {
      // 40 samples, a bit within a tenth of a sample, 36 bytes into the tape.
      const auto at = static_cast<long>((d.silence_before + (d.leader_bytes + 1 + 36) * 8 / d.bit_rate) * d.rate);
      samples.erase(samples.begin() + at, samples.begin() + at + 40);
    }
    const std::string wav = WavOf({samples}, 44100);
    system.files[names[seed - 1]].assign(wav.begin(), wav.end());
    contents.push_back(ReadRecording(system, names[seed - 1], 1 << 16));
  }
  ASSERT_FALSE(contents[2].tapes.empty());
  ASSERT_NE(TextOf(contents[2].tapes[0].bytes), tape);
  const std::vector<CombinedTape> combined = CombineRecordings(system, names, contents, 1 << 16);
  ASSERT_EQ(combined.size(), 1u);
  EXPECT_EQ(combined[0].left_out, std::vector<std::string>{"slipped.wav"});
  EXPECT_EQ(TextOf(combined[0].tape.bytes), tape);
  EXPECT_TRUE(IsSound(combined[0].tape));
}

/// Three recordings of one tape of `content`, its length and address drawn
/// from `random`, each with damage of the kind `choose_kinds` gives it in a
/// third of the tape of its own, made worse until it leaves the recording
/// not ok alone. Nothing where some recording reads ok alone all the same;
/// else whether, read as one, they gave the tape exactly, from two readings
/// or more. No wrong tape is ever ok; with `recount`, counted in a second
/// feed, without the readings' bits kept, they give the same.
template <typename ChooseKinds>
std::optional<bool> CombineFailingSet(Content content, std::mt19937& random,
                                      ChooseKinds choose_kinds, bool recount) {
  const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav"};
  const std::string tape = TapeOf(Contents(content, 64 + random() % 200, random), random() & 0xFFFF);
  const std::array<Kind, 3> kinds = choose_kinds(random);
  FakeSystem system;
  std::vector<RecordingContent> contents;
  bool each_fails = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool fails = false;
    for (int try_ = 0; try_ < 4 && !fails; ++try_) {
      // Each in a third of the tape of its own.
      Damage damage = DamageOf(kinds[i], try_, random);
      damage.from_share = static_cast<double>(i) / 3;
      damage.to_share = static_cast<double>(i + 1) / 3;
      const std::string wav = WavOf({Damaged(tape, damage, random)}, 44100);
      system.files[names[i]].assign(wav.begin(), wav.end());
      RecordingContent read = ReadRecording(system, names[i], 1 << 16);
      fails = std::none_of(read.tapes.begin(), read.tapes.end(), [](const ReadTape& t) { return IsSound(t); });
      if (fails) contents.push_back(std::move(read));
    }
    each_fails = each_fails && fails;
  }
  if (!each_fails) return std::nullopt;
  bool found = false;
  for (const CombinedTape& combined : CombineRecordings(system, names, contents, 1 << 16)) {
    if (!IsSound(combined.tape)) continue;
    EXPECT_EQ(TextOf(combined.tape.bytes), tape) << "content " << static_cast<int>(content);
    found = found || (TextOf(combined.tape.bytes) == tape && combined.readings.size() >= 2);
  }
  if (recount) {
    const std::vector<CombinedTape> kept = CombineRecordings(system, names, contents, 1 << 16);
    const std::vector<CombinedTape> recounted = CombineRecordings(system, names, contents, 1 << 16, 0);
    EXPECT_EQ(kept.size(), recounted.size());
    for (std::size_t i = 0; i < std::min(kept.size(), recounted.size()); ++i) {
      EXPECT_EQ(kept[i].tape.bytes, recounted[i].tape.bytes);
      EXPECT_EQ(kept[i].tape.doubt, recounted[i].tape.doubt);
      EXPECT_EQ(kept[i].readings, recounted[i].readings);
      EXPECT_EQ(kept[i].left_out, recounted[i].left_out);
    }
  }
  return found;
}

/// Three recordings of one tape, each with damage of another kind in a
/// third of the tape of its own that leaves it not ok alone: read as one,
/// they give the tape exactly and ok, and no wrong tape is ever ok. The
/// sets chosen so that each kind of damage falls in each third once, on
/// the contents that read worst alone: zeros, the sync byte's pattern,
/// zeros and FF, and random bytes. The hundred sets drawn at random run in
/// TapeCombineLongTest.
TEST(TapeCombineTest, RecordingsThatEachFailAloneMakeTheTapeTogether) {
  constexpr Kind kKinds[] = {Kind::kDropout, Kind::kNoise, Kind::kBurst, Kind::kClog};
  constexpr Content kChosen[] = {Content::kAllZero, Content::kSyncLike, Content::kZeroAndFF,
                                 Content::kRandom};
  std::mt19937 random(20261219);
  for (std::size_t set = 0; set < std::size(kChosen); ++set) {
    // Turned by one a set, each kind lands in each third once.
    const auto rotated = [&](std::mt19937&) {
      return std::array<Kind, 3>{kKinds[set % 4], kKinds[(set + 1) % 4], kKinds[(set + 2) % 4]};
    };
    std::optional<bool> found;
    for (int attempt = 0; !found && attempt < 5; ++attempt) {
      found = CombineFailingSet(kChosen[set], random, rotated, set == 0);
    }
    ASSERT_TRUE(found.has_value()) << "set " << set << ": some recording read ok alone";
    EXPECT_TRUE(*found) << "set " << set;
  }
}

/// The same, a hundred sets of contents and damage drawn at random: the
/// tape exactly and ok nearly always, and no wrong tape ever ok. Long: run
/// in a release build, under the ctest label "long".
TEST(TapeCombineLongTest, RecordingsThatEachFailAloneMakeTheTapeTogether) {
  std::mt19937 random(20261219);
  int cases = 0;
  int exact = 0;
  const auto shuffled = [](std::mt19937& random) {
    std::vector<Kind> kinds = {Kind::kDropout, Kind::kNoise, Kind::kBurst, Kind::kClog};
    std::shuffle(kinds.begin(), kinds.end(), random);
    return std::array<Kind, 3>{kinds[0], kinds[1], kinds[2]};
  };
  for (int attempt = 0; cases < 100 && attempt < 150; ++attempt) {
    const Content content = kContents[random() % std::size(kContents)];
    // Every tenth case is counted in a second feed too.
    const std::optional<bool> found =
        CombineFailingSet(content, random, shuffled, (cases + 1) % 10 == 0);
    if (!found) continue;
    ++cases;
    exact += *found ? 1 : 0;
  }
  EXPECT_EQ(cases, 100);
  EXPECT_GE(exact, 95);
}

}  // namespace
}  // namespace mkrks
