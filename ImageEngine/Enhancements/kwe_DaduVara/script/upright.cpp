// The upright transposition: result pixel (column y, row x) = source pixel
// (column x, row y). The two walks differ only in which side is sequential:
// TransposeForUpright reads the source in memory order, TransposeBack writes
// the result in memory order.
#include "script/upright.h"

#include <cstddef>
#include <cstdint>

#include "script/bitmap_data.h"

namespace {

/// The new bitmap with its pixel memory, or null (nothing leaked) when the
/// source cannot be transposed or the memory cannot be had. The source's
/// rows are read as width * 3 bytes, so a stride below that is refused.
BitmapData* NewTransposeTarget(const BitmapData* source, uint8_t** pixels) {
  if (source == nullptr || source->Format() != BITMAP_FORMAT_RGB || source->Pixels() == nullptr ||
      source->Width() == 0 || source->Height() == 0 || uint64_t{source->Stride()} < uint64_t{3} * source->Width()) {
    return nullptr;
  }
  const uint64_t bytes = uint64_t{source->Height()} * source->Stride();
  // The result's stride (3 * source height) must fit its 32-bit field.
  if (bytes > SIZE_MAX || uint64_t{3} * source->Height() > UINT32_MAX) return nullptr;
  BitmapData* target = BitmapData::New();
  if (target == nullptr) return nullptr;
  *pixels = BitmapPixelsAlloc(static_cast<size_t>(bytes));
  if (*pixels == nullptr) {
    BitmapData::Delete(target);
    return nullptr;
  }
  return target;
}

/// Adopts the pixels into target with the transposed fields and replaces
/// bitmap by it.
void Replace(BitmapData*& bitmap, BitmapData* target, uint8_t* pixels) {
  const uint32_t w = bitmap->Width();
  const uint32_t h = bitmap->Height();
  target->Set(pixels, h, w, 3 * h, bitmap->Resolution(), BITMAP_FORMAT_RGB, 0, nullptr);
  BitmapData::Delete(bitmap);
  bitmap = target;
}

}  // namespace

bool TransposeForUpright(BitmapData*& bitmap) {
  uint8_t* pixels = nullptr;
  BitmapData* target = NewTransposeTarget(bitmap, &pixels);
  if (target == nullptr) return false;
  const size_t w = bitmap->Width();
  const size_t h = bitmap->Height();
  const uint8_t* src = bitmap->Pixels();
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* s = src + 3 * (w * y + x);
      uint8_t* d = pixels + 3 * (h * x + y);
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  Replace(bitmap, target, pixels);
  return true;
}

bool TransposeBack(BitmapData*& bitmap) {
  uint8_t* pixels = nullptr;
  BitmapData* target = NewTransposeTarget(bitmap, &pixels);
  if (target == nullptr) return false;
  const size_t w = bitmap->Width();
  const size_t h = bitmap->Height();
  const uint8_t* src = bitmap->Pixels();
  uint8_t* d = pixels;
  for (size_t x = 0; x < w; ++x) {
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* s = src + 3 * (w * y + x);
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d += 3;
    }
  }
  Replace(bitmap, target, pixels);
  return true;
}
