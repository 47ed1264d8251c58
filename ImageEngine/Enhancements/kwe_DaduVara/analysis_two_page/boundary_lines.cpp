// Boundary line fitting: the straight pieces of the four quadrants.
//
//   BccFitBoundaryLines   longest straight stretch per quadrant, extended
//                         toward the fold, ends reconciled
//   BccAgreeUpperEnds     steps of the fit: agreement of the upper ends,
//   BccAgreeLowerEnds     of the lower ends, and the reach of the outer ends
//   BccReachOuterEnds     toward the MBR top and bottom
//   BccLineOf             the line of a quadrant
//   BccBoundaryLineAt     the column of a line at a row, times 1024
//
// Away from the fold the page edge seen in the scan is straight. In each
// quadrant the side profile is cut into stretches that stay within a mean of
// 1.75 and a maximum of 3 pixels of their chord; the longest one is the
// quadrant's line. The line is then followed toward the fold as long as the
// profile keeps within 0.75 pixel of it, and the outer ends of the four lines
// are made to agree with each other and with the MBR top and bottom.
#include "analysis_two_page/boundary.h"
#include "analysis_two_page/landmarks.h"
#include "common/bcc_int.h"
#include "common/bcc_parallel.h"

using bcc::s32;
using bcc::u32;

namespace {

/// Mean deviation limit per deviating row, single deviation limit, and the
/// extension's tolerance, all in 1/1024 column.
constexpr int64_t kMeanDeviation = 1792;    // 1.75 pixels
constexpr uint32_t kMaxDeviation = 3072;    // 3 pixels
constexpr uint32_t kFollowDeviation = 768;  // 0.75 pixel
/// Rows the extension backs up from the stretch's fold-side end before it walks.
constexpr int64_t kExtensionBackup = 25;
/// Misses in a row that end the extension, and its step limit.
constexpr int kExtensionMisses = 5;
constexpr int kExtensionSteps = 1000;
/// Ends further apart than this are reconciled; below the second limit they meet halfway.
constexpr uint32_t kAgreementSlack = 25;
constexpr uint32_t kAgreementHalfway = 35;

/// One side's profile, read at absolute rows clamped into the MBR rows.
struct Side {
  const BccSideProfiles& profiles;
  const BccMbr& mbr;
  int index;
  uint32_t operator()(int64_t y) const { return BccSideProfileAt(profiles, mbr, index, y); }
};

int32_t Times1024(uint32_t column) { return s32(int64_t{column} * 1024); }

/// The chord of the profile from row s to row e (slope 0/1 when e = s).
void SetChord(BccBoundaryLine* line, const Side& p, int64_t s, int64_t e) {
  if (e == s) {
    line->SlopeNum = 0;
    line->SlopeDen = 1;
    line->Intercept = Times1024(p(s));
    return;
  }
  line->SlopeNum = s32((int64_t{p(e)} - int64_t{p(s)}) * 1024);
  line->SlopeDen = s32(e - s);
  const int32_t atS = bcc::trunc_div(s32(int64_t{line->SlopeNum} * s), line->SlopeDen);
  line->Intercept = s32(int64_t{Times1024(p(s))} - atS);
}

/// |P(y) * 1024 - L(y)| in 32-bit arithmetic.
uint32_t Deviation(const BccBoundaryLine& line, const Side& p, int64_t y) {
  const int32_t diff = s32(int64_t{Times1024(p(y))} - BccBoundaryLineAt(line, s32(y)));
  return diff < 0 ? u32(-int64_t{diff}) : u32(diff);
}

/// The segment search over rows first .. last - 1 (unsigned bounds). Returns
/// true when the quadrant took a stretch.
bool SearchStretch(BccBoundaryLine* line, const Side& p, uint32_t first, uint32_t last) {
  bool found = false;
  if (first >= last) return found;
  int64_t s = int64_t{first} + 1;
  BccBoundaryLine chord{};
  for (int64_t e = first; e < int64_t{last}; ++e) {
    SetChord(&chord, p, s, e);
    int64_t sum = 0;
    uint32_t maximum = 0;
    int64_t n = 0;
    for (int64_t y = s; y <= e - 1; ++y) {
      if (p(y) == 0) continue;
      const uint32_t d = Deviation(chord, p, y);
      sum += d;
      if (d > maximum) maximum = d;
      if (d >= 1) ++n;
    }
    const bool closes = (sum > n * kMeanDeviation && n > 5) || maximum > kMaxDeviation || e == int64_t{last} - 1;
    if (!closes) continue;
    const int64_t span = (e - 1) - s;
    const int64_t magnitude = span < 0 ? -span : span;
    if (magnitude > int64_t{line->Length}) {
      SetChord(line, p, s, e - 1);
      line->StartX = s32(p(s));
      line->StartY = s32(s);
      line->EndX = s32(p(e - 1));
      line->EndY = s32(e - 1);
      line->Length = s32(span);
      found = true;
    }
    s = e;
  }
  return found;
}

/// Follows the line toward the fold row from 25 rows inside its fold-side end
/// and moves that end to the last row the profile kept to the line.
void ExtendTowardFold(BccBoundaryLine* line, const Side& p, bool downward, int64_t foldRow) {
  const int64_t y0 = downward ? int64_t{line->EndY} - kExtensionBackup : int64_t{line->StartY} + kExtensionBackup;
  int64_t y = y0;
  int64_t lastGood = y0;
  int misses = 0;
  int steps = 0;
  do {
    y += downward ? 1 : -1;
    ++steps;
    const int32_t diff = s32(int64_t{BccBoundaryLineAt(*line, s32(y))} - Times1024(p(y)));
    const uint32_t d = diff < 0 ? u32(-int64_t{diff}) : u32(diff);
    if (d < kFollowDeviation) {
      misses = 0;
      lastGood = y;
    } else {
      ++misses;
    }
  } while (misses < kExtensionMisses && (downward ? y < foldRow : y > foldRow) && steps <= kExtensionSteps);
  const int32_t x = bcc::asr(BccBoundaryLineAt(*line, s32(lastGood)), 10);
  if (downward) {
    line->EndX = x;
    line->EndY = s32(lastGood);
  } else {
    line->StartX = x;
    line->StartY = s32(lastGood);
  }
}

void InitLine(BccBoundaryLine* line, const Side& p, uint32_t startY, uint32_t endY, uint32_t interceptRow) {
  *line = BccBoundaryLine{};
  line->SlopeNum = 0;
  line->SlopeDen = 1;
  line->Intercept = Times1024(p(interceptRow));
  line->StartX = s32(p(startY));
  line->StartY = s32(startY);
  line->EndX = s32(p(endY));
  line->EndY = s32(endY);
  line->Length = 0;
}

/// Whether two ends a and b need reconciling: more than 25 rows apart, and not
/// the difference that the book's tilt explains.
bool NeedsAgreement(uint32_t a, uint32_t b, int32_t clockwise, int32_t counterClockwise) {
  if (bcc::abs_diff(a, b) <= kAgreementSlack) return false;
  if (counterClockwise == 1 && a > b) return false;
  if (clockwise == 1 && a < b) return false;
  return true;
}

/// One end of a boundary line: its row and its column.
struct EndOf {
  int32_t* y;
  int32_t* x;
};

/// Reconciles the ends of side 0's line (end0) and side 1's line (end1) at the
/// top (upper) or bottom of the book, when they need it: a side that lies
/// near the edge extent takes the other side's row; otherwise both meet
/// halfway, or, when far apart, at the row nearer the book's top (upper) or
/// bottom. The column of each moved end is read from its side profile.
void AgreeEnds(EndOf end0, EndOf end1, const BccSideProfiles& profiles, const BccMbr& mbr,
               const BccMbrNearExtent& nearExtent, int32_t clockwise, int32_t counterClockwise, bool upper) {
  const Side p0{profiles, mbr, 0};
  const Side p1{profiles, mbr, 1};
  const uint32_t a = u32(*end0.y);
  const uint32_t b = u32(*end1.y);
  if (!NeedsAgreement(a, b, clockwise, counterClockwise)) return;
  if (nearExtent.Left == 1) {
    *end0.y = s32(b);
    *end0.x = s32(p0(b));
  } else if (nearExtent.Right == 1) {
    *end1.y = s32(a);
    *end1.x = s32(p1(a));
  } else {
    const uint32_t far = upper ? (a < b ? a : b) : (a > b ? a : b);
    const uint32_t m = bcc::abs_diff(a, b) < kAgreementHalfway ? u32((uint64_t{a} + b) >> 1) : far;
    *end0.y = s32(m);
    *end0.x = s32(p0(m));
    *end1.y = s32(m);
    *end1.x = s32(p1(m));
  }
}

}  // namespace

