// The layout that `correct` chooses for the real spreads, where they are
// present: every upright spread with text is found upright (and split
// through the transposition), the spread lying sideways is found sideways;
// and the pages `correct --restore` makes of the real books.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "image_io.h"
#include "layout.h"
#include "restore_host.h"
#include "script/bitmap_data.h"

namespace {

/// A file of the real-data folder, or null when it is not there (a file
/// that is there must load).
HostBitmap LoadReal(const char* file, const HostLoadOptions& options, HostImageInfo* info) {
  const std::string path = std::string(DADUVARA_REAL_DATA_DIR) + "/" + file;
  if (!std::ifstream(path).good()) return nullptr;
  std::string error, warning;
  HostBitmap image = HostLoadImage(path, options, &error, &warning, info);
  EXPECT_TRUE(image) << error;
  return image;
}

/// The pages `correct --restore` makes of a file of the real-data folder,
/// laid out as `correct` lays it out; false when the file is not there.
bool RestoreReal(const char* file, bool estimate_dpi, BccRestoreResult* result, std::vector<HostBitmap>* pages) {
  HostLoadOptions options;
  options.estimateBadDpi = estimate_dpi;
  HostImageInfo info;
  const HostBitmap image = LoadReal(file, options, &info);
  if (!image) return false;
  const HostLayout layout = HostChooseLayout(*image, {}, info.dpiSource != HostDpiSource::Default);
  std::string error;
  EXPECT_TRUE(HostRestorePages(*image, HostBookOrientation(layout), true, false, result, pages, &error, nullptr))
      << error;
  return true;
}

TEST(HostRealLayout, SpreadsAreFoundAsTheyLie) {
  struct Case {
    const char* file;
    int32_t dpi;  ///< 0: the file's own
    int32_t upright;
  };
  const Case cases[] = {
      {"leptonica/binding-example.45.jpg", 75, 1},  // the file says 45 dpi, which the run refuses
      {"sourcelibrary/page-100-thumb.jpg", 0, 1},   // no resolution: decided on a retry
      {"sourcelibrary/page-150-thumb.jpg", 0, 1},
      {"textbite/0C84C542965B4C0DBC0EC7079724867F-img_0007.jpg", 0, 1},
      {"textbite/893B4D34EE8A44B1BB186ADA17864B3A-img_0059.jpg", 0, 1},
      {"textbite/ac84553d7dad40ac841c6ca472588362-img_0083.jpg", 0, 1},
      {"excerptor/1.jpg", 0, 1},  // a camera's 72 dpi
      {"excerptor/2.jpg", 0, 1},
      {"leptonica/pancrazi.15.jpg", 0, 0},  // lying sideways
  };
  int seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    HostLoadOptions options;
    options.dpi = c.dpi;
    HostImageInfo info;
    const HostBitmap image = LoadReal(c.file, options, &info);
    if (!image) continue;
    const HostLayout layout = HostChooseLayout(*image, {}, info.dpiSource != HostDpiSource::Default);
    EXPECT_EQ(layout.decision, HostLayoutDecision::Detected) << HostLayoutText(layout);
    EXPECT_EQ(layout.OR, 1);
    EXPECT_EQ(layout.upright, c.upright) << HostLayoutText(layout);
    ++seen;
  }
  if (seen == 0) GTEST_SKIP() << "no real scans in " << DADUVARA_REAL_DATA_DIR;
}

