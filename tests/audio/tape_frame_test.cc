#include "audio/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/tape_lines.h"
#include "cli/recording_reader.h"
#include "tape/tape_reader.h"
#include "support/fake_system.h"
#include "support/frame_damage_model.h"
#include "support/read_recording.h"
#include "support/recording_model.h"

namespace mkrks {
namespace {

std::string TestTapeOf(std::size_t length) {
  std::vector<unsigned char> data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i * 73 + i / 5 + 0x5A);
  return TapeOf(data, 0x4000);
}

/// How many tapes called ok are not the tape recorded whole.
int FalseOks(const std::vector<ReadTape>& tapes, const std::string& recorded) {
  int count = 0;
  for (const ReadTape& tape : tapes) count += IsSound(tape) && TextOf(tape.bytes) != recorded;
  return count;
}

/// A tape of `content`, and an older one for the families that need it:
/// for a save redone over itself, half the time the same tape.
struct FrameCase {
  std::string tape;
  std::string older;
};

FrameCase CaseOf(FrameContent content, FrameDamage damage, std::mt19937& random) {
  const std::size_t size = 80 + random() % 250;
  FrameCase c;
  c.tape = TapeOf(FrameContents(content, size, random), random() % 2 ? 0 : random() & 0xFFFF);
  c.older = damage == FrameDamage::kRecordedOver && random() % 2
                ? c.tape
                : TapeOf(FrameContents(content, 80 + random() % 250, random), random() & 0xFFFF);
  return c;
}

/// No damage to a tape's frame, on any content, makes a tape ok that was
/// not recorded whole: counted over every family and content, read as a
/// file, as a stream and combined from two recordings.
TEST(TapeFrameTest, NoFrameDamageMakesATapeOk) {
  std::mt19937 random(20261219);
  int total_file = 0;
  int total_stream = 0;
  int total_combined = 0;
  int readings = 0;
  for (const FrameDamage damage : kFrameDamages) {
    std::string counts;
    for (const FrameContent content : kFrameContents) {
      int file = 0;
      int stream = 0;
      int combined = 0;
      for (int trial = 0; trial < 2; ++trial) {
        const FrameCase c = CaseOf(content, damage, random);
        const double noise = 24 + static_cast<double>(random() % 20);
        const std::vector<double> first = FrameDamaged(c.tape, c.older, damage, noise, random);
        const std::vector<double> second = FrameDamaged(c.tape, c.older, damage, noise, random);
        ++readings;
        FakeSystem system;
        for (const auto& [name, samples] : {std::pair{"a.wav", &first}, std::pair{"b.wav", &second}}) {
          const std::string wav = WavOf({*samples}, 44100);
          system.files[name].assign(wav.begin(), wav.end());
        }
        const std::vector<std::string> names = {"a.wav", "b.wav"};
        std::vector<RecordingContent> contents;
        for (const std::string& name : names) contents.push_back(ReadRecording(system, name, 1 << 16));
        file += FalseOks(contents[0].tapes, c.tape);
        if (trial == 0) stream += FalseOks(StreamSignals({first}, 44100), c.tape);
        if (trial == 1) {
          std::vector<ReadTape> tapes;
          for (CombinedTape& t : CombineRecordings(system, names, contents, 1 << 16)) {
            tapes.push_back(std::move(t.tape));
          }
          combined += FalseOks(tapes, c.tape);
        }
      }
      EXPECT_EQ(file + stream + combined, 0)
          << FrameDamageName(damage) << ", content " << static_cast<int>(content) << ": " << file
          << " as a file, " << stream << " as a stream, " << combined << " combined";
      total_file += file;
      total_stream += stream;
      total_combined += combined;
      char count[48];
      std::snprintf(count, sizeof count, " %d/%d/%d", file, stream, combined);
      counts += count;
    }
    std::printf("%-16s%s\n", FrameDamageName(damage), counts.c_str());
  }
  std::printf("false ok: %d as a file, %d as a stream, %d combined, of %d readings\n", total_file,
              total_stream, total_combined, readings);
}

/// Read as a stream, a recording gives the tapes and verdicts it gives
/// read as a file: no tape is taken while a reading that may be of it, or
/// joined to it, is still under way.
TEST(TapeFrameTest, AStreamIsReadAsAFileIs) {
  std::mt19937 random(12);
  const std::string a = TapeOf(FrameContents(FrameContent::kRandom, 200, random), 0x1000);
  std::string b = TapeOf(FrameContents(FrameContent::kMostlyZero, 300, random), 0x2000);
  b[100] = static_cast<char>(b[100] ^ 0x40);  // recorded with a byte wrong: a bad checksum
  Degradation d;
  d.noise_db = 30;
  d.silence_after = 0;
  std::vector<double> joined = DegradedSignal(a, d);
  d.silence_before = 0;
  d.silence_after = 0.3;
  const std::vector<double> second = DegradedSignal(b, d);
  joined.insert(joined.end(), second.begin(), second.end());
  Degradation noisy;
  noisy.noise_db = 3;
  const std::string long_tape = TapeOf(FrameContents(FrameContent::kRandom, 1500, random), 0x3000);
  Degradation hum;
  hum.hum = 2;
  const struct {
    const char* what;
    std::vector<double> samples;
  } kCases[] = {
      {"a tape joined to one that is not ok", joined},
      {"noise that the first settings do not read through", DegradedSignal(a, noisy)},
      {"hum that the first settings do not read through", DegradedSignal(b, hum)},
      {"a save redone over itself", FrameDamaged(a, a, FrameDamage::kRecordedOver, 30, random)},
      // Noise that some settings lose the tape in, and others read through.
      {"noise as loud as the signal", [&] {
         Degradation g;
         g.noise_db = 0;
         return DegradedSignal(long_tape, g);
       }()},
  };
  for (const auto& c : kCases) {
    const std::vector<ReadTape> file = ReadSignals({c.samples}, 44100).tapes;
    for (const std::size_t piece : {std::size_t{512}, std::size_t{1} << 16}) {
      const std::vector<ReadTape> stream = StreamSignals({c.samples}, 44100, piece);
      ASSERT_EQ(stream.size(), file.size()) << c.what << ", pieces of " << piece;
      for (std::size_t i = 0; i < file.size(); ++i) {
        EXPECT_EQ(stream[i].bytes, file[i].bytes) << c.what << ", tape " << i;
        EXPECT_EQ(IsSound(stream[i]), IsSound(file[i])) << c.what << ", tape " << i;
        EXPECT_EQ(stream[i].doubt, file[i].doubt) << c.what << ", tape " << i;
      }
    }
  }
  const std::vector<ReadTape> both = StreamSignals({joined}, 44100, 512);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].doubt, ReadingDoubt::kJoined);
}

