// The shadow profiles of an upright book.
//
//   BccExtractShadowProfilesOrientation0   the paper level along the top and
//                                          the bottom of every MBR column, the
//                                          paper level, the correction's
//                                          reciprocals and the fold candidates
//
// For each MBR column the bright segment nearest the MBR top (bottom) gives
// the paper level there; walking inward toward the middle segment, a segment
// that rises by more than 25 over its outer neighbour wins instead, because
// the outermost segment often holds the dark lid or the book's edge. Columns
// without a level are interpolated from the columns either side. The paper
// level (BackgroundLv) is the most frequent profile value in 200..255. The
// fold shows as the darkest dip of a profile: every column that is a local
// minimum or lies more than 35 below the column two away is a candidate, and
// the lowest candidate of each profile is kept.
#include <cstddef>

#include "analysis_orientation0/orientation0_steps.h"
#include "common/bcc_int.h"

using bcc::abs_diff;
using bcc::u32;

namespace {

constexpr uint32_t kNearSegment = 200;  // a segment 200 rows or more from the MBR side is not used
constexpr int32_t kSegmentRise = 25;    // an inner segment brighter by more than this wins
constexpr int32_t kDipDepth = 35;       // a column this far below the one two away is a candidate
constexpr uint32_t kPaperLow = 200;     // the paper level lies in 200..255
constexpr uint32_t kBshiftOne = 0x100000;

/// Level of one profile at one column: the nearest segment's MaxLuma, unless
/// a segment walking inward (step +1 from the top, -1 from the bottom) toward
/// mid rises by more than 25 over its outer neighbour; then the largest such.
uint8_t SegmentLevel(const BccBrightSegment* s, int32_t nearest, int32_t mid, int32_t step) {
  bool risen = false;
  uint8_t best = 0;
  for (int32_t k = nearest + step; step > 0 ? k <= mid : (k >= mid && k >= 0); k += step) {
    const int32_t rise = int32_t{s[k].MaxLuma} - int32_t{s[k - step].MaxLuma};
    if (rise > kSegmentRise && (!risen || s[k].MaxLuma > best)) {
      risen = true;
      best = s[k].MaxLuma;
    }
  }
  return risen ? best : s[nearest].MaxLuma;
}

/// Fills the zero run that ends before column c of one profile, when column
/// c holds a value: linear from the column before the run (or from c's own
/// value when that one is 0) to column c.
void FillGap(uint8_t* q, int32_t c, uint32_t* gap) {
  if (q[c] == 0) {
    ++*gap;
    return;
  }
  const int32_t g = static_cast<int32_t>(*gap);
  if (g > 0) {
    const int32_t before = c - g - 1;
    const int32_t b = q[c];
    int32_t a = before >= 0 ? q[before] : 0;
    if (a == 0) a = b;
    for (int32_t j = g; j >= 1; --j) {
      const int64_t v = b + (int64_t{a - b} * j) / (g + 1);  // truncating toward zero
      q[c - j] = static_cast<uint8_t>(bcc::clamp<int64_t>(v, 0, 255));
    }
  }
  *gap = 0;
}

uint8_t PaperLevel(const uint32_t* histogram) {
  uint32_t level = kPaperLow;
  uint32_t best = 0;
  for (uint32_t v = kPaperLow; v < 256; ++v) {
    if (histogram[v] > best) {
      best = histogram[v];
      level = v;
    }
  }
  return static_cast<uint8_t>(level);
}

// Fold candidates over the MBR columns first .. end - 1 of each profile: a
// local minimum, or a column more than 35 below one of its second neighbours; the
// lowest such column is the candidate, on the MBR top (profile 0) or bottom
// (profile 1). A column whose two neighbours on either side would fall outside
// the profile is passed over.
void FindFoldCandidates(BccFoldingPoints* candidates, const BccShadowProfile& profile, const BccMbr& mbr, int32_t first,
                        int32_t end, uint32_t width) {
  for (int32_t side = 0; side < 2; ++side) {
    const uint8_t* q = profile.Profile[side];
    int32_t lowest = 255;
    for (int32_t c = first; c < end; ++c) {
      if (c < 2 || static_cast<int64_t>(c) + 2 >= static_cast<int64_t>(width)) continue;
      const int32_t a = q[c - 2], b = q[c - 1], v = q[c], d = q[c + 1], e = q[c + 2];
      const bool localMinimum = v < a && v <= b && v <= d && v < e;
      if (localMinimum || a - v > kDipDepth || e - v > kDipDepth) {
        candidates->Found[side] = 1;
        if (v < lowest) {
          candidates->X[side] = c;
          candidates->Y[side] = side == 0 ? mbr.Top : mbr.Bottom;
          lowest = v;
        }
      }
    }
  }
}

}  // namespace

