// Readers of the usual scan files that are faster than Leptonica's general
// ones. They decode straight into the packed rows of a bitmap (no library
// image on the way), the same pixels and resolution Leptonica reads:
//
//   HostReadTiffStrips  an 8-bit RGB or grey TIFF in strips, the strips
//                       decoded on the run's threads (the module's count)
//   HostReadPnm         a binary P5 or P6 file with maxval 255, read whole
//   HostReadPng         an 8-bit RGB or grey PNG without transparency, not
//                       interlaced, row by row
//
// Each returns false for a file it does not take (another layout, another
// depth, a damaged file): the caller then reads it the general way, which
// also gives the reason for a damaged file. They print nothing: libtiff's
// messages go to its handlers, libpng's warnings to *warnings (when given),
// for the caller to judge. So they may run beside anything that writes to
// standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <cstdio>
#include <string>

/// Releases memory of BitmapPixelsAlloc.
struct HostPixelsFree {
  void operator()(uint8_t* pixels) const;
};

/// The pixels of a file as it stores them: rows of width * channels bytes
/// (1 grey, 3 RGB), packed, in memory a bitmap can adopt (BitmapPixelsAlloc).
struct HostDecodedRows {
  std::unique_ptr<uint8_t, HostPixelsFree> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  int32_t xDpi = 0;  ///< the resolution the file states, rounded as Leptonica does; 0 for none
  int32_t yDpi = 0;
};

/// Marks the calling thread as one reading a file while it lives. libtiff's
/// handlers are the process's: the messages of threads so marked are the
/// read's, those of others (a page written beside the read) are not.
class HostReadingThread {
 public:
  HostReadingThread();
  ~HostReadingThread();
  HostReadingThread(const HostReadingThread&) = delete;
  HostReadingThread& operator=(const HostReadingThread&) = delete;
  /// True on a thread so marked.
  static bool Now();
};

bool HostReadTiffStrips(const std::string& path, HostDecodedRows* out);
bool HostReadPnm(const std::string& path, HostDecodedRows* out);
bool HostReadPng(const std::string& path, HostDecodedRows* out, std::string* warnings = nullptr);

/// Walks the chunk headers of the PNG open as fp (its position is kept):
/// false, with the reason in why, when a chunk other than image data claims
/// more bytes than the file holds. Decoders take such a chunk's whole
/// claimed length before reading it (up to 2 GiB for a file of a few bytes),
/// so no decoder is given such a file. A file cut short in its image data
/// passes: its pixels are read as far as they go.
bool HostPngChunksFit(std::FILE* fp, std::string* why);
