// Page outline: the straight pieces, the curves near the fold and the two
// outer lines, with the test that decides whether a quadrant can be trusted.
//
//   BccFitPageOutline        tests and fits the quadrants UR, LR, UL, LL and
//                            the outer lines; the analysis success flag
//   BccCheckQuadrant         continuity next to the fold, steepness of the line
//   BccSetFallbackQuadrant   a vertical edge at the page rectangle's side
//   BccComputeLineCoefs      16.16 straight piece or whole-slope outer line
//
// A quadrant that passes gets its straight piece through the ends of its
// boundary line, moved 3 columns into the book, and a parabola from the
// fold-side end down (or up) to the fold. A quadrant that fails gets a
// vertical edge and no curve. With two or more failed quadrants the analysis
// has failed: the corrections then treat the whole MBR as the page.
#include "analysis_two_page/boundary.h"
#include "analysis_two_page/landmarks.h"
#include "common/bcc_int.h"
#include "common/bcc_parallel.h"

using bcc::s32;
using bcc::u32;

namespace {

/// Largest column jump between adjacent rows next to the fold.
constexpr uint32_t kMaxJump = 10;
/// Largest steepness of a straight piece, in 1/1024 column per row (1 in 8).
constexpr int32_t kMaxSteepness = 128;
/// Rows beyond the fold row that the continuity test covers.
constexpr uint32_t kFoldReach = 5;
/// Columns by which the outline lies inside the traced boundary.
constexpr int32_t kInset = 3;

int SideOf(BccQuadrant quadrant) { return (quadrant == BCC_UR || quadrant == BCC_UL) ? 0 : 1; }

}  // namespace

int32_t BccCheckQuadrant(const BccFoldingPoints& folding, const BccBoundaryLines& lines,
                         const BccSideProfiles& profiles, const BccMbr& mbr, const BccPageRect& pageRect,
                         BccQuadrant quadrant) {
  const BccBoundaryLine& line = BccLineOf(lines, quadrant);
  const int side = SideOf(quadrant);
  const uint32_t u = bcc::mul_shift(pageRect.Bottom - pageRect.Top, 205, 10);
  uint32_t a = 0;
  uint32_t b = 0;
  switch (quadrant) {
    case BCC_UR:
      a = u32(line.StartY) + u;
      b = u32(folding.Y[0]) + kFoldReach;
      break;
    case BCC_LR:
      a = u32(line.StartY) + u;
      b = u32(folding.Y[1]) + kFoldReach;
      break;
    case BCC_UL:
      a = u32(folding.Y[0]) - kFoldReach;
      b = u32(line.EndY) - u;
      break;
    default:
      a = u32(folding.Y[1]) - kFoldReach;
      b = u32(line.EndY) - u;
      break;
  }

  // Continuity over a < y < b. Only rows inside the MBR can show a jump (a row
  // outside reads as its nearest MBR row), so the scan stays on them.
  const uint32_t rows = BccMbrRows(mbr);
  if (rows > 1) {
    const uint64_t first = bcc::clamp<uint64_t>(uint64_t{a} + 1, uint64_t{u32(mbr.Top)} + 1, uint64_t{u32(mbr.Bottom)});
    const uint64_t end = b < u32(mbr.Bottom) ? b : u32(mbr.Bottom);
    for (uint64_t y = first; y < end; ++y) {
      const uint32_t here = BccSideProfileAt(profiles, mbr, side, static_cast<int64_t>(y));
      const uint32_t above = BccSideProfileAt(profiles, mbr, side, static_cast<int64_t>(y) - 1);
      if (bcc::abs_diff(here, above) > kMaxJump) return 0;
    }
  }

  // Steepness.
  if (line.SlopeDen == 0) return 0;
  const int32_t t = bcc::trunc_div(line.SlopeNum, line.SlopeDen);
  const int32_t s = t > 0 ? t : bcc::trunc_div(s32(-int64_t{line.SlopeNum}), line.SlopeDen);
  if (s > kMaxSteepness) return 0;
  return 1;
}

void BccSetFallbackQuadrant(BccOutlinePoints* points, BccOutlineCoefs* coefs, const BccFoldingPoints& folding,
                            const BccPageRect& pageRect, BccQuadrant quadrant, uint32_t f) {
  if (quadrant > BCC_LL) return;
  const bool leftEdge = SideOf(quadrant) == 0;
  const bool upper = quadrant == BCC_UR || quadrant == BCC_LR;
  const int32_t x = s32(leftEdge ? pageRect.Left : pageRect.Right);
  BccQuadrantPoints& q = points->Quadrant[quadrant];
  q.Line.X = x;
  q.Line.Y = s32(upper ? pageRect.Top : pageRect.Bottom);
  q.Curve.X = x;
  q.Curve.Y = folding.Y[leftEdge ? 0 : 1];
  BccOutlineCoef& c = coefs->Entry[quadrant];
  c.LineA = 0;
  c.LineB = s32(int64_t{x} * f);
  c.CurveA = 0;
  c.CurveB = 0;
  c.CurveC = 0;
}

