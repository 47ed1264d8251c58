// The host's image files: any bytes as a file, read as colour and as grey
// the way LoadImage reads them, then (when small) written back. A file that
// cannot be read must give a one-line reason and no bitmap; a bitmap must
// hold its whole stride x height bytes and the format's stride.
//
// Damage oracle: a file read as good must be one that the decoders found
// whole. It is judged apart from the host's own reading: libtiff reported no
// error during the read but on tags (a handler chained before the host's), libpng's own
// reader of the same bytes gives no error and no warning about the data, and
// Leptonica's JPEG reader counts no warning. A good read also equals the
// read with damage accepted.
//
// Built only with the host (Leptonica). The input is the file's bytes.
#include <leptonica/allheaders.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_targets.h"
#include "image_io.h"
#include "script/bitmap_data.h"

namespace {

std::string gPath;     // the input, as a file
std::string gOutPath;  // where small bitmaps are written back

// libtiff errors since the last reset, seen before the host's handler.
int gTiffErrors = 0;
std::string gTiffFirstError;
TIFFErrorHandlerExt gHostTiffErrorHandler = nullptr;

extern "C" void CountTiffError(thandle_t handle, const char* module, const char* format, va_list args) {
  // Errors in reading tags are about the file's notes, not its pixels.
  const bool aboutTags = module != nullptr && (std::strcmp(module, "TIFFFetchNormalTag") == 0 ||
                                               std::strcmp(module, "TIFFReadCustomDirectory") == 0);
  if (!aboutTags && gTiffErrors++ == 0) {
    char text[256];
    va_list copy;
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text, format, copy);
#pragma GCC diagnostic pop
    va_end(copy);
    gTiffFirstError = std::string(module ? module : "") + ": " + text;
  }
  if (gHostTiffErrorHandler != nullptr) gHostTiffErrorHandler(handle, module, format, args);
}

/// Puts the counting handler in front of the host's (once the host has set
/// its own, at its first read).
void ChainTiffErrors() {
  const TIFFErrorHandlerExt current = TIFFSetErrorHandlerExt(CountTiffError);
  if (current != CountTiffError) gHostTiffErrorHandler = current;
}

/// libpng's verdict on a PNG: "" when it reads the data without complaint.
std::string PngComplaint(const uint8_t* data, size_t size) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return std::string("error: ") + image.message;
  image.format = PNG_FORMAT_RGBA;
  const size_t bytes = PNG_IMAGE_SIZE(image);
  if (bytes > (size_t{64} << 20)) {
    png_image_free(&image);
    return "";
  }
  std::string buffer(bytes, '\0');
  const int ok = png_image_finish_read(&image, nullptr, &buffer[0], 0, nullptr);
  const std::string message = image.message;
  png_image_free(&image);
  if (!ok) return "error: " + message;
  const bool aboutData = message.find("CRC") != std::string::npos || message.find("IDAT") != std::string::npos ||
                         message.find("data") != std::string::npos;
  return (image.warning_or_error & PNG_IMAGE_WARNING) && aboutData ? "warning: " + message : "";
}

/// What an independent reader says about damage in the file, or "".
std::string IndependentDamage(const uint8_t* data, size_t size) {
  if (gTiffErrors > 0) return "libtiff: " + gTiffFirstError;
  l_int32 format = IFF_UNKNOWN;
  if (findFileFormatBuffer(data, &format) != 0) return "";
  if (format == IFF_PNG) return PngComplaint(data, size);
  if (format == IFF_JFIF_JPEG) {
    l_int32 warnings = 0;
    PIX* pix = pixReadMemJpeg(data, size, 0, 1, &warnings, 0);
    pixDestroy(&pix);
    if (warnings > 0) return "libjpeg: " + std::to_string(warnings) + " warnings";
  }
  return "";
}

void Check(bool ok, const char* what, const std::string& detail) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int FuzzImageFileInit(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  gPath = dir + "/daduvara-fuzz-image-" + std::to_string(getpid());
  gOutPath = gPath + "-out.png";
  return 0;
}

extern "C" int FuzzImageFileOne(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(gPath.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;

  for (HostPixelFormat format : {HostPixelFormat::Rgb, HostPixelFormat::Gray}) {
    HostLoadOptions options;
    options.format = format;
    options.maxPixels = 4000000;  // within the fuzzer's memory limit
    std::string error, warning;
    gTiffErrors = 0;
    HostBitmap bitmap = HostLoadImage(gPath, options, &error, &warning);
    ChainTiffErrors();
    options.acceptDamaged = true;
    std::string acceptedError;
    HostBitmap accepted = HostLoadImage(gPath, options, &acceptedError, &warning);
    if (!bitmap) {
      Check(!error.empty() && error.find('\n') == std::string::npos, "a refusal without a one-line reason", error);
      continue;
    }
    const std::string damage = IndependentDamage(data, size);
    Check(damage.empty(), "a damaged file read as good", damage);
    // (A damaged JPEG 2000 code stream decodes into memory the decoder never
    // writes, differently each time, and without a word: not compared.)
    l_int32 type = IFF_UNKNOWN;
    const bool jp2 = findFileFormatBuffer(data, &type) == 0 && type == IFF_JP2;
    Check(accepted && (jp2 || accepted->IsEqual(*bitmap)), "the read with damage accepted differs from the good read",
          acceptedError);
    const uint32_t channels = format == HostPixelFormat::Rgb ? 3 : 1;
    Check(bitmap->Format() == (channels == 3 ? BITMAP_FORMAT_RGB : BITMAP_FORMAT_GRAY), "format", error);
    Check(bitmap->Stride() == channels * bitmap->Width(), "stride", std::to_string(bitmap->Stride()));
    Check(bitmap->Width() > 0 && bitmap->Height() > 0 && bitmap->Pixels() != nullptr, "empty bitmap", "");
    uint32_t sum = 0;
    const uint8_t* p = bitmap->Pixels();
    for (size_t i = 0; i < size_t{bitmap->Stride()} * bitmap->Height(); ++i) sum += p[i];
    if (uint64_t{bitmap->Width()} * bitmap->Height() <= 65536) {
      std::string saveError;
      if (!HostSaveImage(*bitmap, gOutPath, &saveError)) {
        Check(!saveError.empty(), "a failed save without a reason", "");
      }
      std::remove(gOutPath.c_str());
    }
    if (sum == 0xffffffffu) std::abort();  // keeps the reads
  }
  std::remove(gPath.c_str());
  return 0;
}
