#!/usr/bin/env bash
# Whether two builds of mkrks read recordings alike: every line each
# prints, its status and every file it writes, for --read FILE, --read -,
# --read --picture of each recording in DIR (.wav and .csw), and --read --combine of the
# recordings of each tape (those whose names end alike after the first
# dash-separated word and the chain, as bench/read_variety.sh names them
# with KEEP=DIR). Prints the differences, and how many runs were compared.
# Usage: bench/read_same.sh PROGRAM_A PROGRAM_B DIR [JOBS] (default 3 jobs).
set -euo pipefail

first=$(realpath "$1")
second=$(realpath "$2")
recordings=$(realpath "$3")
jobs=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One reading of a recording by one program, in a folder of its own:
# what it prints and its status, then the files it leaves.
read_one() {  # program side kind recording
  local program=$1 side=$2 kind=$3 recording=$4 name folder
  name=$(basename "$recording")
  folder="$work/$side/$kind-$name"
  mkdir -p "$folder"
  cd "$folder"
  cp "$recording" "$name"
  local status=0
  case $kind in
    file) "$program" --read "$name" > out.txt 2> err.txt || status=$? ;;
    stdin) "$program" --read - < "$name" > out.txt 2> err.txt || status=$? ;;
    picture) "$program" --read --picture "$name" > out.txt 2> err.txt || status=$? ;;
  esac
  echo "$status" > status.txt
  rm "$name"
}
combine_one() {  # program side stem recordings...
  local program=$1 side=$2 stem=$3 status=0
  shift 3
  mkdir -p "$work/$side/combine-$stem"
  cd "$work/$side/combine-$stem"
  for recording in "$@"; do cp "$recording" .; done
  "$program" --read --combine "${@##*/}" > out.txt 2> err.txt || status=$?
  echo "$status" > status.txt
  rm -f -- *.wav *.csw
}
export -f read_one combine_one
export work

for side in a b; do
  program=$([ $side = a ] && echo "$first" || echo "$second")
  for kind in file stdin picture; do
    for recording in "$recordings"/*.wav "$recordings"/*.csw; do
      [ ! -e "$recording" ] || echo "$program $side $kind $recording"
    done
  done
done | xargs -P "$jobs" -L 1 bash -c 'read_one "$@"' _
# Takes of one tape: the same seed and image, through the chains.
for stem in $(cd "$recordings" && ls -- *.wav | sed -E 's/^([0-9]+)-[^-]*-(.*)\.wav$/\1-\2/' | sort -u); do
  seed=${stem%%-*}
  image=${stem#*-}
  takes=("$recordings/$seed"-*-"$image".wav)
  # Three takes at a time, so that the chains meet in many ways.
  for ((i = 0; i + 2 < ${#takes[@]}; i += 3)); do
    for side in a b; do
      program=$([ $side = a ] && echo "$first" || echo "$second")
      echo "$program $side $stem-$i ${takes[*]:i:3}"
    done
  done
done | xargs -P "$jobs" -L 1 bash -c 'combine_one "$@"' _

runs=$(find "$work/a" -name status.txt | wc -l)
if diff -r "$work/a" "$work/b" > "$work/differences.txt"; then
  echo "$runs runs, all alike"
else
  cat "$work/differences.txt"
  echo "$runs runs, some differ"
  exit 1
fi
