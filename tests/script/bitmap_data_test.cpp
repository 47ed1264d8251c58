// BitmapData: defaults, copy, adopt, derived values, equality and colour.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "script/bitmap_data.h"
#include "support/lua_test_host.h"

namespace {

using luatest::BitmapBytes;
using luatest::NewRgbBitmap;

// Each palette entry i is (i, 255 - i, 7), so a swapped channel or a wrong index shows: entry 250
// is (250, 5, 7). All entries are filled whatever the count, which lets a test tell a palette that
// was dropped from one that was copied with Count 0.
BitmapPalette GreyRamp(uint32_t count) {
  BitmapPalette palette{};
  palette.Count = count;
  for (uint32_t i = 0; i < kBitmapPaletteSize; ++i) {
    palette.Entries[i][0] = static_cast<uint8_t>(i);
    palette.Entries[i][1] = static_cast<uint8_t>(255 - i);
    palette.Entries[i][2] = 7;
  }
  return palette;
}

// Builds a 300 dpi bitmap over its own pixel memory of stride x h bytes. The caller must pass no
// more bytes than that, since the copy length comes from the vector, and must release the result
// with BitmapData::Delete.
BitmapData* NewBitmap(uint32_t w, uint32_t h, uint32_t stride, int32_t format, const std::vector<uint8_t>& bytes,
                      const BitmapPalette* palette = nullptr, uint32_t extra = 0) {
  BitmapData* bitmap = BitmapData::New();
  uint8_t* memory = BitmapPixelsAlloc(size_t{stride} * h);
  std::memcpy(memory, bytes.data(), bytes.size());
  bitmap->Set(memory, w, h, stride, 300, format, extra, palette);
  return bitmap;
}

TEST(BitmapData, NewIsEmpty) {
  BitmapData* b = BitmapData::New();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width(), 0u);
  EXPECT_EQ(b->Height(), 0u);
  EXPECT_EQ(b->Stride(), 0u);
  EXPECT_EQ(b->Resolution(), 300u);
  EXPECT_EQ(b->Format(), -1);
  EXPECT_EQ(b->Bpp(), 0u);
  EXPECT_EQ(b->Pixels(), nullptr);
  EXPECT_EQ(b->Palette()->Count, 0u);
  EXPECT_EQ(b->PaletteExtra(), 0u);
  BitmapData::Delete(b);
  // Deleting a null pointer has to be accepted as well.
  BitmapData::Delete(nullptr);
}

TEST(BitmapData, CopyOwnsItsBytesAndCarriesThePaletteWhenIndexed) {
  const BitmapPalette palette = GreyRamp(4);
  // Both sources hold 2 rows of 8 bytes, although an RGB row of 2 pixels needs only 6. The copy
  // must therefore keep the stride instead of packing the rows.
  BitmapData* source =
      NewBitmap(2, 2, 8, BITMAP_FORMAT_INDEXED, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, &palette, 99);
  BitmapData* rgb = NewBitmap(2, 2, 8, BITMAP_FORMAT_RGB, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  BitmapData* copy = BitmapData::NewCopy(*rgb);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->Pixels(), rgb->Pixels());
  EXPECT_EQ(copy->Stride(), 8u);
  EXPECT_EQ(BitmapBytes(*copy), BitmapBytes(*rgb));
  EXPECT_EQ(copy->Palette()->Count, 0u);
  EXPECT_TRUE(copy->IsEqual(*rgb));

  BitmapData* indexedCopy = BitmapData::NewCopy(*source);
  EXPECT_EQ(indexedCopy->Palette()->Count, 4u);
  EXPECT_EQ(indexedCopy->PaletteExtra(), 99u);
  // Compares the whole palette structure, including the entries beyond the 4 counted ones.
  EXPECT_EQ(std::memcmp(indexedCopy->Palette(), source->Palette(), sizeof(BitmapPalette)), 0);
  for (BitmapData* b : {source, rgb, copy, indexedCopy}) BitmapData::Delete(b);
}

