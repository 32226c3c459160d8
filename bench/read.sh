#!/usr/bin/env bash
# Measures mkrks --read against a bare single-pass reader that this script
# builds from bench/bare_read.c, and against its own clean reads, each pair
# side by side in turns (A B, then B A); each ratio is the median of the
# rounds', with the least and the greatest. The recordings are the sound of
# a tape of 64 KiB of random bytes (eight minutes) as mkrks --wav plays it:
# at 44,100 Hz mono 16-bit, and at 96,000 Hz 24-bit stereo (sox); the
# stereo one damaged (50 ms of silence, white noise as loud as the signal,
# its second channel inverted); an hour of eight such tapes, clean and with
# a dropout of 30 ms in one of them. Peak memory is GNU time's.
# Usage: bench/read.sh [PROGRAM] [ROUNDS] (default build/release/mkrks, 5).
# Needs python3, cc, sox and GNU time.
set -euo pipefail

program=$(realpath "${1:-build/release/mkrks}")
rounds=${2:-5}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d -p "${TMPFS_DIR:-/dev/shm}")
trap 'rm -rf "$work"' EXIT
cd "$work"
paired() { python3 "$here/paired.py" "$@"; }
peak() {  # KiB, of a run whose status is not looked at
  /usr/bin/time -f %M -o peak.txt "$@" > /dev/null 2>&1 || true
  tail -n1 peak.txt
}
rows=()
row() { rows+=("$1|$2|$3"); }  # NAME|MEDIAN MIN MAX A_TIME B_TIME|TARGET

cc -O2 "$here/bare_read.c" -o bare -lm
tape() {  # name: the sound of a tape of 64 KiB of random bytes, at 44,100 Hz
  head -c 65536 /dev/urandom > "$1.obj"
  "$program" "$1.obj" 0 > /dev/null
  "$program" --wav -f --rate "${2:-44100}" "$1.rks" > /dev/null
  mv "$1.rks" "$1.sent"
}
tape mono
tape wide 96000
sox wide.wav -b 24 stereo.wav remix 1 1
rm wide.wav
# The bare reader reads both to the exact bytes.
./bare mono.wav bare.rks > /dev/null && cmp bare.rks mono.sent
./bare stereo.wav bare.rks > /dev/null && cmp bare.rks wide.sent
sox mono.wav monocopy.wav
sox -n -r 44100 -b 16 -c 1 noise.wav synth "$(soxi -D mono.wav)" whitenoise vol 0.5
sox mono.wav first.wav trim 0 240
sox mono.wav last.wav trim 240.05
sox -n -r 44100 -b 16 -c 1 gap.wav trim 0 0.05
sox first.wav gap.wav last.wav cut.wav
sox -m cut.wav noise.wav left.wav vol 0.5
sox left.wav right.wav vol -1
sox -M left.wav right.wav damaged.wav
sox monocopy.wav -c 2 cleanstereo.wav remix 1v0.5 1v-0.5
rm -f noise.wav first.wav last.wav gap.wav cut.wav left.wav right.wav monocopy.wav

row "--read, 44.1 kHz mono 16-bit, against the bare pass" "$(paired "$rounds" 'rm -f mono.rks' \
  "$program --read -f mono.wav > /dev/null" "./bare mono.wav bare.rks > /dev/null")" "at most 1.5"
row "--read, 96 kHz stereo 24-bit, against the bare pass" "$(paired "$rounds" 'rm -f stereo.rks' \
  "$program --read -f stereo.wav > /dev/null" "./bare stereo.wav bare.rks > /dev/null")" "at most 1.5"
row "--read of a damaged stereo one, against a clean stereo one" "$(paired 3 'rm -f damaged*.rks' \
  "$program --read -f damaged.wav > /dev/null" "$program --read -f cleanstereo.wav > /dev/null")" "at most 2"
row "--read of it, against a clean mono one" "$(paired 3 'rm -f damaged*.rks' \
  "$program --read -f damaged.wav > /dev/null" "$program --read -f mono.wav > /dev/null")" "at most 3"
row "--read - of the clean mono one, against --read FILE" "$(paired "$rounds" 'rm -f stdin*.rks mono.rks' \
  "$program --read -f - < mono.wav" "$program --read -f mono.wav > /dev/null")" "at most 2"

# An hour: eight tapes, one after another; then one of them with a dropout.
for i in 2 3 4 5 6 7 8; do tape "tape$i"; done
sox mono.wav tape[2-8].wav hour.wav
python3 - <<'PY'
wav = bytearray(open('hour.wav', 'rb').read())
at = 44 + 2 * int(3.5 * 480 * 44100)  # inside the fourth tape
wav[at:at + 2 * 1323] = bytes(2 * 1323)
open('damaged-hour.wav', 'wb').write(wav)
PY
rm -f tape[2-8].wav
row "--read of an hour with one damaged tape of eight, against the clean hour" \
  "$(paired 3 'rm -f *hour*.rks' "$program --read -f damaged-hour.wav > /dev/null" \
  "$program --read -f hour.wav > /dev/null")" "at most 1.3"

memory=()
for file in mono.wav stereo.wav damaged.wav hour.wav damaged-hour.wav; do
  memory+=("$file $(peak "$program" --read -f "$file")")
done

python3 - "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" "${memory[@]}" -- "${rows[@]}" <<'PY'
import sys
args = sys.argv[1:]
cores, load = args[0], args[1]
split = args.index("--")
memory, rows = args[2:split], args[split + 1:]
print(f"{cores} cores, load {load}\n")
print("| measure | median | least | greatest | mkrks | other | target | holds |")
print("|---|---|---|---|---|---|---|---|")
for row in rows:
    name, figures, target = row.split("|")
    median, least, greatest, a, b = map(float, figures.split())
    holds = "yes" if median <= float(target.split()[-1]) else "NO"
    print(f"| {name} | {median:.2f} | {least:.2f} | {greatest:.2f} | {a * 1e3:.0f} ms | "
          f"{b * 1e3:.0f} ms | {target} | {holds} |")
print()
print("| --read of | peak memory (KiB) |")
print("|---|---|")
for entry in memory:
    name, kib = entry.split()
    print(f"| {name} | {int(kib):,} |")
PY
