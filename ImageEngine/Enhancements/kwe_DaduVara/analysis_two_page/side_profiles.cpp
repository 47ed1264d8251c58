// Side profiles and boundary notches of the two-page analysis.
//
//   BccTraceSideProfiles  outer boundary column per MBR row on both sides, and
//                         the inward notch where the fold meets each side
//
// Method, in three phases per side:
//  1. Tracing and run filter: on every MBR row the first edge pixel inward from
//     the MBR side (up to the middle column) is the boundary column. Runs of
//     rows whose column changes by less than 5 pixels form pieces of boundary;
//     pieces shorter than 6 rows, pieces that jump far from the last kept piece,
//     and (on a side near the extent) pieces that never touch the MBR side are
//     removed: they are text or noise, not the book's edge.
//  2. Zigzag clean-up, on a side near the extent only: when the profile steps
//     back and forth more than twice each way, every piece shorter than 50 rows
//     that never touches the MBR side is removed.
//  3. Filling and notch search: the removed rows are interpolated between the
//     pieces around them, and the walk books every step as part of a rise or a
//     fall (short opposite runs are carried into the current direction). A
//     rise of more than 20 rows followed by a fall of more than 20 (side 0) or
//     a fall followed by a rise (side 1) whose turning row lies in the middle
//     band of the MBR height and that departs by more than 5 pixels is the
//     notch: the boundary bends inward where the paper curves into the fold.
//     The departures compare signed on side 0 and as unsigned 32-bit numbers
//     on side 1, where an entry outward of the valley's column wraps and passes.
//
// Entry i of a profile belongs to row MBR Top + i. Entry 0 is never traced; it
// ends with the side value (MBR Left on side 0, MBR Right - 1 on side 1).
#include <cstddef>

#include "analysis_two_page/landmarks.h"
#include "common/bcc_int.h"
#include "common/bcc_pixel.h"

using bcc::abs_diff;
using bcc::mul_shift;
using bcc::s32;
using bcc::trunc_div;
using bcc::u32;

namespace {

constexpr uint32_t kRunStep = 5;      // a run continues while the column moves by less
constexpr uint32_t kMinRun = 6;       // shorter runs are removed
constexpr uint32_t kJump = 18;        // a jump of more than this breaks a piece
constexpr uint32_t kTouch = 3;        // a piece this close to the MBR side touches it
constexpr uint32_t kZigzagStep = 3;   // steps between pieces larger than this count
constexpr uint32_t kZigzagKeep = 50;  // zigzag clean-up keeps pieces this long
constexpr uint32_t kFillJump = 50;    // side 1 gap ends further apart are not trusted
constexpr uint32_t kNotchRun = 20;    // a notch needs rises and falls of more rows
constexpr uint32_t kNotchDepth = 5;   // and a departure of more pixels

// Bit (x, y) of the edge map; anything outside the image reads as clear.
struct EdgeMap {
  const uint8_t* bits;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  bool at(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= int64_t{width} || y >= int64_t{height}) return false;
    return BccGetBit(bits, u32(x), u32(y), stride) != 0;
  }
};

void ClearEntries(uint32_t* p, uint32_t from, uint32_t to) {
  for (uint32_t j = from; j < to; ++j) p[j] = 0;
}

// The direction bookkeeping of phase 3, shared by the two sides.
struct Walk {
  uint32_t rises = 0;
  uint32_t falls = 0;
  bool locked = false;
  bool* rising;

  void rise(uint32_t k, uint32_t limit) {
    if (!*rising) {
      if (falls < limit) {
        rises += falls;
        falls = 0;
      } else {
        rises = 0;
      }
      locked = false;
    }
    rises += k;
    *rising = true;
  }
  void fall(uint32_t k, uint32_t limit) {
    if (*rising) {
      if (rises < limit) {
        falls += rises;
        rises = 0;
      } else {
        falls = 0;
      }
      locked = false;
    }
    falls += k;
    *rising = false;
  }
};

// Phase 1 for one side at entry i (row y): judges the run that ends before i.
// Returns nothing; updates n and ref.
void JudgeRun(uint32_t* p, uint32_t i, int side, bool lastRow, uint32_t H, const BccMbr& mbr,
              const BccMbrNearExtent& nearExtent, uint32_t* n, uint32_t* ref) {
  const uint32_t d = abs_diff(p[i], p[i - 1]);
  if (d < kRunStep && !lastRow) {
    ++*n;
    return;
  }
  const uint32_t len = *n;
  const uint32_t first = i - len;  // the run occupies entries first .. i - 1
  const uint32_t quarter = H >> 2;
  bool clear;
  if (len < kMinRun) {
    clear = true;
  } else if (*ref != 0 && (side == 0 || len < quarter) && abs_diff(p[first], *ref) > kJump && d > kJump) {
    clear = true;
  } else {
    bool keep;
    if (side == 0) {
      const uint32_t inner = u32(int64_t{mbr.Left} + kTouch);
      keep = nearExtent.Left == 0 || len >= quarter || p[i - 1] <= inner || p[first] <= inner;
    } else {
      const uint32_t inner = u32(int64_t{mbr.Right} - kTouch);
      keep = nearExtent.Right == 0 || p[i - 1] >= inner || p[first] >= inner;
    }
    if (keep) {
      *ref = p[i - 1];
      clear = false;
    } else {
      clear = true;
      if (lastRow) p[i] = 0;
    }
  }
  if (clear) ClearEntries(p, first, i);
  *n = 1;
}