int32_t BccExtractShadowProfilesOrientation0(BccShadowProfile* profile, BccFoldingPoints* candidates,
                                             const BccBrightSegment* segments, const BccMbr& mbr, uint32_t width,
                                             uint32_t height, uint8_t contentsLevel, uint32_t f) {
  (void)height;
  BccClearFoldingPoints(candidates);
  uint8_t* const top = profile->Profile[0];
  uint8_t* const bottom = profile->Profile[1];

  // The MBR columns, as signed numbers, limited to the table.
  const int32_t first = mbr.Left > 0 ? mbr.Left : 0;
  const int32_t end = static_cast<int64_t>(mbr.Right) < static_cast<int64_t>(width)
                          ? mbr.Right
                          : static_cast<int32_t>(bcc::clamp<int64_t>(width, 0, INT32_MAX));

  uint32_t histogram[2][256] = {};
  int32_t kT = 0;  // the nearest segments; a column with none nearer than width keeps the last choice
  int32_t kB = 0;
  uint32_t gapTop = 0;
  uint32_t gapBottom = 0;
  for (int32_t c = first; c < end; ++c) {
    const BccBrightSegment* s = segments + size_t(c) * kBccSegmentsPerColumn;
    uint32_t dT = width;
    uint32_t dB = width;
    for (int32_t k = 0; k < static_cast<int32_t>(kBccSegmentsPerColumn); ++k) {
      const uint32_t distanceTop = abs_diff(s[k].Start, u32(mbr.Top));
      if (distanceTop < dT) {
        dT = distanceTop;
        kT = k;
      }
      const uint32_t distanceBottom = abs_diff(s[k].End, u32(mbr.Bottom));
      if (distanceBottom < dB) {
        dB = distanceBottom;
        kB = k;
      }
    }
    const int32_t mid = (kT + kB) >> 1;
    if (dT < kNearSegment) top[c] = SegmentLevel(s, kT, mid, +1);
    if (dB < kNearSegment) bottom[c] = SegmentLevel(s, kB, mid, -1);

    FillGap(top, c, &gapTop);
    FillGap(bottom, c, &gapBottom);
    ++histogram[0][top[c]];
    ++histogram[1][bottom[c]];
  }

  const uint8_t levelTop = PaperLevel(histogram[0]);
  const uint8_t levelBottom = PaperLevel(histogram[1]);
  profile->BackgroundLv = levelTop > levelBottom ? levelTop : levelBottom;

  FindFoldCandidates(candidates, *profile, mbr, first, end, width);

  profile->ContentsLv = contentsLevel;
  profile->ProfileLength = static_cast<int32_t>(bcc::clamp<int64_t>(width, 0, INT32_MAX));
  // 2^20 over the full-resolution MBR height; no rows (or f = 0) gives 0.
  const int64_t rows = int64_t{mbr.Bottom} - mbr.Top;
  const uint32_t fullHeight = u32(rows * int64_t{f});
  profile->MbrLengthBshift = rows > 0 && fullHeight != 0 ? static_cast<int32_t>(kBshiftOne / fullHeight) : 0;
  profile->BackgroundLvBshift = static_cast<int32_t>(kBshiftOne / profile->BackgroundLv);
  return 1;
}
