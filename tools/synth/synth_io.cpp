// Generator images as files, through Leptonica.
//
//   WriteImageFile    PNG / TIFF / JPEG by extension, resolution stored
//   ReadImageFile     any file Leptonica reads, as RGB (or grey)
#include "synth/synth_io.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace synth {
namespace {

// The type rests on the text after the last dot, ignoring case: "a.b.TIF" yields "tif" and so LZW
// TIFF. A path without a dot is unknown.
l_int32 FormatFor(const std::string& path) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos) return IFF_UNKNOWN;
  std::string ext = path.substr(dot + 1);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "png") return IFF_PNG;
  if (ext == "tif" || ext == "tiff") return IFF_TIFF_LZW;
  if (ext == "jpg" || ext == "jpeg") return IFF_JFIF_JPEG;
  return IFF_UNKNOWN;
}

// Returns false so that callers can report and leave in one statement; a null error drops the
// message.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

bool WriteImageFile(const Image& im, const std::string& path, std::string* error, int png_level, int jpeg_quality) {
  const l_int32 format = FormatFor(path);
  if (format == IFF_UNKNOWN) return Fail(error, "unknown image type of " + path + " (use .png, .tif, .tiff or .jpg)");
  // Widening width to size_t first keeps the product from wrapping at 32 bits where size_t is
  // larger. The side limit keeps the later casts to l_int32 in range.
  if (im.width == 0 || im.height == 0 || (im.channels != 1 && im.channels != 3) ||
      im.pixels.size() != std::size_t{im.width} * im.height * im.channels || im.width > 1000000 || im.height > 1000000)
    return Fail(error, "not a writable image (empty, bad channel count or size)");
  PIX* pix = pixCreate(static_cast<l_int32>(im.width), static_cast<l_int32>(im.height), im.channels == 3 ? 32 : 8);
  if (pix == nullptr) return Fail(error, "cannot allocate the image");
  pixSetResolution(pix, im.dpi, im.dpi);
  l_uint32* data = pixGetData(pix);
  const l_int32 wpl = pixGetWpl(pix);
  const std::size_t row_bytes = std::size_t{im.width} * im.channels;
  for (uint32_t y = 0; y < im.height; ++y) {
    const uint8_t* src = im.pixels.data() + y * row_bytes;
    // wpl counts 32-bit words, and Leptonica pads rows to whole words: a grey row 5 pixels wide
    // takes 8 bytes there but 5 in src, so the rows are stepped separately.
    l_uint32* line = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(wpl);
    if (im.channels == 3) {
      for (uint32_t x = 0; x < im.width; ++x) composeRGBPixel(src[3 * x], src[3 * x + 1], src[3 * x + 2], line + x);
    } else {
      // The macro puts the byte in its place within the word whatever the machine's byte order; a
      // plain byte copy would scramble pixels on little-endian machines.
      for (uint32_t x = 0; x < im.width; ++x) SET_DATA_BYTE(line, static_cast<l_int32>(x), src[x]);
    }
  }
  // Leptonica takes the level as 10 plus the value, so a png_level of 12 is clamped to 9 and
  // stored as 19.
  if (format == IFF_PNG) pixSetSpecial(pix, 10 + std::clamp(png_level, 0, 9));  // zlib level
  // JPEG has its own call because pixWrite has no quality argument. The result is held in rc so
  // that pix is freed on success and failure alike.
  const l_int32 rc = format == IFF_JFIF_JPEG ? pixWriteJpeg(path.c_str(), pix, std::clamp(jpeg_quality, 1, 100), 0)
                                             : pixWrite(path.c_str(), pix, format);
  pixDestroy(&pix);
  if (rc != 0) return Fail(error, "cannot write " + path);
  return true;
}

bool ReadImageFile(const std::string& path, Image* im, std::string* error, bool keep_grey) {
  if (im == nullptr) return Fail(error, "no image to read into");
  *im = Image{};
  PIX* raw = pixRead(path.c_str());
  if (raw == nullptr) return Fail(error, "cannot read " + path);
  // With a colormap the bytes are palette indices, not grey levels, so such images take the RGB
  // path even when keep_grey is set.
  const bool grey = keep_grey && pixGetDepth(raw) == 8 && pixGetColormap(raw) == nullptr;
  // The clone shares raw's pixels and adds a reference, so both handles must be destroyed, in
  // either case.
  PIX* pix = grey ? pixClone(raw) : pixConvertTo32(raw);
  const l_int32 xres = pixGetXRes(raw);
  pixDestroy(&raw);
  if (pix == nullptr) return Fail(error, "cannot convert " + path);
  const auto w = static_cast<uint32_t>(pixGetWidth(pix));
  const auto h = static_cast<uint32_t>(pixGetHeight(pix));
  im->width = w;
  im->height = h;
  im->channels = grey ? 1 : 3;
  im->dpi = xres;
  im->pixels.resize(std::size_t{w} * h * im->channels);
  const l_uint32* data = pixGetData(pix);
  const l_int32 wpl = pixGetWpl(pix);
  for (uint32_t y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(wpl);
    uint8_t* dst = im->pixels.data() + std::size_t{y} * w * im->channels;
    if (grey) {
      for (uint32_t x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, static_cast<l_int32>(x)));
    } else {
      for (uint32_t x = 0; x < w; ++x) {
        l_int32 r = 0, g = 0, b = 0;
        // Any alpha byte in the word is ignored.
        extractRGBValues(line[x], &r, &g, &b);
        dst[3 * x] = static_cast<uint8_t>(r);
        dst[3 * x + 1] = static_cast<uint8_t>(g);
        dst[3 * x + 2] = static_cast<uint8_t>(b);
      }
    }
  }
  pixDestroy(&pix);
  return true;
}

}  // namespace synth
