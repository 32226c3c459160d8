#!/usr/bin/env bash
# Measures mkrks against its targets, each pair of commands side by side in
# turns (A B, then B A), the output removed untimed before each round that
# writes a new file, the file systems synced before each round on disk, all
# inputs of random bytes. Each ratio is the median of the rounds', with the
# least and the greatest. Also counts system calls (strace) and instructions
# (callgrind, in an empty environment), and measures peak memory.
# Usage: bench/compare.sh [PROGRAM] (default build/release/mkrks).
# TMPFS_DIR and DISK_DIR choose where the files go (default /dev/shm and
# /var/tmp). Needs python3, cc, strace, valgrind, GNU time and objcopy, and
# sox for one column.
set -euo pipefail

program=$(realpath "${1:-build/release/mkrks}")
here=$(dirname "$(realpath "$0")")
tmpfs=$(mktemp -d -p "${TMPFS_DIR:-/dev/shm}")
disk=$(mktemp -d -p "${DISK_DIR:-/var/tmp}")
trap 'rm -rf "$tmpfs" "$disk"' EXIT
echo "tmpfs: $tmpfs ($(stat -f -c %T "$tmpfs")), disk: $disk ($(stat -f -c %T "$disk"))" >&2
paired() { python3 "$here/paired.py" "$@"; }
rows=()
row() { rows+=("$1|$2|$3"); }  # NAME|MEDIAN MIN MAX A_TIME B_TIME|TARGET

cc -O2 -static "$here/minimal_convert.c" -o "$tmpfs/minimal"
head -c $((64 << 10)) /dev/urandom > "$tmpfs/small.obj"
objcopy -I binary -O ihex "$tmpfs/small.obj" "$tmpfs/small-hex.obj"
cd "$tmpfs"
row "64 KiB, against cat" "$(paired 400 'rm -f small.rks small.copy' \
  "$program small.obj 4000 > /dev/null" "cat small.obj > small.copy")" "at most 0.70"
row "64 KiB, against a minimal program" "$(paired 400 'rm -f small.rks small.min' \
  "$program small.obj 4000 > /dev/null" "$tmpfs/minimal small.obj small.min > /dev/null")" \
  "at most 1.04"
row "64 KiB as Intel HEX, against the binary" "$(paired 400 'rm -f small-hex.rks small.rks' \
  "$program small-hex.obj > /dev/null" "$program small.obj 4000 > /dev/null")" "at most 1.5"

calls() {  # the system calls of a conversion, with the children's
  strace -f -c -o "$tmpfs/calls.txt" "$program" small.obj 4000 > /dev/null
  awk '/total$/ {print $4}' "$tmpfs/calls.txt"
}
rm -f small.rks
new_calls=$(calls)
replace_calls=$(calls)
instructions=$(env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null \
  "$program" small.obj 4000 2>&1 >/dev/null | awk '/refs:/ {gsub(",", "", $4); print $4}')

for place in tmpfs disk; do
  directory=${!place}
  cd "$directory"
  sync_flag=$([ "$place" = disk ] && echo --sync || true)
  for size in 1 4; do
    head -c $((size << 30)) /dev/urandom > large.obj
    rounds=$((size == 1 ? 10 : 4))
    row "$size GiB on $place, new file" "$(paired $rounds 'rm -f large.rks large.copy' \
      "$program large.obj 4000 > /dev/null" "cat large.obj > large.copy" $sync_flag)" "at most 1.30"
    : > large.rks
    : > large.copy
    row "$size GiB on $place, replacing" "$(paired $rounds true \
      "$program large.obj 4000 > /dev/null" "cat large.obj > large.copy" $sync_flag)" "at most 1.30"
    if [ "$place" = tmpfs ] && [ "$size" = 1 ]; then
      "$program" large.obj 4000 > /dev/null
      row "--check of 1 GiB, against cat to /dev/null" "$(paired 10 true \
        "$program --check large.rks > /dev/null" "cat large.rks > /dev/null")" "at most 1.15"
    fi
    peak=$(/usr/bin/time -v "$program" large.obj 4000 2>&1 >/dev/null |
           awk -F': ' '/Maximum resident set size/ {print $2}')
    row "$size GiB on $place, peak memory (KiB)" "$peak $peak $peak 0 0" "at most 4096"
    rm -f large.obj large.rks large.copy
  done
done

# The sound of the largest tape file, and reading it back: eight minutes at
# 44 kHz.
cd "$tmpfs"
head -c 65536 /dev/urandom > side.obj
"$program" side.obj 0 > /dev/null
wav_bytes=$(( (257 + 65542) * 640 + 44 ))
row "--wav, against writing as many bytes" "$(paired 10 'rm -f side.wav zeros' \
  "$program --wav -f side.rks" "head -c $wav_bytes /dev/zero > zeros")" "at most 1.10"
