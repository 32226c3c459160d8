/* The least a converter must do, for bench/compare.sh to measure mkrks
 * against: open the input, learn its size, read it whole, sum it, create the
 * output, write the header, the bytes and the checksum in one request, print
 * the banner. No checks beyond those the system makes.
 * Usage: minimal_convert INPUT OUTPUT */

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int in = open(argv[1], O_RDONLY);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0) return 1;
  const size_t size = (size_t)info.st_size;
  unsigned char* const image = malloc(size + 6);
  if (image == NULL || read(in, image + 4, size) != (ssize_t)size) return 1;
  unsigned long long sum = 0;
  for (size_t i = 0; i + 1 < size; ++i) sum += image[4 + i];
  const unsigned last = size > 0 ? image[4 + size - 1] : 0;
  const unsigned start = 0x4000, end = (start + size - 1) & 0xFFFF;
  image[0] = start & 0xFF;
  image[1] = start >> 8;
  image[2] = end & 0xFF;
  image[3] = end >> 8;
  image[4 + size] = (unsigned char)(sum + last);
  image[5 + size] = (unsigned char)(sum + (sum >> 8));
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0 || write(out, image, size + 6) != (ssize_t)(size + 6)) return 1;
  static const char banner[] = "Tasm obj to Specialist rks converter\r\n\r\n\r\nsmall.obj\r\n\r\n";
  if (write(1, banner, sizeof banner - 1) < 0) return 1;
  return close(out) == 0 ? 0 : 1;
}
