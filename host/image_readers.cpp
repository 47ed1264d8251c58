// Faster readers of the usual scan files (see image_readers.h).
#include "image_readers.h"

#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "common/bcc_parallel.h"
#include "script/bitmap_data.h"

namespace {

/// Images these readers take: the larger ones go the general way, which
/// has its own limits.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

bool Reasonable(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= 1000000 && height <= 1000000 && width * height <= kMaxPixels;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

/// Takes the memory of out's rows (zero-filled, so that nothing of the heap
/// shows through a short file); false when it cannot be had.
bool TakeRows(uint32_t width, uint32_t height, uint32_t channels, HostDecodedRows* out) {
  out->pixels.reset(BitmapPixelsAlloc(size_t{width} * height * channels));
  if (!out->pixels) return false;
  out->width = width;
  out->height = height;
  out->channels = channels;
  return true;
}

/// Decodes strips [first, end) of an open TIFF into their rows of out; false
/// on a damaged strip.
bool DecodeStrips(TIFF* tif, uint32_t first, uint32_t end, uint32_t rowsPerStrip, HostDecodedRows* out) {
  const size_t rowBytes = size_t{out->width} * out->channels;
  for (uint32_t s = first; s < end; ++s) {
    const uint32_t top = s * rowsPerStrip;
    const uint32_t rows = std::min(rowsPerStrip, out->height - top);
    const tmsize_t want = static_cast<tmsize_t>(size_t{rows} * rowBytes);
    if (TIFFReadEncodedStrip(tif, s, out->pixels.get() + size_t{top} * rowBytes, want) != want) return false;
  }
  return true;
}

}  // namespace

void HostPixelsFree::operator()(uint8_t* pixels) const { BitmapPixelsFree(pixels); }

namespace {
thread_local int tReading = 0;
}  // namespace

HostReadingThread::HostReadingThread() { ++tReading; }
HostReadingThread::~HostReadingThread() { --tReading; }
bool HostReadingThread::Now() { return tReading > 0; }

bool HostReadTiffStrips(const std::string& path, HostDecodedRows* out) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TiffPtr tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) return false;
  TIFF* t = tif.get();
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t bits = 0, channels = 0, photometric = 0, planar = 0, orientation = ORIENTATION_TOPLEFT;
  if (TIFFIsTiled(t) || !TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) || !TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &channels) ||
      !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) || !TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip))
    return false;
  TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation);
  const bool rgb = photometric == PHOTOMETRIC_RGB && channels == 3;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && channels == 1;
  // One image, in the simple layouts; anything else goes the general way.
  if (bits != 8 || !(rgb || grey) || planar != PLANARCONFIG_CONTIG || orientation != ORIENTATION_TOPLEFT ||
      !Reasonable(width, height) || TIFFNumberOfDirectories(t) != 1)
    return false;
  rowsPerStrip = std::min(std::max<uint32_t>(rowsPerStrip, 1), height);
  const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  if (TIFFNumberOfStrips(t) != strips || !TakeRows(width, height, rgb ? 3 : 1, out)) return false;
  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres) && xres > 0 &&
      yres > 0 && xres < 1e7f && yres < 1e7f) {
    const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    out->xDpi = static_cast<int32_t>(double(xres) * scale + 0.5);
    out->yDpi = static_cast<int32_t>(double(yres) * scale + 0.5);
  }

  // Strips are independent: each thread opens the file itself and decodes
  // runs of them into their rows of the image.
  constexpr uint32_t kStripsPerItem = 4;
  const uint32_t items = (strips + kStripsPerItem - 1) / kStripsPerItem;
  std::vector<TiffPtr> handles(BccWorkersFor(items));
  std::vector<char> ok(items, 0);
  BccParallelFor(items, [&](uint32_t item, uint32_t worker) {
    const HostReadingThread reading;
    if (!handles[worker] && worker != 0) handles[worker].reset(TIFFOpen(path.c_str(), "r"));
    TIFF* handle = worker == 0 ? t : handles[worker].get();
    const uint32_t first = item * kStripsPerItem, end = std::min(strips, first + kStripsPerItem);
    ok[item] = handle != nullptr && DecodeStrips(handle, first, end, rowsPerStrip, out);
  });
  if (std::count(ok.begin(), ok.end(), 0) != 0) {
    *out = HostDecodedRows{};
    return false;
  }
  return true;
}

namespace {

/// The next number of a PNM header, after white space and comments.
bool HeaderNumber(FILE* fp, uint32_t* value) {
  int c = std::fgetc(fp);
  for (;;) {
    while (c != EOF && std::isspace(c)) c = std::fgetc(fp);
    if (c != '#') break;
    while (c != EOF && c != '\n') c = std::fgetc(fp);
  }
  if (c == EOF || !std::isdigit(c)) return false;
  uint64_t v = 0;
  while (c != EOF && std::isdigit(c)) {
    v = v * 10 + uint64_t(c - '0');
    if (v > 0xFFFFFFFFu) return false;
    c = std::fgetc(fp);
  }
  *value = static_cast<uint32_t>(v);
  return c != EOF && std::isspace(c);  // one white space ends the number
}

struct FileCloser {
  void operator()(FILE* fp) const { std::fclose(fp); }
};

}  // namespace

