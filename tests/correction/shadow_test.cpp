// The luminance law and the two shadow corrections.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "correction/correction.h"
#include "correction/outline.h"
#include "correction/shadow_law.h"
#include "correction_fixtures.h"

namespace {

using correction_test::Image;
using correction_test::MbrRecord;
using correction_test::RandomImage;
using correction_test::VerticalOutline;

TEST(ShadowLaw, KeepsInkStretchesPaperAndCapsAtThePaperLevel) {
  struct Case {
    const char* what;
    uint8_t y, g, t, b, c, result;
  };
  const Case cases[] = {
      {"below the threshold: unchanged", 10, 200, 20, 230, 30, 10},
      {"just below the threshold", 19, 200, 20, 230, 30, 19},
      {"at the threshold", 20, 200, 20, 230, 30, 20},
      {"at g: t + B - C", 200, 200, 20, 230, 30, 220},
      {"at g, capped at B", 200, 200, 100, 230, 30, 230},
      {"between: truncates", 100, 200, 20, 230, 30, 108},  // 20 + 16000 / 180
      {"above g: capped at B", 250, 200, 20, 230, 30, 230},
      {"g not above t: kept", 50, 20, 20, 230, 30, 50},
      {"g not above t: still capped", 250, 20, 20, 230, 30, 230},
      {"below t but above B: capped", 240, 255, 250, 230, 30, 230},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BccShadowLaw(c.y, c.g, c.t, c.b, c.c), c.result) << c.what;
  }
}

TEST(ShadowLaw, PaperLevelAndThreshold) {
  // s1 = 200 to s2 = 100 across an MBR 800 wide: at 400 the product is
  // -52400000, which floors to -50 (truncation would give -49).
  EXPECT_EQ(BccLocalPaperLevel(200, 100, 400, (1 << 20) / 800), 150);
  EXPECT_EQ(BccLocalPaperLevel(100, 200, 400, (1 << 20) / 800), 149);
  EXPECT_EQ(BccLocalPaperLevel(0, 0, 10, 1000), 1);  // g = 0 is taken as 1
  EXPECT_EQ(BccLocalPaperLevel(255, 255, 0, 0), 255);
  // t = (200 * 30 * 4559) >> 20 = 26 (26.09).
  EXPECT_EQ(BccInkThreshold(200, 30, (1 << 20) / 230), 26);
  EXPECT_EQ(BccInkThreshold(255, 49, (1 << 20) / 200), 62);
}

TEST(ShadowLaw, ProfileLevelInterpolatesAndFloors) {
  const uint8_t profile[] = {100, 200, 50};
  struct Case {
    uint32_t pos, f;
    uint8_t level;
  };
  const Case cases[] = {
      {0, 4, 100}, {1, 4, 125},   {3, 4, 175}, {4, 4, 200}, {5, 4, 162},  // 200 + floor(-37.5)
      {7, 4, 87},                                                         // 200 + floor(-112.5)
      {8, 4, 50},  {11, 4, 50},                                           // the last entry, no interpolation
      {12, 4, 50}, {4000, 4, 50},                                         // past the profile: the last entry
      {1, 1, 200}, {2, 1, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BccProfileLevel(profile, 3, c.pos, c.f), c.level) << "pos " << c.pos << " f " << c.f;
  }
  EXPECT_EQ(BccProfileStep(300), 4u);
  EXPECT_EQ(BccProfileStep(149), 1u);
  EXPECT_EQ(BccProfileStep(74), 1u);  // below 75 dpi: one entry per row
  EXPECT_EQ(BccProfileStep(0), 1u);
}

/// The per-pixel law of both corrections, one division per pixel: the shadow
/// level g between the two profile levels s1 and s2 at offset pixels from the
/// MBR's start, the contents threshold t below it, and Y lifted toward the
/// background level.
uint8_t ReferenceLift(const BccPageSetting& s, int32_t s1, int32_t s2, uint32_t offset, int32_t Y) {
  const int64_t prod = int64_t{s2 - s1} * offset * s.BCC_SC_MBR_LENGTH_BSHIFT;
  int32_t g = (s1 + static_cast<int32_t>(prod >> 20)) & 255;
  if (g == 0) g = 1;
  const int32_t t = static_cast<int32_t>(
      ((uint64_t(g) * s.BCC_SC_CONTENTS_LV * uint32_t(s.BCC_SC_BACKGROUND_LV_BSHIFT)) >> 20) & 255);
  int32_t r = Y < t ? Y : t + (Y - t) * (s.BCC_SC_BACKGROUND_LV - s.BCC_SC_CONTENTS_LV) / (g - t);
  if (r > s.BCC_SC_BACKGROUND_LV) r = s.BCC_SC_BACKGROUND_LV;
  return static_cast<uint8_t>(r);
}

