/*
 * Runs whole conversions through RunConversion on a FakeSystem that keeps files in memory, records
 * each call and fails chosen ones on request. A run opens the input, writes the banner, reads a
 * first piece to tell Intel HEX text from a memory image, then creates the output, writes it and
 * puts it in place. Failures come out as EInOutError with a code, or as EIntelHexError for faulty
 * text. The tests check what each outcome leaves behind: the old output, its date, temporaries and
 * open files.
 */
#include "cli/run_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cli/start_address.h"
#include "cli/transfer.h"
#include "report/errors.h"
#include "report/io_result.h"
#include "tape/object_tape.h"
#include "support/fake_system.h"
#include "support/intel_hex_model.h"
#include "support/rks_model.h"

namespace mkrks {
namespace {

using Bytes = std::vector<unsigned char>;
using Call = FakeSystem::Call;

// Five lines, of which the second, third and fifth are empty. The fourth is the input's name in
// lower case.
constexpr char kBanner[] =
    "Tasm obj to Specialist rks converter\r\n\r\n\r\ngame.obj\r\n\r\n";

class RunDriverTest : public ::testing::Test {
 protected:
  void TearDown() override { SetIoResult(0); }

  // Puts the program's name in front, where RunConversion expects it, and afterwards flushes what
  // still waits in the buffer. When the run throws, the flush is skipped and the exception passes
  // through.
  int Run(std::vector<std::string> arguments,
          std::size_t chunk_size = kChunkSize) {
    arguments.insert(arguments.begin(), "mkrks");
    const int status =
        RunConversion(arguments, system_, console_out_, chunk_size);
    console_out_.Flush();
    return status;
  }

  /// The error that the run ends with, or nothing.
  std::optional<EInOutError> Failure(std::vector<std::string> arguments,
                                     std::size_t chunk_size = kChunkSize) {
    try {
      Run(std::move(arguments), chunk_size);
    } catch (const EInOutError& error) {
      // The code has moved into the exception, so the shared result must be back at 0, or a later
      // check would report the same failure again.
      EXPECT_EQ(IoResult(), 0) << "the code was not reset";
      return error;
    }
    return std::nullopt;
  }

  /// The code of the EInOutError that the run ends with; -1 for none.
  std::int32_t FailedCode(std::vector<std::string> arguments,
                          std::size_t chunk_size = kChunkSize) {
    const auto error = Failure(std::move(arguments), chunk_size);
    return error ? error->IoCode() : -1;
  }