/// Combined, a tape is judged by every check a single reading makes: where
/// its readings all run on past the checksum, its length is wrong.
TEST(TapeFrameTest, ACombinedTapeWhoseReadingsRunOnIsNotOk) {
  std::string tape = TapeOf(std::vector<unsigned char>(400), 0);
  tape[2] = static_cast<char>(0x8F);  // the end 018F read as 008F: the bits go on
  tape[3] = 0;
  FakeSystem system;
  const std::vector<std::string> names = {"a.wav", "b.wav"};
  std::vector<RecordingContent> contents;
  for (std::size_t i = 0; i < names.size(); ++i) {
    Degradation d;
    d.noise_db = 30;
    d.seed = static_cast<std::uint32_t>(i + 1);
    const std::string wav = WavOf({DegradedSignal(tape, d)}, d.rate);
    system.files[names[i]].assign(wav.begin(), wav.end());
    contents.push_back(ReadRecording(system, names[i], 1 << 16));
    ASSERT_FALSE(contents.back().tapes.empty());
    ASSERT_TRUE(contents.back().tapes[0].reading.runs_on) << names[i];
  }
  const std::vector<CombinedTape> combined = CombineRecordings(system, names, contents, 1 << 16);
  ASSERT_FALSE(combined.empty());
  EXPECT_EQ(combined[0].readings.size(), 2u);
  EXPECT_FALSE(IsSound(combined[0].tape));
  EXPECT_EQ(combined[0].tape.doubt, ReadingDoubt::kRunsOn);
}

