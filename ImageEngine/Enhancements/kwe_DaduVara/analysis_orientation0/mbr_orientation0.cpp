// The bounding rectangle (MBR) of an upright book.
//
//   BccFindMbrOrientation0   the MBR from the strong-pixel counts per column
//                            and per row and the edge extent of the same pass
//
// Left, Top and Bottom are each found by a scan from 5 pixels inside the edge
// extent toward the middle of the image: the book's side is the first column
// (row) that holds many strong pixels after at least one that did not -- so a
// dense band that starts at the scan's first position (lid texture, a scanner
// border) is passed over until a quieter column separates it from the book.
// Columns need 40 strong pixels, rows 60. The right side is not searched: it
// lies 5 columns inside the extent.
#include "analysis_orientation0/orientation0_steps.h"
#include "common/bcc_int.h"

using bcc::s32;

namespace {

constexpr uint32_t kColumnThreshold = 40;
constexpr uint32_t kRowThreshold = 60;
constexpr uint32_t kExtentInset = 5;   // the scans start this far inside the edge extent
constexpr int32_t kDefaultInset = 25;  // a side that is not found lies this far inside the image

/// Upward scan from start while position < end: the first count at or above
/// the threshold after a count below it (a rise onto the book, not an edge
/// that starts at the scan). Returns true with *found set on a hit.
bool FirstRiseAbove(const uint32_t* counts, uint32_t start, uint32_t end, uint32_t threshold, uint32_t* found) {
  bool lowSeen = false;
  for (uint32_t v = start; v < end; ++v) {
    if (counts[v] < threshold) {
      lowSeen = true;
    } else if (lowSeen) {
      *found = v;
      return true;
    }
  }
  return false;
}

}  // namespace

BccMbr BccFindMbrOrientation0(const uint32_t* columnCounts, const uint32_t* rowCounts, uint32_t width,
                              uint32_t height) {
  const BccEdgeExtent& extent = gBccEdgeExtent;
  const uint32_t halfWidth = width >> 1;
  const uint32_t halfHeight = height >> 1;
  BccMbr mbr{kDefaultInset, s32(int64_t{extent.Right} - kExtentInset), kDefaultInset,
             s32(int64_t{height} - kDefaultInset)};

  uint32_t found = 0;
  if (FirstRiseAbove(columnCounts, extent.Left + kExtentInset, halfWidth, kColumnThreshold, &found)) {
    mbr.Left = s32(found);
  }
  if (FirstRiseAbove(rowCounts, extent.Top + kExtentInset, halfHeight, kRowThreshold, &found)) {
    mbr.Top = s32(found);
  }

  // Downward scan for the bottom; it does not run when its start would be
  // negative (an empty extent), and never starts below the last row.
  if (extent.Bottom >= kExtentInset && height > 0) {
    uint32_t y = extent.Bottom - kExtentInset;
    if (y > height - 1) y = height - 1;
    bool lowSeen = false;
    for (; y > halfHeight; --y) {
      if (rowCounts[y] < kRowThreshold) {
        lowSeen = true;
      } else if (lowSeen) {
        mbr.Bottom = s32(y);
        break;
      }
    }
  }
  return mbr;
}
