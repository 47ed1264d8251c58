// The faster readers of TIFF, PNM and PNG files give the pixels and
// resolution Leptonica reads of every file they take, and leave the rest to
// it.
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
  // Three samples per pixel: the low byte of the 32-bit word isn't part of the picture.
  if (depth == 32) pixSetSpp(pix.get(), 3);
  for (l_int32 y = 0; y < h; ++y)
    for (l_int32 x = 0; x < w; ++x) {
      // One step right adds 7 and one step down adds 13, so neighbouring pixels and rows differ
      // even after the value is cut to 8 bits.
      const l_uint32 v = l_uint32(x * 7 + y * 13);
      // At x = 1, y = 2, v is 33: red 33, green 99, blue 222, the word 0x2163DE00; at depth 8 the
      // pixel is just 33. 255 - v wraps once v passes 255, but its low byte is still the
      // complement of v's.
      pixSetPixel(pix.get(), x, y,
                  depth == 32 ? ((v & 255) << 24) | (((v * 3) & 255) << 16) | (((255 - v) & 255) << 8) : v & 255);
    }
  pixSetResolution(pix.get(), 300, 300);
  return pix;
}

using Reader = bool (*)(const std::string&, HostDecodedRows*);

// Has exactly the type Reader, so the PNG reader can be chosen and passed like the other two.
bool ReadPng(const std::string& path, HostDecodedRows* out) { return HostReadPng(path, out); }

/// The reader of a file type, by its extension.
Reader ReaderOf(const std::string& path) {
  // The path must have at least three characters, or substr throws. Any ending but tif and png
  // goes to the PNM reader.
  const std::string type = path.substr(path.size() - 3);
  return type == "tif" ? HostReadTiffStrips : type == "png" ? ReadPng : HostReadPnm;
}

// Reads one file twice, by the fast reader and by pixRead, and compares the two results, not the
// image the file was made from. A failed ASSERT leaves only this function; the calling test goes
// on.
void ExpectSameAsLeptonica(const std::string& path) {
  HostDecodedRows rows;
  ASSERT_TRUE(ReaderOf(path)(path, &rows)) << path;
  ASSERT_TRUE(rows.pixels);
  PixPtr general(pixRead(path.c_str()));
  ASSERT_TRUE(general);
  const l_int32 depth = pixGetDepth(general.get());
  ASSERT_TRUE(depth == 8 || depth == 32);
  EXPECT_EQ(rows.channels, depth == 32 ? 3u : 1u);
  ASSERT_EQ(rows.width, uint32_t(pixGetWidth(general.get())));
  ASSERT_EQ(rows.height, uint32_t(pixGetHeight(general.get())));
  EXPECT_EQ(rows.xDpi, pixGetXRes(general.get()));
  EXPECT_EQ(rows.yDpi, pixGetYRes(general.get()));
  // Differences are counted, so a wrong file gives one failure and not one per pixel.
  size_t differ = 0;
  const uint8_t* p = rows.pixels.get();
  // p runs on from row to row without a skip: the reader's rows must be packed, width * channels
  // bytes each.
  for (uint32_t y = 0; y < rows.height; ++y)
    for (uint32_t x = 0; x < rows.width; ++x, p += rows.channels) {
      l_uint32 v = 0;
      pixGetPixel(general.get(), l_int32(x), l_int32(y), &v);
      // Builds Leptonica's word with red in the top byte: 33, 99, 222 give 0x2163DE00. The low
      // byte is masked out of v below, as the reader has no value for it.
      const l_uint32 mine =
          rows.channels == 1 ? p[0] : (l_uint32{p[0]} << 24) | (l_uint32{p[1]} << 16) | (l_uint32{p[2]} << 8);
      differ += mine != (rows.channels == 1 ? v : v & 0xFFFFFF00u);
    }
  EXPECT_EQ(differ, 0u);
}

bool Takes(Reader reader, const std::string& path) {
  HostDecodedRows rows;
  const bool taken = reader(path, &rows);
  // A reader that refuses a file must also leave pixels null.
  EXPECT_EQ(taken, rows.pixels != nullptr);
  return taken;
}

