#include "cli/recording_reader.h"

#include <algorithm>
#include <memory>

#include "audio/tape_combine.h"
#include "audio/tape_verdict.h"

namespace mkrks {

FileRecording::FileRecording(FileSystem& files, std::string name, std::size_t chunk_size,
                             SharedDirectory directory)
    : files_(files),
      name_(std::move(name)),
      chunk_size_(chunk_size),
      directory_(std::move(directory)),
      buffer_(chunk_size) {}

std::uint64_t FileRecording::Open() {
  input_.reset();
  input_.emplace(files_, directory_, name_);
  if (!opened_) facts_ = input_->facts();
  opened_ = true;
  return input_->Size();
}

void FileRecording::ReadPieces(const PieceTaker& take) {
  input_->ReadPieces(input_->Size(), buffer_.get(), chunk_size_, take);
}

void FileRecording::Close() {
  input_->Close();
  input_.reset();
}

RecordingContent ReadRecording(FileSystem& files, const std::string& name,
                               std::size_t chunk_size, SharedDirectory directory) {
  if (directory == nullptr) directory = OpenDirectoryStep(files, name);
  FileRecording recording(files, name, chunk_size, std::move(directory));
  RecordingContent content{ReadRecording(recording), {}};
  content.facts = recording.facts();
  return content;
}

void ReadProbed(FileSystem& files, const std::string& name, const DecoderSettings& settings,
                const ChannelProbes& probes, std::size_t chunk_size) {
  FileRecording recording(files, name, chunk_size);
  ReadProbed(recording, settings, probes);
}

std::string DrawPicture(FileSystem& files, const std::string& recording, const ReadTape& tape,
                        const std::vector<ReadingOrigin>& origins, const std::string& title,
                        std::size_t chunk_size) {
  return PictureOf(tape, title, [&](const std::string& reading, DecoderProbe& probe) {
    const auto origin = std::find_if(origins.begin(), origins.end(),
                                     [&](const ReadingOrigin& s) { return s.label == reading; });
    if (origin == origins.end()) {
      ReadProbed(files, recording, tape.settings, {{tape.channel, &probe}}, chunk_size);
    } else {
      ReadProbed(files, origin->recording, origin->settings, {{origin->channel, &probe}}, chunk_size);
    }
  });
}

const std::string* SameRecording(const std::string& name, const InputFacts& facts,
                                 const std::vector<std::string>& names,
                                 const std::vector<RecordingContent>& contents) {
  const bool known = !(facts.identity == FileIdentity());
  for (std::size_t i = 0; i < names.size() && i < contents.size(); ++i) {
    if (names[i] == name || (known && contents[i].facts.identity == facts.identity)) return &names[i];
  }
  return nullptr;
}

namespace {

/// Which tape of its recording a tape is: its header, and how many tapes
/// before it there have the same.
struct TapeKey {
  unsigned char header[4] = {};
  std::size_t occurrence = 0;
  bool operator==(const TapeKey&) const = default;
};

/// Seconds about a tape's reading where the readings of each channel of
/// its recording are looked for.
constexpr double kCombineSlack = 1;

/// A byte past every tape file's: where no reading's clock jumped.
constexpr std::size_t kNoJump = static_cast<std::size_t>(-1);

/// Tapes joined without a gap stand together, as a single reading judges
/// them: where one of them is not ok, none is, combined or not.
void MarkJoinedToUnsound(std::vector<CombinedTape>& tapes) {
  std::vector<std::size_t> order(tapes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(tapes[a].recording, tapes[a].number) <
           std::pair(tapes[b].recording, tapes[b].number);
  });
  std::vector<bool> joined;
  std::vector<bool> ok;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const CombinedTape& tape = tapes[order[i]];
    // Joined to the tape before it in its own series, where that is here.
    const bool follows = i > 0 && tapes[order[i - 1]].recording == tape.recording &&
                         tapes[order[i - 1]].number + 1 == tape.number;
    joined.push_back(follows && tape.tape.reading.joined);
    ok.push_back(IsSound(tape.tape));
  }
  const std::vector<bool> ok_joined = OkWithJoinedTapes(joined, ok);
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (ok[i] && !ok_joined[i]) tapes[order[i]].tape.doubt = ReadingDoubt::kJoined;
  }
}

}  // namespace