  FakeSystem system_;
  ConsoleOut console_out_{system_};
};

TEST_F(RunDriverTest, ConvertsAndPrintsTheBanner) {
  system_.names_tell_case_apart = false;
  // The file exists only under its lower-case name, so the typed GAME.OBJ is found only if it is
  // lowered before the open.
  system_.files["game.obj"] = {0x61, 0x62, 0x63};
  EXPECT_EQ(Run({"GAME.OBJ", "4000"}), 0);
  EXPECT_EQ(system_.StandardOutput(), kBanner);
  // Start 4000H and last address 4002H, low byte first, then the data and the check sum. Here its
  // low byte adds all three bytes, 61H + 62H + 63H = 126H, kept as 26H, and its high byte leaves
  // out the last: 61H + 62H = C3H.
  EXPECT_EQ(system_.files["game.rks"],
            Bytes({0x00, 0x40, 0x02, 0x40, 0x61, 0x62, 0x63, 0x26, 0xC3}));
  EXPECT_EQ(system_.opened, std::vector<std::string>({"game.obj", "game.rks"}));
  EXPECT_EQ(system_.reads, std::vector<std::size_t>({3}));
  // Addresses, data and check sum of a small input go out together: 4 + 3 + 2 bytes.
  EXPECT_EQ(system_.writes, std::vector<std::size_t>({9}));
  EXPECT_EQ(system_.open_files, 0);
  EXPECT_EQ(system_.temporaries, 0);
}

TEST_F(RunDriverTest, NamesThatTellCaseApartAreTakenAsTyped) {
  system_.files["Work/Game.OBJ"] = {0x5A};
  EXPECT_EQ(Run({"Work/Game.OBJ", "1234"}), 0);
  // The banner shows the name lowered even here, where the file itself is opened as typed.
  EXPECT_EQ(system_.StandardOutput(),
            "Tasm obj to Specialist rks converter\r\n\r\n\r\n"
            "work/game.obj\r\n\r\n");
  // With one byte of data the first and last address are equal, and the high byte of the check sum
  // stays 0.
  EXPECT_EQ(system_.files["Work/Game.rks"],
            Bytes({0x34, 0x12, 0x34, 0x12, 0x5A, 0x5A, 0x00}));
}

TEST_F(RunDriverTest, ADoubleByteNameIsLoweredOnlyInItsSingleBytes) {
  // In code page 932 the katakana A is 83 41: its second byte is no A.
  system_.names_tell_case_apart = false;
  system_.lead_byte_test = [](unsigned char byte) { return byte == 0x83; };
  // Both names exist with different content, so lowering the second byte would open the wrong file
  // and convert 2 instead of 1.
  system_.files["\x83" "A.obj"] = {1};
  system_.files["\x83" "a.obj"] = {2};
  EXPECT_EQ(Run({"\x83" "A.OBJ"}), 0);
  EXPECT_EQ(system_.opened,
            std::vector<std::string>({"\x83" "A.obj", "\x83" "A.rks"}));
  EXPECT_EQ(system_.files["\x83" "A.rks"], ModelImage({1}, 0));
}

TEST_F(RunDriverTest, TheAddressCountsOnlyAsTheLastOfTwoArguments) {
  system_.files["game.obj"] = {0xFF};
  // With three arguments the 4000 is not taken as an address, and the image starts at 0.
  EXPECT_EQ(Run({"game.obj", "4000", "extra"}), 0);
  EXPECT_EQ(system_.files["game.rks"],
            Bytes({0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00}));
}

TEST_F(RunDriverTest, StreamsTheInputInPiecesOfTheChunkSize) {
  constexpr std::size_t kChunk = 4;
  // The sizes lie on both sides of one and two full pieces, with the empty input as well.
  for (std::size_t size : {0, 1, 3, 4, 5, 7, 8, 9, 13}) {
    FakeSystem system;
    ConsoleOut console_out(system);
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
      // Values this high make the sum's low byte overflow from the second byte on, so carries must
      // survive from one piece to the next.
      data[i] = static_cast<unsigned char>(0xF0 + 3 * i);
    }
    system.files["game.obj"] = data;
    EXPECT_EQ(RunConversion({"mkrks", "game.obj", "c000"}, system,
                            console_out, kChunk),
              0);
    EXPECT_EQ(system.files["game.rks"], ModelImage(data, 0xC000))
        << size << " bytes";
    // An empty input still costs one read, of 0 bytes. Five bytes make (5 + 3) / 4 = 2 pieces, of
    // 4 and 1.
    const std::size_t pieces = size == 0 ? 1 : (size + kChunk - 1) / kChunk;
    ASSERT_EQ(system.reads.size(), pieces) << size << " bytes";
    for (std::size_t i = 0; i < pieces; ++i) {
      EXPECT_EQ(system.reads[i], std::min(kChunk, size - i * kChunk))
          << "read " << i << " of " << size << " bytes";
    }
  }
}

TEST_F(RunDriverTest, AFirstPieceLongerThanTheFirstReadIsReadInTwoAndWrittenInOne) {
  // The chunk must be longer than the first piece here, or the first read would already fill it
  // and there would be nothing to join.
  constexpr std::size_t kChunk = 4 * kFirstPieceSize;
  for (const std::size_t size : {kFirstPieceSize, kFirstPieceSize + 1, kChunk + 5}) {
    FakeSystem system;
    ConsoleOut console_out(system);
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 7);
    system.files["game.obj"] = data;
    EXPECT_EQ(RunConversion({"mkrks", "game.obj", "c000"}, system, console_out, kChunk), 0);
    EXPECT_EQ(system.files["game.rks"], ModelImage(data, 0xC000)) << size << " bytes";
    // With F for kFirstPieceSize, an input of F + 1 bytes is read as F and 1, and one of 4F + 5
    // bytes as F, 3F and 5.
    std::vector<std::size_t> reads = {std::min(size, kFirstPieceSize)};
    if (size > kFirstPieceSize) reads.push_back(std::min(size, kChunk) - kFirstPieceSize);
    if (size > kChunk) reads.push_back(size - kChunk);
    EXPECT_EQ(system.reads, reads) << size << " bytes";
    // The two reads of the first chunk are joined before anything is written, so a second write
    // comes only with a second chunk.
    EXPECT_EQ(system.writes.size(), size > kChunk ? 2u : 1u) << size << " bytes";
  }
}

