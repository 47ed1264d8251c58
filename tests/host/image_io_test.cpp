// Image files of the host: what a round trip keeps, the load options, and
// the refusals of broken input and output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <tuple>

#include "common/bcc_parallel.h"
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

// The page writers take rows as the bitmap has them: padded rows (stride
// beyond the pixels), several TIFF strips, grey rows expanded for a .ppm.
TEST(HostImageFiles, PageFilesKeepEveryPixelOfPaddedRows) {
  ScratchDir dir;
  const auto padded = [](const synth::Image& im) {
    const uint32_t row = im.width * im.channels, stride = row + 5;
    uint8_t* pixels = BitmapPixelsAlloc(size_t{stride} * im.height);
    for (uint32_t y = 0; y < im.height; ++y) {
      std::memcpy(pixels + size_t{y} * stride, &im.pixels[size_t{y} * row], row);
      std::memset(pixels + size_t{y} * stride + row, 0xA5, 5);
    }
    HostBitmap b(BitmapData::New());
    b->Set(pixels, im.width, im.height, stride, static_cast<uint32_t>(im.dpi),
           im.channels == 3 ? BITMAP_FORMAT_RGB : BITMAP_FORMAT_GRAY, 0, nullptr);
    return b;
  };
  const synth::Image colour = Pattern(41, 77, 240), grey = Pattern(41, 77, 240, 1);
  const HostBitmap colourPacked = BitmapOf(colour), greyPacked = BitmapOf(grey);
  struct Case {
    const char* name;
    const synth::Image* image;
    HostPixelFormat read;
    const BitmapData* expected;
  };
  std::vector<uint8_t> expanded;
  for (uint8_t v : grey.pixels) expanded.insert(expanded.end(), {v, v, v});
  synth::Image expandedImage = colour;
  expandedImage.pixels = expanded;
  const HostBitmap expandedPacked = BitmapOf(expandedImage);
  const Case cases[] = {
      {"c.png", &colour, HostPixelFormat::Rgb, colourPacked.get()},
      {"g.png", &grey, HostPixelFormat::Gray, greyPacked.get()},
      {"c.tif", &colour, HostPixelFormat::Rgb, colourPacked.get()},
      {"g.tif", &grey, HostPixelFormat::Gray, greyPacked.get()},
      {"c.pnm", &colour, HostPixelFormat::Rgb, colourPacked.get()},
      {"g.pgm", &grey, HostPixelFormat::Gray, greyPacked.get()},
      {"g.ppm", &grey, HostPixelFormat::Rgb, expandedPacked.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error, warning;
    ASSERT_TRUE(HostSaveImage(*padded(*c.image), dir / c.name, &error)) << error;
    HostLoadOptions opts;
    opts.format = c.read;
    opts.dpi = 240;  // PNM files state none
    const HostBitmap back = HostLoadImage(dir / c.name, opts, &error, &warning);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(SamePixels(*back, *c.expected));
  }
}

// A PNG's rows are deflated in bands, a TIFF's strips encoded, on the run's
// threads: the file is the same for any thread count, and reads back whole,
// for narrow rows (the dictionary of a band spans many rows) and for rows
// wider than it.
TEST(HostImageFiles, PagesGiveOneFileForAnyThreadCount) {
  ScratchDir dir;
  for (const auto& [w, h, channels] :
       {std::tuple<uint32_t, uint32_t, uint8_t>{41, 700, 3}, {41, 700, 1}, {11000, 520, 3}}) {
    for (const char* name : {"bands.png", "strips.tif"}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(w) + " x " + std::to_string(h) + " x " +
                   std::to_string(channels));
      const HostBitmap source = BitmapOf(Pattern(w, h, 200, channels));
      std::string first;
      for (uint32_t threads : {1u, 2u, 3u, 8u}) {
        BccSetThreadCount(threads);
        std::string error, warning;
        ASSERT_TRUE(HostSaveImage(*source, dir / name, &error)) << error;
        const std::string bytes = hosttest::ReadFile(dir / name);
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
        HostLoadOptions opts;
        opts.format = channels == 1 ? HostPixelFormat::Gray : HostPixelFormat::Rgb;
        const HostBitmap back = HostLoadImage(dir / name, opts, &error, &warning);
        ASSERT_TRUE(back) << error;
        EXPECT_TRUE(SamePixels(*back, *source));
      }
    }
  }
  BccSetThreadCount(0);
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

/// A JPEG file's bytes with an EXIF block inserted after its start marker:
/// orientation (0 for none), resolution as a rational in unit (2 inch, 3 cm;
/// 0 for none), and a camera maker (empty for none).
std::string WithExif(const std::string& jpeg, uint16_t orientation, uint32_t resNum, uint32_t resDen, uint16_t unit,
                     const std::string& make) {
  std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  std::vector<Entry> entries;
  std::string extra;  // values that do not fit an entry, after the directory
  const auto put16 = [](std::string& s, uint32_t v) { s += char(v & 255), s += char((v >> 8) & 255); };
  const auto put32 = [&](std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
  size_t count = (make.empty() ? 0 : 1) + (orientation ? 1 : 0) + (unit ? 2 : 0);
  const uint32_t extraAt = uint32_t(8 + 2 + 12 * count + 4);
  if (!make.empty()) {
    entries.push_back({0x010F, 2, uint32_t(make.size() + 1), uint32_t(extraAt + extra.size())});
    extra += make + '\0';
    if (extra.size() % 2) extra += '\0';
  }
  if (orientation) entries.push_back({0x0112, 3, 1, orientation});
  if (unit) {
    entries.push_back({0x011A, 5, 1, uint32_t(extraAt + extra.size())});
    put32(extra, resNum), put32(extra, resDen);
    entries.push_back({0x0128, 3, 1, unit});
  }
  put16(tiff, uint32_t(entries.size()));
  for (const Entry& e : entries) put16(tiff, e.tag), put16(tiff, e.type), put32(tiff, e.count), put32(tiff, e.value);
  put32(tiff, 0);
  const std::string body = std::string("Exif\0\0", 6) + tiff + extra;
  std::string segment = "\xFF\xE1";
  segment += char(((body.size() + 2) >> 8) & 255), segment += char((body.size() + 2) & 255);
  return jpeg.substr(0, 2) + segment + body + jpeg.substr(2);
}

TEST(HostImageFiles, ExifOrientationTurnsThePhotographUpright) {
  // Four grey quadrants (JPEG blocks of 8 pixels keep them clean).
  const uint32_t W = 32, H = 16;
  const uint8_t level[2][2] = {{30, 90}, {160, 220}};  // [bottom][right]
  synth::Image im = synth::MakeUniform(W, H, 0, 150);
  im.channels = 1;
  im.pixels.assign(size_t{W} * H, 0);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) im.pixels[y * W + x] = level[y >= H / 2][x >= W / 2];
  ScratchDir dir;
  std::string error, warning;
  ASSERT_TRUE(HostSaveImage(*BitmapOf(im), dir / "plain.jpg", &error)) << error;
  const std::string plain = hosttest::ReadFile(dir / "plain.jpg");

  // For each orientation: where the displayed pixel (x, y) is stored.
  struct Case {
    uint16_t orientation;
    bool swapped;
    std::function<std::pair<uint32_t, uint32_t>(uint32_t, uint32_t)> stored;
  };
  const Case cases[] = {
      {1, false, [](uint32_t x, uint32_t y) { return std::make_pair(x, y); }},
      {2, false, [](uint32_t x, uint32_t y) { return std::make_pair(W - 1 - x, y); }},
      {3, false, [](uint32_t x, uint32_t y) { return std::make_pair(W - 1 - x, H - 1 - y); }},
      {4, false, [](uint32_t x, uint32_t y) { return std::make_pair(x, H - 1 - y); }},
      {5, true, [](uint32_t x, uint32_t y) { return std::make_pair(y, x); }},
      {6, true, [](uint32_t x, uint32_t y) { return std::make_pair(y, H - 1 - x); }},
      {7, true, [](uint32_t x, uint32_t y) { return std::make_pair(W - 1 - y, H - 1 - x); }},
      {8, true, [](uint32_t x, uint32_t y) { return std::make_pair(W - 1 - y, x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    hosttest::WriteFile(dir / "o.jpg", WithExif(plain, c.orientation, 0, 0, 0, ""));
    HostImageInfo info;
    HostLoadOptions grey;
    grey.format = HostPixelFormat::Gray;
    const HostBitmap b = HostLoadImage(dir / "o.jpg", grey, &error, &warning, &info);
    ASSERT_TRUE(b) << error;
    EXPECT_EQ(info.exifOrientation, c.orientation == 1 ? 0 : c.orientation);
    EXPECT_EQ(info.kind, HostImageKind::Grey);
    const uint32_t w = c.swapped ? H : W, h = c.swapped ? W : H;
    ASSERT_EQ(b->Width(), w);
    ASSERT_EQ(b->Height(), h);
    for (uint32_t y : {h / 4, 3 * h / 4})
      for (uint32_t x : {w / 4, 3 * w / 4}) {
        const auto [sx, sy] = c.stored(x, y);
        EXPECT_NEAR(b->Pixels()[y * w + x], level[sy >= H / 2][sx >= W / 2], 4) << x << "," << y;
      }
  }
}

/// Writes jfif150.jpg (the JFIF says 150 dpi) and bare.jpg (no resolution)
/// of source into dir; returns the bytes of bare.jpg.
std::string WriteJfifAndBare(const ScratchDir& dir, const BitmapData& source) {
  std::string error;
  HostSaveOptions none;
  none.resolution = false;
  EXPECT_TRUE(HostSaveImage(source, dir / "jfif150.jpg", &error)) << error;
  HostPendingFile pending;
  EXPECT_TRUE(HostPrepareImage(source, dir / "bare.jpg", &pending, &error, none) && pending.Commit(&error)) << error;
  return hosttest::ReadFile(dir / "bare.jpg");
}

TEST(HostImageFiles, ResolutionComesFromTheFileAndIsNeverInvented) {
  ScratchDir dir;
  const HostBitmap source = BitmapOf(synth::MakeUniform(40, 32, 180, 150));
  std::string error, warning;
  HostSaveOptions none;
  none.resolution = false;
  HostPendingFile pending;
  const std::string bare = WriteJfifAndBare(dir, *source);
  hosttest::WriteFile(dir / "exif200.jpg", WithExif(bare, 0, 400, 2, 2, ""));
  hosttest::WriteFile(dir / "exif80cm.jpg", WithExif(bare, 0, 80, 1, 3, ""));
  hosttest::WriteFile(dir / "camera72.jpg", WithExif(bare, 1, 72, 1, 2, "Maker"));
  hosttest::WriteFile(dir / "plain72.jpg", WithExif(bare, 0, 72, 1, 2, ""));
  hosttest::WriteFile(dir / "camera350.jpg", WithExif(bare, 0, 350, 1, 2, "Maker"));
  ASSERT_TRUE(HostSaveImage(*source, dir / "none.ppm", &error)) << error;

  struct Case {
    const char* file;
    int32_t fileDpi;
    const char* origin;
    uint32_t used;
    bool warned;
  };
  const Case cases[] = {
      {"jfif150.jpg", 150, "JFIF", 150, false},   {"bare.jpg", 0, "", 300, true},
      {"exif200.jpg", 200, "EXIF", 200, false},   {"exif80cm.jpg", 203, "EXIF", 203, false},
      {"camera72.jpg", 0, "", 300, true},         {"plain72.jpg", 72, "EXIF", 72, false},
      {"camera350.jpg", 350, "EXIF", 350, false}, {"none.ppm", 0, "", 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    HostImageInfo info;
    const HostBitmap b = HostLoadImage(dir / c.file, {}, &error, &warning, &info);
    ASSERT_TRUE(b) << error;
    EXPECT_EQ(info.fileDpi, c.fileDpi);
    EXPECT_EQ(info.dpiOrigin, c.origin);
    EXPECT_EQ(b->Resolution(), c.used);
    EXPECT_EQ(info.dpiSource, c.warned ? HostDpiSource::Default : HostDpiSource::File);
    EXPECT_EQ(!warning.empty(), c.warned) << warning;
    if (c.warned) {
      EXPECT_NE(warning.find("--dpi"), std::string::npos) << warning;
    }
  }

  // A resolution the correction refuses is named with a way out.
  HostImageInfo info;
  ASSERT_TRUE(HostLoadImage(dir / "plain72.jpg", {}, &error, &warning, &info));
  const std::string advice = HostResolutionAdvice(72, info);
  EXPECT_NE(advice.find("the file says 72 dpi (EXIF)"), std::string::npos) << advice;
  EXPECT_NE(advice.find("--dpi"), std::string::npos) << advice;
  EXPECT_EQ(HostResolutionAdvice(300, info), "");

  // A page whose resolution was not known is written without one, in every type.
  for (const char* name : {"out.png", "out.tif", "out.jpg"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(HostPrepareImage(*source, dir / name, &pending, &error, none) && pending.Commit(&error)) << error;
    HostImageInfo back;
    ASSERT_TRUE(HostLoadImage(dir / name, {}, &error, &warning, &back));
    EXPECT_EQ(back.fileDpi, 0);
  }
}

TEST(HostImageFiles, RestorationEstimatesAResolutionOutOfRange) {
  ScratchDir dir;
  const HostBitmap source = BitmapOf(synth::MakeUniform(40, 32, 180, 150));
  std::string error, warning;
  hosttest::WriteFile(dir / "plain72.jpg", WithExif(WriteJfifAndBare(dir, *source), 0, 72, 1, 2, ""));
  // A stated resolution out of range is estimated from the image size
  // instead, and said so; one in range, or one given, stays.
  HostLoadOptions estimate;
  estimate.estimateBadDpi = true;
  struct EstimateCase {
    const char* file;
    int32_t option;
    uint32_t used;
    bool estimated;
  };
  for (const EstimateCase& c : {EstimateCase{"plain72.jpg", 0, 75, true}, EstimateCase{"jfif150.jpg", 0, 150, false},
                                EstimateCase{"plain72.jpg", 72, 72, false}}) {
    SCOPED_TRACE(c.file);
    estimate.dpi = c.option;
    HostImageInfo e;
    const HostBitmap b = HostLoadImage(dir / c.file, estimate, &error, &warning, &e);
    ASSERT_TRUE(b) << error;
    EXPECT_EQ(b->Resolution(), c.used);
    EXPECT_EQ(e.dpiEstimated, c.estimated);
    if (c.estimated) {
      EXPECT_EQ(e.dpiSource, HostDpiSource::Default);  // not written into the pages
      EXPECT_NE(warning.find("says 72 dpi (EXIF), outside 75 to 19199 dpi; using 75 dpi, estimated"), std::string::npos)
          << warning;
      EXPECT_NE(warning.find("--dpi"), std::string::npos) << warning;
    } else {
      EXPECT_EQ(warning, "");
    }
  }
  // The longer side as about 12 inches, within 75 to 600 dpi.
  EXPECT_EQ(HostEstimatedDpi(722, 482), 75);
  EXPECT_EQ(HostEstimatedDpi(1456, 2184), 182);
  EXPECT_EQ(HostEstimatedDpi(4368, 2912), 364);
  EXPECT_EQ(HostEstimatedDpi(12000, 100), 600);
}

TEST(HostImageFiles, GreyAndBitonalFilesStayWhatTheyWere) {
  ScratchDir dir;
  const HostBitmap grey = BitmapOf(Pattern(24, 16, 200, 1));
  std::string error, warning;
  ASSERT_TRUE(HostSaveImage(*grey, dir / "grey.png", &error)) << error;
  HostImageInfo info;
  const HostBitmap colour = HostLoadImage(dir / "grey.png", {}, &error, &warning, &info);
  ASSERT_TRUE(colour) << error;
  EXPECT_EQ(info.kind, HostImageKind::Grey);
  EXPECT_EQ(info.type, "png");
  EXPECT_EQ(HostOutputTypeOf(info), "png");
  // Loaded as colour for the correction, written back as grey with the same values.
  const HostBitmap back = HostGreyCopy(*colour);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Format(), 5);
  EXPECT_TRUE(SamePixels(*back, *grey));

  HostSaveOptions bitonal;
  bitonal.bitonal = true;
  for (const char* name : {"bw.png", "bw.tif"}) {
    SCOPED_TRACE(name);
    HostPendingFile pending;
    ASSERT_TRUE(HostPrepareImage(*grey, dir / name, &pending, &error, bitonal) && pending.Commit(&error)) << error;
    const HostBitmap b = HostLoadImage(dir / name, {}, &error, &warning, &info);
    ASSERT_TRUE(b) << error;
    EXPECT_EQ(info.kind, HostImageKind::Bitonal);
    EXPECT_EQ(b->Resolution(), 200u);
    for (uint32_t i = 0; i < 24u * 16u; ++i) ASSERT_EQ(b->Pixels()[3 * i], grey->Pixels()[i] < 128 ? 0 : 255) << i;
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
  // A text chunk that claims 2 GiB in a file of a few hundred bytes: no
  // decoder may take its length on trust.
  const std::string png = hosttest::ReadFile(dir / "a.png");
  hosttest::WriteFile(dir / "overlong.png",
                      png.substr(0, 33) + std::string("\x7e\0\0\x04tEXtabcd", 12) + png.substr(33));
  hosttest::WriteFile(dir / "empty.png", "");
  std::filesystem::create_directory(dir / "folder.png");

  struct Case {
    std::string file;
    const char* expected;
  };
  const Case cases[] = {
      {"cut_a.png", "truncated or damaged"},
      {"cut_a.jpg", "truncated or damaged"},
      {"cut_a.tif", "cannot read"},
      {"cut_a.pnm", "truncated or damaged"},
      {"text.png", "not an image file"},
      {"empty.png", "not an image file"},
      {"missing.png", "No such file"},
      {"folder.png", "not a regular file"},
      {"overlong.png", "tEXt chunk at byte 33 claims 2113929220 bytes, more than the file holds"},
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

/// An uncompressed 8-bit grey TIFF in strips of 8 rows whose directory
/// comes before the pixels (as scanners write them), so that a file cut
/// short keeps its directory and its first strips.
std::string DirectoryFirstTiff(uint32_t width, uint32_t height) {
  std::string t("II*\0", 4);
  const auto u16 = [&](uint32_t v) { t += char(v & 255), t += char(v >> 8 & 255); };
  const auto u32 = [&](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  const uint32_t rows = 8, strips = (height + rows - 1) / rows, entries = 9;
  const uint32_t offsets = 8 + 2 + entries * 12 + 4, counts = offsets + 4 * strips, data = counts + 4 * strips;
  u32(8);
  u16(entries);
  const auto entry = [&](uint32_t tag, uint32_t type, uint32_t n, uint32_t value) {
    u16(tag), u16(type), u32(n), u32(value);
  };
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 1);  // no compression
  entry(262, 3, 1, 1);  // black is zero
  entry(273, 4, strips, offsets);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, rows);
  entry(279, 4, strips, counts);
  u32(0);
  for (uint32_t i = 0; i < strips; ++i) u32(data + i * rows * width);
  for (uint32_t i = 0; i < strips; ++i) u32(std::min(rows, height - i * rows) * width);
  for (uint32_t i = 0; i < width * height; ++i) t += char((i * 7 + i / width) & 255);
  return t;
}

/// A PNG with a text chunk whose CRC is wrong, inserted after the header.
std::string PngWithBadCrc(const std::string& png) {
  const std::string chunk = std::string("\0\0\0\x04tEXtabcd\x12\x34\x56\x78", 16);
  return png.substr(0, 33) + chunk + png.substr(33);
}

/// bytes with count bytes from at (a fraction of the size) inverted.
std::string Damaged(std::string bytes, double at, size_t count) {
  const size_t from = static_cast<size_t>(static_cast<double>(bytes.size()) * at);
  for (size_t i = from; i < from + count && i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
  return bytes;
}

// A file whose decoder reports damage is unreadable with the decoder's own
// words, even when the decoder still hands out pixels (a cut TIFF strip, a
// corrupt LZW or G4 stream, a PNG chunk with a bad CRC): corrected, such a
// file gives garbage pages. --accept-damaged reads them as far as it goes.
// libtiff's handlers are the process's: what another thread makes libtiff
// say (a page written beside the read) is not taken for damage of the file
// being read.
TEST(HostImageFiles, OtherThreadsTiffMessagesAreNotTheReads) {
  ScratchDir dir;
  std::string error, warning;
  ASSERT_TRUE(HostSaveImage(*BitmapOf(Pattern(300, 400, 200)), dir / "a.tif", &error)) << error;
  ASSERT_TRUE(HostLoadImage(dir / "a.tif", {}, &error, &warning)) << error;  // the handlers set
  std::atomic<bool> done{false};
  std::thread other([&] {
    TIFFSetErrorHandler(nullptr);  // libtiff's own printing off; the host's extended handler stays
    while (!done) {
      if (TIFF* t = TIFFOpen((dir / "none.tif").c_str(), "r")) TIFFClose(t);
    }
  });
  bool read = true;
  for (int i = 0; i < 20 && read; ++i) read = bool(HostLoadImage(dir / "a.tif", {}, &error, &warning));
  done = true;
  other.join();
  EXPECT_TRUE(read) << error;
}

TEST(HostImageFiles, DamagedFilesThatStillDecodeAreUnreadableUnlessAccepted) {
  ScratchDir dir;
  std::string error, warning;
  const HostBitmap colour = BitmapOf(Pattern(200, 150, 300));
  ASSERT_TRUE(HostSaveImage(*colour, dir / "lzw.tif", &error)) << error;
  ASSERT_TRUE(HostSaveImage(*colour, dir / "a.png", &error)) << error;
  HostPendingFile bitonal;
  ASSERT_TRUE(HostPrepareImage(*BitmapOf(Pattern(400, 300, 300, 1)), dir / "g4.tif", &bitonal, &error,
                               HostSaveOptions{true, true}));
  ASSERT_TRUE(bitonal.Commit(&error)) << error;
  const std::string tiff = DirectoryFirstTiff(300, 200);
  hosttest::WriteFile(dir / "plain.tif", tiff);

  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
    bool decodes;  // the decoder still hands out pixels (--accept-damaged takes them)
  };
  const Case cases[] = {
      {"cut.tif", tiff.substr(0, tiff.size() / 2), "Read error", false},
      {"lzw_damaged.tif", Damaged(hosttest::ReadFile(dir / "lzw.tif"), 0.3, 40), "damaged (", true},
      {"g4_damaged.tif", Damaged(hosttest::ReadFile(dir / "g4.tif"), 0.4, 12), "damaged (", true},
      {"crc.png", PngWithBadCrc(hosttest::ReadFile(dir / "a.png")), "CRC", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosttest::WriteFile(dir / c.name, c.bytes);
    error.clear();
    EXPECT_FALSE(HostLoadImage(dir / c.name, {}, &error, &warning));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    if (c.decodes) {
      EXPECT_NE(error.find("--accept-damaged"), std::string::npos) << error;
    }
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    HostLoadOptions accept;
    accept.acceptDamaged = true;
    EXPECT_EQ(static_cast<bool>(HostLoadImage(dir / c.name, accept, &error, &warning)), c.decodes) << error;
  }
  // The same files undamaged read as they always did.
  for (const char* name : {"plain.tif", "lzw.tif", "g4.tif", "a.png"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(HostLoadImage(dir / name, {}, &error, &warning)) << error;
  }
}

// The pixel budget is checked from the header, before anything is decoded:
// a small file that claims a huge image costs nothing. A FIFO is not opened
// (it would wait for a writer): it is no regular file, at once.
TEST(HostImageFiles, PixelBudgetFromTheHeaderAndNoWaitOnAFifo) {
  ScratchDir dir;
  std::string error, warning;
  const HostBitmap image = BitmapOf(Pattern(400, 300, 300));
  for (const char* name : {"a.png", "a.jpg", "a.tif", "a.pnm"}) ASSERT_TRUE(HostSaveImage(*image, dir / name, &error));
  HostLoadOptions tight;
  tight.maxPixels = 100000;  // 400 x 300 = 120000
  for (const char* name : {"a.png", "a.jpg", "a.tif", "a.pnm"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(HostLoadImage(dir / name, tight, &error, &warning));
    EXPECT_NE(error.find("400 x 300 pixels"), std::string::npos) << error;
    EXPECT_NE(error.find("--max-pixels"), std::string::npos) << error;
    tight.maxPixels = 120000;
    EXPECT_TRUE(HostLoadImage(dir / name, tight, &error, &warning)) << error;
    tight.maxPixels = 100000;
  }
  // The default budget refuses a header of 20000 x 20000 (a 70-byte file).
  hosttest::WriteFile(dir / "huge.pgm", "P5\n20000 20000\n255\n" + std::string(50, '\0'));
  EXPECT_FALSE(HostLoadImage(dir / "huge.pgm", {}, &error, &warning));
  EXPECT_NE(error.find("20000 x 20000 pixels (400 MP) is more than the pixel budget of 300 MP"), std::string::npos)
      << error;

  ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  EXPECT_FALSE(HostLoadImage(dir / "pipe.png", {}, &error, &warning));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(HostImageFiles, PixelCountsOnTheCommandLine) {
  uint64_t n = 0;
  EXPECT_TRUE(HostParsePixelCount("300M", &n));
  EXPECT_EQ(n, 300000000u);
  EXPECT_TRUE(HostParsePixelCount("12000", &n));
  EXPECT_EQ(n, 12000u);
  EXPECT_TRUE(HostParsePixelCount("2g", &n));
  EXPECT_EQ(n, 2000000000u);
  for (const char* bad : {"", "M", "-5", "3.5M", "300MB", "1234567890123"})
    EXPECT_FALSE(HostParsePixelCount(bad, &n)) << bad;
  EXPECT_EQ(HostPixelCountText(300000000), "300 MP");
  EXPECT_EQ(HostPixelCountText(1500000), "1.5 MP");
  EXPECT_EQ(HostPixelCountText(120000), "120000 pixels");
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
