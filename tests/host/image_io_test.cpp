// Image files of the host: what a round trip keeps, the load options, and
// the refusals of broken input and output.
#include <gtest/gtest.h>

#include <cstring>

#include "common/bcc_pixel.h"
#include "host_test_util.h"
#include "image_io.h"
#include "script/bitmap_data.h"

namespace {

using hosttest::BitmapOf;
using hosttest::ListDir;
using hosttest::Pattern;
using hosttest::ScratchDir;

bool SamePixels(const BitmapData& a, const BitmapData& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.Stride() == b.Stride() &&
         std::memcmp(a.Pixels(), b.Pixels(), size_t{a.Stride()} * a.Height()) == 0;
}

TEST(HostImageFiles, LosslessTypesKeepPixelsAndResolution) {
  ScratchDir dir;
  const HostBitmap colour = BitmapOf(Pattern(37, 23, 211));
  const HostBitmap grey = BitmapOf(Pattern(37, 23, 123, 1));
  for (const char* name : {"a.png", "a.tif", "a.TIFF"}) {
    SCOPED_TRACE(name);
    for (const BitmapData* source : {colour.get(), grey.get()}) {
      std::string error, warning;
      ASSERT_TRUE(HostSaveImage(*source, dir / name, &error)) << error;
      HostLoadOptions opts;
      opts.format = source->Format() == 5 ? HostPixelFormat::Gray : HostPixelFormat::Rgb;
      const HostBitmap back = HostLoadImage(dir / name, opts, &error, &warning);
      ASSERT_TRUE(back) << error;
      EXPECT_TRUE(warning.empty());
      EXPECT_EQ(back->Format(), source->Format());
      EXPECT_EQ(back->Resolution(), source->Resolution());
      EXPECT_TRUE(SamePixels(*back, *source));
    }
  }
  // Only the finished files remain: no temporary file is left beside them.
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"a.TIFF", "a.png", "a.tif"}));
}

TEST(HostImageFiles, JpegLoadsCloseToTheOriginal) {
  ScratchDir dir;
  const synth::Image flat = synth::MakeUniform(40, 30, 180, 240);
  const HostBitmap source = BitmapOf(flat);
  std::string error, warning;
  ASSERT_TRUE(HostSaveImage(*source, dir / "a.jpg", &error)) << error;
  const HostBitmap back = HostLoadImage(dir / "a.jpg", {}, &error, &warning);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->Format(), 3);
  EXPECT_EQ(back->Width(), 40u);
  EXPECT_EQ(back->Height(), 30u);
  EXPECT_EQ(back->Stride(), 120u);
  EXPECT_EQ(back->Resolution(), 240u);
  for (size_t i = 0; i < size_t{back->Stride()} * back->Height(); ++i) EXPECT_NEAR(back->Pixels()[i], 180, 3);
}

TEST(HostImageFiles, LoadOptionsResolutionAndGrey) {
  ScratchDir dir;
  const synth::Image im = Pattern(16, 9, 150);
  const HostBitmap source = BitmapOf(im);
  std::string error, warning;
  ASSERT_TRUE(HostSaveImage(*source, dir / "a.png", &error)) << error;
  ASSERT_TRUE(HostSaveImage(*source, dir / "a.ppm", &error)) << error;

  // The option overrides the file's resolution.
  HostLoadOptions opts;
  opts.dpi = 400;
  HostBitmap b = HostLoadImage(dir / "a.png", opts, &error, &warning);
  ASSERT_TRUE(b) << error;
  EXPECT_EQ(b->Resolution(), 400u);
  EXPECT_TRUE(warning.empty());

  // A file without resolution gets 300 and a warning, unless the option sets one.
  b = HostLoadImage(dir / "a.ppm", {}, &error, &warning);
  ASSERT_TRUE(b) << error;
  EXPECT_EQ(b->Resolution(), 300u);
  EXPECT_NE(warning.find("300"), std::string::npos) << warning;
  EXPECT_TRUE(SamePixels(*b, *source));
  b = HostLoadImage(dir / "a.ppm", opts, &error, &warning);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Resolution(), 400u);
  EXPECT_TRUE(warning.empty());

  // Grey: format 5, one byte per pixel, the luma of the analysis.
  HostLoadOptions grey;
  grey.format = HostPixelFormat::Gray;
  b = HostLoadImage(dir / "a.png", grey, &error, &warning);
  ASSERT_TRUE(b) << error;
  EXPECT_EQ(b->Format(), 5);
  EXPECT_EQ(b->Stride(), 16u);
  EXPECT_EQ(b->Resolution(), 150u);
  for (uint32_t i = 0; i < 16u * 9u; ++i) {
    const uint8_t* p = &im.pixels[3 * i];
    ASSERT_EQ(b->Pixels()[i], BccLuma(p[0], p[1], p[2])) << i;
  }
}

