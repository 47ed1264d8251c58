// The landmark steps of the two-page analysis (the book lies turned by a
// quarter; the fold runs across the image from side 0, the book's end at the
// image's left edge, to side 1, its end at the right edge).
//
//   edge map              BccComputeEdgeMap          edge_map.cpp
//   bounding rectangle    BccDetectMbr               mbr.cpp
//   side profiles, notch  BccTraceSideProfiles       side_profiles.cpp
//   shadow profiles, dip  BccExtractShadowProfiles   shadow_profiles.cpp
//   horizontal-edge fold  BccFindFoldByBlocks        fold_blocks.cpp
//   fold vote, skew       BccCombineFoldingPoints    fold_vote.cpp
//
// All positions are pixels of the reduced analysis image (about 75 dpi). The
// steps work on buffers the driver allocates and zero-fills; the sizes are
// given by the helpers below. Each step is memory-safe on any image size and
// any MBR, including an MBR without rows or columns; see the notes per step.
#pragma once

#include <cstdint>

#include "common/bcc_int.h"
#include "common/bcc_records.h"

/// Ten bright segments per row, row-major: entry k of row y is y * 10 + k.
constexpr uint32_t kBccSegmentsPerRow = 10;

/// Bytes per row of the one-bit edge map: (width >> 3) + 1.
constexpr uint32_t BccEdgeBitmapStride(uint32_t width) { return (width >> 3) + 1; }

/// Number of 9-row block rows (or 9-column block columns) for a size v:
/// ((v + 8) * 114) >> 10 (114/1024 stands for 1/9).
constexpr uint32_t BccBlockCount(uint32_t v) { return bcc::mul_shift(v + 8, 114, 10); }

/// Block index of a coordinate: (v * 114) >> 10; equals v / 9 below 512.
constexpr uint32_t BccBlockIndex(uint32_t v) { return bcc::mul_shift(v, 114, 10); }

/// Number of MBR rows, Bottom - Top, or 0 when the bottom is not below the top.
/// This is the length of each side profile the driver allocates.
constexpr uint32_t BccMbrRows(const BccMbr& mbr) {
  return mbr.Bottom > mbr.Top ? bcc::u32(int64_t{mbr.Bottom} - mbr.Top) : 0u;
}

/// Side value of a side: MBR Left for side 0, MBR Right - 1 for side 1.
constexpr uint32_t BccSideValue(const BccMbr& mbr, int side) {
  return side == 0 ? bcc::u32(mbr.Left) : bcc::u32(int64_t{mbr.Right} - 1);
}

/// The side profile entry of side (0 or 1) at absolute row y, with y clamped
/// into the MBR rows Top .. Bottom - 1 (and into the profile's Length). A
/// profile without entries reads as the side value.
inline uint32_t BccSideProfileAt(const BccSideProfiles& profiles, const BccMbr& mbr, int side, int64_t y) {
  const uint32_t length = profiles.Length;
  const uint32_t* entries = profiles.Profile[side == 0 ? 0 : 1];
  if (length == 0 || entries == nullptr) return BccSideValue(mbr, side);
  int64_t i = y - int64_t{mbr.Top};
  i = bcc::clamp<int64_t>(i, 0, int64_t{length} - 1);
  return entries[i];
}

/// The book's tilt from the side profiles at a quarter and three quarters of
/// the MBR height. At most one flag is 1.
struct BccSkewFlags {
  int32_t Clockwise;
  int32_t CounterClockwise;
};

/// One streaming pass over the reduced image: the one-bit edge map, strong
/// pixel counts per row and per column, the block-row counts of horizontal
/// edges, ten bright segments per row, the edge extent (gBccEdgeExtent, reset
/// first) and the contents (ink) level.
///
/// Notes:
///  1. edgeBitmap holds height * BccEdgeBitmapStride(width) bytes, blockRowCounts
///     BccBlockCount(height) counters, rowCounts height, columnCounts width
///     counters, segments height * 10 entries; all arrive zero-filled.
///  2. channels 1 (or 0) is one grey byte per pixel; 2 or more is three bytes.
///  3. Rows 1 to height - 5 and columns 1 to width - 2 are analysed. An image
///     with fewer than 6 rows or fewer than 3 columns has nothing to analyse
///     and is not read at all; it leaves every output empty, the contents
///     level 0 and the extent reset.
///  4. The segment length is (width - 50) / 10 columns; below 50 columns it
///     would wrap, so no segment is closed and the table stays zero.
/// Returns 1.
int32_t BccComputeEdgeMap(const uint8_t* pixels, uint8_t* edgeBitmap, uint32_t* blockRowCounts, uint32_t* rowCounts,
                          uint32_t* columnCounts, uint8_t* contentsLevel, BccBrightSegment* segments, uint32_t width,
                          uint32_t height, uint8_t channels);