// Phase 2 for one side: removes short pieces of a zigzagging profile.
void CleanZigzag(uint32_t* p, uint32_t H, int side, const BccMbr& mbr) {
  uint32_t f = 0;
  while (f < H && p[f] == 0) ++f;
  if (f == H) return;
  uint32_t last = p[f];
  uint32_t rises = 0;
  uint32_t falls = 0;
  bool inRun = false;
  for (uint32_t i = f + 1; i < H; ++i) {
    if (p[i] == 0 || abs_diff(p[i], p[i - 1]) > kJump) {
      inRun = false;
      continue;
    }
    if (!inRun) {
      if (abs_diff(p[i], last) > kZigzagStep) {
        if (last < p[i]) {
          ++rises;
        } else {
          ++falls;
        }
      }
      last = p[i];
    }
    inRun = true;
  }
  if (!(rises > 2 && falls > 2)) return;

  const uint32_t leftInner = u32(int64_t{mbr.Left} + kTouch);
  const uint32_t rightInner = u32(int64_t{mbr.Right} - kTouch);
  uint32_t r = 1;
  inRun = false;
  bool touch = false;
  for (uint32_t i = 1; i < H; ++i) {
    if (p[i] != 0 && abs_diff(p[i], p[i - 1]) <= kJump) {
      if (side == 0 ? p[i] < leftInner : p[i] > rightInner) touch = true;
      ++r;
      inRun = true;
    } else {
      if (inRun && !touch && r < kZigzagKeep) ClearEntries(p, i - r, i);
      r = 1;
      inRun = false;
      touch = false;
    }
  }
}

/// The end of a filled gap and whether the line across it rises.
struct FilledGap {
  uint32_t end;
  bool rises;
};

/// Fills the run of zero entries from row start on with the line from the
/// entry before it to the entry that ends it (the side's value when the run
/// reaches the last row; on side 1 the entry before it when the two differ
/// by more than kFillJump).
FilledGap FillGapAt(uint32_t* p, uint32_t H, uint32_t start, int side, uint32_t sideValue, int64_t top) {
  const uint32_t a = start - 1;
  const uint32_t va = p[a];
  uint32_t b = start;
  while (b < H - 1 && p[b] == 0) ++b;
  uint32_t vb = b == H - 1 ? sideValue : p[b];
  if (side == 1 && abs_diff(va, vb) > kFillJump) vb = va;
  const int32_t dv = s32(int64_t{va} - int64_t{vb});
  const int32_t ya = s32(top + a);
  const int32_t yb = s32(top + b);
  const int32_t dy = s32(int64_t{ya} - yb);  // negative: b lies below a
  const int32_t base = s32(int64_t{s32(va)} - trunc_div(s32(int64_t{dv} * ya), dy));
  for (uint32_t j = a + 1; j < b; ++j) {
    const int32_t yr = s32(top + j);
    p[j] = u32(int64_t{trunc_div(s32(int64_t{dv} * yr), dy)} + base);
  }
  return FilledGap{b, vb > va};
}

/// The notch at row i: the turning row of the walk in the middle band
/// (rows lo..hi of the MBR), deep enough; a peak on side 0, a valley on side 1.
void LookForNotch(const uint32_t* p, uint32_t i, int side, int64_t top, uint32_t lo, uint32_t hi, Walk* walk,
                  BccFoldingPoints* points) {
  if (!(walk->rises > kNotchRun && walk->falls > kNotchRun && !walk->locked)) return;
  const int64_t rises = walk->rises;
  const int64_t falls = walk->falls;
  const int64_t bandLow = top + lo;
  const int64_t bandHigh = top + hi;
  if (side == 0 && !*walk->rising) {
    const int64_t turn = top + int64_t{i} - (falls - 1);
    const int64_t at = int64_t{i} - falls;
    const int64_t before = at - rises;
    if (bandLow < turn && turn < bandHigh && before >= 0) {
      const int64_t peak = p[at];
      // Side 0 compares signed: a bit traced further inside at the end of
      // the fall does not make the peak deeper.
      if (peak - int64_t{p[i]} > int64_t{kNotchDepth} || peak - int64_t{p[before]} > int64_t{kNotchDepth}) {
        points->X[0] = s32(peak);
        points->Y[0] = s32(top + at);
        points->Found[0] = 1;
        walk->locked = true;
      }
    }
  } else if (side == 1 && *walk->rising) {
    const int64_t turn = top + int64_t{i} - (rises - 1);
    const int64_t at = int64_t{i} - rises;
    const int64_t before = at - falls;
    if (bandLow < turn && turn < bandHigh && before >= 0) {
      // Side 1 compares the differences as unsigned 32-bit numbers: an
      // entry left of the valley (the 0 of an untraced last entry, say)
      // wraps to a large departure and passes.
      const uint32_t valley = p[at];
      if (u32(int64_t{p[i]} - valley) > kNotchDepth || u32(int64_t{p[before]} - valley) > kNotchDepth) {
        points->X[1] = s32(valley);
        points->Y[1] = s32(top + at);
        points->Found[1] = 1;
        walk->locked = true;
      }
    }
  }
}

