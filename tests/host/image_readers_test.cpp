// The faster readers of TIFF and PNM files give Leptonica's own image of
// every file they take, and leave the rest to it.
#include "image_readers.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include "host_test_util.h"
#include "image_io.h"
#include "pix_ptr.h"

namespace {

using hosttest::ScratchDir;

/// A Leptonica image of w x h with every pixel different enough to show a
/// shifted or swapped row, channel or strip.
PixPtr Pattern(l_int32 w, l_int32 h, l_int32 depth) {
  PixPtr pix(pixCreate(w, h, depth));
  if (depth == 32) pixSetSpp(pix.get(), 3);
  for (l_int32 y = 0; y < h; ++y)
    for (l_int32 x = 0; x < w; ++x) {
      const l_uint32 v = l_uint32(x * 7 + y * 13);
      pixSetPixel(pix.get(), x, y,
                  depth == 32 ? ((v & 255) << 24) | (((v * 3) & 255) << 16) | (((255 - v) & 255) << 8) : v & 255);
    }
  pixSetResolution(pix.get(), 300, 300);
  return pix;
}

void ExpectSameAsLeptonica(Pix* fast, const std::string& path) {
  ASSERT_NE(fast, nullptr) << path;
  PixPtr mine(fast), general(pixRead(path.c_str()));
  ASSERT_TRUE(general);
  l_int32 same = 0;
  pixEqual(mine.get(), general.get(), &same);
  EXPECT_TRUE(same);
  EXPECT_EQ(pixGetDepth(mine.get()), pixGetDepth(general.get()));
  EXPECT_EQ(pixGetSpp(mine.get()), pixGetSpp(general.get()));
  EXPECT_EQ(pixGetXRes(mine.get()), pixGetXRes(general.get()));
  EXPECT_EQ(pixGetYRes(mine.get()), pixGetYRes(general.get()));
}

TEST(HostImageReaders, SameImageAsLeptonica) {
  ScratchDir dir;
  setMsgSeverity(L_SEVERITY_NONE);
  // Written by Leptonica in each compression, and by the host.
  for (l_int32 depth : {32, 8}) {
    const PixPtr pix = Pattern(57, 203, depth);
    const struct {
      const char* name;
      l_int32 format;
    } files[] = {{"lzw.tif", IFF_TIFF_LZW},
                 {"zip.tif", IFF_TIFF_ZIP},
                 {"raw.tif", IFF_TIFF},
                 {"a.pnm", IFF_PNM},
                 {"a.png", IFF_PNG}};
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(f.name) + " depth " + std::to_string(depth));
      const std::string path = dir / f.name;
      ASSERT_EQ(pixWrite(path.c_str(), pix.get(), f.format), 0);
      ExpectSameAsLeptonica(f.format == IFF_PNM   ? HostReadPnm(path)
                            : f.format == IFF_PNG ? HostReadPng(path)
                                                  : HostReadTiffStrips(path),
                            path);
    }
    // The host's own TIFF (32 rows a strip, with the predictor) and PNM.
    std::string error, warning;
    for (const char* name : {"host.tif", "host.pnm", "host.png"}) {
      SCOPED_TRACE(name);
      const std::string source = dir / "source.png";
      ASSERT_EQ(pixWrite(source.c_str(), pix.get(), IFF_PNG), 0);
      HostLoadOptions opts;
      opts.format = depth == 8 ? HostPixelFormat::Gray : HostPixelFormat::Rgb;
      const HostBitmap image = HostLoadImage(source, opts, &error, &warning);
      ASSERT_TRUE(image) << error;
      ASSERT_TRUE(HostSaveImage(*image, dir / name, &error)) << error;
      const std::string path = dir / name;
      const std::string type = path.substr(path.size() - 3);
      ExpectSameAsLeptonica(type == "tif"   ? HostReadTiffStrips(path)
                            : type == "png" ? HostReadPng(path)
                                            : HostReadPnm(path),
                            path);
    }
  }
}

TEST(HostImageReaders, OtherFilesAreLeftToLeptonica) {
  ScratchDir dir;
  setMsgSeverity(L_SEVERITY_NONE);
  const std::string bitonal = dir / "g4.tif", deep = dir / "deep.pnm", cut = dir / "cut.pnm";
  const PixPtr one(pixThresholdToBinary(Pattern(40, 30, 8).get(), 128));
  ASSERT_EQ(pixWrite(bitonal.c_str(), one.get(), IFF_TIFF_G4), 0);
  EXPECT_EQ(HostReadTiffStrips(bitonal), nullptr);
  hosttest::WriteFile(deep, "P5\n2 2\n65535\n" + std::string(8, '\x10'));
  EXPECT_EQ(HostReadPnm(deep), nullptr);
  hosttest::WriteFile(cut, "P6\n# made by hand\n4 4\n255\n" + std::string(20, '\x10'));
  EXPECT_EQ(HostReadPnm(cut), nullptr);
  hosttest::WriteFile(cut, "P6\n# made by hand\n4 4\n255\n" + std::string(48, '\x10'));
  PixPtr whole(HostReadPnm(cut));
  ASSERT_TRUE(whole);
  EXPECT_EQ(pixGetDepth(whole.get()), 32);
  EXPECT_EQ(HostReadTiffStrips(cut), nullptr);
  EXPECT_EQ(HostReadPng(cut), nullptr);
  // A PNG with a colour map, and one cut short, go the general way.
  const std::string mapped = dir / "mapped.png", shortPng = dir / "short.png";
  const PixPtr map(pixConvertRGBToColormap(Pattern(40, 30, 32).get(), 1));
  ASSERT_TRUE(map);
  ASSERT_EQ(pixWrite(mapped.c_str(), map.get(), IFF_PNG), 0);
  EXPECT_EQ(HostReadPng(mapped), nullptr);
  ASSERT_EQ(pixWrite(shortPng.c_str(), Pattern(40, 30, 32).get(), IFF_PNG), 0);
  const std::string bytes = hosttest::ReadFile(shortPng);
  hosttest::WriteFile(shortPng, bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(HostReadPng(shortPng), nullptr);
  EXPECT_EQ(HostReadPnm(dir / "missing.pnm"), nullptr);
}

}  // namespace
