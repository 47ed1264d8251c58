// The outline of the book, row by row, on the two-page path (fold across the
// image, the right-hand page in the upper part).
//
//   BccLinePieceColumn    column of a straight piece (16.16 slope) at a row
//   BccCurvePieceColumn   column of a quadratic piece (vertex form) at a row
//   BccOuterLineColumn    column of an outer edge (whole-number slope) at a row
//   BccOutlineSpan        the inside of the outline on one row: [Left, Right)
//
// The left side of the outline is built, going down the image, from the top
// outer edge, the UR straight piece, the UR curve to the fold row, the UL
// curve, the UL straight piece and the bottom outer edge; the right side the
// same way from the LR and LL pieces. The shadow correction and the page-edge
// straightening both follow it.
#pragma once

#include <cstdint>

#include "common/page_setting.h"

/// One row of the outline: a pixel of the row is inside when Left <= x < Right.
struct BccSpan {
  uint32_t Left;
  uint32_t Right;
};

/// Straight piece: B + ((A * y + R) >> 16) with R = +0x8000 for A >= 0 and
/// -0x8000 for A < 0, in signed 64 bits, shift arithmetic, cut to 32 bits.
uint32_t BccLinePieceColumn(int32_t a, int32_t b, uint32_t y);

/// Quadratic piece: with d = y - B, C + ((((A * d) >> 2) * (d >> 1)) >> 17),
/// in signed 64 bits, each shift arithmetic and in this order, cut to 32 bits.
/// A is in units of 2^-20 columns per row squared.
uint32_t BccCurvePieceColumn(int32_t a, int32_t b, int32_t c, uint32_t y);

/// Outer edge of the book: A * y + B in plain 32-bit arithmetic (wraps).
uint32_t BccOuterLineColumn(int32_t a, int32_t b, uint32_t y);

/// The inside of the outline on row `row`, in full-resolution columns.
///
/// Notes:
///  1. Rows outside the MBR have no inside: (0, 0).
///  2. With BCC_BOUNDARY_ESTIMATION 0 every row of the MBR spans the whole
///     MBR width, its last column included.
///  3. Otherwise each side takes the piece that governs the row; a row above
///     (below) the corner of one side but not of the other starts (ends) on
///     the outer edge of the book; a row above or below both corners has no
///     inside. The result is clamped into the MBR, comparing as unsigned
///     numbers, so the last MBR column is never inside: a negative left reads
///     as a huge column (no inside), a negative right is clamped.
///  4. `setting` must not be null.
BccSpan BccOutlineSpan(const BccPageSetting* setting, uint32_t row);
