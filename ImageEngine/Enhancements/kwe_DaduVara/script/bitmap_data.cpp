// BitmapData: construction, copy, adoption, derived values, comparison and
// colour read of the native image object (layout in bitmap_data.h).
//
// Pixel format codes:
//
//   code     bits per pixel   colour at (x, y), offset y * stride plus
//   0, 1, 2  32               -
//   3        24               the bytes at 3x, 3x + 1, 3x + 2
//   4        24               -
//   5         8               the byte at x, three times
//   6         1               bit 7 - x mod 8 of the byte at x / 8: 255 or 0
//   7         0               -
//   8         8               the palette entry of the byte at x
//   other     0               -                (no colour: 0, 0, 0)
#include "script/bitmap_data.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "common/bcc_int.h"
#include "platform/platform.h"

using bcc::s32;
using bcc::u32;

static_assert(std::is_standard_layout<BitmapData>::value, "BitmapData is shared with the host");
static_assert(sizeof(BitmapPalette) == 4 + 3 * kBitmapPaletteSize, "palette block is packed");

uint8_t* BitmapPixelsAlloc(size_t bytes) { return static_cast<uint8_t*>(PlatformGlobalAlloc(bytes)); }

void BitmapPixelsFree(void* pixels) { PlatformGlobalFree(pixels); }

void* BitmapData::operator new(size_t bytes) noexcept { return PlatformGlobalAlloc(bytes); }

void BitmapData::operator delete(void* memory) noexcept { PlatformGlobalFree(memory); }

BitmapData* BitmapData::New() { return new BitmapData(); }

BitmapData* BitmapData::NewCopy(const BitmapData& source) {
  BitmapData* copy = New();
  if (copy == nullptr) return nullptr;
  if (!copy->CopyFrom(source)) {
    Delete(copy);
    return nullptr;
  }
  return copy;
}

void BitmapData::Delete(BitmapData* bitmap) { delete bitmap; }

BitmapData::BitmapData()
    : width_(0),
      height_(0),
      stride_(0),
      format_(BITMAP_FORMAT_NONE),
      pixels_(nullptr),
      resolution_(300),
      palette_(),
      paletteExtra_(0) {}

BitmapData::~BitmapData() { BitmapPixelsFree(pixels_); }

bool BitmapData::CopyFrom(const BitmapData& source) {
  width_ = source.width_;
  height_ = source.height_;
  stride_ = source.stride_;
  format_ = source.format_;
  resolution_ = source.resolution_;
  std::memset(&palette_, 0, sizeof palette_);
  paletteExtra_ = 0;
  if (source.format_ == BITMAP_FORMAT_INDEXED) {
    palette_ = source.palette_;
    paletteExtra_ = source.paletteExtra_;
  }
  // |height * stride|, both taken as signed 32-bit numbers (the magnitude in
  // unsigned arithmetic, so that the most negative product is well defined).
  const int32_t product = s32(int64_t{s32(height_)} * s32(stride_));
  const uint32_t bytes = product < 0 ? u32(-int64_t{product}) : u32(product);
  pixels_ = nullptr;
  if (bytes == 0 || source.pixels_ == nullptr) return true;
  uint8_t* memory = BitmapPixelsAlloc(bytes);
  if (memory == nullptr) {
    // "memory full": leave this bitmap empty.
    width_ = height_ = stride_ = 0;
    format_ = BITMAP_FORMAT_NONE;
    resolution_ = 300;
    std::memset(&palette_, 0, sizeof palette_);
    paletteExtra_ = 0;
    return false;
  }
  std::memcpy(memory, source.pixels_, bytes);
  pixels_ = memory;
  return true;
}

void BitmapData::Set(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, uint32_t resolution,
                     int32_t format, uint32_t paletteExtra, const BitmapPalette* palette) {
  pixels_ = pixels;
  width_ = width;
  height_ = height;
  stride_ = stride;
  resolution_ = resolution;
  format_ = format;
  paletteExtra_ = 0;
  if (format == BITMAP_FORMAT_INDEXED && palette != nullptr && palette->Count != 0) {
    palette_ = *palette;
    paletteExtra_ = paletteExtra;
  }
}

uint32_t BitmapData::Bpp() const {
  switch (format_) {
    case 0:
    case 1:
    case 2: return 32;
    case 3:
    case 4: return 24;
    case 5: return 8;
    case 6: return 1;
    case 8: return 8;
    default: return 0;
  }
}

uint32_t BitmapData::Padding() const { return u32(stride_ - u32(uint64_t{Bpp()} * width_) / 8 + 1); }

bool BitmapData::IsEqual(const BitmapData& other) const {
  if (width_ != other.width_ || height_ != other.height_ || stride_ != other.stride_ ||
      resolution_ != other.resolution_ || format_ != other.format_) {
    return false;
  }
  if (format_ == BITMAP_FORMAT_INDEXED && palette_.Count != 0) {
    const uint32_t count = palette_.Count < kBitmapPaletteSize ? palette_.Count : kBitmapPaletteSize;
    for (uint32_t i = 0; i < count; ++i) {
      if (std::memcmp(palette_.Entries[i], other.palette_.Entries[i], 3) != 0) return false;
    }
  }
  const size_t bytes = size_t{other.stride_} * other.height_;
  if (bytes == 0) return true;
  if (pixels_ == nullptr || other.pixels_ == nullptr) return pixels_ == other.pixels_;
  return std::memcmp(pixels_, other.pixels_, bytes) == 0;
}

bool BitmapData::GetColor(uint32_t x, uint32_t y, uint8_t color[3]) const {
  color[0] = color[1] = color[2] = 0;
  if (x >= width_ || y >= height_ || pixels_ == nullptr) return false;
  const size_t row = size_t{y} * stride_;
  const size_t end = size_t{height_} * stride_;
  // Offset and byte count of the pixel within its row.
  size_t offset = 0;
  size_t count = 0;
  switch (format_) {
    case BITMAP_FORMAT_RGB:
      offset = size_t{3} * x;
      count = 3;
      break;
    case BITMAP_FORMAT_GRAY:
    case BITMAP_FORMAT_INDEXED:
      offset = x;
      count = 1;
      break;
    case BITMAP_FORMAT_BW:
      offset = x / 8;
      count = 1;
      break;
    default: return true;  // no colour for this format: 0, 0, 0
  }
  if (row + offset + count > end) return false;
  const uint8_t* p = pixels_ + row + offset;
  switch (format_) {
    case BITMAP_FORMAT_RGB:
      color[0] = p[0];
      color[1] = p[1];
      color[2] = p[2];
      break;
    case BITMAP_FORMAT_GRAY: color[0] = color[1] = color[2] = p[0]; break;
    case BITMAP_FORMAT_BW: {
      const uint8_t v = ((p[0] >> (7 - x % 8)) & 1) ? 255 : 0;
      color[0] = color[1] = color[2] = v;
      break;
    }
    default: {  // indexed
      const uint8_t* entry = palette_.Entries[p[0]];
      color[0] = entry[0];
      color[1] = entry[1];
      color[2] = entry[2];
      break;
    }
  }
  return true;
}