std::vector<CombinedTape> CombineRecordings(FileSystem& files, const std::vector<std::string>& names,
                                            const std::vector<RecordingContent>& contents,
                                            std::size_t chunk_size, std::size_t bits_budget) {
  // Every tape with a header, by its key: where each recording has it.
  std::vector<TapeKey> keys;
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> holders;
  std::vector<std::vector<int>> key_of(contents.size());
  for (std::size_t r = 0; r < contents.size(); ++r) {
    for (const ReadTape& tape : contents[r].tapes) {
      if (tape.bytes.size() < kRksHeaderSize) {
        key_of[r].push_back(-1);
        continue;
      }
      TapeKey key;
      std::copy_n(tape.bytes.begin(), kRksHeaderSize, key.header);
      for (const int k : key_of[r]) {
        if (k >= 0 && std::equal(key.header, key.header + 4, keys[static_cast<std::size_t>(k)].header)) {
          ++key.occurrence;
        }
      }
      const auto found = std::find(keys.begin(), keys.end(), key);
      const std::size_t k = static_cast<std::size_t>(found - keys.begin());
      if (found == keys.end()) {
        keys.push_back(key);
        holders.emplace_back();
      }
      holders[k].emplace_back(r, key_of[r].size());
      key_of[r].push_back(static_cast<int>(k));
    }
  }

  std::vector<CombinedTape> tapes;
  for (std::size_t r = 0; r < contents.size(); ++r) {
    for (std::size_t t = 0; t < contents[r].tapes.size(); ++t) {
      const ReadTape& tape = contents[r].tapes[t];
      const int k = key_of[r][t];
      if (k < 0 || holders[static_cast<std::size_t>(k)].size() < 2) {
        tapes.push_back({tape, r, t + 1, {}, {}, {}});
        continue;
      }
      const auto& holding = holders[static_cast<std::size_t>(k)];
      if (holding.front().first != r) continue;  // combined where first held
      const TapeKey& key = keys[static_cast<std::size_t>(k)];
      ReadTape model = tape;
      // Clean bits after the checksum in most readings mean a wrong length;
      // in one, noise that the others do not have.
      std::size_t runs_on = 0;
      for (const auto& [recording, index] : holding) {
        runs_on += contents[recording].tapes[index].reading.runs_on ? 1 : 0;
      }
      model.reading.runs_on = 2 * runs_on >= holding.size();
      // A tape without a sum is one that a reading read so and in which
      // no reading heard a sum after the data; the name block is voted as
      // the bits are.
      bool sumless = false;
      bool heard_sum = false;
      std::vector<TapeNameBlock> blocks;
      for (const auto& [recording, index] : holding) {
        const ReadTape& held = contents[recording].tapes[index];
        sumless = sumless || held.doubt == ReadingDoubt::kNoSum;
        heard_sum = heard_sum || !EndsAfterData(held.reading.after_data);
        blocks.push_back(held.reading.name_block);
      }
      model.doubt = sumless && !heard_sum ? ReadingDoubt::kNoSum
                    : model.doubt == ReadingDoubt::kNoSum ? ReadingDoubt::kNone
                                                          : model.doubt;
      model.reading.name_block = CombinedNameBlock(model.reading.name_block, blocks);
      // The frame is proven where any reading proves each part of it: a
      // leader that noise broke in one recording is whole in another, and
      // bits after a jump of one reading's clock are judged by the clean
      // bits of the others, whose clocks did not jump.
      model.reading.clock_jumped = true;
      for (const auto& [recording, index] : holding) {
        const DecodedTape& held = contents[recording].tapes[index].reading;
        model.reading.leader_bits = std::max(model.reading.leader_bits, held.leader_bits);
        model.reading.sync_errors = std::min(model.reading.sync_errors, held.sync_errors);
        model.reading.clock_jumped = model.reading.clock_jumped && held.clock_jumped;
        // Its end runs into a leader's zeros where any reading saw it so.
        model.reading.end_in_zeros = model.reading.end_in_zeros || held.end_in_zeros;
      }
      // A reading that the others outvote at more than a fifth of its bits
      // has lost its place, its clock slipped: it is left out, and the rest
      // combined again.
      std::vector<std::string> left_out;
      std::vector<ReadingOrigin> origins;
      // Each reading's bits are kept to count how often it was outvoted,
      // where that takes little; else they are counted in a second feed.
      std::size_t channels = 0;
      for (const RecordingContent& content : contents) channels += content.channels;
      const bool keep_bits = channels * TapeCombiner::TapeSize(key.header) <= bits_budget;
      for (;;) {
        TapeCombiner combiner(key.header, keep_bits);
        // Feeds the readings of every channel of `recording` with `settings`,
        // from `from` to `to` seconds, those from the byte `doubt_from` on in
        // doubt, none from `end_at` on; returns whether any was fed.
        const auto feed = [&](std::size_t recording, const DecoderSettings& settings, double from,
                              double to, std::size_t doubt_from, std::size_t end_at) {
          const unsigned channels = contents[recording].channels;
          std::vector<std::unique_ptr<CombinerFeed>> feeds;
          std::vector<ReadingOrigin> fed_from;
          ChannelProbes probes;
          for (unsigned c = 0; c < channels; ++c) {
            std::string label = channels == 1 ? names[recording]
                                              : names[recording] + " channel " + std::to_string(c + 1);
            if (std::find(left_out.begin(), left_out.end(), label) != left_out.end()) continue;
            fed_from.push_back({label, names[recording], c, settings});
            feeds.push_back(std::make_unique<CombinerFeed>(combiner, key.header, from, to, std::move(label)));
            feeds.back()->DoubtFrom(doubt_from);
            feeds.back()->EndAt(end_at);
            probes.emplace_back(c, feeds.back().get());
          }
          if (feeds.empty()) return true;  // every channel left out
          ReadProbed(files, names[recording], settings, probes, chunk_size);
          for (std::size_t i = 0; i < feeds.size(); ++i) {
            if (feeds[i]->fed()) origins.push_back(std::move(fed_from[i]));
          }
          return std::any_of(feeds.begin(), feeds.end(), [](const auto& f) { return f->fed(); });
        };
        const auto feed_all = [&] {
        for (std::size_t recording = 0; recording < contents.size(); ++recording) {
          const auto held_at = std::find_if(holding.begin(), holding.end(),
                                            [&](const auto& holder) { return holder.first == recording; });
          if (held_at != holding.end()) {
            const ReadTape& held = contents[recording].tapes[held_at->second];
            // Where its clock jumped, its bits from there on are judged by
            // the clean bits of the others.
            // Where it lost sync, the bits its clock ran on over are none of the tape's.
            feed(recording, held.settings, held.reading.start_seconds - kCombineSlack,
                 held.reading.end_seconds + kCombineSlack,
                 held.reading.clock_jumped ? held.reading.jump_byte : kNoJump,
                 held.reading.ending == DecodedTape::Ending::kLostSync ? held.bytes.size() : kNoJump);
            continue;
          }
          // A recording whose best reading of the tape has another header may
          // read it so with other settings: those of its tape in the same
          // place, then each in turn.
          if (key.occurrence > 0) continue;
          std::vector<DecoderSettings> tries;
          if (t < contents[recording].tapes.size()) tries.push_back(contents[recording].tapes[t].settings);
          tries.push_back(kFirstSettings);
          tries.insert(tries.end(), std::begin(kOtherSettings), std::end(kOtherSettings));
          for (const DecoderSettings& settings : tries) {
            if (feed(recording, settings, -1e300, 1e300, kNoJump, kNoJump)) break;
          }
        }
        };
        origins.clear();
        feed_all();
        CombinedTape combined{{}, r, t + 1, {}, left_out, origins};
        combined.tape = combiner.Combined(model);
        // What the recording tells of where the tape stands holds for the
        // bits combined too: joined to a tape that is not ok.
        if (IsSound(combined.tape) && model.doubt == ReadingDoubt::kJoined) {
          combined.tape.doubt = model.doubt;
        }
        if (!combiner.keeps_bits()) {
          combiner.BeginRecount();
          feed_all();
        }
        combined.readings = combiner.Outvoted();
        const std::size_t before = left_out.size();
        if (before == 0 && combined.readings.size() > 2) {
          for (std::size_t i = 0; i < combined.readings.size(); ++i) {
            const auto& [label, outvoted] = combined.readings[i];
            if (5 * outvoted > combiner.BitsOf(i)) left_out.push_back(label);
          }
          if (combined.readings.size() - left_out.size() < 2) left_out.clear();
        }
        if (left_out.size() == before) {
          tapes.push_back(std::move(combined));
          break;
        }
      }
    }
  }
  MarkJoinedToUnsound(tapes);
  return tapes;
}

}  // namespace mkrks
