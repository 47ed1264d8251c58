// Shadow profiles and shadow fold candidates of the two-page analysis.
//
//   BccExtractShadowProfiles  paper level along both sides per MBR row, the
//                             paper level, the correction constants and the
//                             darkest dip on each side
//
// Method: on every MBR row the bright segment (kept by the edge-map pass: ten
// segments per row with their brightest smoothed luminance) nearest to the
// side boundary gives the paper level next to that side; when a segment
// further inward is much brighter (a rise of more than 25 over its outer
// neighbour, as where the boundary segment still holds background or the
// book's dark edge) the brightest such segment is taken instead. Rows without
// a segment near the boundary are interpolated between their neighbours. The
// most frequent level in 200..255 over each side is that side's paper level;
// the brighter of the two is BackgroundLv. In the middle band of the MBR
// height, the row of each profile that is a local minimum or lies more than
// 35 below a neighbour two rows away, and is the darkest such row, is where
// the shadow of the fold meets that side.
//
// The profiles are indexed by absolute image row and hold 0 outside the MBR rows.
#include <cstddef>

#include "analysis_two_page/landmarks.h"
#include "common/bcc_int.h"

using bcc::abs_diff;
using bcc::mul_shift;
using bcc::s32;
using bcc::trunc_div;
using bcc::u32;
using bcc::u8;

