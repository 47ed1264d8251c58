// A file read ahead gives what reading it in its turn gives: the image, the
// warning, the facts, or the reason it cannot be read; a file changed since,
// another file, and a file only the general readers take are read in turn.
#include "read_ahead.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host_test_util.h"
#include "script/bitmap_data.h"

namespace {

using hosttest::BitmapOf;
using hosttest::Pattern;
using hosttest::ScratchDir;

TEST(HostReadAhead, GivesWhatReadingInTurnGives) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(HostSaveImage(*BitmapOf(Pattern(37, 23, 0)), dir / "a.png", &error)) << error;  // no resolution
  ASSERT_TRUE(HostSaveImage(*BitmapOf(Pattern(41, 29, 200, 1)), dir / "b.tif", &error)) << error;
  ASSERT_TRUE(HostSaveImage(*BitmapOf(Pattern(37, 23, 150)), dir / "c.jpg", &error)) << error;
  hosttest::WriteFile(dir / "bad.png", hosttest::ReadFile(dir / "a.png").substr(0, 60));
  struct Case {
    const char* name;
    std::string ahead;  // the file read ahead
    std::string load;   // the file then loaded
    bool replace;       // the file loaded is replaced by another image after the read ahead
  };
  const Case cases[] = {
      {"png", dir / "a.png", dir / "a.png", false},
      {"grey tif", dir / "b.tif", dir / "b.tif", false},
      {"jpeg, read in turn", dir / "c.jpg", dir / "c.jpg", false},
      {"damaged", dir / "bad.png", dir / "bad.png", false},
      {"missing", dir / "none.png", dir / "none.png", false},
      {"another file", dir / "a.png", dir / "b.tif", false},
      {"changed since", dir / "b.tif", dir / "b.tif", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostLoadOptions options;
    HostReadAhead ahead;
    ahead.SetNext(c.ahead, options);
    ahead.Start();
    std::string aheadError, aheadWarning;
    HostImageInfo aheadInfo;
    if (c.replace) {
      ahead.Wait();  // the old file read
      ASSERT_TRUE(HostSaveImage(*BitmapOf(Pattern(43, 31, 100)), c.load, &error)) << error;
    }
    const HostBitmap got = ahead.Load(c.load, options, &aheadError, &aheadWarning, &aheadInfo);
    std::string turnError, turnWarning;
    HostImageInfo turnInfo;
    const HostBitmap turn = HostLoadImage(c.load, options, &turnError, &turnWarning, &turnInfo);
    ASSERT_EQ(bool(got), bool(turn)) << aheadError << " / " << turnError;
    EXPECT_EQ(aheadError, turnError);
    EXPECT_EQ(aheadWarning, turnWarning);
    EXPECT_EQ(aheadInfo.type, turnInfo.type);
    EXPECT_EQ(aheadInfo.kind, turnInfo.kind);
    EXPECT_EQ(aheadInfo.fileDpi, turnInfo.fileDpi);
    EXPECT_EQ(aheadInfo.dpiSource, turnInfo.dpiSource);
    if (!turn) continue;
    ASSERT_EQ(got->Width(), turn->Width());
    ASSERT_EQ(got->Height(), turn->Height());
    ASSERT_EQ(got->Stride(), turn->Stride());
    EXPECT_EQ(got->Resolution(), turn->Resolution());
    EXPECT_EQ(std::memcmp(got->Pixels(), turn->Pixels(), size_t{got->Stride()} * got->Height()), 0);
  }
}

}  // namespace