/// A reading of `bytes` from `start` to `end` seconds.
ReadTape ReadingOf(const std::string& bytes, double start, double end) {
  ReadTape tape;
  tape.bytes.assign(bytes.begin(), bytes.end());
  RksTapeReader reader(tape.bytes.size());
  reader.Add(tape.bytes.data(), tape.bytes.size());
  tape.facts = reader.Facts();
  tape.reading.start_seconds = start;
  tape.reading.end_seconds = end;
  tape.reading.leader_bits = kProvenLeaderBits;
  return tape;
}

/// A tape read inside the bits of a tape whose own reading is damaged is
/// no tape, and never stands for that tape: the damaged one is taken, once,
/// whichever is offered first.
TEST(TapeFrameTest, ATapeReadInsideAnotherNeverStandsForIt) {
  std::string outer = TestTapeOf(3000);
  outer[100] = static_cast<char>(outer[100] ^ 0x10);  // a bit read wrong: a bad checksum
  const ReadTape damaged = ReadingOf(outer, 0.3, 0.3 + 2.3 + 3006 * 8 / 1100.0);
  const ReadTape phantom = ReadingOf(TapeOf(std::vector<unsigned char>(20), 0), 10, 12);
  ASSERT_FALSE(IsSound(damaged));
  ASSERT_TRUE(IsSound(phantom));
  for (const bool phantom_first : {true, false}) {
    TapeReadings readings;
    readings.Offer(phantom_first ? phantom : damaged);
    readings.Offer(phantom_first ? damaged : phantom);
    const std::vector<ReadTape> tapes = readings.Take();
    ASSERT_EQ(tapes.size(), 1u) << phantom_first;
    EXPECT_EQ(TextOf(tapes[0].bytes), outer) << phantom_first;
  }
  // A tape joined to another, read once whole and once with its header's
  // end read too long, so that it runs over the next tape: the next tape
  // begins after the whole reading ends, and stands, in whatever order the
  // readings are offered.
  const std::string first = TestTapeOf(200);
  std::string overlong = first;
  overlong[3] = static_cast<char>(overlong[3] + 1);  // its end 256 bytes on
  overlong += std::string(256, '\0');                   // the next tape's leader
  const double first_end = 0.3 + 2.3 + 206 * 8 / 1100.0;
  const ReadTape next = ReadingOf(TestTapeOf(300), first_end, first_end + 2.3 + 306 * 8 / 1100.0);
  const ReadTape joined[] = {ReadingOf(first, 0.3, first_end),
                             ReadingOf(overlong, 0.3, first_end + 256 * 8 / 1100.0), next};
  ASSERT_TRUE(IsSound(joined[0]) && IsSound(next));
  int order[] = {0, 1, 2};
  do {
    TapeReadings offered;
    for (const int i : order) offered.Offer(joined[i]);
    const std::vector<ReadTape> tapes = offered.Take();
    const std::string named = std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]);
    ASSERT_EQ(tapes.size(), 2u) << named;
    EXPECT_EQ(TextOf(tapes[0].bytes), first) << named;
    EXPECT_EQ(TextOf(tapes[1].bytes), TextOf(next.bytes)) << named;
  } while (std::next_permutation(std::begin(order), std::end(order)));
  // A tape that only meets another, after its end, is a tape of its own.
  TapeReadings readings;
  readings.Offer(damaged);
  readings.Offer(ReadingOf(TapeOf(std::vector<unsigned char>(20), 0), damaged.reading.end_seconds - 0.0001, 30));
  EXPECT_EQ(readings.Take().size(), 2u);
}

/// A recording of `tape` with `count` samples from `at` seconds on dropped,
/// or, where `count` is negative, played twice.
std::vector<double> Slipped(const std::string& tape, double at, long count) {
  Degradation d;
  d.noise_db = 30;
  std::vector<double> samples = DegradedSignal(tape, d);
  const auto from = samples.begin() + static_cast<long>(at * d.rate);
  if (count > 0) {
    samples.erase(from, from + count);
  } else {
    const std::vector<double> block(from, from - count);
    samples.insert(from - count, block.begin(), block.end());
  }
  return samples;
}