BccBoundaryLine& BccLineOf(BccBoundaryLines& lines, BccQuadrant quadrant) {
  switch (quadrant) {
    case BCC_UL: return lines.UL;
    case BCC_LR: return lines.LR;
    case BCC_LL: return lines.LL;
    default: return lines.UR;
  }
}

const BccBoundaryLine& BccLineOf(const BccBoundaryLines& lines, BccQuadrant quadrant) {
  return BccLineOf(const_cast<BccBoundaryLines&>(lines), quadrant);
}

int32_t BccBoundaryLineAt(const BccBoundaryLine& line, int32_t y) {
  if (line.SlopeDen == 0) return line.Intercept;
  const int32_t t = bcc::trunc_div(s32(int64_t{line.SlopeNum} * y), line.SlopeDen);
  return s32(int64_t{t} + line.Intercept);
}

void BccAgreeUpperEnds(BccBoundaryLines* lines, const BccSideProfiles& profiles, const BccMbr& mbr,
                       const BccMbrNearExtent& nearExtent, int32_t clockwise, int32_t counterClockwise) {
  AgreeEnds(EndOf{&lines->UR.StartY, &lines->UR.StartX}, EndOf{&lines->LR.StartY, &lines->LR.StartX}, profiles, mbr,
            nearExtent, clockwise, counterClockwise, /*upper=*/true);
}

