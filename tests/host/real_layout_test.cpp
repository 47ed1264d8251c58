// The layout that `correct` chooses for the real spreads, where they are
// present: every upright spread with text is found upright (and split
// through the transposition), the spread lying sideways is found sideways.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "image_io.h"
#include "layout.h"
#include "script/bitmap_data.h"

namespace {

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
    const std::string path = std::string(DADUVARA_REAL_DATA_DIR) + "/" + c.file;
    if (!std::ifstream(path).good()) continue;
    SCOPED_TRACE(c.file);
    HostLoadOptions options;
    options.dpi = c.dpi;
    HostImageInfo info;
    std::string error, warning;
    const HostBitmap image = HostLoadImage(path, options, &error, &warning, &info);
    ASSERT_TRUE(image) << error;
    const HostLayout layout = HostChooseLayout(*image, {}, info.dpiSource != HostDpiSource::Default);
    EXPECT_EQ(layout.decision, HostLayoutDecision::Detected) << HostLayoutText(layout);
    EXPECT_EQ(layout.OR, 1);
    EXPECT_EQ(layout.upright, c.upright) << HostLayoutText(layout);
    ++seen;
  }
  if (seen == 0) GTEST_SKIP() << "no real scans in " << DADUVARA_REAL_DATA_DIR;
}

}  // namespace
