#!/usr/bin/env bash
# Times whole conversions against cat copying the same file, counts the
# instructions of a small conversion and measures peak memory of a large
# one, then says which targets hold. Usage: bench/compare.sh [PROGRAM]
# (default build/release/mkrks). Needs hyperfine, valgrind and GNU time.
set -euo pipefail

program=$(realpath "${1:-build/release/mkrks}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((64 << 10)) /dev/urandom > small.obj
head -c $((1 << 30)) /dev/urandom > large.obj

# The median of the runs of the command numbered `index` (0 first).
median() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['median'])" "$1" "$2"; }

# Side by side in one run each; both write a file, and both go through the
# shell, whose own start hyperfine takes off.
hyperfine --warmup 20 --runs 300 --export-json small.json \
  "$program small.obj 4000 > /dev/null" "cat small.obj > small.copy" >/dev/null
# A new output each time: replacing a large file makes the file system
# write the new one out first (below).
hyperfine --warmup 1 --runs 10 --prepare "rm -f large.rks large.copy" \
  --export-json large.json \
  "$program large.obj 4000 > /dev/null" "cat large.obj > large.copy" >/dev/null
hyperfine --warmup 1 --runs 5 --export-json replace.json \
  "$program large.obj 4000 > /dev/null" "cat large.obj > large.copy" >/dev/null

small_mkrks=$(median small.json 0)
small_cat=$(median small.json 1)
large_mkrks=$(median large.json 0)
large_cat=$(median large.json 1)
replace_mkrks=$(median replace.json 0)
replace_cat=$(median replace.json 1)

instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
  "$program" small.obj 4000 2>&1 >/dev/null | awk '/refs:/ {gsub(",", "", $4); print $4}')
peak_kib=$(/usr/bin/time -v "$program" large.obj 4000 2>&1 >/dev/null |
  awk -F': ' '/Maximum resident set size/ {print $2}')

python3 - "$small_mkrks" "$small_cat" "$large_mkrks" "$large_cat" "$instructions" "$peak_kib" "$replace_mkrks" "$replace_cat" <<'PY'
import sys
small_mkrks, small_cat, large_mkrks, large_cat = map(float, sys.argv[1:5])
instructions, peak_kib = int(sys.argv[5]), int(sys.argv[6])
replace_mkrks, replace_cat = map(float, sys.argv[7:9])
limit_kib = (1 << 30) // 1024 + 8 * 1024
rows = [
    ("64 KiB, time against cat", f"{small_mkrks * 1e3:.3f} ms / {small_cat * 1e3:.3f} ms = {small_mkrks / small_cat:.2f}", "at most 0.80", small_mkrks / small_cat <= 0.8),
    ("64 KiB, instructions", f"{instructions:,}", "at most 100,000", instructions <= 100_000),
    ("1 GiB, time against cat", f"{large_mkrks:.3f} s / {large_cat:.3f} s = {large_mkrks / large_cat:.2f}", "at most 2.00", large_mkrks / large_cat <= 2.0),
    ("1 GiB, replacing the output (no target)", f"{replace_mkrks:.3f} s / {replace_cat:.3f} s = {replace_mkrks / replace_cat:.2f}", "-", None),
    ("1 GiB, peak resident memory", f"{peak_kib:,} KiB", f"at most {limit_kib:,} KiB", peak_kib <= limit_kib),
]
print(f"| measure | measured | target | holds |\n|---|---|---|---|")
for name, measured, target, holds in rows:
    verdict = "-" if holds is None else "yes" if holds else "NO"
    print(f"| {name} | {measured} | {target} | {verdict} |")
PY