/// A direct per-pixel reading of the two-page correction, one division per
/// pixel, sharing only the outline and profile levels with the stage.
Image ReferenceShadow(const Image& in, const BccPageSetting& s, uint32_t f) {
  Image out = in;
  const auto len = static_cast<uint32_t>(s.BCC_SC_SHADOW_PRFL_LENGTH);
  for (uint32_t y = 0; y < in.height; ++y) {
    const BccSpan span = BccOutlineSpan(&s, y);
    const int32_t s1 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_1, len, y, f);
    const int32_t s2 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_2, len, y, f);
    for (uint32_t x = 0; x < in.width; ++x) {
      if (x < span.Left || x >= span.Right) continue;
      out.At(x, y) = ReferenceLift(s, s1, s2, x - s.BCC_SC_MBR_PT_X, in.At(x, y));
    }
  }
  return out;
}

/// Two profiles of `len` entries with their own shapes.
struct Profiles {
  std::vector<uint8_t> first, second;
  Profiles(size_t len, uint8_t a, uint8_t b, int step_a, int step_b) : first(len), second(len) {
    for (size_t i = 0; i < len; ++i) {
      first[i] = static_cast<uint8_t>(std::clamp<int>(a + step_a * static_cast<int>(i), 0, 255));
      second[i] = static_cast<uint8_t>(std::clamp<int>(b + step_b * static_cast<int>(i), 0, 255));
    }
  }
  void Attach(BccPageSetting& s) {
    s.BCC_SC_SHADOW_PRFL_1 = first.data();
    s.BCC_SC_SHADOW_PRFL_2 = second.data();
    s.BCC_SC_SHADOW_PRFL_LENGTH = static_cast<int32_t>(first.size());
  }
};

TEST(CorrectShadow, HandWorkedRowAcrossTheMbr) {
  // One row, MBR 0..8: g falls from 200 at column 0 to 112 at column 7.
  Image in(8, 1, 1, 150);
  BccPageSetting s = MbrRecord(0, 8, 0, 1, 220, 20);
  Profiles p(1, 200, 100, 0, 0);
  p.Attach(s);
  Image out(8, 1, 1);
  BccCorrectShadow(in.pixels.data(), out.pixels.data(), 8, 1, 1, &s, 75);
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{163, 172, 183, 197, 213, 220, 220, 220}));
}

TEST(CorrectShadow, MatchesThePerPixelRuleAndPassesChromaThrough) {
  std::mt19937 rng(7);
  for (const uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
    for (const int32_t estimation : {0, 1}) {
      const uint32_t w = 61, h = 47, f = 2;
      const Image in = RandomImage(w, h, channels, rng);
      BccPageSetting s = MbrRecord(5, 57, 4, 43, 231, 37);
      VerticalOutline(s, 8, 14, 54, 50, 8, 15, 22, 30, 38);
      s.BCC_SC_UR_CURVE_COEF_A = 100000;  // curved pieces, bending both ways
      s.BCC_SC_LL_CURVE_COEF_A = -80000;
      s.BCC_SC_UL_LINE_COEF_A = 0x4000;  // a slanted straight piece
      s.BCC_BOUNDARY_ESTIMATION = estimation;
      Profiles p((h + f - 1) / f, 150, 240, 3, -2);
      p.Attach(s);
      Image out(w, h, channels, 0xAB);
      BccCorrectShadow(in.pixels.data(), out.pixels.data(), w, h, channels, &s, 150);

      ASSERT_EQ(out.pixels, ReferenceShadow(in, s, f).pixels)
          << "channels " << int{channels} << " estimation " << estimation;
      // Something was corrected, rows outside the MBR were not.
      EXPECT_NE(out.pixels, in.pixels);
      for (uint32_t x = 0; x < w; ++x) {
        EXPECT_EQ(out.At(x, 3), in.At(x, 3));
        EXPECT_EQ(out.At(x, 43), in.At(x, 43));
      }
    }
  }
}

