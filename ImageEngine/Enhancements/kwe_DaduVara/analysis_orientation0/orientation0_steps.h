// The steps of the orientation-0 analysis (the book stands upright, its fold
// running from the top to the bottom of the image).
//
//   edge map            BccEdgeMapOrientation0                edge_map_orientation0.cpp
//   bounding rectangle  BccFindMbrOrientation0                mbr_orientation0.cpp
//   shadow profiles     BccExtractShadowProfilesOrientation0  shadow_profile_orientation0.cpp
//   fold                BccFindFoldOrientation0               fold_orientation0.cpp
//   profile check       BccCheckShadowProfiles                profile_check_orientation0.cpp
//
// All positions are pixels of the reduced analysis image (about 75 dpi), of
// width W and height H. The steps work on buffers the driver provides; only
// the edge map takes working memory of its own (a few rows per thread and one
// luma byte per pixel), the others a few hundred bytes at most. When the edge
// map cannot have its memory it leaves every output empty.
#pragma once

#include <cstdint>

#include "common/bcc_records.h"

/// Ten bright segments per column, column-major: entry k of column c is c * 10 + k.
constexpr uint32_t kBccSegmentsPerColumn = 10;

/// One streaming pass over the reduced image: strong-gradient counts per row
/// and per column, the contents (ink) level, the edge extent (gBccEdgeExtent,
/// reset first) and the bright segments down each column.
///
/// Notes:
///  1. rowCounts holds height counters, columnCounts width counters, segments
///     width * 10 entries; all arrive zero-filled and are only added to.
///  2. channels 1 (or 0) is one grey byte per pixel; 2 or more is three bytes
///     per pixel (red, green, blue), so the image holds width * height * 3 bytes.
///  3. Rows 1 to height - 5 and columns 1 to width - 2 are analysed; an image
///     too small for that (height below 5, width below 3) is not read at all and
///     leaves every output empty.
///  4. The segment length is (height - 50) / 10 rows; below 50 rows it would
///     wrap, so no segment is recorded and the table stays zero.
/// Returns 1.
int32_t BccEdgeMapOrientation0(const uint8_t* pixels, uint32_t* rowCounts, uint32_t* columnCounts,
                               uint8_t* contentsLevel, BccBrightSegment* segments, uint32_t width, uint32_t height,
                               uint8_t channels);

/// The book's bounding rectangle from the edge counts and gBccEdgeExtent.
///
/// Notes:
///  1. Left, Top and Bottom are the first column (row) with at least 40 (60)
///     strong pixels that follows at least one column (row) below it, scanning
///     from 5 inside the extent toward the middle; defaults 25, 25, height - 25.
///  2. Right is the extent's right minus 5, with no search; it is negative for
///     an empty extent, which gives an MBR without columns.
///  3. A scan never leaves the count arrays, whatever extent it is given.
BccMbr BccFindMbrOrientation0(const uint32_t* columnCounts, const uint32_t* rowCounts, uint32_t width, uint32_t height);

/// The paper level along the MBR top (Profile[0]) and bottom (Profile[1]) of
/// every MBR column, the paper level, the reciprocals of the correction and
/// the fold candidates (the darkest dip on each profile).
///
/// Notes:
///  1. profile->Profile[0] and [1] point to width zero-filled bytes, indexed by
///     column; columns the MBR does not cover stay 0.
///  2. The columns run from MBR Left to Right - 1 as signed numbers (none when
///     Right is not right of Left), limited to the table's width.
///  3. MbrLengthBshift is 2^20 / ((Bottom - Top) * f); it is 0 when that
///     product is not positive (no MBR rows, or f = 0).
/// Returns 1.
int32_t BccExtractShadowProfilesOrientation0(BccShadowProfile* profile, BccFoldingPoints* candidates,
                                             const BccBrightSegment* segments, const BccMbr& mbr, uint32_t width,
                                             uint32_t height, uint8_t contentsLevel, uint32_t f);

/// The fold column at the MBR top and bottom from the two fold candidates.
/// The output is cleared first; its Found flags stay 0.
void BccFindFoldOrientation0(BccFoldingPoints* points, const BccFoldingPoints& candidates, const BccMbr& mbr);

/// Smooths single-column spikes out of both profiles (width entries each) and
/// replaces a profile that jumps twice or more in the middle of the MBR width
/// by the other one, or both by the flat BackgroundLv.
/// Returns 1 when both profiles were kept, 0 otherwise.
int32_t BccCheckShadowProfiles(BccShadowProfile* profile, const BccMbr& mbr, uint32_t width);
