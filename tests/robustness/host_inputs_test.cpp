// What the daduvara command makes of image files of every kind a user may
// have: grey, colour with alpha, palette and 1-bit files are converted and
// corrected; files whose header claims a size far beyond memory, empty,
// random and truncated files, and folders are one "unreadable" line each;
// output folders that cannot be written are one reason and no file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <leptonica/allheaders.h>

#include <cstring>

#include "host/host_test_util.h"
#include "image_io.h"
#include "synth/synth.h"

namespace {

using hosttest::Lines;
using hosttest::ListDir;
using hosttest::RunHost;
using hosttest::ScratchDir;

/// The small turned spread (75 dpi, boards beside the pages) as a PNG file.
std::string WriteSpread(const ScratchDir& dir) {
  synth::SpreadOptions o;
  o.dpi = 75;
  o.canvas_long_in = 14.0;
  o.canvas_short_in = 10.0;
  o.cover_in = 0.15;
  std::string error;
  EXPECT_TRUE(HostSaveImage(*hosttest::BitmapOf(synth::MakeSpread(o)), dir / "spread.png", &error)) << error;
  return dir / "spread.png";
}

/// Rewrites the spread file as another kind of PNG through Leptonica.
bool WriteConverted(const std::string& source, const std::string& target, const char* kind) {
  PIX* rgb = pixRead(source.c_str());
  if (rgb == nullptr) return false;
  PIX* out = nullptr;
  if (std::strcmp(kind, "grey") == 0) {
    out = pixConvertRGBToLuminance(rgb);
  } else if (std::strcmp(kind, "alpha") == 0) {
    out = pixCopy(nullptr, rgb);
    PIX* alpha = pixCreate(pixGetWidth(rgb), pixGetHeight(rgb), 8);
    pixSetAllArbitrary(alpha, 255);
    pixRasterop(alpha, 0, 0, pixGetWidth(rgb) / 4, pixGetHeight(rgb), PIX_CLR, nullptr, 0, 0);  // a clear strip
    pixSetRGBComponent(out, alpha, L_ALPHA_CHANNEL);
    pixSetSpp(out, 4);
    pixDestroy(&alpha);
  } else if (std::strcmp(kind, "palette") == 0) {
    out = pixConvertRGBToColormap(rgb, 1);
  } else if (std::strcmp(kind, "1-bit") == 0) {
    PIX* grey = pixConvertRGBToLuminance(rgb);
    out = pixThresholdToBinary(grey, 128);
    pixDestroy(&grey);
  } else if (std::strcmp(kind, "16-bit") == 0) {
    PIX* grey = pixConvertRGBToLuminance(rgb);
    out = pixConvert8To16(grey, 8);
    pixDestroy(&grey);
  }
  pixDestroy(&rgb);
  if (out == nullptr) return false;
  const bool ok = pixWrite(target.c_str(), out, IFF_PNG) == 0;
  pixDestroy(&out);
  return ok;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string Chunk(const char* type, const std::string& data) {
  const std::string body = std::string(type, 4) + data;
  return Be32(static_cast<uint32_t>(data.size())) + body + Be32(Crc32(body));
}

/// A PNG whose header claims width x height 24-bit pixels, followed by one
/// stored (uncompressed) block of 1000 zero bytes.
std::string PngClaiming(uint32_t width, uint32_t height) {
  const std::string ihdr = Be32(width) + Be32(height) + std::string{8, 2, 0, 0, 0};
  std::string idat = "\x78\x01";
  idat += std::string{1, static_cast<char>(1000 & 0xff), static_cast<char>(1000 >> 8), static_cast<char>(~1000 & 0xff),
                      static_cast<char>((~1000 >> 8) & 0xff)};
  idat += std::string(1000, '\0');
  idat += Be32(1000u << 16 | 1u);  // Adler-32 of 1000 zeros: a = 1, b = 1000
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", idat) + Chunk("IEND", "");
}

TEST(HostInputs, EveryKindOfImageFileIsCorrected) {
  ScratchDir dir;
  const std::string spread = WriteSpread(dir);
  for (const char* kind : {"grey", "alpha", "palette", "1-bit", "16-bit"}) {
    SCOPED_TRACE(kind);
    const std::string file = dir / (std::string(kind) + ".png");
    ASSERT_TRUE(WriteConverted(spread, file, kind));
    const auto r = RunHost({"correct", file, "-o", dir / kind}, dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ListDir(dir / kind).size(), 2u) << r.err;  // both pages
  }
}

TEST(HostInputs, BrokenFilesAreOneUnreadableLineEach) {
  ScratchDir dir;
  const std::string spread = WriteSpread(dir);
  const std::string bytes = hosttest::ReadFile(spread);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty.png", ""},
      {"random.png", std::string(4000, '\x5a')},
      {"truncated.png", bytes.substr(0, bytes.size() / 2)},
      {"header-only.png", bytes.substr(0, 40)},
      {"huge.png", PngClaiming(100000, 100000)},  // 30 GB of pixels
      {"overflow.png", PngClaiming(0x7fffffff, 0x7fffffff)},
      {"giant.ppm", "P6\n60000 60000\n255\n" + std::string(100, '\0')},
      {"negative.ppm", "P6\n-5 10\n255\n" + std::string(100, '\0')},
  };
  std::vector<std::string> args{"correct"};
  for (const Case& c : cases) {
    hosttest::WriteFile(dir / c.name, c.bytes);
    args.push_back(dir / c.name);
  }
  ::mkdir((dir / "folder.png").c_str(), 0700);
  args.push_back(dir / "folder.png");
  args.push_back("-o");
  args.push_back(dir / "out");
  const auto r = RunHost(args, dir.Path());
  EXPECT_EQ(r.status, 1) << r.err;
  for (const Case& c : cases) {
    size_t lines = 0;
    for (const std::string& line : Lines(r.err))
      lines += line.find(std::string(c.name) + ": unreadable: ") != std::string::npos;
    EXPECT_EQ(lines, 1u) << c.name << "\n" << r.err;
  }
  EXPECT_NE(r.err.find("folder.png: unreadable: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("9 of 9 files failed"), std::string::npos) << r.err;
  EXPECT_TRUE(ListDir(dir / "out").empty());
}

TEST(HostInputs, AnOutputFolderWithoutWriteAccessIsOneReason) {
  ScratchDir dir;
  const std::string spread = WriteSpread(dir);
  // A folder of this user without write access (root writes anywhere, so
  // there only the folders of /proc, which nobody can create files in).
  std::vector<std::string> folders{"/proc/self", "/proc/daduvara-out"};
  if (geteuid() != 0) {
    ::mkdir((dir / "locked").c_str(), 0500);
    folders.push_back(dir / "locked");
  }
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const auto r = RunHost({"correct", spread, "-o", folder}, dir.Path());
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("output folder"), std::string::npos) << r.err;
  }
  ::chmod((dir / "locked").c_str(), 0700);
  EXPECT_TRUE(ListDir(dir / "locked").empty());
}

TEST(HostInputs, TwoInputsOfTheSameOutputNameAreAUsageError) {
  ScratchDir dir;
  const std::string spread = WriteSpread(dir);
  ::mkdir((dir / "other").c_str(), 0700);
  hosttest::WriteFile(dir / "other/spread.png", hosttest::ReadFile(spread));
  const auto r = RunHost({"correct", spread, dir / "other/spread.png", "-o", dir / "out"}, dir.Path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("would write the same output names"), std::string::npos) << r.err;
  EXPECT_TRUE(ListDir(dir / "out").empty());
}

// DaduVara may end "OK" with no page at all (an upright scan without a book:
// its bounding rectangle has no area); the command counts that as a failure.
TEST(HostInputs, ARunWithoutPagesIsAFailedFile) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(HostSaveImage(*hosttest::BitmapOf(synth::MakeUniform(400, 300, 0, 75)), dir / "black.png", &error));
  const auto r = RunHost({"correct", dir / "black.png", "--or", "0", "-o", dir / "out"}, dir.Path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("black.png: failed: no page was produced"), std::string::npos) << r.err;
  EXPECT_TRUE(ListDir(dir / "out").empty());
}

}  // namespace