TEST(HostImageFiles, BrokenInputGivesAOneLineReason) {
  ScratchDir dir;
  const HostBitmap source = BitmapOf(Pattern(64, 48, 300));
  std::string error, warning;
  for (const char* name : {"a.png", "a.jpg", "a.tif", "a.pnm"}) ASSERT_TRUE(HostSaveImage(*source, dir / name, &error));
  for (const char* name : {"a.png", "a.jpg", "a.tif", "a.pnm"}) {
    const std::string bytes = hosttest::ReadFile(dir / name);
    hosttest::WriteFile(dir / (std::string("cut_") + name), bytes.substr(0, bytes.size() / 2));
  }
  hosttest::WriteFile(dir / "text.png", "this is not a picture\n");
  hosttest::WriteFile(dir / "empty.png", "");
  std::filesystem::create_directory(dir / "folder.png");

  struct Case {
    std::string file;
    const char* expected;
  };
  const Case cases[] = {
      {"cut_a.png", "truncated or damaged"}, {"cut_a.jpg", "truncated or damaged"},
      {"cut_a.tif", "cannot read"},          {"cut_a.pnm", "truncated or damaged"},
      {"text.png", "not an image file"},     {"empty.png", "not an image file"},
      {"missing.png", "No such file"},       {"folder.png", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    error.clear();
    EXPECT_FALSE(HostLoadImage(dir / c.file, {}, &error, &warning));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_NE(error.find(c.file), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(HostImageFiles, SaveRefusalsLeaveNothingBehind) {
  ScratchDir dir;
  const HostBitmap colour = BitmapOf(Pattern(8, 8, 300));
  HostBitmap empty(BitmapData::New());
  empty->Set(nullptr, 8, 8, 24, 300, 3, 0, nullptr);
  HostBitmap none(BitmapData::New());
  HostBitmap indexed(BitmapData::New());
  indexed->Set(BitmapPixelsAlloc(64), 8, 8, 8, 300, 8, 0, nullptr);
  std::filesystem::create_directory(dir / "sub");
  hosttest::WriteFile(dir / "file", "x");

  struct Case {
    const BitmapData* image;
    std::string path;
    const char* expected;
  };
  const Case cases[] = {
      {colour.get(), dir / "sub/a.bmp", "unknown image type"},
      {colour.get(), dir / "sub/noext", "unknown image type"},
      {colour.get(), dir / "sub/a.pgm", "grey"},
      {colour.get(), dir / "missing/a.png", "No such file"},
      {colour.get(), dir / "file/a.png", "Not a directory"},
      {empty.get(), dir / "sub/a.png", "empty"},
      {none.get(), dir / "sub/a.png", "only 24-bit colour and 8-bit grey"},
      {indexed.get(), dir / "sub/a.png", "only 24-bit colour and 8-bit grey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(HostSaveImage(*c.image, c.path, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  EXPECT_TRUE(ListDir(dir / "sub").empty());
}

TEST(HostImageFiles, OutputFolderCheck) {
  ScratchDir dir;
  std::string error;
  EXPECT_TRUE(HostCheckOutputFolder(dir / "new/deeper", &error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new/deeper"));
  EXPECT_TRUE(ListDir(dir / "new/deeper").empty());
  hosttest::WriteFile(dir / "file", "x");
  EXPECT_FALSE(HostCheckOutputFolder(dir / "file", &error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
  EXPECT_FALSE(HostCheckOutputFolder(dir / "file/sub", &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
