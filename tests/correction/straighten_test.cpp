// The page-edge straightening: whitening outside the outline and the stretch
// of the curve zone.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "correction/correction.h"
#include "correction/outline.h"
#include "correction_fixtures.h"

namespace {

using correction_test::Image;
using correction_test::MbrRecord;
using correction_test::RandomImage;
using correction_test::VerticalOutline;

constexpr int kWhite = -1;  // expected source column of a white pixel

/// A 40 x 10 book page filling the image, centre column 20. The left side
/// runs straight at 10 and curves in to 14 (rows 2 to 8, fold row 5), the
/// right side runs straight at 30 and curves in to 26.
BccPageSetting ExampleRecord() {
  BccPageSetting s = MbrRecord(0, 40, 0, 10);
  VerticalOutline(s, 10, 14, 30, 26, 0, 2, 5, 8, 10);
  return s;
}

/// Channel 0 of each pixel tells its column, channel 1 its row, the others
/// carry a fixed pattern.
Image ColumnImage(uint32_t w, uint32_t h, uint8_t channels) {
  Image im(w, h, channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c) im.At(x, y, c) = static_cast<uint8_t>(c == 0 ? x : c == 1 ? y : 60 + c);
  return im;
}

/// Checks row y of out against the expected source columns of the row.
void ExpectRow(const Image& in, const Image& out, uint32_t y, const std::vector<int>& sources) {
  ASSERT_EQ(sources.size(), out.width);
  for (uint32_t x = 0; x < out.width; ++x) {
    for (uint32_t c = 0; c < out.channels; ++c) {
      const int want = sources[x] == kWhite ? 255 : in.At(static_cast<uint32_t>(sources[x]), y, c);
      EXPECT_EQ(out.At(x, y, c), want) << "row " << y << " column " << x << " channel " << c;
    }
  }
}

/// Expected source columns: white except [from, to) showing `shown`, in order.
std::vector<int> Row(uint32_t width, uint32_t from, const std::vector<int>& shown) {
  std::vector<int> row(width, kWhite);
  for (size_t i = 0; i < shown.size(); ++i) row[from + i] = shown[i];
  return row;
}

std::vector<int> Identity(uint32_t from, uint32_t to) {
  std::vector<int> v;
  for (uint32_t x = from; x < to; ++x) v.push_back(static_cast<int>(x));
  return v;
}

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class StraightenChannels : public ::testing::TestWithParam<uint8_t> {};

TEST_P(StraightenChannels, WorkedStretchOfBothHalves) {
  const uint8_t ch = GetParam();
  const Image in = ColumnImage(40, 10, ch);
  const BccPageSetting s = ExampleRecord();
  Image out(40, 10, ch, 0x11);
  BccStraightenPageEdges(in.pixels.data(), out.pixels.data(), 40, 10, ch, &s, 300);

  // Row 4, on the UR and LR pieces: left half L = 10, curve 14, c = 20: the
  // stretch gives s = 14 14 15 15 16 17 17 18 18 19 for x = 10..19; columns
  // 10..13 lie outside the curved outline. Right half c = 20, L = 30, curve 26:
  // s = 20 20 21 21 22 23 23 24 24 25 26 for x = 20..30; 26..30 are outside.
  const std::vector<int> stretched = {16, 17, 17, 18, 18, 19, 20, 20, 21, 21, 22, 23};
  ExpectRow(in, out, 4, Row(40, 14, stretched));
  // The rows UR_CURVE_PT_Y (2) and the one before the fold belong to the zone.
  ExpectRow(in, out, 2, Row(40, 14, stretched));
  // Rows 0 and 1 are on the straight pieces: copied inside [10, 30).
  ExpectRow(in, out, 1, Row(40, 10, Identity(10, 30)));
  ExpectRow(in, out, 0, Row(40, 10, Identity(10, 30)));
  // Row 9 is below the zone: on the UL and LL straight pieces.
  ExpectRow(in, out, 9, Row(40, 10, Identity(10, 30)));
}

INSTANTIATE_TEST_SUITE_P(Channels, StraightenChannels, ::testing::Values(uint8_t{1}, uint8_t{3}, uint8_t{4}));

TEST(StraightenPageEdges, PieceSwitchesAtEachFoldRow) {
  const Image in = ColumnImage(40, 10, 3);
  BccPageSetting s = ExampleRecord();
  s.BCC_SC_UL_LINE_COEF_B = 12;  // the UL line, from the U fold row 5 on
  s.BCC_SC_L_FOLDING_PT_Y = 6;   // the LL line, from row 6 on
  s.BCC_SC_LL_LINE_COEF_B = 28;
  Image out(40, 10, 3);
  BccStraightenPageEdges(in.pixels.data(), out.pixels.data(), 40, 10, 3, &s, 300);

  const std::vector<int> left_ur = {16, 17, 17, 18, 18, 19};   // L = 10
  const std::vector<int> left_ul = {15, 16, 17, 18, 18, 19};   // L = 12: d = 8, n = 6
  const std::vector<int> right_lr = {20, 20, 21, 21, 22, 23};  // L = 30
  const std::vector<int> right_ll = {20, 21, 21, 22, 23, 24};  // L = 28: d = 8, n = 6
  ExpectRow(in, out, 4, Row(40, 14, Concat(left_ur, right_lr)));
  ExpectRow(in, out, 5, Row(40, 14, Concat(left_ul, right_lr)));
  ExpectRow(in, out, 6, Row(40, 14, Concat(left_ul, right_ll)));
}

TEST(StraightenPageEdges, CurveOutsideItsLineLeavesTheRowAsItIs) {
  const Image in = ColumnImage(40, 10, 3);
  BccPageSetting s = ExampleRecord();
  s.BCC_SC_UR_CURVE_COEF_C = s.BCC_SC_UL_CURVE_COEF_C = 7;   // outside L = 10
  s.BCC_SC_LR_CURVE_COEF_C = s.BCC_SC_LL_CURVE_COEF_C = 33;  // outside L = 30
  Image out(40, 10, 3);
  BccStraightenPageEdges(in.pixels.data(), out.pixels.data(), 40, 10, 3, &s, 300);
  for (uint32_t y = 2; y <= 7; ++y) ExpectRow(in, out, y, Row(40, 7, Identity(7, 33)));
}

TEST(StraightenPageEdges, WithoutEstimationTheMbrIsCopiedAndTheRestWhite) {
  std::mt19937 rng(3);
  const Image in = RandomImage(30, 20, 4, rng);
  BccPageSetting s = MbrRecord(4, 25, 3, 17);
  VerticalOutline(s, 8, 12, 20, 18, 5, 7, 10, 13, 15);
  s.BCC_BOUNDARY_ESTIMATION = 0;
  Image out(30, 20, 4);
  BccStraightenPageEdges(in.pixels.data(), out.pixels.data(), 30, 20, 4, &s, 300);
  for (uint32_t y = 0; y < 20; ++y) {
    const bool inside_rows = y >= 3 && y < 17;
    ExpectRow(in, out, y, inside_rows ? Row(30, 4, Identity(4, 25)) : Row(30, 0, {}));
  }
}

TEST(StraightenPageEdges, SourceColumnsPastTheImageAreWhite) {
  // The outline reaches past the right edge of the image: the stretch of the
  // left half reads columns beyond the image, which come out white.
  const Image in = ColumnImage(12, 4, 3);
  BccPageSetting s = MbrRecord(0, 40, 0, 4);  // centre 20, beyond the image
  VerticalOutline(s, 2, 9, 30, 26, 0, 0, 2, 4, 4);
  Image out(12, 4, 3, 0x77);
  BccStraightenPageEdges(in.pixels.data(), out.pixels.data(), 12, 4, 3, &s, 300);
  // L = 2, left = 9, c = 20: d = 18, n = 11; columns 9..11 show s >= 11 or white.
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 9; ++x) EXPECT_EQ(out.At(x, y), 255);
    for (uint32_t x = 9; x < 12; ++x) {
      const uint8_t v = out.At(x, y);
      EXPECT_TRUE(v == 255 || (v >= x && v < 12)) << x;
    }
  }
}