TEST(CorrectShadow, LastMbrColumnOnlyWithoutEstimation) {
  Image in(10, 3, 3, 180);
  BccPageSetting s = MbrRecord(2, 8, 0, 3, 220, 20);
  VerticalOutline(s, 2, 2, 8, 8, 0, 0, 1, 2, 3);
  Profiles p(3, 190, 190, 0, 0);
  p.Attach(s);
  Image out(10, 3, 3);
  for (const int32_t estimation : {0, 1}) {
    s.BCC_BOUNDARY_ESTIMATION = estimation;
    BccCorrectShadow(in.pixels.data(), out.pixels.data(), 10, 3, 3, &s, 75);
    for (uint32_t y = 0; y < 3; ++y) {
      EXPECT_EQ(out.At(1, y), 180);
      EXPECT_NE(out.At(2, y), 180);
      EXPECT_NE(out.At(6, y), 180);
      EXPECT_EQ(out.At(7, y) != 180, estimation == 0) << "estimation " << estimation;
      EXPECT_EQ(out.At(8, y), 180);
      for (uint32_t x = 0; x < 10; ++x) {
        EXPECT_EQ(out.At(x, y, 1), 180);
        EXPECT_EQ(out.At(x, y, 2), 180);
      }
    }
  }
}

TEST(CorrectShadow, PaperLevelZeroIsTakenAsOne) {
  // Both profiles 0: g = 1, t = 0, and the stretch is (B - C) per level.
  Image in(4, 1, 1);
  in.pixels = {0, 1, 2, 100};
  BccPageSetting s = MbrRecord(0, 4, 0, 1, 220, 20);
  Profiles p(1, 0, 0, 0, 0);
  p.Attach(s);
  Image out(4, 1, 1);
  BccCorrectShadow(in.pixels.data(), out.pixels.data(), 4, 1, 1, &s, 75);
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{0, 200, 220, 220}));
}

TEST(CorrectShadow, RecordsThatCannotDriveTheLawLeaveTheImageAsItIs) {
  std::mt19937 rng(11);
  const Image in = RandomImage(12, 9, 3, rng);
  Profiles p(9, 180, 120, 1, 1);
  struct Case {
    const char* what;
    void (*spoil)(BccPageSetting&);
  };
  const Case cases[] = {
      {"ink level equal to the paper level", [](BccPageSetting& s) { s.BCC_SC_CONTENTS_LV = s.BCC_SC_BACKGROUND_LV; }},
      {"ink level above the paper level", [](BccPageSetting& s) { s.BCC_SC_CONTENTS_LV = 250; }},
      {"no first profile", [](BccPageSetting& s) { s.BCC_SC_SHADOW_PRFL_1 = nullptr; }},
      {"no second profile", [](BccPageSetting& s) { s.BCC_SC_SHADOW_PRFL_2 = nullptr; }},
      {"empty profiles", [](BccPageSetting& s) { s.BCC_SC_SHADOW_PRFL_LENGTH = 0; }},
      {"negative profile length", [](BccPageSetting& s) { s.BCC_SC_SHADOW_PRFL_LENGTH = -3; }},
  };
  for (const Case& c : cases) {
    BccPageSetting s = MbrRecord(1, 11, 1, 8, 220, 20);
    p.Attach(s);
    c.spoil(s);
    Image out(12, 9, 3, 0x5A);
    BccCorrectShadow(in.pixels.data(), out.pixels.data(), 12, 9, 3, &s, 75);
    EXPECT_EQ(out.pixels, in.pixels) << c.what;
    Image out0(12, 9, 3, 0x5A);
    BccCorrectShadowOrientation0(in.pixels.data(), out0.pixels.data(), 12, 9, 3, &s, 75);
    EXPECT_EQ(out0.pixels, in.pixels) << c.what << " (orientation 0)";
  }
  Image out(12, 9, 3, 0x5A);
  BccCorrectShadow(in.pixels.data(), out.pixels.data(), 12, 9, 3, nullptr, 75);
  EXPECT_EQ(out.pixels, in.pixels) << "no record";
}