for sound in "--rate 48000" "--rate 44100 --shape soft"; do
  bytes=$("$program" --wav -f $sound side.rks && stat -c %s side.wav)
  row "--wav $sound, against writing as many bytes" "$(paired 10 'rm -f side.wav zeros' \
    "$program --wav -f $sound side.rks" "head -c $bytes /dev/zero > zeros")" "at most 1.10"
done
"$program" --wav -f side.rks
mv side.rks sent.rks
read_times=$(paired 5 'rm -f side.rks' "$program --read -f side.wav > /dev/null" "/bin/true")
read_seconds=$(awk '{print $4}' <<< "$read_times")
sox_seconds=0
if command -v sox > /dev/null; then
  sox_seconds=$(paired 5 true "sox side.wav -n stat" "/bin/true" | awk '{print $4}')
fi
read_peak=$(/usr/bin/time -v "$program" --read -f side.wav 2>&1 >/dev/null |
            awk -F': ' '/Maximum resident set size/ {print $2}')
cmp side.rks sent.rks
# A damaged recording, which is read again with the other settings: the
# same sound with 50 ms of silence in its middle, under white noise as loud
# as it, in stereo, the second channel inverted.
damaged_ratio="0 0 0 0 0"
damaged_peak=0
if command -v sox > /dev/null; then
  sox -n -r 44000 -b 16 -c 1 noise.wav synth "$(soxi -D side.wav)" whitenoise vol 0.5
  sox -n -r 44000 -b 16 -c 1 gap.wav trim 0 0.05
  sox side.wav first.wav trim 0 240
  sox side.wav last.wav trim 240.05
  sox first.wav gap.wav last.wav cut.wav
  sox -m cut.wav noise.wav left.wav vol 0.5
  sox left.wav right.wav vol -1
  sox -M left.wav right.wav damaged.wav
  rm -f noise.wav gap.wav first.wav last.wav cut.wav left.wav right.wav
  damaged_ratio=$(paired 3 'rm -f side.rks damaged.rks damaged-2.rks' \
    "$program --read -f damaged.wav > /dev/null" "$program --read -f side.wav > /dev/null")
  # Its tape is not sound: the status is 1.
  damaged_peak=$({ /usr/bin/time -v "$program" --read -f damaged.wav > /dev/null || true; } 2>&1 |
                 awk -F': ' '/Maximum resident set size/ {print $2}')
fi
row "--read of a damaged stereo recording, against a clean mono one" "$damaged_ratio" "at most 10"
row "--read of it, peak memory (KiB)" "$damaged_peak $damaged_peak $damaged_peak 0 0" "at most 16384"

python3 - "$new_calls" "$replace_calls" "$instructions" "$read_seconds" "$sox_seconds" \
  "$read_peak" "$(nproc)" "${rows[@]}" <<'PY'
import sys
new_calls, replace_calls, instructions = map(int, sys.argv[1:4])
read_seconds, sox_seconds = float(sys.argv[4]), float(sys.argv[5])
read_peak, cores = int(sys.argv[6]), sys.argv[7]

def holds(value, target):
    word, limit = target.rsplit(" ", 1)
    limit = float(limit)
    return "yes" if (value <= limit if "most" in word else value >= limit) else "NO"

print(f"{cores} cores\n")
print("| measure | median | least | greatest | mkrks | other | target | holds |")
print("|---|---|---|---|---|---|---|---|")
for row in sys.argv[8:]:
    name, figures, target = row.split("|")
    median, least, greatest, a, b = map(float, figures.split())
    if "memory" in name:
        print(f"| {name} | {median:,.0f} | - | - | - | - | {target} | {holds(median, target)} |")
        continue
    print(f"| {name} | {median:.3f} | {least:.3f} | {greatest:.3f} | {a * 1e3:.3f} ms | "
          f"{b * 1e3:.3f} ms | {target} | {holds(median, target)} |")
print(f"| system calls, new 64 KiB output | {new_calls} | - | - | - | - | at most 32 | {holds(new_calls, 'at most 32')} |")
print(f"| system calls, replacing it | {replace_calls} | - | - | - | - | at most 48 | {holds(replace_calls, 'at most 48')} |")
print(f"| instructions, 64 KiB, env -i | {instructions:,} | - | - | - | - | at most 50000 | {holds(instructions, 'at most 50000')} |")
recording = (257 + 65542) * 320 / 44000
factor = recording / read_seconds
sox = f"{sox_seconds * 1e3:.0f} ms (sox stat)" if sox_seconds else "no sox"
print(f"| --read of {recording / 60:.1f} min, times real time | {factor:.0f} | - | - | {read_seconds * 1e3:.0f} ms | {sox} | at least 400 | {holds(factor, 'least 400')} |")
print(f"| --read, peak memory (KiB) | {read_peak:,} | - | - | - | - | at most 16384 | {holds(read_peak, 'at most 16384')} |")
PY
