#!/usr/bin/env bash
# What `mkrks --read` reads of recordings it has never seen: tapes of the
# contents memory images have, played by `mkrks --wav`, then sent through
# sox's own effects, noises and codecs, one chain at a time and in decks of
# several. For each chain: how many readings were ok and exact, ok and
# wrong (which must be none), and not ok. The table in doc/reading.md comes from it.
# Usage: bench/read_variety.sh [PROGRAM] [SEEDS] (default build/release/mkrks, 3).
# With KEEP=DIR every recording is kept in DIR, for bench/read_same.sh.
# Needs sox (with libsox-fmt-all for the codecs) and python3.
set -euo pipefail

program=$(realpath "${1:-build/release/mkrks}")
seeds=${2:-3}
[ -z "${KEEP:-}" ] || KEEP=$(realpath "$KEEP")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Tapes of 3,000 bytes: random, mostly zero, all zero, runs, 00 and FF,
# and zeros with sync bytes in them.
make_images() {
  python3 - "$1" <<'EOF'
import random, sys
seed = int(sys.argv[1])
r = random.Random(seed)
n = 3000
images = {
  "random": bytes(r.randrange(256) for _ in range(n)),
  "mostly-zero": bytes(r.randrange(256) if i < n // 10 or r.randrange(40) == 0 else 0 for i in range(n)),
  "all-zero": bytes(n),
  "runs": b"".join(bytes([r.choice([0, r.randrange(256)])]) * r.randrange(1, 200) for _ in range(60))[:n],
  "zero-and-ff": bytes(0xFF if (i // 64) % 2 else 0 for i in range(n)),
  "sync-like": bytes(0xE6 if i % 64 == 40 else 0 for i in range(n)),
}
for name, data in images.items():
    open(f"{name}.obj", "wb").write(data)
EOF
}

# Each chain: a name, then what sox does to the program's sound (an
# input file and an output file stand for %i and %o).
chains=(
  "clean|cp %i %o"
  "highpass 200|sox %i %o highpass 200"
  "highpass 250|sox %i %o highpass 250"
  "highpass 300|sox %i %o highpass 300"
  "1-pole highpass 400|sox %i %o highpass -1 400"
  "1-pole highpass 600|sox %i %o highpass -1 600"
  "lowpass 1000|sox %i %o lowpass 1000"
  "4-pole lowpass 1000|sox %i %o lowpass 1000 lowpass 1000"
  "sinc 150-4000|sox %i %o sinc 150-4000"
  "rate 8000|sox %i -r 8000 %o"
  "rate 6000, no anti-alias|sox %i -r 42000 t.wav && sox t.wav -r 6000 %o downsample 7"
  "rate 5500, no anti-alias|sox %i -r 5500 %o downsample 8"
  "rate 11025, 8 bits, dither|sox %i -r 11025 -b 8 %o dither"
  "speed 1.05|sox %i %o speed 1.05"
  "speed 0.9|sox %i %o speed 0.9"
  "-30 dB|sox %i %o vol -30dB"
  "inverted|sox %i %o vol -1"
  "compand|sox %i %o compand 0.02,0.2 -60,-60,-30,-15,0,-5 -3"
  "wow 1.5% and flutter 0.3%|DAMAGE wow"
  "white noise 6 dB|NOISE whitenoise -6"
  "white noise 0 dB|NOISE whitenoise 0"
  "pink noise 3 dB|NOISE pinknoise -3"
  "pink noise 0 dB|NOISE pinknoise 0"
  "hiss above 3 kHz as loud as the signal|HISS 0"
  "8,000 Hz, white noise 6 dB|sox %i -r 8000 t.wav && NOISE8K"
  "11,025 Hz, white noise 6 dB|sox %i -r 11025 t.wav && NOISE11K"
  "brown noise 0 dB|NOISE brownnoise 0"
  "hum 50 Hz at +6 dB|HUM 6"
  "hum 50 Hz at +12 dB|HUM 12"
  "buzz with harmonics at -3 dB|BUZZ -3"
  "buzz with harmonics at +6 dB|BUZZ 6"
  "clicks at 10 times the signal|DAMAGE clicks"
  "a head clog of 5-100 ms|DAMAGE clog"
  "50 ms of silence inside the data|DAMAGE silence"
  "mp3 64 kbit/s|sox %i -C 64 t.mp3 pad 0.3 0.3 && sox t.mp3 %o"
  "mp3 32 kbit/s, 22,050 Hz|sox %i -r 22050 -C 32 t.mp3 pad 0.3 0.3 && sox t.mp3 %o"
  "ogg q0|sox %i -C 0 t.ogg pad 0.3 0.3 && sox t.ogg %o"
  "flac|sox %i t.flac && sox t.flac %o"
  "deck: 22,050 Hz 8-bit, 4% fast, band 150-4k, hiss, hum, inverted, -12 dB|DECK"
  "harsh deck: 11,025 Hz 8-bit, 10% slow, 3% wow, 10 dB hiss, hum as loud, inverted|HARSH"
)

# Mixes the sound with a noise of `kind` at `db` against its level.
noise() {  # in out kind db [rate]
  local seconds
  seconds=$(soxi -D "$1")
  sox -n -r "${5:-44000}" -b 16 -c 1 n.wav synth "$seconds" "$3" vol 0.5
  sox -m -v 1 "$1" -v "$(python3 -c "print(10 ** ($4 / 20))")" n.wav "$2" vol 0.5
}
hum() {  # in out db: a 50 Hz hum
  local seconds
  seconds=$(soxi -D "$1")
  sox -n -r 44000 -b 16 -c 1 h.wav synth "$seconds" sine 50 vol 0.5
  sox -m -v 1 "$1" -v "$(python3 -c "print(10 ** ($3 / 20))")" h.wav "$2" vol 0.3
}
buzz() {  # in out db: a square wave's harmonics of 50 Hz
  local seconds
  seconds=$(soxi -D "$1")
  sox -n -r 44000 -b 16 -c 1 h.wav synth "$seconds" square 50 vol 0.5
  sox -m -v 1 "$1" -v "$(python3 -c "print(10 ** ($3 / 20))")" h.wav "$2" vol 0.4
}
damage() {  # in out kind: clicks, a head clog or a silence, at random inside the data
  python3 - "$@" <<'PY'
import array, math, random, sys, wave
source, target, kind = sys.argv[1:4]
with wave.open(source) as w:
    rate, frames = w.getframerate(), w.readframes(w.getnframes())
x = array.array("h", frames)
r = random.Random(len(x))
data = int(257 * 8 / 1100 * rate)  # the leader and sync before
at = lambda: r.randrange(data, len(x) - rate // 10)
if kind == "clicks":
    x = array.array("h", (v // 10 for v in x))
    for _ in range(5):
        i = at()
        x[i], x[i + 1] = (32767, -32768) if r.random() < 0.5 else (-32768, 32767)
elif kind == "clog":
    i, n = at(), int(rate * r.uniform(0.005, 0.1))
    g, y = 1 - math.exp(-2 * math.pi * 500 / rate), 0.0
    for j in range(i, i + n):
        y += g * (x[j] - y)
        x[j] = int(y / 2)
elif kind in ("wow", "harsh"):
    # The tape's speed wanders: 1.5% at 0.7 Hz and 0.3% at 9 Hz, or 3% and
    # 0.5% on a harsh deck.
    depth = 0.015 if kind == "wow" else 0.03
    y, t, out = list(x), 0.0, array.array("h")
    while t < len(y) - 2:
        s = t / rate
        speed = 1 + depth * math.sin(2 * math.pi * 0.7 * s) + depth / 5 * math.sin(2 * math.pi * 9 * s)
        i = int(t)
        out.append(int(y[i] + (y[i + 1] - y[i]) * (t - i)))
        t += speed
    x = out
elif kind == "silence":
    i = at()
    for j in range(i, i + rate // 20):
        x[j] = 0
with wave.open(target, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(x.tobytes())
PY
}
hiss() {  # in out: white noise above 3 kHz, as loud as the signal
  local seconds
  seconds=$(soxi -D "$1")
  sox -n -r 44000 -b 16 -c 1 n.wav synth "$seconds" whitenoise highpass 3000 highpass 3000 vol 2
  sox -m -v 1 "$1" -v 1 n.wav "$2" vol 0.5
}
harsh() {  # in out
  local seconds
  damage "$1" w.wav harsh
  sox w.wav d1.wav speed 0.9 vol -0.5
  seconds=$(soxi -D d1.wav)
  sox -n -r 44000 -b 16 -c 1 d2.wav synth "$seconds" whitenoise vol 0.16 : synth "$seconds" sine 50 vol 0.5
  sox -m d1.wav d2.wav -r 11025 -b 8 "$2" vol 0.3 dither
}
deck() {  # in out
  local seconds
  seconds=$(soxi -D "$1")
  sox "$1" d1.wav speed 1.04 sinc 150-4000 vol -0.5
  sox -n -r 44000 -b 16 -c 1 d2.wav synth "$seconds" pinknoise vol 0.05 : synth "$seconds" sine 50 vol 0.1
  sox -m d1.wav d2.wav -r 22050 -b 8 "$2" vol 0.25 dither
}

declare -A ok wrong doubt
for seed in $(seq 1 "$seeds"); do
  make_images "$seed"
  for image in *.obj; do
    "$program" "$image" 4000 > /dev/null
    "$program" --wav -f "${image%.obj}.rks" > /dev/null 2>&1
  done
  for chain in "${chains[@]}"; do
    name=${chain%%|*}
    command=${chain#*|}
    for image in *.obj; do
      stem=${image%.obj}
      rm -f rec.wav rec*.rks
      case $command in
        NOISE*) set -- $command; noise "$stem.wav" rec.wav "$2" "$3" ;;
        HUM*) set -- $command; hum "$stem.wav" rec.wav "$2" ;;
        BUZZ*) set -- $command; buzz "$stem.wav" rec.wav "$2" ;;
        DECK) deck "$stem.wav" rec.wav ;;
        DAMAGE*) set -- $command; damage "$stem.wav" rec.wav "$2" ;;
        HISS*) hiss "$stem.wav" rec.wav ;;
        HARSH) harsh "$stem.wav" rec.wav ;;
        *NOISE8K) sox "$stem.wav" -r 8000 t.wav; noise t.wav rec.wav whitenoise -6 8000 ;;
        *NOISE11K) sox "$stem.wav" -r 11025 t.wav; noise t.wav rec.wav whitenoise -6 11025 ;;
        *) eval "$(sed "s|%i|$stem.wav|g; s|%o|rec.wav|g" <<<"$command")" 2>/dev/null ;;
      esac
      if [ -n "${KEEP:-}" ]; then
        cp rec.wav "$KEEP/$seed-${name//[^a-zA-Z0-9]/_}-$stem.wav"
      fi
      line=$("$program" --read rec.wav 2>/dev/null | head -n1 || true)
      if [[ $line == *" ok;"* ]] && cmp -s rec.rks "$stem.rks"; then
        ok[$name]=$(( ${ok[$name]:-0} + 1 ))
      elif [[ $line == *" ok;"* ]]; then
        wrong[$name]=$(( ${wrong[$name]:-0} + 1 ))
        echo "WRONG: $name, $stem, seed $seed: $line" >&2
      else
        doubt[$name]=$(( ${doubt[$name]:-0} + 1 ))
      fi
    done
  done
done
printf '| %s | %s | %s | %s |\n' "recording" "ok and exact" "ok and wrong" "not ok"
printf '|---|---|---|---|\n'
for chain in "${chains[@]}"; do
  name=${chain%%|*}
  printf '| %s | %d | %d | %d |\n' "$name" "${ok[$name]:-0}" "${wrong[$name]:-0}" "${doubt[$name]:-0}"
done