TEST(HostImageReaders, SameImageAsLeptonica) {
  ScratchDir dir;
  setMsgSeverity(L_SEVERITY_NONE);
  // Written by Leptonica in each compression, and by the host.
  for (l_int32 depth : {32, 8}) {
    // 203 rows are no multiple of 32: the host's TIFF ends in a strip of 11 rows.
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
      ExpectSameAsLeptonica(path);
    }
    // The host's own TIFF (32 rows a strip, with the predictor) and PNM.
    std::string error, warning;
    for (const char* name : {"host.tif", "host.pnm", "host.png"}) {
      SCOPED_TRACE(name);
      // HostSaveImage takes a bitmap, not a Pix, so the pattern gets there through a lossless PNG.
      const std::string source = dir / "source.png";
      ASSERT_EQ(pixWrite(source.c_str(), pix.get(), IFF_PNG), 0);
      HostLoadOptions opts;
      opts.format = depth == 8 ? HostPixelFormat::Gray : HostPixelFormat::Rgb;
      const HostBitmap image = HostLoadImage(source, opts, &error, &warning);
      ASSERT_TRUE(image) << error;
      ASSERT_TRUE(HostSaveImage(*image, dir / name, &error)) << error;
      ExpectSameAsLeptonica(dir / name);
    }
  }
}

TEST(HostImageReaders, OtherFilesAreLeftToLeptonica) {
  ScratchDir dir;
  setMsgSeverity(L_SEVERITY_NONE);
  const std::string bitonal = dir / "g4.tif", deep = dir / "deep.pnm", cut = dir / "cut.pnm";
  const PixPtr one(pixThresholdToBinary(Pattern(40, 30, 8).get(), 128));
  ASSERT_EQ(pixWrite(bitonal.c_str(), one.get(), IFF_TIFF_G4), 0);
  EXPECT_FALSE(Takes(HostReadTiffStrips, bitonal));
  // A maximum of 65535 means two bytes a sample, so 2 x 2 grey pixels fill the 8 bytes: the depth
  // is refused, not the length.
  hosttest::WriteFile(deep, "P5\n2 2\n65535\n" + std::string(8, '\x10'));
  EXPECT_FALSE(Takes(HostReadPnm, deep));
  // 4 x 4 x 3 needs 48 bytes, and only 20 follow the header.
  hosttest::WriteFile(cut, "P6\n# made by hand\n4 4\n255\n" + std::string(20, '\x10'));
  EXPECT_FALSE(Takes(HostReadPnm, cut));
  // The same header with all 48 bytes is taken, comment line included. The TIFF and PNG readers
  // below then get this valid PNM and must refuse it.
  hosttest::WriteFile(cut, "P6\n# made by hand\n4 4\n255\n" + std::string(48, '\x10'));
  HostDecodedRows whole;
  ASSERT_TRUE(HostReadPnm(cut, &whole));
  EXPECT_EQ(whole.channels, 3u);
  EXPECT_FALSE(Takes(HostReadTiffStrips, cut));
  EXPECT_FALSE(Takes(ReadPng, cut));
  // A PNG with a colour map, and one cut short, go the general way.
  const std::string mapped = dir / "mapped.png", shortPng = dir / "short.png";
  const PixPtr map(pixConvertRGBToColormap(Pattern(40, 30, 32).get(), 1));
  ASSERT_TRUE(map);
  ASSERT_EQ(pixWrite(mapped.c_str(), map.get(), IFF_PNG), 0);
  EXPECT_FALSE(Takes(ReadPng, mapped));
  ASSERT_EQ(pixWrite(shortPng.c_str(), Pattern(40, 30, 32).get(), IFF_PNG), 0);
  const std::string bytes = hosttest::ReadFile(shortPng);
  hosttest::WriteFile(shortPng, bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(Takes(ReadPng, shortPng));
  EXPECT_FALSE(Takes(HostReadPnm, dir / "missing.pnm"));
}

}  // namespace
