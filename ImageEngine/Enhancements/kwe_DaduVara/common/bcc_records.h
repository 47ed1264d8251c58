// Records shared by the analyses and the corrections.
//
// All coordinates in these records are reduced-image pixels (the scan reduced
// to about 75 dpi), except BccPageRect, which the page-settings record holds in
// full-resolution pixels. Field names and their order are fixed: traces, tests
// and the page-settings record refer to them by these names.
#pragma once

#include <cstdint>

/// A rectangle; Right and Bottom are exclusive.
struct BccPageRect {
  uint32_t Left = 0;
  uint32_t Right = 0;
  uint32_t Top = 0;
  uint32_t Bottom = 0;
};

/// One bright segment of a row (two-page analysis) or a column (orientation 0).
struct BccBrightSegment {
  uint32_t Start;   ///< first column (row) of the segment
  uint32_t End;     ///< last column (row) of the segment
  uint8_t MaxLuma;  ///< highest smoothed luminance seen in the segment
};

/// Extent of all edge activity (any gradient above 25) of one edge-map pass.
struct BccEdgeExtent {
  uint32_t Left;    ///< smallest column; starts at width
  uint32_t Right;   ///< largest column; starts at 0
  uint32_t Top;     ///< row of the first extent pixel in scan order; starts at height
  uint32_t Bottom;  ///< largest row; starts at 0
  bool TopFound;    ///< set once Top has been taken
};

/// Takes the extent pixel (x, y) into the extent: the smallest and largest
/// column, the largest row, and the row of the first such pixel in scan order.
inline void BccGrowEdgeExtent(BccEdgeExtent& extent, uint32_t x, uint32_t y) {
  if (x > extent.Right) extent.Right = x;
  if (x < extent.Left) extent.Left = x;
  if (y > extent.Bottom) extent.Bottom = y;
  if (!extent.TopFound && y < extent.Top) {
    extent.Top = y;
    extent.TopFound = true;
  }
}

/// The module-level edge extent: reset and filled by every edge-map pass and
/// read by the bounding-rectangle and fold steps of the same analysis. The
/// analyses are not re-entrant because of it (one run at a time per process).
extern BccEdgeExtent gBccEdgeExtent;

/// The book's bounding rectangle; both ends inclusive as found.
struct BccMbr {
  int32_t Left;
  int32_t Right;
  int32_t Top;
  int32_t Bottom;
};

/// 1 when the MBR side lies less than 15 pixels inside the edge extent.
struct BccMbrNearExtent {
  int32_t Top;
  int32_t Bottom;
  int32_t Left;
  int32_t Right;
};

/// The book's outer boundary per MBR row, side 0 (image-left) and side 1
/// (image-right). Entry i belongs to row MBR Top + i; Length = Bottom - Top.
struct BccSideProfiles {
  uint32_t* Profile[2];
  uint32_t Length;
};

/// Where the fold meets the two sides of the book.
struct BccFoldingPoints {
  int32_t X[2];
  int32_t Y[2];
  int32_t Found[2];
};

/// Sets all six fields to 0.
void BccClearFoldingPoints(BccFoldingPoints* points);

/// Paper-level profiles and the constants the shadow correction needs.
struct BccShadowProfile {
  uint8_t* Profile[2];         ///< per image row (column for orientation 0)
  uint8_t BackgroundLv;        ///< paper level
  uint8_t ContentsLv;          ///< ink level
  int32_t ProfileLength;       ///< entries per profile
  int32_t MbrLengthBshift;     ///< 2^20 / full-resolution MBR extent
  int32_t BackgroundLvBshift;  ///< 2^20 / BackgroundLv
};