TEST_F(RunDriverTest, EachFailedStepEndsTheRunWithItsCodeAndKeepsTheOutput) {
  const struct {
    Call call;
    int skipped;  // calls of its kind that succeed first
    ErrorCode code;
    bool banner_printed;
  } kCases[] = {
      {Call::kOpenInput, 0, 32, false},
      {Call::kCreateOutput, 0, 5, true},  {Call::kRead, 0, 23, true},
      {Call::kRead, 1, 23, true},         {Call::kWrite, 0, 112, true},
      {Call::kWrite, 2, 112, true},       {Call::kCloseInput, 0, 6, true},
      {Call::kCommitOutput, 0, 1117, true},
  };
  for (const auto& c : kCases) {
    FakeSystem system;
    ConsoleOut console_out(system);
    // Nine bytes in pieces of 4 take three reads and three writes, so the second read and the
    // third write are there to fail.
    system.files["game.obj"] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    system.files["game.rks"] = {9, 9};
    system.FailNext(c.call, c.code, c.skipped);
    const std::vector<std::string> arguments = {"mkrks", "game.obj"};
    try {
      RunConversion(arguments, system, console_out, 4);
      ADD_FAILURE() << "no failure for code " << c.code;
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.IoCode(), c.code);
    }
    // The exception may leave banner text waiting in the buffer; without this flush it would not
    // be seen below.
    console_out.Flush();
    // Opening the input is the one step that can fail before the banner, so a missing file prints
    // nothing.
    EXPECT_EQ(system.StandardOutput(), c.banner_printed ? kBanner : "")
        << "code " << c.code;
    // The image is built in a temporary until the commit, which is why even a failure at the third
    // write or at the commit itself leaves the old two bytes.
    EXPECT_EQ(system.files["game.rks"], Bytes({9, 9})) << "code " << c.code;
    EXPECT_EQ(system.temporaries, 0) << "code " << c.code;
  }
}

TEST_F(RunDriverTest, TheFirstPieceIsReadBeforeTheOutputIsCreated) {
  // It tells whether the input is Intel HEX text or a memory image.
  system_.files["game.obj"] = {1, 2, 3};
  system_.FailNext(Call::kCreateOutput, 5);
  system_.FailNext(Call::kRead, 23);
  // Both calls are set to fail, so the code tells which came first: 23 from the read, not 5 from
  // the creation.
  EXPECT_EQ(FailedCode({"game.obj"}), 23);
}

TEST_F(RunDriverTest, ShortTransfersAreReadBeyondEndAndDiskFull) {
  system_.files["game.obj"] = {1, 2, 3};
  // A file read that comes short is not continued, unlike a short write to standard output: it
  // ends the run at once.
  system_.ShortenNext(Call::kRead);
  EXPECT_EQ(FailedCode({"game.obj"}), 100);
  system_.ShortenNext(Call::kWrite);
  EXPECT_EQ(FailedCode({"game.obj"}), 101);
  // One byte more than the file holds, so the read that trusts this size comes short.
  system_.reported_size = 4;
  EXPECT_EQ(FailedCode({"game.obj"}), 100);
  system_.reported_size = std::uint64_t{1} << 40;  // more than memory holds
  EXPECT_EQ(FailedCode({"game.obj"}), 100);
  // None of the four runs got as far as putting an output in place.
  EXPECT_EQ(system_.files.count("game.rks"), 0u);
  EXPECT_EQ(system_.temporaries, 0);
}

TEST_F(RunDriverTest, MissingInputAndReadOnlyOutput) {
  EXPECT_EQ(FailedCode({"none.obj"}), 2);
  EXPECT_TRUE(system_.write_outs.empty());
  system_.files["game.obj"] = {1};
  system_.files["game.rks"] = {9};
  system_.read_only.insert("game.rks");
  EXPECT_EQ(FailedCode({"game.obj"}), 5);
  EXPECT_EQ(system_.files["game.rks"], Bytes{9});
  // A read-only output is refused before any of the image is written.
  EXPECT_TRUE(system_.writes.empty());
}