/// The straightening read literally from its rules, pixel by pixel, with the
/// straight piece evaluated at every pixel of the curve zone.
Image ReferenceStraighten(const Image& in, const BccPageSetting& p) {
  Image out(in.width, in.height, in.channels);
  const uint32_t c = p.BCC_SC_MBR_PT_X + ((p.BCC_SC_MBR_END_X - p.BCC_SC_MBR_PT_X) >> 1);
  for (uint32_t y = 0; y < in.height; ++y) {
    const BccSpan span = BccOutlineSpan(&p, y);
    uint32_t s = 0;
    int32_t e = 0, n = 0, d = 0;
    for (uint32_t x = 0; x < in.width; ++x) {
      const bool left_half = x < c;
      bool zone;
      uint32_t L;
      if (left_half) {
        zone = p.BCC_SC_UR_CURVE_PT_Y <= y && y <= p.BCC_SC_UL_CURVE_PT_Y;
        L = y < p.BCC_SC_U_FOLDING_PT_Y ? BccLinePieceColumn(p.BCC_SC_UR_LINE_COEF_A, p.BCC_SC_UR_LINE_COEF_B, y)
                                        : BccLinePieceColumn(p.BCC_SC_UL_LINE_COEF_A, p.BCC_SC_UL_LINE_COEF_B, y);
      } else {
        zone = p.BCC_SC_LR_CURVE_PT_Y <= y && y <= p.BCC_SC_LL_CURVE_PT_Y;
        L = y < p.BCC_SC_L_FOLDING_PT_Y ? BccLinePieceColumn(p.BCC_SC_LR_LINE_COEF_A, p.BCC_SC_LR_LINE_COEF_B, y)
                                        : BccLinePieceColumn(p.BCC_SC_LL_LINE_COEF_A, p.BCC_SC_LL_LINE_COEF_B, y);
      }
      uint32_t src = x;
      if (zone && p.BCC_BOUNDARY_ESTIMATION != 0) {
        const bool stretch = left_half ? x >= L : x <= L;
        const uint32_t start = left_half ? L : c;
        if (stretch && x == start) {
          d = left_half ? static_cast<int32_t>(c - L) : static_cast<int32_t>(L - c);
          n = left_half ? static_cast<int32_t>(c - span.Left) : static_cast<int32_t>(span.Right - c);
          s = left_half ? span.Left : c;
          e = n - (d + 1) / 2;
        } else if (stretch) {
          e = e >= 0 ? e + n - d : e + n;
          if (e >= 0) ++s;
        } else {
          s = x;
        }
        src = left_half ? std::max(s, x) : std::min(s, x);
      }
      for (uint32_t ch = 0; ch < in.channels; ++ch) {
        const bool white = src >= in.width || x < span.Left || x >= span.Right;
        out.At(x, y, ch) = white ? 255 : in.At(src, y, ch);
      }
    }
  }
  return out;
}

