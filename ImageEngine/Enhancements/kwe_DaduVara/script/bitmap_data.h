// BitmapData: the native image object behind every LBitmapData script value.
//
//   construct / new     empty bitmap (format -1, resolution 300, no pixels)
//   NewCopy, CopyFrom   deep copy (palette only for indexed images)
//   Set                 adopt pixel memory from BitmapPixelsAlloc
//   accessors           Width, Height, Stride, Resolution, Format, Pixels,
//                       Palette, PaletteEntry, PaletteExtra
//   Bpp, Padding        derived from the format code
//   IsEqual, GetColor   comparison and colour read
//
// The layout is shared with the host engine: the host creates the input
// bitmaps a script hands to DaduVara and releases every bitmap the module
// returns. So the field order and widths below, and the allocators, are part
// of the interface and must not change. Objects and pixel memory both come
// from the zero-filling global allocator of the platform layer; the object
// is never placed on the ordinary heap (the class's own operator new/delete
// see to that, and return null instead of throwing).
#pragma once

#include <cstddef>
#include <cstdint>

/// Number of entries of a palette.
constexpr uint32_t kBitmapPaletteSize = 256;

/// The palette block: a count and 256 packed 3-byte entries (channels 0, 1, 2
/// in the order of the bytes of a 3-byte pixel). Always copied whole.
struct BitmapPalette {
  uint32_t Count;
  uint8_t Entries[kBitmapPaletteSize][3];
};

/// Pixel format codes (see Bpp for the bits per pixel of each).
enum BitmapFormat : int32_t {
  BITMAP_FORMAT_NONE = -1,
  BITMAP_FORMAT_RGB = 3,      ///< 3 bytes per pixel
  BITMAP_FORMAT_GRAY = 5,     ///< 1 byte per pixel
  BITMAP_FORMAT_BW = 6,       ///< 1 bit per pixel, most significant bit first
  BITMAP_FORMAT_INDEXED = 8,  ///< 1 byte per pixel, an index into the palette
};

/// Pixel memory that a bitmap may adopt (zero-filled; null when bytes is 0 or
/// the memory cannot be had). Released with BitmapPixelsFree.
uint8_t* BitmapPixelsAlloc(size_t bytes);
void BitmapPixelsFree(void* pixels);

class BitmapData {
 public:
  /// Object allocation from the global allocator. Returns null when the
  /// memory cannot be had (so `new BitmapData` yields null, never throws).
  static void* operator new(size_t bytes) noexcept;
  static void operator delete(void* memory) noexcept;

  /// A new empty bitmap, or null when the object cannot be allocated.
  static BitmapData* New();
  /// A new deep copy of source, or null when the object or its pixel memory
  /// cannot be allocated ("memory full"); nothing is leaked then.
  static BitmapData* NewCopy(const BitmapData& source);
  /// Deletes the object and its pixel memory; null is ignored.
  static void Delete(BitmapData* bitmap);

  /// The empty bitmap: size 0, format -1, resolution 300, no pixels, no palette.
  BitmapData();
  ~BitmapData();
  BitmapData(const BitmapData&) = delete;
  BitmapData& operator=(const BitmapData&) = delete;

  /// Deep copy into this freshly constructed (empty) bitmap: the fields, the
  /// palette block and palette extra only for format 8, and
  /// |s32(height * stride)| bytes of new pixel memory. Returns false, leaving
  /// this bitmap empty, when the pixel memory cannot be allocated (the
  /// "memory full" failure).
  bool CopyFrom(const BitmapData& source);

  /// Adopts pixels (from BitmapPixelsAlloc; the bitmap releases them). The
  /// palette and paletteExtra are taken only for format 8 with a non-null
  /// palette whose count is not 0. Meant for a freshly constructed bitmap:
  /// earlier pixel memory is not released.
  void Set(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, uint32_t resolution, int32_t format,
           uint32_t paletteExtra, const BitmapPalette* palette);

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  uint32_t Stride() const { return stride_; }
  int32_t Format() const { return format_; }
  uint8_t* Pixels() { return pixels_; }
  const uint8_t* Pixels() const { return pixels_; }
  uint32_t Resolution() const { return resolution_; }
  const BitmapPalette* Palette() const { return &palette_; }
  /// The three bytes of palette entry i (i below 256).
  const uint8_t* PaletteEntry(uint32_t i) const { return palette_.Entries[i % kBitmapPaletteSize]; }
  uint32_t PaletteExtra() const { return paletteExtra_; }

  /// Bits per pixel of the format: 0-2 -> 32, 3, 4 -> 24, 5 -> 8, 6 -> 1,
  /// 7 -> 0, 8 -> 8, any other -> 0.
  uint32_t Bpp() const;
  /// stride - (Bpp * width) / 8 + 1 in unsigned 32-bit arithmetic (a packed
  /// row reports 1).
  uint32_t Padding() const;

  /// Same size, stride, resolution and format; for format 8 the first
  /// Count (of this bitmap) palette entries; and the first stride * height
  /// bytes of pixels.
  bool IsEqual(const BitmapData& other) const;

  /// Colour at (x, y) as channels 0, 1, 2 (see the format table in the .cpp).
  /// Returns false, writing 0, 0, 0, when (x, y) lies outside the image or
  /// outside its pixel memory.
  bool GetColor(uint32_t x, uint32_t y, uint8_t color[3]) const;

 private:
  // Shared layout: order and widths fixed.
  uint32_t width_;
  uint32_t height_;
  uint32_t stride_;
  int32_t format_;
  uint8_t* pixels_;
  uint32_t resolution_;
  BitmapPalette palette_;
  uint32_t paletteExtra_;
};