bool HostReadPnm(const std::string& path, HostDecodedRows* out) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  FILE* fp = file.get();
  char magic[2];
  if (std::fread(magic, 1, 2, fp) != 2 || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6')) return false;
  uint32_t width = 0, height = 0, maxval = 0;
  if (!HeaderNumber(fp, &width) || !HeaderNumber(fp, &height) || !HeaderNumber(fp, &maxval) || maxval != 255 ||
      !Reasonable(width, height))
    return false;
  const uint32_t channels = magic[1] == '6' ? 3 : 1;
  // A header may promise more than the file holds: nothing is taken for it.
  struct stat st {};
  const long at = std::ftell(fp);
  if (fstat(fileno(fp), &st) != 0 || at < 0 ||
      uint64_t(st.st_size) < uint64_t(at) + uint64_t{width} * height * channels)
    return false;
  if (!TakeRows(width, height, channels, out)) return false;
  const size_t bytes = size_t{width} * height * channels;
  if (std::fread(out->pixels.get(), 1, bytes, fp) != bytes) {  // truncated since
    *out = HostDecodedRows{};
    return false;
  }
  return true;
}

namespace {

struct PngReadState {
  std::jmp_buf jump;
  png_structp png = nullptr;
  png_infop info = nullptr;
  HostDecodedRows* out = nullptr;
  std::string* warnings = nullptr;
};

/// libpng reports through these: nothing printed; an error abandons the
/// read, a warning is kept for the caller to judge (a CRC error there is
/// damage; see image_io.cpp).
extern "C" void PngReadError(png_structp png, png_const_charp) {
  std::longjmp(static_cast<PngReadState*>(png_get_error_ptr(png))->jump, 1);
}

extern "C" void PngReadWarning(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
  try {
    if (state->warnings) *state->warnings += "libpng warning: " + std::string(message ? message : "") + "\n";
  } catch (...) {  // nothing may leave through libpng
  }
}

/// The libpng calls, in a function without objects to destroy (the error
/// handler leaves it by a long jump). The rows are taken once the header
/// says the file is of a simple kind (8-bit RGB or grey, no transparency,
/// not interlaced), and libpng writes each row straight into them; false
/// otherwise.
bool ReadPngRows(FILE* fp, PngReadState* s) {
  if (setjmp(s->jump)) return false;
  png_init_io(s->png, fp);
  png_read_info(s->png, s->info);
  const png_uint_32 width = png_get_image_width(s->png, s->info), height = png_get_image_height(s->png, s->info);
  const int depth = png_get_bit_depth(s->png, s->info), type = png_get_color_type(s->png, s->info);
  if (depth != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_GRAY) ||
      png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE || png_get_valid(s->png, s->info, PNG_INFO_tRNS) ||
      !Reasonable(width, height))
    return false;
  const uint32_t channels = type == PNG_COLOR_TYPE_RGB ? 3 : 1;
  if (png_get_rowbytes(s->png, s->info) != size_t{width} * channels || !TakeRows(width, height, channels, s->out))
    return false;
  uint8_t* row = s->out->pixels.get();
  for (png_uint_32 y = 0; y < height; ++y, row += size_t{width} * channels) png_read_row(s->png, row, nullptr);
  png_read_end(s->png, nullptr);
  const png_uint_32 xppm = png_get_x_pixels_per_meter(s->png, s->info);
  const png_uint_32 yppm = png_get_y_pixels_per_meter(s->png, s->info);
  // As Leptonica rounds them.
  s->out->xDpi = static_cast<int32_t>(static_cast<float>(xppm) / 39.37f + 0.5f);
  s->out->yDpi = static_cast<int32_t>(static_cast<float>(yppm) / 39.37f + 0.5f);
  return true;
}

}  // namespace

bool HostPngChunksFit(std::FILE* fp, std::string* why) {
  struct stat st {};
  if (fstat(fileno(fp), &st) != 0) return true;
  const uint64_t size = uint64_t(st.st_size);
  uint64_t at = 8;  // after the signature
  uint8_t head[8];
  while (at + sizeof head <= size) {
    if (pread(fileno(fp), head, sizeof head, off_t(at)) != ssize_t(sizeof head)) return true;
    const uint32_t length = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
    const bool data = std::memcmp(head + 4, "IDAT", 4) == 0;
    if (!data && uint64_t{length} + 12 > size - at) {
      std::string name;
      for (int i = 4; i < 8; ++i) name += std::isalpha(head[i]) ? char(head[i]) : '?';
      if (why)
        *why = "its " + name + " chunk at byte " + std::to_string(at) + " claims " + std::to_string(length) +
               " bytes, more than the file holds";
      return false;
    }
    if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
    at += uint64_t{length} + 12;
  }
  return true;
}

bool HostReadPng(const std::string& path, HostDecodedRows* out, std::string* warnings) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  PngReadState state;
  state.warnings = warnings;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngReadError, PngReadWarning);
  if (state.png) state.info = png_create_info_struct(state.png);
  state.out = out;
  const bool ok = state.info != nullptr && ReadPngRows(file.get(), &state);
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  if (!ok) *out = HostDecodedRows{};
  return ok;
}
