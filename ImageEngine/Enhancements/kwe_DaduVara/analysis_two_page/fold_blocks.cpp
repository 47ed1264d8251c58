// Fold candidates from horizontal-edge blocks (two-page analysis).
//
//   BccFindFoldByBlocks  the strongest stretch of block rows with horizontal
//                        edges across nearly the whole MBR width, and the row of
//                        each side profile that departs furthest from its chord
//
// The fold and the page edges beside it give horizontal edges that run across
// almost the whole book. The edge-map pass counts, per 9-row block row, the
// block columns that hold such edges; a block row qualifies when its count
// exceeds about 0.89 of the MBR width in blocks and it lies in the middle band
// (0.2 to 0.8 of the MBR height). Consecutive qualifying block rows form a
// stretch that reaches 3 block rows before the first and 10 after the last;
// the stretch with the highest count wins (a tie keeps the earlier one). On
// that stretch each side profile is compared with the straight chord between
// its values at the stretch ends; the row of the largest departure (at least 4
// pixels on side 0, 5 on side 1) is where the fold meets that side, provided
// some edge activity lies outside the book on that side.
//
// The stretch rows are clipped to the MBR rows before the chord is taken, so
// the profiles are only read at their own rows.
#include "analysis_two_page/landmarks.h"
#include "common/bcc_int.h"

using bcc::mul_shift;
using bcc::s32;
using bcc::trunc_div;
using bcc::u32;

namespace {

constexpr uint32_t kBefore = 3;     // a stretch starts this many block rows early
constexpr uint32_t kAfter = 10;     // and ends this many after its last qualifying row
constexpr int32_t kDeviation0 = 4;  // least departure from the chord, side 0
constexpr int32_t kDeviation1 = 5;  // and side 1

struct Departure {
  int32_t deviation = 0;
  int32_t row = 0;
};

// The row where side s departs furthest from the chord over rows y1 .. y2 - 1.
Departure LargestDeparture(const BccSideProfiles& profiles, const BccMbr& mbr, int side, int32_t y1, int32_t y2) {
  const int32_t va = s32(BccSideProfileAt(profiles, mbr, side, y1));
  const int32_t vb = s32(BccSideProfileAt(profiles, mbr, side, y2));
  int32_t slope = 0;
  int32_t divisor = 1;
  if (y2 != y1) {
    slope = s32(int64_t{vb - va} * 1024);
    divisor = y2 - y1;
  }
  const int32_t intercept = s32(int64_t{va} * 1024 - trunc_div(s32(int64_t{slope} * y1), divisor));
  Departure best;
  best.row = y1;
  for (int32_t y = y1; y < y2; ++y) {
    const int32_t chord = bcc::asr(s32(int64_t{trunc_div(s32(int64_t{slope} * y), divisor)} + intercept), 10);
    const int64_t value = BccSideProfileAt(profiles, mbr, side, y);
    int64_t deviation = value - chord;
    if (deviation < 0) deviation = -deviation;
    if (deviation > best.deviation) {
      best.deviation = s32(deviation);
      best.row = y;
    }
  }
  return best;
}

/// The fold candidates of the stretch of block rows s .. e, the strongest so
/// far: on each side the row of the largest departure from the chord, when it
/// is large enough and the MBR side lies inside the edge extent.
void TakeStretch(const BccSideProfiles& profiles, const BccMbr& mbr, int64_t s, int64_t e, BccFoldingPoints* local) {
  const BccEdgeExtent& extent = gBccEdgeExtent;
  // The stretch covers image rows 9 s .. 9 e + 8, clipped to the MBR rows.
  const int64_t firstRow = mbr.Top;
  const int64_t lastRow = int64_t{mbr.Bottom} - 1;
  const int32_t y1 = s32(bcc::clamp<int64_t>(9 * s, firstRow, lastRow));
  const int32_t y2 = s32(bcc::clamp<int64_t>(9 * e + 8, firstRow, lastRow));
  const Departure d0 = LargestDeparture(profiles, mbr, 0, y1, y2);
  const Departure d1 = LargestDeparture(profiles, mbr, 1, y1, y2);
  if (d0.deviation >= kDeviation0 && u32(mbr.Left) > extent.Left) {
    local->X[0] = s32(BccSideProfileAt(profiles, mbr, 0, d0.row));
    local->Y[0] = d0.row;
    local->Found[0] = 1;
  }
  if (d1.deviation >= kDeviation1 && u32(mbr.Right) < extent.Right) {
    local->X[1] = s32(BccSideProfileAt(profiles, mbr, 1, d1.row));
    local->Y[1] = d1.row;
    local->Found[1] = 1;
  }
}

}  // namespace

void BccFindFoldByBlocks(const BccSideProfiles& profiles, const uint32_t* blockRowCounts, const BccMbr& mbr,
                         BccFoldingPoints* points, uint32_t width, uint32_t height) {
  (void)width;
  BccClearFoldingPoints(points);
  BccFoldingPoints local;
  BccClearFoldingPoints(&local);
  // An MBR without rows or columns has no middle band to look in.
  const uint32_t H = BccMbrRows(mbr);
  if (H == 0 || mbr.Right <= mbr.Left || mbr.Top < 0 || blockRowCounts == nullptr || profiles.Length == 0) {
    return;
  }
  const uint32_t W = u32(int64_t{mbr.Right} - mbr.Left);
  const uint32_t scanRows = mul_shift(height, 114, 10);
  const uint32_t threshold = mul_shift(W, 910 * 114, 20);
  const uint32_t topBlock = BccBlockIndex(u32(mbr.Top));
  const uint32_t bandLow = topBlock + mul_shift(H, 205 * 114, 20);
  const uint32_t bandHigh = topBlock + mul_shift(H, 819 * 114, 20);

  bool inStretch = false;
  int64_t s = height;
  int64_t e = 0;
  uint32_t p = 0;
  uint32_t bestPeak = 0;
  uint32_t r = 0;
  while (r < scanRows) {
    const uint32_t count = blockRowCounts[r];
    if (count > threshold && bandLow < r && r < bandHigh) {
      if (!inStretch) {
        s = int64_t{r} - kBefore;
        p = 0;
        inStretch = true;
      }
      if (e < int64_t{r} + kAfter) {
        if (count > p) p = count;
        e = int64_t{r} + kAfter;
      }
      ++r;
      continue;
    }
    uint32_t next = r + 1;
    if (inStretch) {
      if (p > bestPeak) {
        bestPeak = p;
        TakeStretch(profiles, mbr, s, e, &local);
      }
      next = u32(e + 1);
    }
    inStretch = false;
    e = 0;
    s = height;
    r = next;
  }

  for (int side = 0; side < 2; ++side) {
    if (local.Found[side] == 1) {
      points->X[side] = local.X[side];
      points->Y[side] = local.Y[side];
      points->Found[side] = 1;
    }
  }
}