void BccComputeLineCoefs(BccOutlinePoints* points, BccOutlineCoefs* coefs, const BccBoundaryLines& lines,
                         BccQuadrant entry, uint32_t f) {
  BccOutlinePoint p1{};
  BccOutlinePoint p2{};
  const auto start = [](const BccBoundaryLine& l, int32_t dx) {
    return BccOutlinePoint{s32(int64_t{l.StartX} + dx), l.StartY};
  };
  const auto end = [](const BccBoundaryLine& l, int32_t dx) {
    return BccOutlinePoint{s32(int64_t{l.EndX} + dx), l.EndY};
  };
  switch (entry) {
    case BCC_UR:
      p1 = start(lines.UR, kInset);
      p2 = end(lines.UR, kInset);
      break;
    case BCC_LR:
      p1 = start(lines.LR, -kInset);
      p2 = end(lines.LR, -kInset);
      break;
    case BCC_UL:
      p1 = end(lines.UL, kInset);
      p2 = start(lines.UL, kInset);
      break;
    case BCC_LL:
      p1 = end(lines.LL, -kInset);
      p2 = start(lines.LL, -kInset);
      break;
    case BCC_TOP_EDGE:
      p1 = start(lines.UR, kInset);
      p2 = start(lines.LR, -kInset);
      break;
    case BCC_BOTTOM_EDGE:
      p1 = end(lines.UL, kInset);
      p2 = end(lines.LL, -kInset);
      break;
    default: return;
  }
  if (entry <= BCC_LL) {
    points->Quadrant[entry].Line = p1;
    points->Quadrant[entry].Curve = p2;
  }
  const int64_t ff = f;
  const int32_t x1 = s32(p1.X * ff);
  const int32_t y1 = s32(p1.Y * ff);
  const int32_t x2 = s32(p2.X * ff);
  const int32_t y2 = s32(p2.Y * ff);
  int32_t a = 0;
  int32_t b = 0;
  if (p1.X == p2.X) {
    b = x1;
  } else if (p1.Y == p2.Y || y1 == y2) {
    // One row (or rows that coincide at full resolution): no slope to take.
  } else if (entry >= BCC_TOP_EDGE) {
    a = bcc::trunc_div(s32(int64_t{x2} - x1), s32(int64_t{y2} - y1));
    b = s32(int64_t{x1} - s32(int64_t{a} * y1));
  } else {
    a = bcc::trunc_div(s32(s32(int64_t{x2} - x1) * int64_t{65536}), s32(int64_t{y2} - y1));
    b = s32(int64_t{x1} - bcc::asr(s32(int64_t{a} * y1), 16));
  }
  coefs->Entry[entry].LineA = a;
  coefs->Entry[entry].LineB = b;
}

int32_t BccFitPageOutline(BccOutlinePoints* points, BccOutlineCoefs* coefs, const BccSideProfiles& profiles,
                          const BccFoldingPoints& folding, const BccBoundaryLines& lines, const BccMbr& mbr,
                          const BccPageRect& leftPage, const BccPageRect& rightPage, uint32_t f) {
  if (points == nullptr || coefs == nullptr) return 0;
  *points = BccOutlinePoints{};
  *coefs = BccOutlineCoefs{};
  // The quadrants are independent (each writes its own entries), so they are
  // fitted on the run's threads; the curve search is most of the analysis.
  const BccQuadrant order[4] = {BCC_UR, BCC_LR, BCC_UL, BCC_LL};
  bool failed[4] = {};
  BccParallelFor(4, [&](uint32_t i, uint32_t) {
    const BccQuadrant q = order[i];
    const BccPageRect& rect = (q == BCC_UR || q == BCC_LR) ? rightPage : leftPage;
    if (BccCheckQuadrant(folding, lines, profiles, mbr, rect, q) != 0) {
      BccComputeLineCoefs(points, coefs, lines, q, f);
      BccFitQuadrantCurve(coefs, *points, profiles, folding, mbr, q, f);
      BccAnchorCurve(coefs, *points, q, f);
    } else {
      BccSetFallbackQuadrant(points, coefs, folding, rect, q, f);
      failed[i] = true;
    }
  });
  int failures = 0;
  for (const bool quadrantFailed : failed) failures += quadrantFailed ? 1 : 0;
  BccComputeLineCoefs(points, coefs, lines, BCC_TOP_EDGE, f);
  BccComputeLineCoefs(points, coefs, lines, BCC_BOTTOM_EDGE, f);
  return failures < 2 ? 1 : 0;
}
