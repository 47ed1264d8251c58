// Writers of page files straight from a bitmap's rows (see page_encoders.h).
#include "page_encoders.h"

#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kPngZlibLevel = 3;
constexpr uint32_t kTiffRowsPerStrip = 32;

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

/// One row as the file stores it: the bitmap's row itself, or a grey row
/// expanded to colour in scratch.
const uint8_t* RowOf(const HostRows& rows, uint32_t y, uint8_t* scratch) {
  const uint8_t* row = rows.pixels + size_t{y} * rows.stride;
  if (!rows.expand) return row;
  for (uint32_t x = 0; x < rows.width; ++x) scratch[3 * x] = scratch[3 * x + 1] = scratch[3 * x + 2] = row[x];
  return scratch;
}

uint32_t FileChannels(const HostRows& rows) { return rows.expand ? 3 : rows.channels; }

// ------------------------------------------------------------------ PNG

/// libpng reports through these: the message is kept, nothing printed.
struct PngErrors {
  std::jmp_buf jump;
  char message[200] = "";
};

extern "C" void PngError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::strncpy(errors->message, message ? message : "", sizeof errors->message - 1);
  std::longjmp(errors->jump, 1);
}

extern "C" void PngWarning(png_structp, png_const_charp) {}

/// The libpng calls, in a function without objects to destroy (the error
/// handler leaves it by a long jump).
bool WritePngRows(png_structp png, png_infop info, FILE* fp, const HostRows& rows, uint8_t* scratch,
                  PngErrors* errors) {
  if (setjmp(errors->jump)) return false;
  png_init_io(png, fp);
  const uint32_t channels = FileChannels(rows);
  png_set_IHDR(png, info, rows.width, rows.height, 8, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (rows.dpi > 0) {
    const auto ppm = static_cast<png_uint_32>(rows.dpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  }
  png_set_compression_level(png, kPngZlibLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  for (uint32_t y = 0; y < rows.height; ++y) png_write_row(png, RowOf(rows, y, scratch));
  png_write_end(png, info);
  return true;
}

// ------------------------------------------------------------------ TIFF

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

void QuietTiff() {
  // libtiff prints its complaints through process-wide handlers: none.
  static const bool quiet = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)quiet;
}

}  // namespace

bool HostEncodePng(FILE* fp, const HostRows& rows, std::string* why) {
  PngErrors errors;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> scratch(rows.expand ? size_t{rows.width} * 3 : 0);
  const bool ok = info != nullptr && WritePngRows(png, info, fp, rows, scratch.data(), &errors);
  png_destroy_write_struct(&png, &info);
  if (!ok) return Fail(why, errors.message[0] ? errors.message : "out of memory");
  return true;
}

bool HostEncodeTiff(int fd, const HostRows& rows, std::string* why) {
  QuietTiff();
  // TIFFClose closes the descriptor it was given: give it its own.
  const int own = dup(fd);
  if (own < 0) return Fail(why, "no file descriptor left");
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFFdOpen(own, "page", "w"));
  if (!tif) {
    close(own);
    return Fail(why, "cannot start the TIFF file");
  }
  TIFF* t = tif.get();
  const uint32_t channels = FileChannels(rows);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, rows.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kTiffRowsPerStrip);
  if (rows.dpi > 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<double>(rows.dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<double>(rows.dpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  // libtiff's predictor works in place: every row goes through scratch.
  std::vector<uint8_t> scratch(size_t{rows.width} * channels);
  for (uint32_t y = 0; y < rows.height; ++y) {
    const uint8_t* row = RowOf(rows, y, scratch.data());
    if (row != scratch.data()) std::memcpy(scratch.data(), row, scratch.size());
    if (TIFFWriteScanline(t, scratch.data(), y, 0) != 1) return Fail(why, "the TIFF data could not be written");
  }
  if (TIFFFlush(t) != 1) return Fail(why, "the TIFF file could not be completed");
  return true;
}

bool HostEncodePnm(FILE* fp, const HostRows& rows, std::string* why) {
  const uint32_t channels = FileChannels(rows);
  if (std::fprintf(fp, "P%c\n%u %u\n255\n", channels == 3 ? '6' : '5', rows.width, rows.height) < 0)
    return Fail(why, "the header could not be written");
  std::vector<uint8_t> scratch(rows.expand ? size_t{rows.width} * 3 : 0);
  const size_t bytes = size_t{rows.width} * channels;
  for (uint32_t y = 0; y < rows.height; ++y)
    if (std::fwrite(RowOf(rows, y, scratch.data()), 1, bytes, fp) != bytes)
      return Fail(why, "the data could not be written");
  return true;
}