TEST(HostRealRestore, SpreadsGiveTwoPagesAndSinglePagesOne) {
  struct Case {
    const char* file;
    size_t pages;
    bool upsideDown = false;  ///< the text reads upside down as the layout turns it
  };
  const Case cases[] = {
      // Lying sideways with its top on the right: upside down as the layout
      // turns it; a plate beside a narrow, deep fold, a strip of the facing
      // page beyond it.
      {"leptonica/lyra.036.jpg", 2, true},
      {"textbite/0C84C542965B4C0DBC0EC7079724867F-img_0007.jpg", 2},  // edges on the background at one corner only
      {"textbite/893B4D34EE8A44B1BB186ADA17864B3A-img_0059.jpg", 2},
      {"textbite/ac84553d7dad40ac841c6ca472588362-img_0083.jpg", 2},
      {"excerptor/1.jpg", 2},
      {"excerptor/2.jpg", 2},
      {"sourcelibrary/page-100-thumb.jpg", 2},
      {"leptonica/pancrazi.15.jpg", 2},         // lying sideways, a strip of the facing page
      {"leptonica/binding-example.45.jpg", 2},  // the file's 45 dpi replaced by an estimate
      {"leptonica/boxedpage.jpg", 2},           // orientation undecided by the text lines: the fold's
      {"sourcelibrary/page-254-thumb_v2.jpg", 2},
      {"leptonica/1555.003.jpg", 1},
      {"leptonica/cat.035.jpg", 1},
      {"leptonica/colorpage.030.jpg", 1},     // shaded toward one side, page edges beyond the other
      {"leptonica/contrast-orig-60.jpg", 1},  // shaded toward a black band with a sliver of paper beyond
      {"page_dewarp/boston_cooking_b.jpg", 1},
      {"page_dewarp/finnish_cooking_a.jpg", 2},  // a narrow, shallow gutter beside a strip of the facing page
      {"kraken/input.jpg", 1},                   // the file says 1 dpi
  };
  int seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    HostLoadOptions options;
    options.estimateBadDpi = true;
    HostImageInfo info;
    const HostBitmap image = LoadReal(c.file, options, &info);
    if (!image) continue;
    std::string error;
    const HostLayout layout = HostChooseLayout(*image, {}, info.dpiSource != HostDpiSource::Default);
    BccRestoreResult result;
    std::vector<HostBitmap> pages;
    bool turned = false, upsideDown = false;
    const bool guessed = layout.decision == HostLayoutDecision::Fallback && layout.OR == 1;
    EXPECT_TRUE(HostRestorePages(*image, HostBookOrientation(layout), true, false, &result, &pages, &error,
                                 guessed ? &turned : nullptr, &upsideDown))
        << error;
    EXPECT_EQ(turned, guessed);
    EXPECT_EQ(upsideDown, c.upsideDown) << result.reading_margin << " over " << result.reading_lines << " lines";
    EXPECT_NE(result.status, BCC_RESTORE_UNCORRECTED) << result.message;
    EXPECT_EQ(pages.size(), c.pages) << result.message;
    BccRestoreFree(&result);
    ++seen;
  }
  if (seen == 0) GTEST_SKIP() << "no real scans in " << DADUVARA_REAL_DATA_DIR;
}

TEST(HostRealRestore, SplitAtANarrowGutterNotThroughText) {
  // A camera photo of a page with the curled edge strip of the facing page
  // beside it: its left text column, shaded, is a shallow valley of the
  // paper's level; the gutter (column 262 of the deskewed frame) a narrow
  // one that dips about 11 % below the page. The split is at the gutter.
  BccRestoreResult result;
  std::vector<HostBitmap> pages;
  if (!RestoreReal("page_dewarp/finnish_cooking_a.jpg", false, &result, &pages))
    GTEST_SKIP() << "no real scans in " << DADUVARA_REAL_DATA_DIR;
  EXPECT_NE(result.status, BCC_RESTORE_UNCORRECTED) << result.message;
  EXPECT_EQ(pages.size(), 2u) << result.message;
  EXPECT_NEAR(result.fold_x, 262, 30);
  BccRestoreFree(&result);
}

TEST(HostRealRestore, APageEdgeOnTheDarkLidLeavesNoOutline) {
  // A small spread on a black lid whose fitted edges lie a few cells inside
  // the paper's own: the lid's dark rim beyond them is no print and is
  // whitened with the rest, so no dark band runs along a page's top or
  // bottom (its text starts lower and ends higher).
  BccRestoreResult result;
  std::vector<HostBitmap> pages;
  if (!RestoreReal("leptonica/binding-example.45.jpg", true, &result, &pages))
    GTEST_SKIP() << "no real scans in " << DADUVARA_REAL_DATA_DIR;
  ASSERT_EQ(pages.size(), 2u) << result.message;
  for (const HostBitmap& page : pages) {
    const uint32_t channels = page->Format() == BITMAP_FORMAT_GRAY ? 1 : 3;
    const auto luma = [&](uint32_t x, uint32_t y) {
      const uint8_t* q = page->Pixels() + size_t{y} * page->Stride() + size_t{x} * channels;
      return channels == 1 ? q[0] : (77 * q[0] + 150 * q[1] + 29 * q[2] + 128) >> 8;
    };
    // The middle 60 % of the columns, 24 rows at the top and at the bottom.
    const uint32_t w = page->Width(), h = page->Height(), band = 24;
    ASSERT_GT(h, 4 * band);
    uint32_t dark = 0;
    for (uint32_t x = w / 5; x < w - w / 5; ++x)
      for (uint32_t k = 0; k < band; ++k) dark += (luma(x, k) < 90) + (luma(x, h - 1 - k) < 90);
    EXPECT_LT(dark, 20u) << w << " x " << h;
  }
  BccRestoreFree(&result);
}

