// The upright transposition: both walks give the same mapping.
#include <gtest/gtest.h>

#include <vector>

#include "script/bitmap_data.h"
#include "script/upright.h"
#include "support/lua_test_host.h"

namespace {

using luatest::NewRgbBitmap;

// Pixel (x, y) of a test image: three distinct bytes per pixel.
std::vector<uint8_t> Pattern(uint32_t w, uint32_t h) {
  // Bytes run row by row without padding; pixel (1, 1) is 20, 21, 22. Pixels stay distinct while x
  // < 16 and y < 4, because 4 * y + c then stays below 16.
  std::vector<uint8_t> p;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < 3; ++c) p.push_back(static_cast<uint8_t>(16 * x + 4 * y + c));
  return p;
}

using Transpose = bool (*)(BitmapData*&);

// The parameter is the function under test. It takes the pointer by reference because success
// replaces the bitmap.
class UprightTest : public testing::TestWithParam<Transpose> {};

TEST_P(UprightTest, MapsColumnsToRows) {
  // Besides an oblong image, the sizes cover a single pixel, a single row and a single column.
  for (const auto& size : {std::pair<uint32_t, uint32_t>{4, 2}, {1, 1}, {5, 1}, {1, 3}}) {
    const uint32_t w = size.first, h = size.second;
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    BitmapData* bitmap = NewRgbBitmap(w, h, 200, Pattern(w, h));
    // Used only to compare addresses. After a successful call the test no longer owns the old
    // bitmap, so the pixels are compared against keep.
    const BitmapData* old = bitmap;
    BitmapData* keep = BitmapData::NewCopy(*bitmap);
    ASSERT_TRUE(GetParam()(bitmap));
    EXPECT_NE(bitmap, old);
    EXPECT_EQ(bitmap->Width(), h);
    EXPECT_EQ(bitmap->Height(), w);
    // The new rows are packed: 4 x 2 becomes 2 x 4 with a stride of 6.
    EXPECT_EQ(bitmap->Stride(), 3 * h);
    EXPECT_EQ(bitmap->Resolution(), 200u);
    EXPECT_EQ(bitmap->Format(), BITMAP_FORMAT_RGB);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t a[3], b[3];
        ASSERT_TRUE(keep->GetColor(x, y, a));
        // Plain transposition, with no mirroring: source (3, 1) lands at (1, 3).
        ASSERT_TRUE(bitmap->GetColor(y, x, b));
        EXPECT_EQ(std::vector<uint8_t>(a, a + 3), std::vector<uint8_t>(b, b + 3)) << x << "," << y;
      }
    BitmapData::Delete(bitmap);
    BitmapData::Delete(keep);
  }
}

TEST_P(UprightTest, RefusesWhatItCannotReadAndKeepsTheBitmap) {
  BitmapData* none = nullptr;
  EXPECT_FALSE(GetParam()(none));
  EXPECT_EQ(none, nullptr);

  // Rows shorter than width * 3 bytes would be read past their end.
  BitmapData* narrow = BitmapData::New();
  // Four RGB pixels need 12 bytes a row, but the stride is 6.
  narrow->Set(BitmapPixelsAlloc(2 * 6), 4, 2, 6, 300, BITMAP_FORMAT_RGB, 0, nullptr);
  BitmapData* before = narrow;
  EXPECT_FALSE(GetParam()(narrow));
  // After a refusal the pointer is unchanged and the caller still has to delete the bitmap.
  EXPECT_EQ(narrow, before);
  BitmapData::Delete(narrow);

  BitmapData* grey = BitmapData::New();
  // One byte per pixel, 4 * 2 = 8 in all, where the walk reads three.
  grey->Set(BitmapPixelsAlloc(8), 4, 2, 4, 300, BITMAP_FORMAT_GRAY, 0, nullptr);
  EXPECT_FALSE(GetParam()(grey));
  BitmapData::Delete(grey);
}

// Runs each TEST_P above once per function.
INSTANTIATE_TEST_SUITE_P(BothWalks, UprightTest, testing::Values(&TransposeForUpright, &TransposeBack));

TEST(Upright, RoundTripGivesTheImageBack) {
  BitmapData* bitmap = NewRgbBitmap(7, 3, 300, Pattern(7, 3));
  // The copy is needed because both calls replace bitmap.
  BitmapData* original = BitmapData::NewCopy(*bitmap);
  ASSERT_TRUE(TransposeForUpright(bitmap));
  ASSERT_TRUE(TransposeBack(bitmap));
  EXPECT_TRUE(bitmap->IsEqual(*original));
  BitmapData::Delete(bitmap);
  BitmapData::Delete(original);
}

TEST(Upright, PaddedSourceIsReadAsPackedRows) {
  // The source is read as width * 3 bytes per row whatever its stride says.
  BitmapData* bitmap = BitmapData::New();
  uint8_t* p = BitmapPixelsAlloc(2 * 9);
  // Each byte holds its own offset, so the result shows where it was read from.
  for (uint8_t i = 0; i < 18; ++i) p[i] = i;
  bitmap->Set(p, 2, 2, 9, 300, BITMAP_FORMAT_RGB, 0, nullptr);
  ASSERT_TRUE(TransposeForUpright(bitmap));
  // The second row is taken from offset 6 (2 * 3), not from the stride's 9, so the first output
  // row is bytes 0-2 then 6-8.
  EXPECT_EQ(luatest::BitmapBytes(*bitmap), (std::vector<uint8_t>{0, 1, 2, 6, 7, 8, 3, 4, 5, 9, 10, 11}));
  BitmapData::Delete(bitmap);
}

}  // namespace