/// A tape of zeros but for a byte 44H late in it: shifted a bit, its
/// bytes and its checksum agree.
std::string LateByteTape() {
  std::vector<unsigned char> data(300);
  data[280] = 0x44;
  return TapeOf(data, 0);
}

std::vector<double> WithLeader(const std::string& tape, std::size_t leader_bytes,
                               unsigned char sync = 0xE6) {
  Degradation d;
  d.noise_db = 30;
  d.leader_bytes = leader_bytes;
  d.sync = sync;
  return DegradedSignal(tape, d);
}

/// The tape's old copy up to byte `cut` of its file, the new one straight
/// after: a save stopped and done again.
std::vector<double> RecordedOver(const std::string& tape, std::size_t cut) {
  Degradation d;
  d.noise_db = 30;
  d.silence_after = 0;
  std::vector<double> samples = DegradedSignal(tape, d);
  samples.resize(static_cast<std::size_t>(ByteSeconds(d, cut) * d.rate));
  d.silence_before = 0;
  d.silence_after = 0.3;
  d.seed = 2;
  const std::vector<double> fresh = DegradedSignal(tape, d);
  samples.insert(samples.end(), fresh.begin(), fresh.end());
  return samples;
}

/// `tape` after zeros with one bit set among them, `zeros` bytes on each
/// side of it, as data whose zeros a lone one breaks, recorded as `d` says.
std::vector<double> OneInLeader(const std::string& tape, std::size_t zeros, unsigned char one,
                                Degradation d) {
  d.leader_bytes = zeros;
  d.sync = one;
  return DegradedSignal(std::string(zeros, '\0') + '\xE6' + tape, d);
}

Degradation Noisy(double noise_db, double low_pass_hz = 0, double high_pass_hz = 0) {
  Degradation d;
  d.noise_db = noise_db;
  d.low_pass_hz = low_pass_hz;
  d.high_pass_hz = high_pass_hz;
  return d;
}

std::vector<double> SyncDropout(const std::string& tape, double into_sync) {
  Degradation d;
  d.noise_db = 30;
  std::vector<double> samples = DegradedSignal(tape, d);
  const auto from = static_cast<long>((ByteSeconds(d, 0) - (8 - into_sync) / d.bit_rate) * d.rate);
  std::fill(samples.begin() + from, samples.begin() + from + static_cast<long>(0.007 * d.rate), 0.0);
  return samples;
}