TEST_F(RunDriverTest, AHeldOutputIsWaitedForAWhileSaidOnceAndThenFailed) {
  const struct {
    bool rewritten;
    // How many pauses the lock outlasts. 3 lets the run succeed, and 1000 is far beyond the number
    // of pauses it is willing to make.
    int held_for_pauses;
  } kCases[] = {{false, 3}, {true, 3}, {false, 1000}, {true, 1000}};
  for (const auto& c : kCases) {
    FakeSystem system;
    ConsoleOut console_out(system);
    system.files["game.obj"] = {1, 2, 3};
    system.files["game.rks"] = {9};
    // This decides which file is locked: the old output itself when it has to be rewritten,
    // otherwise the new file made beside it. The messages must name the right one.
    if (c.rewritten) system.not_replaceable.insert("game.rks");
    system.held_for_pauses = c.held_for_pauses;
    std::int32_t code = 0;
    try {
      RunConversion({"mkrks", "game.obj"}, system, console_out, kChunkSize);
    } catch (const EInOutError& error) {
      code = error.IoCode();
    }
    SetIoResult(0);
    const std::string held = c.rewritten ? "it, to be rewritten in place"
                                         : "the new file that is to become it";
    const std::string waiting =
        "mkrks: game.rks: waiting for another program, which holds a lock on " + held + "\n";
    if (c.held_for_pauses < 1000) {
      EXPECT_EQ(code, 0) << held;
      // One pause for each that the lock lasts, yet the waiting line appears once.
      EXPECT_EQ(system.paused.size(), 3u) << held;
      EXPECT_EQ(system.standard_error, waiting);
      EXPECT_EQ(system.files["game.rks"], ModelImage({1, 2, 3}, 0)) << held;
    } else {
      // Never without end: a bounded number of pauses, each bounded.
      EXPECT_EQ(code, 32) << held;
      EXPECT_EQ(system.paused.size(), 20u) << held;
      EXPECT_LE(*std::max_element(system.paused.begin(), system.paused.end()), 1000u);
      // Twenty pauses still give only two lines: the one at the start of the wait and the one that
      // gives up.
      EXPECT_EQ(system.standard_error,
                waiting + "mkrks: game.rks: another program still holds a lock on " + held +
                    ": not written\n");
      EXPECT_EQ(system.files["game.rks"], Bytes{9}) << held;
    }
    EXPECT_EQ(system.open_files, 0) << held;
  }
}

TEST_F(RunDriverTest, AnOutputThatCannotBeReplacedIsRewrittenInPlace) {
  system_.files["game.obj"] = {1, 2, 3, 4, 5};
  // Twelve old bytes against an image of 4 + 5 + 2 = 11: a rewrite that did not also cut the file
  // would leave a stray 9 at the end.
  system_.files["game.rks"] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  system_.not_replaceable.insert("game.rks");
  EXPECT_EQ(Run({"game.obj"}, 2), 0);
  EXPECT_EQ(system_.files["game.rks"], ModelImage({1, 2, 3, 4, 5}, 0));
  EXPECT_EQ(system_.temporaries, 0);
  EXPECT_EQ(system_.open_files, 0);

  // The date has to be brought forward once the image is complete, or make would take the finished
  // output for an outdated one.
  EXPECT_GT(system_.modified["game.rks"], system_.input_modified);

  // Each write comes after the file is dated back, so that a death leaves
  // a part older than the input.
  EXPECT_EQ(system_.dated_at_writes,
            std::vector<FileTime>(3, system_.input_modified - kOneSecond));

  // A failed rewrite leaves no part of an image, and what it leaves where
  // it cannot be removed is dated before the input, for make to build again.
  system_.FailNext(Call::kWrite, 112, 1);
  EXPECT_EQ(FailedCode({"game.obj"}, 2), 112);
  // With one write let through, the second fails after part of the image is in the file. That part
  // must be cut away, since the old content is already gone.
  EXPECT_EQ(system_.files["game.rks"], Bytes{});
  EXPECT_EQ(system_.modified["game.rks"], system_.input_modified - kOneSecond);
  EXPECT_FALSE(system_.rewrite_guarded);
  EXPECT_EQ(system_.open_files, 0);
}

