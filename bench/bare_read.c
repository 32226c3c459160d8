/* The least a reader of a clean recording must do, for bench/read.sh to
 * measure mkrks --read against: read a WAV file's header, then its samples
 * in blocks, each channel through one filter (a high-pass), find the
 * edges with a little hysteresis, time the half bit from the leader, take each bit from
 * the edge in its middle (falling for a 1), find the sync byte E6 and write
 * the tape file that follows it, as the first channel read it. No doubt,
 * no damage, no second try.
 * Reads 8, 16 and 24-bit PCM.
 * Usage: bare_read INPUT.wav OUTPUT.rks */

#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBlock = 1 << 16, kLeaderEdges = 64 };

static unsigned Get16(const unsigned char* p) { return p[0] | p[1] << 8; }
static uint32_t Get32(const unsigned char* p) { return Get16(p) | (uint32_t)Get16(p + 2) << 16; }

/* The whole state of the reading. */
struct Reader {
  double gain, input, filtered, hysteresis;
  int high;
  double previous, last_edge, last_mid, half_bit, leader_sum;
  long long sample;
  int leader_edges;
  int synced;
  unsigned shift;
  int bits;
  unsigned char tape[4 + 65536 + 2];
  size_t size, expected;
};

static void TakeBit(struct Reader* r, unsigned bit) {
  r->shift = (r->shift << 1 | bit) & 0xFF;
  if (!r->synced) {
    r->synced = r->shift == 0xE6;
    r->bits = 0;
    r->expected = sizeof r->tape;
    return;
  }
  if (++r->bits < 8 || r->size == r->expected) return;
  r->bits = 0;
  r->tape[r->size++] = (unsigned char)r->shift;
  if (r->size == 4) {
    const unsigned length = (Get16(r->tape + 2) - Get16(r->tape) + 1) & 0xFFFF;
    r->expected = (length == 0 ? 0x10000 : length) + 6;
  }
}

static void Edge(struct Reader* r, double time, int rising) {
  const double interval = time - r->last_edge;
  r->last_edge = time;
  if (r->half_bit == 0) {
    /* The leader: zeros, an edge each half bit. */
    if (r->leader_edges++ > 0) r->leader_sum += interval;
    if (r->leader_edges < kLeaderEdges) return;
    r->half_bit = r->leader_sum / (kLeaderEdges - 1);
    /* A zero's middle edge rises. */
    r->last_mid = rising ? time : time - r->half_bit;
    return;
  }
  if (time - r->last_mid < 1.5 * r->half_bit) return; /* between two bits */
  r->last_mid = time;
  TakeBit(r, rising ? 0 : 1);
}

static void Sample(struct Reader* r, double value) {
  r->filtered = r->gain * (r->filtered + value - r->input);
  r->input = value;
  const double now = (double)r->sample++;
  if (!r->high && r->filtered > r->hysteresis) {
    r->high = 1;
    Edge(r, now - 1 + r->previous / (r->previous - r->filtered), 1);
  } else if (r->high && r->filtered < -r->hysteresis) {
    r->high = 0;
    Edge(r, now - 1 + r->previous / (r->previous - r->filtered), 0);
  }
  r->previous = r->filtered;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int in = open(argv[1], O_RDONLY);
  if (in < 0) return 1;
  unsigned char* const block = malloc(kBlock);
  struct Reader* const readers = calloc(8, sizeof *readers);
  if (block == NULL || readers == NULL) return 1;
  unsigned char head[12];
  if (read(in, head, 12) != 12 || memcmp(head, "RIFF", 4) != 0) return 1;
  unsigned channels = 0, width = 0;
  uint32_t rate = 0;
  for (;;) {
    unsigned char chunk[8];
    if (read(in, chunk, 8) != 8) return 1;
    const uint32_t size = Get32(chunk + 4);
    if (memcmp(chunk, "data", 4) == 0) break;
    if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && size <= kBlock) {
      if (read(in, block, size) != (ssize_t)size) return 1;
      channels = Get16(block + 2);
      rate = Get32(block + 4);
      width = Get16(block + 12) / channels;
    } else if (lseek(in, size + (size & 1), SEEK_CUR) < 0) {
      return 1;
    }
  }
  if (width < 1 || width > 3 || rate == 0 || channels < 1 || channels > 8) return 1;
  for (unsigned c = 0; c < channels; ++c) {
    /* A high-pass of one pole at 200 Hz, as the decoder's. */
    readers[c].gain = exp(-2 * 3.14159265358979323846 * 200 / rate);
    readers[c].hysteresis = 0.1;
  }
  const size_t frame = (size_t)channels * width;
  size_t kept = 0;
  for (;;) {
    const ssize_t got = read(in, block + kept, kBlock - kept);
    if (got <= 0) break;
    const size_t have = kept + (size_t)got;
    const size_t frames = have / frame;
    const unsigned char* p = block;
    for (size_t i = 0; i < frames; ++i) {
      for (unsigned c = 0; c < channels; ++c, p += width) {
        double value;
        if (width == 1) value = (p[0] - 128) / 128.0;
        else if (width == 2) value = (int16_t)Get16(p) / 32768.0;
        else value = (int32_t)((uint32_t)(p[0] << 8 | p[1] << 16 | p[2] << 24)) / 2147483648.0;
        Sample(&readers[c], value);
      }
    }
    kept = have - frames * frame;
    memmove(block, block + frames * frame, kept);
  }
  const struct Reader* const r = &readers[0];
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0 || write(out, r->tape, r->size) != (ssize_t)r->size) return 1;
  printf("%s: %zu bytes\n", argv[2], r->size);
  return close(out) == 0 && r->size == r->expected && r->size > 0 ? 0 : 1;
}