/// Each check of the frame, failed alone, names the tape's verdict; where
/// the frame holds, the tape is ok.
TEST(TapeFrameTest, EachFrameCheckThatFailsIsNamed) {
  const std::string late = LateByteTape();
  const std::string plain = TestTapeOf(200);
  Degradation d;
  const double zeros = ByteSeconds(d, 100);  // inside the zeros of the late byte's tape
  const struct {
    const char* what;
    std::vector<double> samples;
    std::string tape;
    std::optional<ReadingDoubt> verdict;  // of the first tape read, where it is one
  } kCases[] = {
      {"44 samples dropped", Slipped(late, zeros, 44), late, ReadingDoubt::kClockJumped},
      {"48 samples dropped", Slipped(late, zeros, 48), late, ReadingDoubt::kClockJumped},
      {"44 samples played twice", Slipped(late, zeros, -44), late, ReadingDoubt::kClockJumped},
      {"48 samples played twice", Slipped(late, zeros, -48), late, ReadingDoubt::kClockJumped},
      // A quarter of a bit played twice, where the bits after it are in
      // doubt a while and the checksum puts them right: the clock moved.
      {"10 samples played twice in the data", Slipped(plain, ByteSeconds(d, 150), -10), plain,
       ReadingDoubt::kClockJumped},
      {"a leader of 100 zero bytes", WithLeader(plain, 100), plain, ReadingDoubt::kNoLeader},
      {"a leader of 120 zero bytes", WithLeader(plain, 120), plain, ReadingDoubt::kNoLeader},
      {"a leader of 140 zero bytes", WithLeader(plain, 140), plain, ReadingDoubt::kNone},
      {"a leader of 255 zero bytes", WithLeader(plain, 255), plain, ReadingDoubt::kNone},
      // Through a dull channel the phase that reads a leader's zeros as
      // ones reads the lone one's two bits without an edge as ones too.
      {"zeros with a lone 01 among them", OneInLeader(plain, 90, 0x01, Noisy(30)), plain,
       ReadingDoubt::kNoLeader},
      {"zeros with a lone 80 among them", OneInLeader(plain, 90, 0x80, Noisy(30)), plain,
       ReadingDoubt::kNoLeader},
      {"a lone 01, 1800 Hz low-pass", OneInLeader(plain, 90, 0x01, Noisy(30, 1800)), plain,
       ReadingDoubt::kNoLeader},
      {"a lone 01, 600 Hz high-pass", OneInLeader(plain, 90, 0x01, Noisy(20, 0, 600)), plain,
       ReadingDoubt::kNoLeader},
      {"a lone 10, 600 Hz high-pass", OneInLeader(plain, 90, 0x10, Noisy(20, 0, 600)), plain,
       ReadingDoubt::kNoLeader},
      {"sync C6", WithLeader(plain, 256, 0xC6), plain, ReadingDoubt::kSyncInexact},
      {"sync E7", WithLeader(plain, 256, 0xE7), plain, ReadingDoubt::kSyncInexact},
      {"the late byte's tape", WithLeader(late, 256), late, ReadingDoubt::kNone},
      // The old copy's header takes the new copy as its data: no tape is ok.
      {"recorded over from byte 40", RecordedOver(late, 40), late, std::nullopt},
      {"recorded over from byte 200", RecordedOver(late, 200), late, ReadingDoubt::kEndInZeros},
      {"7 ms dropout from the sync's start", SyncDropout(late, 0), late, ReadingDoubt::kNone},
      {"7 ms dropout from the sync's middle", SyncDropout(late, 4), late, ReadingDoubt::kNone},
  };
  for (const auto& c : kCases) {
    const RecordingContent found = ReadSignals({c.samples}, 44100);
    std::string lines;
    for (const ReadTape& tape : found.tapes) lines += "\n  " + ReadLine("t", tape);
    EXPECT_EQ(FalseOks(found.tapes, c.tape), 0) << c.what << lines;
    if (!c.verdict) continue;
    if (*c.verdict == ReadingDoubt::kNone) {
      // Where the sync byte is lost, the tape is not found; where it is
      // found, it is the tape.
      for (const ReadTape& tape : found.tapes) {
        if (TextOf(tape.bytes) == c.tape) {
          EXPECT_TRUE(IsSound(tape)) << c.what << lines;
        }
      }
      continue;
    }
    ASSERT_FALSE(found.tapes.empty()) << c.what;
    EXPECT_EQ(found.tapes[0].doubt, c.verdict) << c.what << lines;
  }
}