/// The book's bounding rectangle from the edge counts and gBccEdgeExtent: the
/// first column with at least 60 and the first row with at least 40 strong
/// pixels from each side, scanning from 5 inside the extent toward the middle;
/// defaults 25 inside the image border. nearExtent receives, per side, whether
/// the MBR side lies less than 15 pixels inside the extent.
///
/// Notes:
///  1. A scan never leaves the count arrays, whatever extent it is given.
///  2. For images below 50 pixels the defaults give an MBR without rows or
///     columns (Bottom <= Top, Right <= Left); the later steps accept that.
BccMbr BccDetectMbr(BccMbrNearExtent* nearExtent, const uint32_t* columnCounts, const uint32_t* rowCounts,
                    uint32_t width, uint32_t height);

/// Traces the first edge pixel inward from each MBR side on every MBR row,
/// cleans both profiles of short runs and zigzags, fills their gaps and finds
/// the inward notch of each side in the middle band (the first fold candidate).
///
/// Notes:
///  1. profiles->Profile[0] and [1] hold profiles->Length zero-filled entries;
///     Length should be BccMbrRows(mbr). Only min(Length, MBR rows) entries
///     are used; an MBR without rows leaves the profiles alone and finds no notch.
///  2. Bitmap columns are tested only inside 0 .. width - 1 and rows only inside
///     0 .. height - 1; a bit outside the image reads as clear.
///  3. A side without any edge pixel is filled with its side value.
///  4. height bounds the bitmap rows; the profiles never reach past the MBR,
///     so no row outside the image is read in practice.
void BccTraceSideProfiles(const uint8_t* edgeBitmap, BccFoldingPoints* points, BccSideProfiles* profiles,
                          const BccMbr& mbr, const BccMbrNearExtent& nearExtent, uint32_t width, uint32_t height);

/// The paper level just inside each side boundary on every MBR row (the two
/// shadow profiles, indexed by absolute row), the paper level, the constants
/// of the shadow correction, and on each side the deepest dip in the middle
/// band (the second fold candidate).
///
/// Notes:
///  1. shadow->Profile[0] and [1] point to height zero-filled bytes.
///  2. Rows are limited to the MBR rows inside 0 .. height - 1; the dip test
///     reads two rows either side of a row and never leaves the profiles.
///  3. MbrLengthBshift is 1048576 / ((Right - Left) * f) as unsigned numbers;
///     it is 0 when that product is 0 (an MBR without width, or f = 0).
/// Returns 1.
int32_t BccExtractShadowProfiles(BccShadowProfile* shadow, BccFoldingPoints* points, const BccBrightSegment* segments,
                                 const BccSideProfiles& profiles, uint8_t contentsLevel, const BccMbr& mbr,
                                 uint32_t width, uint32_t height, uint32_t f);

/// The third fold candidate: the strongest stretch of block rows in the middle
/// band whose horizontal-edge block count spans nearly the whole MBR width,
/// and on each side the row where the side profile departs furthest from the
/// chord across that stretch.
///
/// Notes:
///  1. blockRowCounts holds BccBlockCount(height) counters (from the edge map).
///  2. The stretch rows are clipped to the MBR rows before the chord is taken.
///  3. Reads gBccEdgeExtent of the same analysis.
void BccFindFoldByBlocks(const BccSideProfiles& profiles, const uint32_t* blockRowCounts, const BccMbr& mbr,
                         BccFoldingPoints* points, uint32_t width, uint32_t height);

/// Votes on the three fold candidates (side-profile notch, shadow dip,
/// horizontal-edge stretch) side by side, reconciles the two sides, reads the
/// final columns from the side profiles and classifies the tilt.
///
/// Notes:
///  1. Only the Y and Found fields of the candidates are used.
///  2. Side-profile reads at rows outside the MBR rows are clamped into them.
void BccCombineFoldingPoints(BccFoldingPoints* combined, const BccFoldingPoints& notch, const BccFoldingPoints& shadow,
                             const BccFoldingPoints& blocks, const BccSideProfiles& profiles, const BccMbr& mbr,
                             BccSkewFlags* skew);