void BccAgreeLowerEnds(BccBoundaryLines* lines, const BccSideProfiles& profiles, const BccMbr& mbr,
                       const BccMbrNearExtent& nearExtent, int32_t clockwise, int32_t counterClockwise) {
  AgreeEnds(EndOf{&lines->UL.EndY, &lines->UL.EndX}, EndOf{&lines->LL.EndY, &lines->LL.EndX}, profiles, mbr, nearExtent,
            clockwise, counterClockwise, /*upper=*/false);
}

void BccReachOuterEnds(BccBoundaryLines* lines, const BccSideProfiles& profiles, const BccMbr& mbr, int32_t clockwise,
                       int32_t counterClockwise) {
  const Side p0{profiles, mbr, 0};
  const Side p1{profiles, mbr, 1};
  const uint32_t top = u32(mbr.Top);
  const uint32_t bottom = u32(mbr.Bottom);
  const uint32_t h = BccMbrRows(mbr);
  const uint32_t u = bcc::mul_shift(h, 15, 10);
  const uint32_t upper = top + u;
  const uint32_t lower = bottom - u;
  if (u32(lines->UR.StartY) > upper && counterClockwise == 0) {
    lines->UR.StartY = s32(upper);
    lines->UR.StartX = s32(p0(upper));
  }
  if (u32(lines->UL.EndY) < lower && clockwise == 0) {
    lines->UL.EndY = s32(lower);
    lines->UL.EndX = s32(p0(lower));
  }
  if (u32(lines->LR.StartY) > upper && clockwise == 0) {
    lines->LR.StartY = s32(upper);
    lines->LR.StartX = s32(p1(upper));
  }
  if (u32(lines->LL.EndY) < lower && counterClockwise == 0) {
    lines->LL.EndY = s32(lower);
    lines->LL.EndX = s32(p1(lower));
  }
}

int32_t BccFitBoundaryLines(BccBoundaryLines* lines, const BccSideProfiles& profiles, const BccFoldingPoints& folding,
                            const BccMbr& mbr, const BccMbrNearExtent& nearExtent, int32_t clockwise,
                            int32_t counterClockwise) {
  if (lines == nullptr) return 1;
  const Side p0{profiles, mbr, 0};
  const Side p1{profiles, mbr, 1};
  const uint32_t top = u32(mbr.Top);
  const uint32_t h = BccMbrRows(mbr);
  const uint32_t yT = top + bcc::mul_shift(h, 10, 10);
  const uint32_t yB = top + bcc::mul_shift(h, 1014, 10);

  // The fold rows bound the searches and walks: keep them on MBR rows.
  const int64_t lastRow = h == 0 ? int64_t{mbr.Top} : int64_t{mbr.Bottom} - 1;
  const uint32_t y0 = u32(bcc::clamp<int64_t>(folding.Y[0], mbr.Top, lastRow));
  const uint32_t y1 = u32(bcc::clamp<int64_t>(folding.Y[1], mbr.Top, lastRow));

  InitLine(&lines->UR, p0, yT, y0, yT);
  InitLine(&lines->UL, p0, y0, yB, yB);
  InitLine(&lines->LR, p1, yT, y1, yT);
  InitLine(&lines->LL, p1, y1, yB, yB);

  // The four searches read the profiles and each writes its own line, so
  // they run on the run's threads.
  struct Search {
    BccBoundaryLine* line;
    const Side* side;
    uint32_t first, last;
  };
  const Search searches[4] = {
      {&lines->UR, &p0, yT, y0}, {&lines->UL, &p0, y0, yB}, {&lines->LR, &p1, yT, y1}, {&lines->LL, &p1, y1, yB}};
  bool found[4] = {};
  BccParallelFor(4, [&searches, &found](uint32_t i, uint32_t) {
    const Search& q = searches[i];
    found[i] = SearchStretch(q.line, *q.side, q.first, q.last);
  });

  if (found[0]) ExtendTowardFold(&lines->UR, p0, true, y0);
  if (found[2]) ExtendTowardFold(&lines->LR, p1, true, y1);
  if (found[1]) ExtendTowardFold(&lines->UL, p0, false, y0);
  if (found[3]) ExtendTowardFold(&lines->LL, p1, false, y1);

  BccAgreeUpperEnds(lines, profiles, mbr, nearExtent, clockwise, counterClockwise);
  BccAgreeLowerEnds(lines, profiles, mbr, nearExtent, clockwise, counterClockwise);
  BccReachOuterEnds(lines, profiles, mbr, clockwise, counterClockwise);
  return 1;
}
