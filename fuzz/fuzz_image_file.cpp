// The host's image files: any bytes as a file, read as colour and as grey
// the way LoadImage reads them, then (when small) written back. A file that
// cannot be read must give a one-line reason and no bitmap; a bitmap must
// hold its whole stride x height bytes and the format's stride.
//
// Built only with the host (Leptonica). The input is the file's bytes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_targets.h"
#include "image_io.h"
#include "script/bitmap_data.h"

namespace {

std::string gPath;      // the input, as a file
std::string gOutPath;   // where small bitmaps are written back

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
    std::string error, warning;
    HostBitmap bitmap = HostLoadImage(gPath, options, &error, &warning);
    if (!bitmap) {
      Check(!error.empty() && error.find('\n') == std::string::npos, "a refusal without a one-line reason", error);
      continue;
    }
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