TEST(BitmapData, CopyOfAnEmptyBitmapHasNoPixels) {
  BitmapData* empty = BitmapData::New();
  BitmapData* copy = BitmapData::NewCopy(*empty);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Pixels(), nullptr);
  EXPECT_EQ(copy->Format(), -1);
  BitmapData::Delete(copy);
  BitmapData::Delete(empty);
}

TEST(BitmapData, AdoptTakesThePaletteOnlyWhenItHasEntries) {
  const BitmapPalette none = GreyRamp(0);
  // The palette passed here has Count 0 but non-zero entries. Entry 3 would start with 3 if it
  // were taken over, so reading 0 proves that the entries were ignored, and the extra value 5 is
  // dropped with them.
  BitmapData* a = NewBitmap(1, 1, 1, BITMAP_FORMAT_INDEXED, {0}, &none, 5);
  EXPECT_EQ(a->Palette()->Count, 0u);
  EXPECT_EQ(a->PaletteEntry(3)[0], 0);
  EXPECT_EQ(a->PaletteExtra(), 0u);
  const BitmapPalette some = GreyRamp(2);
  BitmapData* b = NewBitmap(1, 1, 1, BITMAP_FORMAT_INDEXED, {0}, &some, 5);
  EXPECT_EQ(b->Palette()->Count, 2u);
  EXPECT_EQ(b->PaletteEntry(1)[1], 254);
  EXPECT_EQ(b->PaletteExtra(), 5u);
  // A palette with entries is still ignored when the format is not indexed.
  BitmapData* c = NewBitmap(1, 1, 3, BITMAP_FORMAT_RGB, {0, 0, 0}, &some, 5);
  EXPECT_EQ(c->Palette()->Count, 0u);
  for (BitmapData* x : {a, b, c}) BitmapData::Delete(x);
}

TEST(BitmapData, BppAndPadding) {
  struct Case {
    int32_t format;
    uint32_t bpp;
  };
  // Formats go in as plain numbers so that unknown ones (-1, 7, 9) are covered too; they count 0
  // bits per pixel. Null pixels suffice because these values derive from the header fields alone.
  for (const Case c : {Case{0, 32}, Case{1, 32}, Case{2, 32}, Case{3, 24}, Case{4, 24}, Case{5, 8}, Case{6, 1},
                       Case{7, 0}, Case{8, 8}, Case{9, 0}, Case{-1, 0}}) {
    BitmapData* b = BitmapData::New();
    b->Set(nullptr, 10, 1, 40, 300, c.format, 0, nullptr);
    EXPECT_EQ(b->Bpp(), c.bpp) << c.format;
    // The bits of a row are divided by 8 rounding down, and 1 is added. For 10 pixels and stride
    // 40, 24 bits give 40 - 30 + 1 = 11, and 1 bit gives 40 - 1 + 1 = 40.
    EXPECT_EQ(b->Padding(), 40 - c.bpp * 10 / 8 + 1) << c.format;
    BitmapData::Delete(b);
  }
  BitmapData* packed = NewRgbBitmap(5, 2, 300);
  EXPECT_EQ(packed->Padding(), 1u);
  BitmapData::Delete(packed);
  // Unsigned arithmetic: a stride below the row's bytes wraps.
  BitmapData* narrow = BitmapData::New();
  narrow->Set(nullptr, 10, 1, 20, 300, BITMAP_FORMAT_RGB, 0, nullptr);
  // The 32-bit result is 4294967287, that is -9 wrapped.
  EXPECT_EQ(narrow->Padding(), 20u - 30u + 1u);
  BitmapData::Delete(narrow);
}

