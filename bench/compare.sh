#!/usr/bin/env bash
# Times whole conversions against cat copying the same file, side by side
# in one hyperfine run each: a small input, and a large one on tmpfs and on
# disk, each writing a new file and each replacing an existing one. Counts
# the instructions of the small conversion and measures the peak memory of
# 1 GiB and 4 GiB conversions, then says which targets hold.
# Usage: bench/compare.sh [PROGRAM] (default build/release/mkrks).
# TMPFS_DIR and DISK_DIR choose where the files go (default /dev/shm and
# /var/tmp). Needs hyperfine, valgrind, GNU time, objcopy and python3, and
# sox for its column.
set -euo pipefail

program=$(realpath "${1:-build/release/mkrks}")
tmpfs=$(mktemp -d -p "${TMPFS_DIR:-/dev/shm}")
disk=$(mktemp -d -p "${DISK_DIR:-/var/tmp}")
trap 'rm -rf "$tmpfs" "$disk"' EXIT
echo "tmpfs: $tmpfs ($(stat -f -c %T "$tmpfs")), disk: $disk ($(stat -f -c %T "$disk"))" >&2

# The median of the runs of the command numbered `index` (0 first).
median() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['median'])" "$1" "$2"; }

# Two commands side by side, both through the shell, whose own start
# hyperfine takes off. `prepare` removes the outputs for new files.
compare_commands() {  # NAME DIRECTORY RUNS PREPARE COMMAND REFERENCE
  local name=$1 directory=$2 runs=$3 prepare=$4
  (cd "$directory" &&
   hyperfine --warmup 2 --runs "$runs" --prepare "$prepare" \
     --export-json "$tmpfs/$name.json" "$5" "$6" >/dev/null)
  echo "$(median "$tmpfs/$name.json" 0) $(median "$tmpfs/$name.json" 1)"
}

# A conversion against cat copying the same file: both write a file.
compare() {  # NAME DIRECTORY INPUT RUNS PREPARE
  compare_commands "$1" "$2" "$4" "$5" \
    "$program $3.obj 4000 > /dev/null" "cat $3.obj > $3.copy"
}

head -c $((64 << 10)) /dev/urandom > "$tmpfs/small.obj"
# The same 64 KiB as Intel HEX, in objcopy's 16-byte records.
objcopy -I binary -O ihex "$tmpfs/small.obj" "$tmpfs/small-hex.obj"
for directory in "$tmpfs" "$disk"; do
  head -c $((1 << 30)) /dev/urandom > "$directory/large.obj"
done

results=()
results+=("64 KiB|$(compare small "$tmpfs" small 300 true)|0.75")
hex_row=$(compare_commands hex "$tmpfs" 300 true \
  "$program small-hex.obj > /dev/null" "$program small.obj 4000 > /dev/null")

# Reading back a recording: eight minutes of 44.1 kHz 16-bit mono, the sound
# of the largest tape file, against sox reading the same file.
head -c 65536 /dev/urandom > "$tmpfs/side.obj"
(cd "$tmpfs" && "$program" side.obj 0 > /dev/null && "$program" --wav side.rks && rm side.rks)
read_seconds=$(cd "$tmpfs" && hyperfine --warmup 1 --runs 5 --export-json read.json \
  "$program --read side.wav > /dev/null" > /dev/null && median read.json 0)
sox_seconds=0
if command -v sox > /dev/null; then
  sox_seconds=$(cd "$tmpfs" && hyperfine --warmup 1 --runs 5 --export-json sox.json \
    "sox side.wav -n stat 2> /dev/null" > /dev/null && median sox.json 0)
fi
read_peak=$(cd "$tmpfs" && /usr/bin/time -v "$program" --read side.wav 2>&1 >/dev/null |
  awk -F': ' '/Maximum resident set size/ {print $2}')
for place in tmpfs disk; do
  directory=${!place}
  results+=("1 GiB on $place, new file|$(compare "new-$place" "$directory" large 10 "rm -f large.rks large.copy")|1.3")
  results+=("1 GiB on $place, replacing|$(compare "replace-$place" "$directory" large 10 true)|1.3")
done
rm -f "$tmpfs/large.obj" "$tmpfs/large.rks" "$tmpfs/large.copy"

instructions=$(cd "$tmpfs" && valgrind --tool=callgrind --callgrind-out-file=/dev/null \
  "$program" small.obj 4000 2>&1 >/dev/null | awk '/refs:/ {gsub(",", "", $4); print $4}')
peak() {  # INPUT: the peak resident memory of its conversion, in KiB
  (cd "$disk" && /usr/bin/time -v "$program" "$1" 4000 2>&1 >/dev/null |
   awk -F': ' '/Maximum resident set size/ {print $2}')
}
peak_1g=$(peak large.obj)
truncate -s 4G "$disk/huge.obj"
peak_4g=$(peak huge.obj)

python3 - "$instructions" "$peak_1g" "$peak_4g" "$hex_row" "$read_seconds $sox_seconds $read_peak" "${results[@]}" <<'PY'
import sys
instructions, peak_1g, peak_4g = map(int, sys.argv[1:4])
read_seconds, sox_seconds, read_peak = sys.argv[5].split()
read_seconds, sox_seconds = float(read_seconds), float(sox_seconds)
recording = (257 + 65542) * 8 * 40 / 44000  # seconds of sound
factor = recording / read_seconds
print("| measure | mkrks | cat | ratio | target | holds |\n|---|---|---|---|---|---|")
hex_time, binary_time = map(float, sys.argv[4].split())
ratio = hex_time / binary_time
print(f"| 64 KiB as Intel HEX, time (against the binary, in the cat column) | {hex_time * 1e3:.3f} ms | {binary_time * 1e3:.3f} ms | {ratio:.2f} | at most 1.5 | {'yes' if ratio <= 1.5 else 'NO'} |")
sox = f"{sox_seconds:.3f} s (sox stat)" if sox_seconds else "- (no sox)"
print(f"| --read of {recording / 60:.1f} min at 44 kHz, times real time | {read_seconds:.3f} s | {sox} | {factor:.0f} | at least 400 | {'yes' if factor >= 400 else 'NO'} |")
print(f"| --read, peak resident memory | {int(read_peak):,} KiB | - | - | at most 16,384 KiB | {'yes' if int(read_peak) <= 16384 else 'NO'} |")
for row in sys.argv[6:]:
    name, times, target = row.split("|")
    mkrks, cat = map(float, times.split())
    unit, scale = ("ms", 1e3) if mkrks < 0.1 else ("s", 1)
    ratio = mkrks / cat
    print(f"| {name}, time | {mkrks * scale:.3f} {unit} | {cat * scale:.3f} {unit} | {ratio:.2f} | at most {target} | {'yes' if ratio <= float(target) else 'NO'} |")
print(f"| 64 KiB, instructions | {instructions:,} | - | - | at most 100,000 | {'yes' if instructions <= 100_000 else 'NO'} |")
for name, kib in (("1 GiB", peak_1g), ("4 GiB", peak_4g)):
    print(f"| {name}, peak resident memory | {kib:,} KiB | - | - | at most 16,384 KiB | {'yes' if kib <= 16384 else 'NO'} |")
PY
