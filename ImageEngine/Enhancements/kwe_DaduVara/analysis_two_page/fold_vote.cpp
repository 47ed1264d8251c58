// Folding point vote and skew flags (two-page analysis).
//
//   BccCombineFoldingPoints  one fold row per side from the three candidates,
//                            the two sides reconciled, the columns read from
//                            the side profiles, and the tilt of the book
//
// Three steps propose where the fold meets each side: the notch of the side
// profile (A), the dip of the shadow profile (B) and the stretch of
// horizontal-edge blocks (C). Per side, candidates that agree (within 14 rows)
// are averaged; when they do not, the one nearest the middle row of the MBR
// wins. The tilt comes from the side profiles at a quarter and three quarters
// of the MBR height: a quarter point that stands 21 or more pixels off its MBR
// side while the other lies on it (below 20) shows which way the book turns.
// Unless both fold rows lie within about 5 % of the MBR height around the
// middle row (or the book is tilted), the two folding points end on one row.
#include <cstdint>

#include "analysis_two_page/landmarks.h"
#include "common/bcc_int.h"

using bcc::mul_shift;
using bcc::s32;

namespace {

constexpr int64_t kAgreeVote = 14;   // two found candidates agree within this many rows
constexpr int64_t kAgreeThree = 15;  // with three, pairs closer than this agree
constexpr int64_t kStandOff = 21;    // a quarter point this far off the MBR side stands off
constexpr int64_t kOnSide = 20;      // and below this it lies on the side

int64_t Dist(int64_t a, int64_t b) { return a > b ? a - b : b - a; }
int32_t Mean(int64_t a, int64_t b) { return s32(bcc::asr64(a + b, 1)); }

// The row of one side from the three candidates, or false when there is none.
bool VoteSide(const int64_t y[3], const bool found[3], int64_t mid, int32_t* row) {
  const int64_t dAB = Dist(y[0], y[1]);
  const int64_t dBC = Dist(y[1], y[2]);
  const int64_t dCA = Dist(y[2], y[0]);
  const int64_t mA = Dist(y[0], mid);
  const int64_t mB = Dist(y[1], mid);
  const int64_t mC = Dist(y[2], mid);
  int nearest = 0;
  if (mB < mA) nearest = 1;
  if (mC < (nearest == 0 ? mA : mB)) nearest = 2;

  const int count = int{found[0]} + int{found[1]} + int{found[2]};
  if (count == 0) return false;
  if (count == 1) {
    *row = s32(found[0] ? y[0] : (found[1] ? y[1] : y[2]));
    return true;
  }
  if (count == 2) {
    if (found[0] && found[1] && dAB <= kAgreeVote) {
      *row = Mean(y[0], y[1]);
    } else if (found[1] && found[2] && dBC <= kAgreeVote) {
      *row = Mean(y[1], y[2]);
    } else if (found[2] && found[0] && dCA <= kAgreeVote) {
      *row = Mean(y[2], y[0]);
    } else {
      *row = s32(y[nearest]);
    }
    return true;
  }
  const int agreeing = int{dAB < kAgreeThree} + int{dBC < kAgreeThree} + int{dCA < kAgreeThree};
  if (agreeing == 3) {
    if (dAB < dBC && dAB < dCA) {
      *row = Mean(y[0], y[1]);
    } else if (dAB < dBC) {
      *row = Mean(y[0], y[2]);
    } else if (dBC < dCA) {
      *row = Mean(y[1], y[2]);
    } else {
      *row = Mean(y[0], y[2]);
    }
  } else if (agreeing == 2) {
    const int64_t lo = y[0] < y[1] ? y[0] : y[1];
    const int64_t hi = y[0] < y[1] ? y[1] : y[0];
    *row = s32(y[2] < lo ? lo : (y[2] > hi ? hi : y[2]));
  } else {
    *row = s32(y[nearest]);
  }
  return true;
}

}  // namespace

void BccCombineFoldingPoints(BccFoldingPoints* combined, const BccFoldingPoints& notch, const BccFoldingPoints& shadow,
                             const BccFoldingPoints& blocks, const BccSideProfiles& profiles, const BccMbr& mbr,
                             BccSkewFlags* skew) {
  BccClearFoldingPoints(combined);
  const uint32_t H = BccMbrRows(mbr);
  const int64_t top = mbr.Top;
  const int64_t mid = top + (H >> 1);
  const int64_t q = H >> 2;
  const int64_t band = mul_shift(H, 51, 10);

  // 1. The vote, side by side.
  bool has[2] = {false, false};
  for (int s = 0; s < 2; ++s) {
    const int64_t y[3] = {notch.Y[s], shadow.Y[s], blocks.Y[s]};
    const bool found[3] = {notch.Found[s] != 0, shadow.Found[s] != 0, blocks.Found[s] != 0};
    int32_t row = 0;
    if (VoteSide(y, found, mid, &row)) {
      has[s] = true;
      combined->Y[s] = row;
      combined->Found[s] = 1;
    }
  }

  // 2. Skew flags from the quarter points of the side profiles.
  const int64_t left = mbr.Left;
  const int64_t right = mbr.Right;
  const int64_t a1 = Dist(BccSideProfileAt(profiles, mbr, 0, top + q), left);
  const int64_t a3 = Dist(BccSideProfileAt(profiles, mbr, 0, top + 3 * q), left);
  const int64_t b1 = Dist(BccSideProfileAt(profiles, mbr, 1, top + q), right);
  const int64_t b3 = Dist(BccSideProfileAt(profiles, mbr, 1, top + 3 * q), right);
  skew->Clockwise = 0;
  skew->CounterClockwise = 0;
  if (a1 >= kStandOff && b3 >= kStandOff) {
    skew->Clockwise = 1;
  } else if ((a1 >= kStandOff && a3 < kOnSide) || (b3 >= kStandOff && b1 < kOnSide)) {
    skew->Clockwise = 1;
  } else if (a3 >= kStandOff && b1 >= kStandOff) {
    skew->CounterClockwise = 1;
  } else if ((a3 >= kStandOff && a1 < kOnSide) || (b1 >= kStandOff && b3 < kOnSide)) {
    skew->CounterClockwise = 1;
  }

  // 3. Reconcile the two sides.
  int32_t* Y = combined->Y;
  int32_t* F = combined->Found;
  // The row nearer to the middle is copied to the other side, which loses its Found.
  auto copyNearer = [&]() {
    if (Dist(Y[0], mid) < Dist(Y[1], mid)) {
      Y[1] = Y[0];
      F[1] = 0;
    } else {
      Y[0] = Y[1];
      F[0] = 0;
    }
  };
  if (!has[0] && !has[1]) {
    Y[0] = Y[1] = s32(mid);
    F[0] = F[1] = 0;
  } else if (has[0] != has[1]) {
    const int s = has[0] ? 0 : 1;
    Y[1 - s] = Y[s];
    F[1 - s] = 0;
  } else if (skew->Clockwise == 0 && skew->CounterClockwise == 0 && Dist(Y[0], Y[1]) > q) {
    if (Dist(Y[0], mid) >= band && Dist(Y[1], mid) >= band) {
      Y[0] = Y[1] = s32(mid);
      F[0] = F[1] = 0;
    } else {
      copyNearer();
    }
  } else if (!(Dist(Y[0], mid) < band && Dist(Y[1], mid) < band)) {
    copyNearer();
  }

  // 4. The columns, from the side profiles at the fold rows.
  combined->X[0] = s32(BccSideProfileAt(profiles, mbr, 0, Y[0]));
  combined->X[1] = s32(BccSideProfileAt(profiles, mbr, 1, Y[1]));
}