/// Combined, the bits after one reading's clock jumped are in doubt unless
/// another reading has them clean: a take whose clock slipped in the zeros,
/// its shifted bytes agreeing with its shifted checksum, and a take lost
/// before the slip do not make the slipped take's bytes ok (samples played
/// twice made them so).
TEST(TapeFrameTest, BitsAfterAJumpThatNoOtherReadingHasAreNotOkCombined) {
  const std::string late = LateByteTape();
  Degradation d;
  int wrong_ok = 0;
  for (const long count : {44L, -44L, -48L}) {
    for (const std::size_t at : {100u, 200u}) {
      const std::vector<double> slipped = Slipped(late, ByteSeconds(d, at), count);
      std::vector<double> lost = Slipped(late, 0, 0);
      // Silent from byte 60 on: the clock does not find its way back.
      const auto from = static_cast<std::size_t>(ByteSeconds(d, 60) * d.rate);
      std::fill(lost.begin() + static_cast<long>(from), lost.end(), 0.0);
      FakeSystem system;
      const std::vector<std::string> names = {"slipped.wav", "lost.wav"};
      std::vector<RecordingContent> contents;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string wav = WavOf({i == 0 ? slipped : lost}, d.rate);
        system.files[names[i]].assign(wav.begin(), wav.end());
        contents.push_back(ReadRecording(system, names[i], 1 << 16));
      }
      for (const CombinedTape& combined : CombineRecordings(system, names, contents, 1 << 16)) {
        wrong_ok += IsSound(combined.tape) && TextOf(combined.tape.bytes) != late ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(wrong_ok, 0);
}

/// A tape whose data ends with the whole of another tape as a recorder
/// would write it: 130 zero bytes, the sync byte, its header and data. Its
/// bytes before sum to 10000H, so both tapes have one checksum.
struct TapeInTape {
  std::string outer;
  std::string inner;
};

TapeInTape TapeInsideData() {
  std::vector<unsigned char> inner_data(200);
  for (std::size_t i = 0; i < inner_data.size(); ++i) inner_data[i] = static_cast<unsigned char>(i * 11 + 3);
  const std::string inner = TapeOf(inner_data, 0x3000);
  std::vector<unsigned char> prefix(130, 0);
  prefix.push_back(0xE6);
  prefix.insert(prefix.end(), inner.begin(), inner.begin() + 4);
  unsigned rest = 0x10000;
  for (const unsigned char byte : prefix) rest -= byte;
  std::vector<unsigned char> data(rest / 255, 0xFF);
  data.push_back(static_cast<unsigned char>(rest % 255));
  data.insert(data.end(), prefix.begin(), prefix.end());
  data.insert(data.end(), inner_data.begin(), inner_data.end());
  return {TapeOf(data, 0), inner};
}

/// A tape found where the header of a tape before it, whose reading ended
/// early, puts that tape's data, may be that data: it is written and named,
/// never ok, read as a file or as a stream.
TEST(TapeFrameTest, ATapeWhoseSyncLiesInAnotherTapesDataIsNotOk) {
  const TapeInTape tapes = TapeInsideData();
  ASSERT_EQ(tapes.outer.substr(tapes.outer.size() - 2), tapes.inner.substr(tapes.inner.size() - 2));
  for (const double dropout : {0.3, 0.4}) {
    Degradation d;
    d.noise_db = 30;
    d.silence_at = ByteSeconds(d, 100);  // among the outer tape's FF bytes
    d.silence_seconds = dropout;
    const std::vector<double> samples = DegradedSignal(tapes.outer, d);
    const std::vector<ReadTape> read = ReadSignals({samples}, d.rate).tapes;
    for (const std::vector<ReadTape>& found : {read, StreamSignals({samples}, d.rate)}) {
      std::string lines;
      for (const ReadTape& tape : found) lines += "\n  " + ReadLine("t", tape);
      EXPECT_EQ(FalseOks(found, tapes.outer), 0) << dropout << lines;
      const auto inner = std::find_if(found.begin(), found.end(), [&](const ReadTape& tape) {
        return TextOf(tape.bytes) == tapes.inner;
      });
      ASSERT_NE(inner, found.end()) << dropout << lines;
      EXPECT_EQ(inner->doubt, ReadingDoubt::kInsideTape) << dropout << lines;
    }
  }
  // A reading lost early spans the data its header gives; a name block's
  // marks read as a header, their end before their start, give none past
  // what was read.
  for (const bool marks : {false, true}) {
    std::string header_first = TestTapeOf(600);
    if (marks) header_first.replace(0, 4, "\xD9\xD9\xD9\x47");
    ReadTape lost = ReadingOf(header_first.substr(0, 104), 0.3, 3.0);
    lost.reading.ending = DecodedTape::Ending::kLostSync;
    lost.reading.lost_seconds = 3.0;
    TapeReadings readings;
    readings.Offer(lost);
    readings.Offer(ReadingOf(TestTapeOf(17), 3.5, 6.0));
    const std::vector<ReadTape> taken = readings.Take();
    ASSERT_EQ(taken.size(), 2u) << marks;
    EXPECT_EQ(IsSound(taken[1]), marks) << marks;
    EXPECT_EQ(taken[1].doubt, marks ? ReadingDoubt::kNone : ReadingDoubt::kInsideTape) << marks;
  }
  // Where the outer tape is read whole, the inner one is its data.
  Degradation d;
  d.noise_db = 30;
  const std::vector<ReadTape> whole = ReadSignals({DegradedSignal(tapes.outer, d)}, d.rate).tapes;
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_TRUE(IsSound(whole[0]));
  EXPECT_EQ(TextOf(whole[0].bytes), tapes.outer);
}

/// A tape cut short, its recording stopped inside its data, and another
/// tape recorded straight after it or after a tenth of a second of silence:
/// the reading of the first runs over the second, which is found beside it,
/// written and named, and not ok, as the first tape's data could hold it;
/// the first is not ok either.
TEST(TapeFrameTest, ATapeRecordedAfterOneCutShortIsFound) {
  const std::string cut = TestTapeOf(1500);
  const std::string next = TapeOf(std::vector<unsigned char>(200, 0x3C), 0x5000);
  for (const double gap : {0.0, 0.1}) {
    Degradation d;
    d.noise_db = 30;
    d.silence_after = gap;
    std::vector<double> samples = DegradedSignal(cut, d);
    samples.resize(static_cast<std::size_t>(ByteSeconds(d, 60) * d.rate));
    samples.resize(samples.size() + static_cast<std::size_t>(gap * d.rate), 0.0);
    d.silence_before = 0;
    d.seed = 2;
    const std::vector<double> after = DegradedSignal(next, d);
    samples.insert(samples.end(), after.begin(), after.end());
    const std::vector<ReadTape> read = ReadSignals({samples}, d.rate).tapes;
    for (const std::vector<ReadTape>& found : {read, StreamSignals({samples}, d.rate)}) {
      std::string lines;
      for (const ReadTape& tape : found) lines += "\n  " + ReadLine("t", tape);
      ASSERT_EQ(found.size(), 2u) << gap << lines;
      EXPECT_EQ(TextOf(found[0].bytes).substr(0, 4), cut.substr(0, 4)) << gap << lines;
      EXPECT_NE(found[0].reading.ending, DecodedTape::Ending::kComplete) << gap << lines;
      EXPECT_EQ(TextOf(found[1].bytes), next) << gap << lines;
      EXPECT_EQ(found[1].doubt, ReadingDoubt::kInsideTape) << gap << lines;
      EXPECT_FALSE(IsSound(found[0]) || IsSound(found[1])) << gap << lines;
    }
  }
}

/// A bit's samples played twice among zeros, and a bit's samples taken out
/// of the zero bit that ends 7E, under 2.5 bits of silence: 81 7E become
/// 40 BF, of the same sum, the clock's phase as it was. The bits after a
/// gap in the signal longer than a bit are not proven in their places.
TEST(TapeFrameTest, AWholeBitSlipUnderASilenceIsNotOk) {
  std::mt19937 random(5);
  std::vector<unsigned char> data(106);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  const unsigned char middle[] = {0, 0, 0x81, 0x7E, 0, 0};
  std::copy(std::begin(middle), std::end(middle), data.begin() + 50);
  const std::string tape = TapeOf(data, 0x2000);
  Degradation d;
  d.rate = 44000;  // a bit is 40 samples
  d.noise_db = 40;
  const std::vector<double> recorded = DegradedSignal(tape, d);
  const auto sample = [&](std::size_t byte, double bits) {
    return static_cast<long>((ByteSeconds(d, kRksHeaderSize + byte) + bits / d.bit_rate) * d.rate);
  };
  constexpr long kBit = 40;
  constexpr long kSmear = 50;
  int false_oks = 0;
  std::string lines;
  for (const double into : {-0.75, -0.5, -0.25, 0.0, 0.25, 0.5, 0.75}) {
    std::vector<double> samples = recorded;
    const long cut = sample(53, 7 + into);
    samples.erase(samples.begin() + cut, samples.begin() + cut + kBit);
    std::fill(samples.begin() + cut - kSmear, samples.begin() + cut + kSmear, 0.0);
    const long twice = sample(51, 4);
    const std::vector<double> bit(samples.begin() + twice - kBit, samples.begin() + twice);
    samples.insert(samples.begin() + twice, bit.begin(), bit.end());
    const std::vector<ReadTape> found = ReadSignals({samples}, d.rate).tapes;
    false_oks += FalseOks(found, tape);
    for (const ReadTape& t : found) lines += "\n  " + std::to_string(into) + ": " + ReadLine("t", t);
  }
  EXPECT_EQ(false_oks, 0) << lines;
}

}  // namespace
}  // namespace mkrks