TEST(BitmapData, Equality) {
  BitmapData* a = NewRgbBitmap(2, 1, 300, {1, 2, 3, 4, 5, 6});
  BitmapData* same = NewRgbBitmap(2, 1, 300, {1, 2, 3, 4, 5, 6});
  BitmapData* pixel = NewRgbBitmap(2, 1, 300, {1, 2, 3, 4, 5, 7});
  BitmapData* dpi = NewRgbBitmap(2, 1, 301, {1, 2, 3, 4, 5, 6});
  // Same bytes and resolution, but width and height swapped.
  BitmapData* size = NewRgbBitmap(1, 2, 300, {1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(a->IsEqual(*same));
  EXPECT_FALSE(a->IsEqual(*pixel));
  EXPECT_FALSE(a->IsEqual(*dpi));
  EXPECT_FALSE(a->IsEqual(*size));

  // Indexed: only the first Count entries of the first image's palette count.
  BitmapPalette p1 = GreyRamp(2);
  BitmapPalette p2 = GreyRamp(200);
  // Entry 2 lies outside the 2 entries of p1 but inside the 200 of p2. So i1 against i2 compares
  // entries 0 and 1 and matches, while i2 against i1 reaches entry 2 and fails: equality of
  // indexed images is not symmetric.
  p2.Entries[2][0] = 77;
  BitmapData* i1 = NewBitmap(1, 1, 1, BITMAP_FORMAT_INDEXED, {1}, &p1);
  BitmapData* i2 = NewBitmap(1, 1, 1, BITMAP_FORMAT_INDEXED, {1}, &p2);
  EXPECT_TRUE(i1->IsEqual(*i2));
  EXPECT_FALSE(i2->IsEqual(*i1));
  for (BitmapData* b : {a, same, pixel, dpi, size, i1, i2}) BitmapData::Delete(b);
}

TEST(BitmapData, ColourOfEachFormat) {
  BitmapData* rgb = NewRgbBitmap(2, 2, 300, {10, 20, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  BitmapData* grey = NewBitmap(3, 1, 4, BITMAP_FORMAT_GRAY, {9, 8, 7, 0});
  // The highest bit is the leftmost pixel and a set bit is white. 0x80 sets pixel 0, and 0x40 in
  // the second byte sets pixel 8 + 1 = 9.
  BitmapData* bw = NewBitmap(16, 1, 2, BITMAP_FORMAT_BW, {0x80, 0x40});
  const BitmapPalette palette = GreyRamp(256);
  BitmapData* indexed = NewBitmap(2, 1, 2, BITMAP_FORMAT_INDEXED, {3, 250}, &palette);
  // Format 0 has 32 bits per pixel, yet its colour reads as black with a successful return.
  BitmapData* other = NewBitmap(1, 1, 4, 0, {1, 2, 3, 4});
  struct Case {
    const BitmapData* bitmap;
    uint32_t x, y;
    std::vector<uint8_t> color;
  };
  const Case cases[] = {
      {rgb, 0, 0, {10, 20, 30}},   {rgb, 1, 1, {7, 8, 9}},       {grey, 2, 0, {7, 7, 7}},
      {bw, 0, 0, {255, 255, 255}}, {bw, 1, 0, {0, 0, 0}},        {bw, 9, 0, {255, 255, 255}},
      {bw, 8, 0, {0, 0, 0}},       {indexed, 1, 0, {250, 5, 7}}, {other, 0, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Starts at 1 so that an expected black must really have been written.
    uint8_t color[3] = {1, 1, 1};
    EXPECT_TRUE(c.bitmap->GetColor(c.x, c.y, color));
    EXPECT_EQ(std::vector<uint8_t>(color, color + 3), c.color) << c.x << "," << c.y;
  }
  uint8_t color[3] = {1, 1, 1};
  // Coordinates equal to the width or height are already outside; the call fails and clears the
  // colour to black.
  EXPECT_FALSE(rgb->GetColor(2, 0, color));
  EXPECT_FALSE(rgb->GetColor(0, 2, color));
  EXPECT_EQ(std::vector<uint8_t>(color, color + 3), (std::vector<uint8_t>{0, 0, 0}));
  // A stride too small for the row: the read stays inside the pixel memory.
  BitmapData* narrow = NewBitmap(4, 1, 3, BITMAP_FORMAT_RGB, {1, 2, 3});
  EXPECT_FALSE(narrow->GetColor(3, 0, color));
  for (BitmapData* b : {rgb, grey, bw, indexed, other, narrow}) BitmapData::Delete(b);
}

}  // namespace
