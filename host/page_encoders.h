// Writers of PNG, TIFF and PNM files straight from a bitmap's rows, without
// an intermediate library image: the host's page files.
//
//   HostEncodePng    zlib level 3, the Up filter on every row, the rows
//                    deflated in bands on the run's threads (the module's
//                    count), the chunks written by libpng
//   HostEncodeTiff   libtiff, strips of 32 rows, LZW with the horizontal
//                    predictor, the strips encoded on the run's threads
//   HostEncodePnm    binary P5 (grey) or P6 (colour), maxval 255
//
// Each takes rows of width pixels of channels (1 or 3) bytes, stride bytes
// apart, writes them to an open stream, and states dpi (0: no resolution).
// Grey rows may be written as colour (expand: each value three times).
// They print nothing (a failure comes back as a one-line reason), keep no
// state between calls and may run on several threads at once.
//
// Method. A PNG's image data is one zlib stream; it is made of bands of 256
// rows, each deflated on its own with the 32 KiB before it as dictionary and
// ended on a byte boundary (sync flush), so that the bands joined in order
// are the stream; its Adler-32 is combined from the bands'. The bytes depend
// on neither the thread count nor the order the bands finish in. A TIFF's
// strips are each an LZW stream of their own: each thread has libtiff encode
// its strips into a TIFF file in memory, and the page file takes them from
// there in order as raw strips, the same bytes one libtiff writer of the
// rows gives. The settings were chosen by measuring 300 dpi spreads and
// their pages (synthetic and real scans, see bench/README.md): zlib level 3
// with the Up filter writes a PNG 4 to 5 times faster than level 6 with
// libpng's adaptive filters, at 6 to 8 % more bytes; LZW with the predictor
// is the faster TIFF of its size; the pixels read back are the same in every
// case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct HostRows {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  uint32_t channels = 3;  ///< 1 grey, 3 colour
  bool expand = false;    ///< grey rows written as colour
  int32_t dpi = 0;        ///< 0: the file states no resolution
};

bool HostEncodePng(FILE* fp, const HostRows& rows, std::string* why);
/// fd stays open (the caller closes its stream).
bool HostEncodeTiff(int fd, const HostRows& rows, std::string* why);
bool HostEncodePnm(FILE* fp, const HostRows& rows, std::string* why);