TEST_F(RunDriverTest, AnOutputTheSystemWillNotReplaceGetsTheCompleteImageWrittenIn) {
  system_.files["game.obj"] = {1, 2, 3, 4, 5};
  // Longer than the new image of 11 bytes, so copying it in has to shorten the file as well.
  system_.files["game.rks"] = Bytes(40, 9);
  // The refusal comes only at the commit, when the image is complete in the temporary. Its bytes
  // are then copied into the old file, and the temporary is removed.
  system_.FailNext(Call::kCommitOutput, kReplaceRefused);
  EXPECT_EQ(Run({"game.obj"}, 2), 0);
  EXPECT_EQ(system_.files["game.rks"], ModelImage({1, 2, 3, 4, 5}, 0));
  EXPECT_GT(system_.modified["game.rks"], system_.input_modified);
  EXPECT_EQ(system_.temporaries, 0);
  EXPECT_EQ(system_.open_files, 0);

  // No room for it: the old file is as it was, not even dated.
  system_.files["game.rks"] = Bytes(40, 9);
  // Emptied so that an entry found below could only come from this run.
  system_.modified.clear();
  system_.FailNext(Call::kCommitOutput, kReplaceRefused);
  // Room is reserved before the old file is touched, so a full disk is found while nothing is lost
  // yet.
  system_.FailNext(Call::kReserve, 112);
  EXPECT_EQ(FailedCode({"game.obj"}, 2), 112);
  EXPECT_EQ(system_.files["game.rks"], Bytes(40, 9));
  EXPECT_EQ(system_.modified.count("game.rks"), 0u);

  // A size it cannot take, as a mapped file's: dated before the input.
  system_.FailNext(Call::kCommitOutput, kReplaceRefused);
  system_.FailNext(Call::kSetSize, 1224);
  EXPECT_EQ(FailedCode({"game.obj"}, 2), 1224);
  // Here the old file was already dated back when the size was refused. That date has to stay, so
  // that make builds the output again.
  EXPECT_EQ(system_.modified["game.rks"], system_.input_modified - kOneSecond);
  EXPECT_FALSE(system_.rewrite_guarded);
}

TEST_F(RunDriverTest, AnOutputAnotherRunReplacesMeanwhileIsLookedAtAgain) {
  system_.files["game.obj"] = {1, 2, 3};
  system_.files["game.rks"] = {9};
  // Fails the first creation only. The run then starts over with the output instead of ending with
  // this code.
  system_.FailNext(Call::kCreateOutput, kOutputChanged);
  EXPECT_EQ(Run({"game.obj"}, 2), 0);
  EXPECT_EQ(system_.files["game.rks"], ModelImage({1, 2, 3}, 0));
  // One cleanup for each of the two attempts to make a file beside the output.
  EXPECT_EQ(system_.cleaned.size(), 2u);
  EXPECT_EQ(system_.temporaries, 0);
  EXPECT_EQ(system_.open_files, 0);
}