TEST(HostRealRestore, PrintOnShadedPaperBesideTheEdgeIsNotWhitened) {
  // A camera photo whose shaded bottom-left corner the background took in:
  // the last text line lies on it, next to the bottom edge found there, and
  // the corner's paper below it.
  HostLoadOptions options;
  options.estimateBadDpi = true;
  HostImageInfo info;
  const HostBitmap image = LoadReal("book-dewarping/IMG_0335.JPEG", options, &info);
  if (!image) GTEST_SKIP() << "no real scans in " << DADUVARA_REAL_DATA_DIR;
  const uint8_t channels = image->Format() == BITMAP_FORMAT_GRAY ? 1 : 3;
  ASSERT_EQ(image->Stride(), image->Width() * channels);
  const auto restore = [&](bool whiten, BccRestoreResult* result) {
    BccRestoreOptions o;
    o.whiten = whiten;
    EXPECT_TRUE(BccRestore(image->Pixels(), image->Width(), image->Height(), channels, int32_t(image->Resolution()), o,
                           result));
    ASSERT_EQ(result->page_count, 2) << result->message;
  };
  BccRestoreResult plain, whitened;
  restore(false, &plain);
  restore(true, &whitened);
  const BccRestorePage &p = plain.pages[1], &w = whitened.pages[1];
  ASSERT_EQ(p.width, w.width);
  ASSERT_EQ(p.height, w.height);
  // The last text lines, from the page's left side to past its middle: every
  // dark pixel of them stays dark, and no whitening reaches above the lowest
  // print of a column (the bottom edge is not found through the lines).
  const auto luma = [&](const BccRestorePage& page, uint32_t x, uint32_t y) {
    const uint8_t* q = page.pixels + (size_t{y} * page.width + x) * page.channels;
    return page.channels == 1 ? q[0] : (77 * q[0] + 150 * q[1] + 29 * q[2] + 128) >> 8;
  };
  uint32_t print = 0, lost = 0, above_print = 0;
  const uint32_t y0 = 3100, y1 = std::min<uint32_t>(p.height, 3340);
  for (uint32_t x = 0; x < std::min<uint32_t>(p.width, 1400); ++x) {
    uint32_t lowest = y0;
    for (uint32_t y = y0; y < y1; ++y)
      if (luma(p, x, y) < 110) {
        ++print;
        lost += luma(w, x, y) == 255;
        lowest = y;
      }
    for (uint32_t y = y0; y < lowest; ++y) above_print += luma(w, x, y) == 255 && luma(p, x, y) < 255;
  }
  EXPECT_GT(print, 1000u);
  EXPECT_EQ(lost, 0u) << "of " << print << " print pixels";
  EXPECT_EQ(above_print, 0u);
  // Below the lines the page's corner curls away from the light: its shaded
  // paper, taken in by the background beyond the bottom edge, is left as it
  // is, not whitened into a blotch (the desk beyond the page is far darker).
  // The paper's own edge, the last rows above the desk, is left out.
  constexpr uint32_t kEdgeRows = 12;
  uint32_t shaded = 0, shaded_whitened = 0;
  for (uint32_t x = 0; x < std::min<uint32_t>(p.width, 1400); ++x) {
    uint32_t desk = p.height;  // the first row of the desk below the lines
    for (uint32_t y = y1; y < p.height && desk == p.height; ++y)
      if (luma(p, x, y) < 120) desk = y;
    for (uint32_t y = y1; y + kEdgeRows < desk; ++y)
      if (luma(p, x, y) >= 160 && luma(p, x, y) < 250) {
        ++shaded;
        shaded_whitened += luma(w, x, y) == 255;
      }
  }
  EXPECT_GT(shaded, 100000u);
  EXPECT_LT(shaded_whitened, shaded / 100) << "of " << shaded << " shaded paper pixels";
  BccRestoreFree(&plain);
  BccRestoreFree(&whitened);
}

}  // namespace