TEST(StraightenPageEdges, MatchesThePixelByPixelRuleOnCurvedOutlines) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> jitter(-3, 3);
  for (int round = 0; round < 20; ++round) {
    const uint32_t w = 90, h = 70;
    const Image in = RandomImage(w, h, 3, rng);
    BccPageSetting s =
        MbrRecord(static_cast<uint32_t>(4 + jitter(rng) + 3), static_cast<uint32_t>(84 + jitter(rng)), 2, 68);
    VerticalOutline(s, 10, 14, 78, 74, 6, 20, 35, 50, 64);
    // Slanted straight pieces and real curves, different on each side.
    s.BCC_SC_UR_LINE_COEF_A = jitter(rng) * 0x2000;
    s.BCC_SC_UL_LINE_COEF_A = jitter(rng) * 0x2000;
    s.BCC_SC_LR_LINE_COEF_A = jitter(rng) * 0x2000;
    s.BCC_SC_LL_LINE_COEF_A = jitter(rng) * 0x2000;
    s.BCC_SC_UR_CURVE_COEF_A = 6000 * (5 + jitter(rng));
    s.BCC_SC_UL_CURVE_COEF_A = 6000 * (5 + jitter(rng));
    s.BCC_SC_LR_CURVE_COEF_A = -6000 * (5 + jitter(rng));
    s.BCC_SC_LL_CURVE_COEF_A = -6000 * (5 + jitter(rng));
    s.BCC_SC_UR_CURVE_COEF_C = 16 + jitter(rng);
    s.BCC_SC_LL_CURVE_COEF_C = 72 + jitter(rng);
    s.BCC_SC_L_FOLDING_PT_Y = static_cast<uint32_t>(35 + jitter(rng));
    s.BCC_SC_LR_CURVE_PT_Y = static_cast<uint32_t>(20 + jitter(rng));
    Image out(w, h, 3, 0x42);
    BccStraightenPageEdges(in.pixels.data(), out.pixels.data(), w, h, 3, &s, 300);
    ASSERT_EQ(out.pixels, ReferenceStraighten(in, s).pixels) << "round " << round;
  }
}

}  // namespace