TEST_F(RunDriverTest, EachWayOfGivingTheOutputItsContent) {
  // kReplaced puts a new file in the output's place. kRewritten writes into the old file from the
  // start, and kCopiedIn does so only after a complete new file was refused its place. kRefused
  // ends with code 5 and changes no file.
  enum class Way { kReplaced, kRewritten, kCopiedIn, kRefused };
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each one changes
    // only the FakeSystem it is given.
    void (*arrange)(FakeSystem&);
    Way way;
  } kCases[] = {
      {"no output yet", [](FakeSystem&) {}, Way::kReplaced},
      {"an old output", [](FakeSystem& s) { s.files["game.rks"] = {9}; }, Way::kReplaced},
      {"a directory", [](FakeSystem& s) { s.directories.insert("game.rks"); }, Way::kRefused},
      {"a read-only output",
       [](FakeSystem& s) {
         s.files["game.rks"] = {9};
         s.read_only.insert("game.rks");
       },
       Way::kRefused},
      {"an output that cannot be replaced",
       [](FakeSystem& s) {
         s.files["game.rks"] = {9};
         s.not_replaceable.insert("game.rks");
       },
       Way::kRewritten},
      {"an output whose owner a new file cannot have",
       [](FakeSystem& s) {
         s.files["game.rks"] = {9};
         // The creation fails with a code that does not end the run: it falls back to rewriting
         // the old file, which keeps its owner.
         s.FailNext(FakeSystem::Call::kCreateOutput, kOwnerNotKept);
       },
       Way::kRewritten},
      {"an output the system will not replace",
       [](FakeSystem& s) {
         s.files["game.rks"] = {9};
         s.FailNext(FakeSystem::Call::kCommitOutput, kReplaceRefused);
       },
       Way::kCopiedIn},
      {"something else the system will not replace",
       [](FakeSystem& s) { s.FailNext(FakeSystem::Call::kCommitOutput, kReplaceRefused); },
       Way::kRefused},
      {"a file anyone may have planted",
       [](FakeSystem& s) {
         s.files["game.rks"] = {9};
         s.planted.insert("game.rks");
       },
       Way::kRefused},
      {"a file the name reaches as another name of it",
       [](FakeSystem& s) {
         s.files["game.rks"] = {9};
         s.named_otherwise.insert("game.rks");
       },
       Way::kRefused},
      {"a hard link of the input",
       [](FakeSystem& s) {
         // The name leads to the input's own bytes, so writing through it would destroy the input
         // while it is being read.
         s.files["game.rks"] = {1, 2, 3};
         s.hard_links["game.rks"] = "game.obj";
       },
       Way::kRefused},
      {"a hard link of the input that cannot be replaced",
       [](FakeSystem& s) {
         s.files["game.rks"] = {1, 2, 3};
         s.hard_links["game.rks"] = "game.obj";
         // Rewriting in place would be the way out for an output that cannot be replaced, but
         // through a hard link it would overwrite the input, so the refusal has to win.
         s.not_replaceable.insert("game.rks");
       },
       Way::kRefused},
  };
  for (const auto& c : kCases) {
    FakeSystem system;
    ConsoleOut console_out(system);
    system.files["game.obj"] = {1, 2, 3};
    c.arrange(system);
    // Copied after the case is arranged, so that a refused run can be compared with every file as
    // it stood.
    const auto before = system.files;
    std::int32_t code = 0;
    try {
      RunConversion({"mkrks", "game.obj"}, system, console_out);
    } catch (const EInOutError& error) {
      code = error.IoCode();
    }
    // Holds for every way, refused or not: the input is never altered, even where the output's
    // name is a link to it.
    EXPECT_EQ(system.files["game.obj"], Bytes({1, 2, 3})) << c.what;
    EXPECT_EQ(system.temporaries, 0) << c.what;
    if (c.way == Way::kRefused) {
      EXPECT_EQ(code, 5) << c.what;
      EXPECT_EQ(system.files, before) << c.what;
      continue;
    }
    EXPECT_EQ(code, 0) << c.what;
    EXPECT_EQ(system.open_files, 0) << c.what;
    EXPECT_EQ(system.files["game.rks"], ModelImage({1, 2, 3}, 0)) << c.what;
    // A file put in place by the commit is not dated by the run, while one written into is, since
    // it was dated back during the writing.
    EXPECT_EQ(system.modified.count("game.rks"), c.way == Way::kReplaced ? 0u : 1u)
        << c.what;
    // Only a new file beside the output cleans up after killed runs.
    const bool made_beside = system.not_replaceable.count("game.rks") == 0;
    // The case of the owner counts as made beside too: a new file was tried first, and the cleanup
    // came with it, although the output was rewritten in the end.
    EXPECT_EQ(system.cleaned.size(), made_beside ? 1u : 0u) << c.what;
  }
}

TEST_F(RunDriverTest, NothingToDoTouchesNothing) {
  // With no standard output even one banner line would end the run with a code, so a status of 0
  // also shows that nothing was printed.
  system_.has_standard_output = false;
  system_.files["game.bin"] = {1};
  const std::vector<std::vector<std::string>> kQuiet = {
      {}, {"game.bin"}, {"game"}, {"game.obj.bak", "4000"}, {"my.dir/game"},
  };
  for (const auto& arguments : kQuiet) {
    EXPECT_EQ(Run(arguments), 0) << testing::PrintToString(arguments);
  }
  EXPECT_EQ(RunConversion({}, system_, console_out_), 0);  // not even a name
  EXPECT_TRUE(system_.opened.empty());
  EXPECT_TRUE(system_.write_outs.empty());
  EXPECT_EQ(IoResult(), 0);
}

TEST_F(RunDriverTest, NoStandardOutputFailsAtTheFirstBannerLine) {
  system_.has_standard_output = false;
  system_.files["game.obj"] = {1};
  EXPECT_EQ(FailedCode({"game.obj"}), kNoStandardOutput);
  // The input is already open when the banner fails, and the output has not been created yet.
  EXPECT_EQ(system_.opened, std::vector<std::string>({"game.obj"}));
}