namespace {

constexpr uint32_t kNearSegment = 200;  // a segment further from the boundary is not used
constexpr int32_t kInwardRise = 25;     // a brighter segment inward must rise by more
constexpr uint32_t kPaperLow = 200;     // the paper level lies in 200..255
constexpr int32_t kDip = 35;            // a fold candidate lies more than this below a neighbour
constexpr uint32_t kOne20 = 1048576;    // 2^20

// Level of one side on one row; kOuter is the side's nearest segment, the walk
// runs inward to mid in steps of dir (+1 for side 0, -1 for side 1).
uint8_t SideLevel(const BccBrightSegment* S, int32_t kOuter, int32_t mid, int32_t dir) {
  uint8_t level = S[kOuter].MaxLuma;
  bool rose = false;
  uint8_t best = 0;
  for (int32_t s = kOuter + dir; dir > 0 ? s <= mid : s >= mid; s += dir) {
    if (s < 0 || s >= int32_t{kBccSegmentsPerRow}) break;
    const int32_t rise = int32_t{S[s].MaxLuma} - S[s - dir].MaxLuma;
    if (rise > kInwardRise) {
      if (!rose || S[s].MaxLuma > best) best = S[s].MaxLuma;
      rose = true;
    }
  }
  return rose ? best : level;
}

// Gap filling of one profile at row y (a pass over rows first .. y).
void FillGap(uint8_t* Q, uint32_t y, uint32_t first, uint32_t* g) {
  if (Q[y] == 0) {
    ++*g;
    return;
  }
  if (*g == 0) return;
  const uint32_t gap = *g;
  // The row before the gap; before the first measured row the profile is 0.
  const int64_t before = int64_t{y} - gap - 1;
  int32_t a = before >= int64_t{first} ? Q[before] : 0;
  const int32_t b = Q[y];
  if (a == 0) a = b;
  for (uint32_t j = gap; j >= 1; --j) {
    Q[y - j] = u8(b + trunc_div(s32(int64_t{a - b} * j), s32(int64_t{gap} + 1)));
  }
  *g = 0;
}

// The level v in 200..255 with the highest count (first maximum); 200 when none.
uint8_t PaperLevel(const uint32_t* histogram) {
  uint32_t best = 0;
  uint32_t level = kPaperLow;
  for (uint32_t v = kPaperLow; v < 256; ++v) {
    if (histogram[v] > best) {
      best = histogram[v];
      level = v;
    }
  }
  return u8(level);
}

/// The profiles along the rows of the MBR that lie in the image and have
/// side-profile entries: the paper level near each side's end, gaps filled,
/// and the histogram of each profile.
void ReadProfiles(uint8_t* const Q[2], uint32_t histogram[2][256], const BccBrightSegment* segments,
                  const BccSideProfiles& profiles, const BccMbr& mbr, uint32_t width, uint32_t height) {
  const uint32_t H = BccMbrRows(mbr);
  int64_t firstRow = mbr.Top < 0 ? 0 : mbr.Top;
  int64_t endRow = int64_t{mbr.Top} + (H < profiles.Length ? H : profiles.Length);
  if (endRow > int64_t{height}) endRow = height;
  if (Q[0] == nullptr || Q[1] == nullptr || segments == nullptr) endRow = firstRow;
  const uint32_t first = u32(firstRow);
  uint32_t gap[2] = {0, 0};
  for (int64_t yy = firstRow; yy < endRow; ++yy) {
    const uint32_t y = u32(yy);
    const BccBrightSegment* S = segments + size_t{y} * kBccSegmentsPerRow;
    const uint32_t p0 = BccSideProfileAt(profiles, mbr, 0, yy);
    const uint32_t p1 = BccSideProfileAt(profiles, mbr, 1, yy);
    int32_t kL = 0;
    int32_t kR = 0;
    uint32_t dL = width;
    uint32_t dR = width;
    for (int32_t k = 0; k < int32_t{kBccSegmentsPerRow}; ++k) {
      const uint32_t dStart = abs_diff(S[k].Start, p0);
      const uint32_t dEnd = abs_diff(S[k].End, p1);
      if (dStart < dL) {
        dL = dStart;
        kL = k;
      }
      if (dEnd < dR) {
        dR = dEnd;
        kR = k;
      }
    }
    const int32_t mid = (kL + kR) >> 1;
    if (dL < kNearSegment) Q[0][y] = SideLevel(S, kL, mid, +1);
    if (dR < kNearSegment) Q[1][y] = SideLevel(S, kR, mid, -1);
    for (int s = 0; s < 2; ++s) {
      FillGap(Q[s], y, first, &gap[s]);
      ++histogram[s][Q[s][y]];
    }
  }
}

/// The paper level (the brighter side's) and the constants of the correction.
void SetLevels(BccShadowProfile* shadow, const uint32_t histogram[2][256], uint8_t contentsLevel, const BccMbr& mbr,
               uint32_t height, uint32_t f) {
  const uint8_t level0 = PaperLevel(histogram[0]);
  const uint8_t level1 = PaperLevel(histogram[1]);
  shadow->BackgroundLv = level0 > level1 ? level0 : level1;
  shadow->ContentsLv = contentsLevel;
  shadow->ProfileLength = s32(height);
  const uint32_t mbrWidth = mbr.Right > mbr.Left ? u32(int64_t{mbr.Right} - mbr.Left) : 0u;
  const uint32_t fullWidth = u32(uint64_t{mbrWidth} * f);
  shadow->MbrLengthBshift = fullWidth != 0 ? s32(kOne20 / fullWidth) : 0;
  shadow->BackgroundLvBshift = s32(kOne20 / shadow->BackgroundLv);
}

/// The darkest dip of each profile in the middle band of the MBR.
void FindDips(BccFoldingPoints* points, const uint8_t* const Q[2], const BccSideProfiles& profiles, const BccMbr& mbr,
              uint32_t height) {
  const uint32_t H = BccMbrRows(mbr);
  const int64_t bandLow = int64_t{mbr.Top} + mul_shift(H, 205, 10);
  const int64_t bandHigh = int64_t{mbr.Top} + mul_shift(H, 819, 10);
  auto at = [&](const uint8_t* q, int64_t y) -> int32_t { return (y < 0 || y >= int64_t{height}) ? 0 : q[y]; };
  int32_t lowest[2] = {255, 255};
  for (int64_t y = bandLow; y < bandHigh; ++y) {
    if (y < 0 || y >= int64_t{height}) continue;
    for (int s = 0; s < 2; ++s) {
      const int32_t a = at(Q[s], y - 2);
      const int32_t b = at(Q[s], y - 1);
      const int32_t c = at(Q[s], y);
      const int32_t d = at(Q[s], y + 1);
      const int32_t e = at(Q[s], y + 2);
      const bool minimum = c < a && c <= b && c <= d && c < e;
      if (!(minimum || a - c > kDip || e - c > kDip)) continue;
      points->Found[s] = 1;
      if (c < lowest[s]) {
        points->Y[s] = s32(y);
        points->X[s] = s32(BccSideProfileAt(profiles, mbr, s, y));
        lowest[s] = c;
      }
    }
  }
}

}  // namespace

int32_t BccExtractShadowProfiles(BccShadowProfile* shadow, BccFoldingPoints* points, const BccBrightSegment* segments,
                                 const BccSideProfiles& profiles, uint8_t contentsLevel, const BccMbr& mbr,
                                 uint32_t width, uint32_t height, uint32_t f) {
  BccClearFoldingPoints(points);
  uint8_t* const Q[2] = {shadow->Profile[0], shadow->Profile[1]};
  uint32_t histogram[2][256] = {};
  ReadProfiles(Q, histogram, segments, profiles, mbr, width, height);
  SetLevels(shadow, histogram, contentsLevel, mbr, height, f);
  if (Q[0] == nullptr || Q[1] == nullptr) return 1;
  FindDips(points, Q, profiles, mbr, height);
  return 1;
}
