// The detector on real book photos and scans, where they are present. Each
// file is read as stored (no camera rotation applied), with the resolution
// estimated for it; the expected answer is the direction of its text lines as
// stored.
#include <gtest/gtest.h>

#if __has_include("image_io.h")
#include <cstdint>
#include <fstream>
#include <string>

#include "image_io.h"
#include "orientation/orientation.h"
#include "script/bitmap_data.h"

namespace {

TEST(OrientationRealData, DirectionOfTheTextLines) {
  struct Case {
    const char* file;
    int32_t dpi;
    uint8_t expected;
  };
  const Case cases[] = {
      {"leptonica/1555.007.jpg", 170, 0},        // single page, upright
      {"leptonica/cavalerie.29.jpg", 75, 0},
      {"kraken/input.jpg", 300, 0},
      {"textbite/ac84553d7dad40ac841c6ca472588362-img_0083.jpg", 300, 0},  // spread, fold down the middle
      {"spreads/even.jpg", 450, 1},              // stored turned by a quarter
      {"page_dewarp/boston_cooking_a.jpg", 400, 1},
  };
  int seen = 0;
  for (const Case& c : cases) {
    const std::string path = std::string(DADUVARA_REAL_DATA_DIR) + "/" + c.file;
    if (!std::ifstream(path).good()) continue;
    HostLoadOptions options;
    options.dpi = c.dpi;
    options.applyExifOrientation = false;
    std::string error, warning;
    const HostBitmap bitmap = HostLoadImage(path, options, &error, &warning);
    ASSERT_TRUE(bitmap) << c.file << ": " << error;
    ASSERT_EQ(bitmap->Stride(), bitmap->Width() * 3) << c.file;
    BccOrientationVotes votes{};
    EXPECT_EQ(BccDetectOrientation(bitmap->Pixels(), bitmap->Width(), bitmap->Height(), 3, c.dpi, &votes),
              c.expected)
        << c.file << ": " << votes.LinesAcross << " across, " << votes.LinesDown << " down";
    ++seen;
  }
  if (seen == 0) GTEST_SKIP() << "no real scans in " << DADUVARA_REAL_DATA_DIR;
}

}  // namespace
#endif