TEST_F(RunDriverTest, EachBannerLineFailsAtItsOwnLocation) {
  std::set<const void*> locations;
  for (int line = 0; line < 5; ++line) {
    FakeSystem system;
    ConsoleOut console_out(system);
    // On a console each line is a write of its own, so letting `line` writes succeed fails exactly
    // the banner line of that index. Redirected, all five would share a buffer.
    system.standard_output_is_console = true;
    system.files["game.obj"] = {1};
    system.FailNext(Call::kWriteStandardOutput, 112, line);
    try {
      RunConversion({"mkrks", "game.obj"}, system, console_out);
      ADD_FAILURE() << "line " << line << " did not fail";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.IoCode(), 112);
      locations.insert(error.FailureLocation());
    }
    // Only the lines before the refused one went out; the run does not go on to the next line.
    EXPECT_EQ(system.write_outs.size(), static_cast<std::size_t>(line));
  }
  // Five different addresses: each banner line is checked where it is written, so a failure can be
  // told from that of its neighbours.
  EXPECT_EQ(locations.size(), 5u);
}

Bytes AsBytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(RunDriverTest, AnIntelHexInputBecomesTheImageItDescribes) {
  // The records stand out of order and leave a gap: 4003H comes first, then 4000H and 4001H.
  const std::string hex = HexRecord(0, 0x4003, {0xC9}) + "\r\n" +
                          HexRecord(0, 0x4000, {0x3E, 0x01}) + "\r\n" +
                          kHexEndRecord + "\r\n";
  // The bytes are laid out by address, and 4002H, which no record gives, is filled with 0.
  const Bytes image = {0x3E, 0x01, 0x00, 0xC9};
  const struct {
    std::vector<std::string> arguments;
    // A given address changes only where the image is said to start. The data bytes stay the same,
    // as nothing in them is relocated.
    unsigned start;
    std::size_t chunk_size;
  } kCases[] = {
      {{"game.obj"}, 0x4000, kChunkSize},        // at its lowest address
      {{"game.obj", "8000"}, 0x8000, kChunkSize},  // or where it is told
      {{"game.obj", "8000", "x"}, 0x4000, kChunkSize},
      {{"game.obj"}, 0x4000, 30},                // read in pieces
  };
  for (const auto& c : kCases) {
    FakeSystem system;
    ConsoleOut console_out(system);
    system.files["game.obj"] = AsBytes(hex);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "mkrks");
    EXPECT_EQ(RunConversion(arguments, system, console_out, c.chunk_size), 0);
    console_out.Flush();
    EXPECT_EQ(system.StandardOutput(), kBanner);
    EXPECT_EQ(system.files["game.rks"], ModelImage(image, c.start))
        << testing::PrintToString(c.arguments) << ", pieces of " << c.chunk_size;
    // The text may be read in pieces, but the image is written in one go, since a later record can
    // hold a lower address. Six bytes are added to the data: two addresses and the check sum.
    EXPECT_EQ(system.writes, std::vector<std::size_t>({image.size() + 6}));
    EXPECT_EQ(system.open_files, 0);
  }
}

TEST_F(RunDriverTest, AFaultyIntelHexInputIsRefusedAndLeavesTheOldOutput) {
  // The bytes of the second record add up to 03, so its checksum would have to be FD rather than
  // FF.
  system_.files["game.obj"] =
      AsBytes(HexRecord(0, 0, {1}) + "\n" + ":0100000002FF\n" + kHexEndRecord);
  system_.files["game.rks"] = {9, 9};
  try {
    Run({"game.obj"});
    ADD_FAILURE() << "a bad checksum was not refused";
  } catch (const EIntelHexError& error) {
    EXPECT_EQ(error.MessageText(), "Intel HEX line 2: bad checksum");
    EXPECT_EQ(std::string(error.ClassName()), "EIntelHexError");
  }
  EXPECT_EQ(system_.files["game.rks"], Bytes({9, 9}));
  // The whole text is checked before the first write, so a fault found late in it costs nothing.
  EXPECT_TRUE(system_.writes.empty());
  EXPECT_EQ(system_.open_files, 0);
}

TEST_F(RunDriverTest, ABinaryThatBeginsWithAColonIsAMemoryImage) {
  // LDA 4000H, and a first line too long for a piece of it.
  for (const Bytes& data : {Bytes{0x3A, 0x00, 0x40, 0xC9},
                            AsBytes(":" + std::string(40, '0') + "\n")}) {
    system_.files["game.obj"] = data;
    // In pieces of 16 the end of the 41-character first line is not in sight. The input is then
    // taken as bytes, not refused as bad Intel HEX.
    EXPECT_EQ(Run({"game.obj"}, 16), 0);
    // The colon is kept as data, and without an address the image starts at 0.
    EXPECT_EQ(system_.files["game.rks"], ModelImage(data, 0));
  }
}

