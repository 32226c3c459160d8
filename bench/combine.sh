#!/usr/bin/env bash
# Measures --read --combine against its targets: combining N recordings of
# one tape takes about N times reading one, and at most 16 MiB of memory
# whatever N. Each recording is the sound of a 64 KiB tape (eight minutes)
# with a dropout of its own, so that none reads ok alone and every one is
# read twice, as a worn tape's would be.
# Usage: bench/combine.sh [PROGRAM] (default build/release/mkrks). Needs
# python3 and GNU time.
set -euo pipefail

program=$(realpath "${1:-build/release/mkrks}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
head -c 65536 /dev/urandom > tape.obj
"$program" tape.obj 4000 > /dev/null
"$program" --wav tape.rks > /dev/null
rm tape.rks
most=8
python3 - "$most" <<'EOF'
import sys
wav = open('tape.wav', 'rb').read()
for i in range(int(sys.argv[1])):
    take = bytearray(wav)
    at = 44 + 2 * (5 + 50 * i) * 44000  # a dropout of 30 ms, each elsewhere
    take[at:at + 2 * 1320] = bytes(2 * 1320)
    open(f'take{i + 1}.wav', 'wb').write(take)
EOF

measure() {  # seconds and peak memory in KiB of one run
  /usr/bin/time -f '%e %M' -o time.txt "$program" "$@" > out.txt || true
  tail -n1 time.txt
}
read -r one one_kib < <(measure --read -f take1.wav)
printf '%-32s %8s %8s %10s\n' "recordings" "seconds" "x one" "peak MiB"
printf '%-32s %8.2f %8.2f %10.1f\n' "1, --read" "$one" 1 "$(bc -l <<<"$one_kib / 1024")"
for n in 2 4 8; do
  takes=()
  for ((i = 1; i <= n; ++i)); do takes+=("take$i.wav"); done
  read -r seconds kib < <(measure --read -f --combine "${takes[@]}")
  grep -q ' ok; ' out.txt || { echo "$n recordings: not ok"; cat out.txt; exit 1; }
  printf '%-32s %8.2f %8.2f %10.1f\n' "$n, --combine" "$seconds" "$(bc -l <<<"$seconds / $one")" \
    "$(bc -l <<<"$kib / 1024")"
done
echo "target: about N times one; at most 16 MiB"