// Phase 3 for one side: fills the gaps and looks for the notch.
void FillAndFindNotch(uint32_t* p, uint32_t H, int side, const BccMbr& mbr, uint32_t lo, uint32_t hi, bool* rising,
                      BccFoldingPoints* points) {
  const uint32_t sideValue = BccSideValue(mbr, side);
  uint32_t u = 0;
  while (u < H && p[u] == 0) ++u;
  if (u == H) {
    for (uint32_t j = 0; j < H; ++j) p[j] = sideValue;
    return;
  }
  for (uint32_t j = 0; j < u; ++j) p[j] = sideValue;

  const int64_t top = mbr.Top;
  const uint32_t gapLimit = side == 0 ? 5u : 10u;
  const uint32_t stepLimit = 10u;
  Walk walk;
  walk.rising = rising;
  for (uint32_t i = u; i < H; ++i) {
    if (p[i] == 0 && i > 0) {
      const uint32_t a = i - 1;
      const FilledGap gap = FillGapAt(p, H, i, side, sideValue, top);
      i = gap.end;
      if (gap.rises) {
        walk.rise(i - a, gapLimit);
      } else {
        walk.fall(i - a, gapLimit);
      }
    } else if (i > 0) {
      if (p[i - 1] < p[i]) {
        walk.rise(1, stepLimit);
      } else if (p[i] < p[i - 1]) {
        walk.fall(1, stepLimit);
      } else if (*rising) {
        ++walk.rises;
      } else {
        ++walk.falls;
      }
    }
    LookForNotch(p, i, side, top, lo, hi, &walk, points);
  }
}

}  // namespace

void BccTraceSideProfiles(const uint8_t* edgeBitmap, BccFoldingPoints* points, BccSideProfiles* profiles,
                          const BccMbr& mbr, const BccMbrNearExtent& nearExtent, uint32_t width, uint32_t height) {
  BccClearFoldingPoints(points);
  uint32_t H = BccMbrRows(mbr);
  if (profiles->Length < H) H = profiles->Length;
  uint32_t* P0 = profiles->Profile[0];
  uint32_t* P1 = profiles->Profile[1];
  if (H == 0 || P0 == nullptr || P1 == nullptr) return;

  const EdgeMap map{edgeBitmap, edgeBitmap != nullptr ? width : 0, height, BccEdgeBitmapStride(width)};
  const int64_t left = mbr.Left;
  const int64_t right = mbr.Right;
  const int64_t top = mbr.Top;
  const int64_t m0 = right - bcc::asr64(right - left, 1);
  const int64_t m1 = bcc::asr64(right - left, 1) + left;

  // Phase 1: tracing and run filter. Entry 0 (row Top) is never traced.
  P0[0] = 0;
  P1[0] = 0;
  uint32_t n0 = 0, ref0 = 0, n1 = 0, ref1 = 0;
  for (uint32_t i = 1; i < H; ++i) {
    const int64_t y = top + i;
    const bool lastRow = i == H - 1;

    uint32_t found = 0;
    for (int64_t x = left + 1; x <= m0; ++x) {
      if (map.at(x, y)) {
        found = u32(x);
        break;
      }
    }
    P0[i] = found;
    JudgeRun(P0, i, 0, lastRow, H, mbr, nearExtent, &n0, &ref0);

    found = 0;
    for (int64_t x = right - 2; x >= m1; --x) {
      if (map.at(x, y)) {
        found = u32(x);
        break;
      }
    }
    P1[i] = found;
    JudgeRun(P1, i, 1, lastRow, H, mbr, nearExtent, &n1, &ref1);
  }

  // Phase 2: zigzag clean-up on the sides that lie near the extent.
  if (nearExtent.Left == 1) CleanZigzag(P0, H, 0, mbr);
  if (nearExtent.Right == 1) CleanZigzag(P1, H, 1, mbr);

  // Phase 3: filling and notch search; the direction carries from side 0 to side 1.
  const uint32_t lo = mul_shift(H, 205, 10);
  const uint32_t hi = mul_shift(H, 819, 10);
  bool rising = false;
  FillAndFindNotch(P0, H, 0, mbr, lo, hi, &rising, points);
  FillAndFindNotch(P1, H, 1, mbr, lo, hi, &rising, points);
}