/// A direct per-pixel reading of the orientation-0 correction.
Image ReferenceShadowOrientation0(const Image& in, const BccPageSetting& s, uint32_t f) {
  Image out = in;
  const auto len = static_cast<uint32_t>(s.BCC_SC_SHADOW_PRFL_LENGTH);
  for (uint32_t y = 0; y < in.height; ++y) {
    for (uint32_t x = 0; x < in.width; ++x) {
      const int32_t s1 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_1, len, x, f);
      const int32_t s2 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_2, len, x, f);
      if (x < s.BCC_SC_MBR_PT_X || x >= s.BCC_SC_MBR_END_X || y < s.BCC_SC_MBR_PT_Y || y >= s.BCC_SC_MBR_END_Y) {
        continue;
      }
      out.At(x, y) = ReferenceLift(s, s1, s2, y - s.BCC_SC_MBR_PT_Y, in.At(x, y));
    }
  }
  return out;
}

TEST(CorrectShadowOrientation0, MatchesThePerPixelRuleOverTheMbr) {
  std::mt19937 rng(5);
  for (const uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
    const uint32_t w = 53, h = 41, f = 4;
    const Image in = RandomImage(w, h, channels, rng);
    BccPageSetting s = MbrRecord(3, 50, 6, 37, 226, 41);
    s.BCC_SC_MBR_LENGTH_BSHIFT = (1 << 20) / (37 - 6);  // the MBR height on this path
    Profiles p((w + f - 1) / f, 120, 250, 9, -4);
    p.Attach(s);
    Image out(w, h, channels, 0xCD);
    BccCorrectShadowOrientation0(in.pixels.data(), out.pixels.data(), w, h, channels, &s, 300);
    ASSERT_EQ(out.pixels, ReferenceShadowOrientation0(in, s, f).pixels) << "channels " << int{channels};
  }
}

TEST(CorrectShadowOrientation0, InterpolatesDownEachColumnInsideTheMbrOnly) {
  // Paper at 100 and 140 (first profile, two entries: f = 4 columns each), at
  // 220 along the bottom; a flat grey page.
  const uint32_t w = 12, h = 10;
  Image in(w, h, 3, 90);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      in.At(x, y, 1) = static_cast<uint8_t>(x);
      in.At(x, y, 2) = static_cast<uint8_t>(y);
    }
  BccPageSetting s = MbrRecord(1, 11, 2, 8, 230, 30);
  s.BCC_SC_MBR_LENGTH_BSHIFT = (1 << 20) / 6;
  std::vector<uint8_t> top = {100, 140, 180}, bottom = {220, 220, 220};
  s.BCC_SC_SHADOW_PRFL_1 = top.data();
  s.BCC_SC_SHADOW_PRFL_2 = bottom.data();
  s.BCC_SC_SHADOW_PRFL_LENGTH = 3;
  Image out(w, h, 3);
  BccCorrectShadowOrientation0(in.pixels.data(), out.pixels.data(), w, h, 3, &s, 300);

  auto law = [&](uint32_t x, uint32_t y) {
    const uint8_t s1 = BccProfileLevel(top.data(), 3, x, 4);
    const uint8_t g = BccLocalPaperLevel(s1, 220, y - 2, s.BCC_SC_MBR_LENGTH_BSHIFT);
    return BccShadowLaw(90, g, BccInkThreshold(g, 30, s.BCC_SC_BACKGROUND_LV_BSHIFT), 230, 30);
  };
  // Top row: g is the first profile's level of the column (100 + 10 x).
  EXPECT_EQ(BccProfileLevel(top.data(), 3, 2, 4), 120);
  EXPECT_EQ(out.At(2, 2), BccShadowLaw(90, 120, BccInkThreshold(120, 30, s.BCC_SC_BACKGROUND_LV_BSHIFT), 230, 30));
  // Columns 8 to 10 use the last entry (180) without interpolation.
  EXPECT_EQ(out.At(8, 2), out.At(10, 2));
  // The levels approach the bottom profile; darker output toward the bottom.
  EXPECT_GT(out.At(2, 2), out.At(2, 7));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool inside = x >= 1 && x < 11 && y >= 2 && y < 8;
      EXPECT_EQ(out.At(x, y), inside ? law(x, y) : 90) << x << "," << y;
      EXPECT_EQ(out.At(x, y, 1), x);
      EXPECT_EQ(out.At(x, y, 2), y);
    }
  EXPECT_NE(out.At(10, 7), 90);  // last column and last row of the MBR are corrected
}

}  // namespace