TEST_F(RunDriverTest, AnObjectHeldWholeConvertsAsItsFileDoes) {
  const std::string hex = HexRecord(0, 0x4100, {0x3E, 0x01, 0xC9}) + "\r\n" + kHexEndRecord + "\r\n";
  // A first line that could be a record as far as the start that tells the
  // format goes, and goes on past it.
  const std::string long_line = ":" + std::string(kObjectSniffSize - 2, '0') + "  \n" + kHexEndRecord;
  // The objects take in an empty one, a bad checksum and text that goes on after the end record,
  // so both sides have to agree on faults as well as on images.
  const struct {
    std::string object;
    std::vector<std::string> address;
  } kCases[] = {
      {"\x3A\x00\x40\xC9", {}},
      {"\x3A\x00\x40\xC9", {"8000"}},
      {"", {}},
      {hex, {}},
      {hex, {"9000"}},
      {long_line, {}},
      {HexRecord(0, 0, {1}) + "\n:0100000002FF\n" + kHexEndRecord, {}},
      {kHexEndRecord + "\r" + kHexEndRecord, {}},
  };
  for (const auto& c : kCases) {
    system_.files["game.obj"] = AsBytes(c.object);
    // Without this a run that wrote nothing could pass by the output of the case before it.
    system_.files.erase("game.rks");
    std::vector<std::string> arguments = {"game.obj"};
    arguments.insert(arguments.end(), c.address.begin(), c.address.end());
    const Bytes object = AsBytes(c.object);
    // No address is passed on as nullopt rather than as 0, because an Intel HEX object then starts
    // at its own lowest address: the first hex case starts at 4100H, not at 0.
    const ObjectTape tape = TapeOfObject(
        object, c.address.empty() ? std::nullopt : std::optional<StartAddress>(ParseStartAddress(c.address[0])));
    // Either the run converts, and the tape has no fault and the same bytes, or it throws, and the
    // tape must name the same line and the same fault.
    try {
      Run(arguments);
      EXPECT_EQ(tape.fault, IntelHexFault::kNone);
      EXPECT_EQ(tape.bytes, system_.files["game.rks"]) << c.object.substr(0, 40);
    } catch (const EIntelHexError& error) {
      ASSERT_NE(tape.fault, IntelHexFault::kNone) << c.object;
      EXPECT_EQ(error.MessageText(),
                EIntelHexError(tape.fault_line, IntelHexFaultText(tape.fault), nullptr).MessageText());
    }
  }
}

TEST_F(RunDriverTest, HelpAndVersionWhateverFollowsThem) {
  EXPECT_EQ(Run({"--version"}), 0);
  const std::string version = system_.StandardOutput();
  EXPECT_EQ(version.rfind("mkrks " MKRKS_VERSION "\nCopyright (C) ", 0), 0u);
  // The fake goes on collecting from run to run, so it is emptied before each text that is
  // compared whole.
  system_.write_outs.clear();
  EXPECT_EQ(Run({"--help"}), 0);
  const std::string help = system_.StandardOutput();
  EXPECT_EQ(help.rfind("Usage: mkrks FILE.obj [ADDRESS]\n", 0), 0u);
  for (const std::vector<std::string>& more : std::vector<std::vector<std::string>>{
           {"--help", "4000"}, {"-h", "game.obj"}, {"--help", "x", "y"}}) {
    system_.write_outs.clear();
    EXPECT_EQ(Run(more), 0);
    EXPECT_EQ(system_.StandardOutput(), help) << more[1];
  }
  system_.write_outs.clear();
  EXPECT_EQ(Run({"-V", "x"}), 0);
  EXPECT_EQ(system_.StandardOutput(), version);
  // Help is asked for first: a name before it is converted or passed over.
  system_.write_outs.clear();
  // The first argument decides: x.txt has no .obj extension, so the run ends quietly and the
  // option after it is not looked at.
  EXPECT_EQ(Run({"x.txt", "--help"}), 0);
  EXPECT_TRUE(system_.write_outs.empty());
}

TEST_F(RunDriverTest, AFailedWriteOfHelpOrVersionIsReported) {
  for (const std::string option : {"--help", "--version"}) {
    system_.FailNext(Call::kWriteStandardOutput, 112);
    // ConsoleOut only records a refused write, and the flush in Run() would come too late to
    // throw. The code arrives here only if RunConversion sends the text out and checks the result
    // itself.
    EXPECT_EQ(FailedCode({option}), 112) << option;
  }
}

}  // namespace
}  // namespace mkrks
