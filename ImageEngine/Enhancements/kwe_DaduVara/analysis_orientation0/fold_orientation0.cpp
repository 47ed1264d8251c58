// The fold of an upright book.
//
//   BccFindFoldOrientation0   the fold column at the MBR top and bottom from
//                             the darkest dip of each shadow profile
//
// Two candidates close together (less than 41 columns apart) are both kept;
// far apart, the one nearest a side of the MBR is taken for both, and a lone
// candidate is taken for both. Without any, the fold is put at the MBR left.
// The result is only logged and stored as two rows no later stage reads.
#include <algorithm>
#include <cstdlib>

#include "analysis_orientation0/orientation0_steps.h"

namespace {

constexpr int64_t kCloseCandidates = 41;  // candidates nearer than this are both kept

}  // namespace

void BccFindFoldOrientation0(BccFoldingPoints* points, const BccFoldingPoints& candidates, const BccMbr& mbr) {
  BccClearFoldingPoints(points);
  const int32_t x0 = candidates.X[0];
  const int32_t x1 = candidates.X[1];
  const bool top = candidates.Found[0] != 0;
  const bool bottom = candidates.Found[1] != 0;

  if (!top && !bottom) {
    points->X[0] = points->X[1] = mbr.Left;
  } else if (!top) {
    points->X[0] = points->X[1] = x1;
  } else if (!bottom) {
    points->X[0] = points->X[1] = x0;
  } else if (std::llabs(int64_t{x0} - x1) < kCloseCandidates) {
    points->X[0] = x0;
    points->X[1] = x1;
  } else {
    // The candidate nearest a side of the rectangle.
    const int64_t dl = std::min(int64_t{x0} - mbr.Left, int64_t{x1} - mbr.Left);
    const int64_t dr = std::min(int64_t{mbr.Right} - x0, int64_t{mbr.Right} - x1);
    const int32_t x = dl < dr ? static_cast<int32_t>(mbr.Left + dl) : static_cast<int32_t>(mbr.Right - dr);
    points->X[0] = points->X[1] = x;
  }
  points->Y[0] = mbr.Top;
  points->Y[1] = mbr.Bottom;
}
