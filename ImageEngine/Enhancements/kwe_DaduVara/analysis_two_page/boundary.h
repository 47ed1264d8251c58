// The boundary model of the two-page analysis: from the landmarks (side
// profiles, fold rows, MBR) to the page outline and the page-settings record.
//
//   boundary lines      BccFitBoundaryLines            boundary_lines.cpp
//   page rectangles     BccComputePageRects            page_rects.cpp
//   page outline        BccFitPageOutline              page_outline.cpp
//                       BccCheckQuadrant, BccSetFallbackQuadrant, BccComputeLineCoefs
//   quadrant curves     BccFitQuadrantCurve            curve_fit.cpp
//                       BccSearchCurveCoefs, BccAnchorCurve
//   shadow check        BccCheckShadowProfilesTwoPage  shadow_check.cpp
//   record filling      BccScaleToFullResolution       record_fill.cpp
//                       BccFillPageSetting, BccFillFallbackPageSetting
//
// Method. On each side of the book the page edge is straight away from the
// fold and bends toward it. In each quadrant (UR, UL on side 0, LR, LL on
// side 1) the longest straight stretch of the side profile is found and
// extended toward the fold; the ends of the four stretches are brought into
// agreement. Each quadrant is then tested; a good one gets a 16.16 straight
// piece and a parabola from the end of the piece to the fold, found by an
// integer grid search; a bad one a vertical edge at its page rectangle.
//
// Units. Everything up to the scaling is in reduced-image pixels (about
// 75 dpi), except the line and curve coefficients, which are computed in
// full-resolution pixels directly. Side-profile reads go through
// BccSideProfileAt, which clamps the row into the MBR rows.
#pragma once

#include <cstdint>

#include "common/bcc_records.h"
#include "common/page_setting.h"

/// Quadrant codes, in the order of the outline records; the two outer lines
/// follow them in the coefficient record.
enum BccQuadrant : int {
  BCC_UR = 0,           ///< side 0, upper half (right page), top of the book down to the fold
  BCC_UL = 1,           ///< side 0, lower half (left page), fold down to the bottom of the book
  BCC_LR = 2,           ///< side 1, upper half
  BCC_LL = 3,           ///< side 1, lower half
  BCC_TOP_EDGE = 4,     ///< outer line along the book's top edge (the right-page line)
  BCC_BOTTOM_EDGE = 5,  ///< outer line along the book's bottom edge (the left-page line)
};

/// One straight stretch of a side profile. The line's column at row y, times
/// 1024, is (SlopeNum * y) / SlopeDen + Intercept (32-bit, truncating).
struct BccBoundaryLine {
  int32_t SlopeNum;   ///< column difference times 1024
  int32_t SlopeDen;   ///< row difference (never 0)
  int32_t Intercept;  ///< column at row 0, times 1024
  int32_t StartX;     ///< upper end point
  int32_t StartY;
  int32_t EndX;  ///< lower end point
  int32_t EndY;
  int32_t Length;  ///< row span of the stretch found, 0 when none was found
};

/// The four boundary lines, in this order.
struct BccBoundaryLines {
  BccBoundaryLine UL;  ///< side 0, from the fold down
  BccBoundaryLine LL;  ///< side 1, from the fold down
  BccBoundaryLine UR;  ///< side 0, from the top down to the fold
  BccBoundaryLine LR;  ///< side 1, from the top down to the fold
};

/// The line of a quadrant (BCC_UR .. BCC_LL).
BccBoundaryLine& BccLineOf(BccBoundaryLines& lines, BccQuadrant quadrant);
const BccBoundaryLine& BccLineOf(const BccBoundaryLines& lines, BccQuadrant quadrant);

/// Column of a boundary line at row y, times 1024; a zero SlopeDen reads as
/// the intercept.
int32_t BccBoundaryLineAt(const BccBoundaryLine& line, int32_t y);

struct BccOutlinePoint {
  int32_t X;
  int32_t Y;
};

/// The outer end of a quadrant's straight piece and the end nearer the fold,
/// where the curve takes over.
struct BccQuadrantPoints {
  BccOutlinePoint Line;
  BccOutlinePoint Curve;
};

/// The eight outline points: UR line, UR curve, UL line, UL curve, LR line,
/// LR curve, LL line, LL curve (index by BccQuadrant).
struct BccOutlinePoints {
  BccQuadrantPoints Quadrant[4];
};

/// Curve and line numbers of one outline entry, full-resolution pixels.
///   curve: column(y) = C + ((((A * (y - B)) >> 2) * ((y - B) >> 1)) >> 17)
///   line:  column(y) = B + ((A * y + R) >> 16), R = +-32768 by the sign of A
///   outer line (BCC_TOP_EDGE, BCC_BOTTOM_EDGE): column(y) = A * y + B
struct BccOutlineCoef {
  int32_t CurveA;
  int32_t CurveB;
  int32_t CurveC;
  int32_t LineA;
  int32_t LineB;
};

/// UR, UL, LR, LL, top edge, bottom edge (index by BccQuadrant).
struct BccOutlineCoefs {
  BccOutlineCoef Entry[6];
};

/// A parabola found by the grid search.
struct BccCurveCoefs {
  int32_t A;
  int32_t B;
  int32_t C;
};

/// Fits the four boundary lines: the longest straight stretch per quadrant,
/// its extension toward the fold, then agreement of the upper ends, of the
/// lower ends, and the reach of the outer ends toward the MBR top and bottom.
///
/// Notes:
///  1. Deviations are measured in 1/1024 column: a stretch closes on a mean
///     deviation above 1.75 pixels (over more than 5 rows) or a single one
///     above 3 pixels; the extension accepts rows within 0.75 pixel and stops
///     after 5 misses in a row or 1001 steps.
///  2. The fold rows that bound the searches and walks are taken inside the
///     MBR rows (Top .. Bottom - 1); a fold row outside would make a search
///     run beyond the profile. A quadrant whose range is empty keeps its
///     initial line (slope 0, Length 0) and is not extended.
///  3. Upper (lower) ends more than 25 rows apart are reconciled unless the
///     tilt flag says the difference is real; the near-extent flags say which
///     side to trust.
/// Returns 1.
int32_t BccFitBoundaryLines(BccBoundaryLines* lines, const BccSideProfiles& profiles, const BccFoldingPoints& folding,
                            const BccMbr& mbr, const BccMbrNearExtent& nearExtent, int32_t clockwise,
                            int32_t counterClockwise);

/// Steps of BccFitBoundaryLines, after the searches and extensions. The upper
/// ends (StartY of UR and LR) or the lower ends (EndY of UL and LL) more than
/// 25 rows apart are moved together: to the other side's row when the
/// near-extent flag of a side says it is trustworthy (Left first), else to
/// their middle (less than 35 apart) or to the outer of the two. Nothing moves
/// when the tilt flag explains the difference. The new column is read from
/// each quadrant's own profile.
void BccAgreeUpperEnds(BccBoundaryLines* lines, const BccSideProfiles& profiles, const BccMbr& mbr,
                       const BccMbrNearExtent& nearExtent, int32_t clockwise, int32_t counterClockwise);
void BccAgreeLowerEnds(BccBoundaryLines* lines, const BccSideProfiles& profiles, const BccMbr& mbr,
                       const BccMbrNearExtent& nearExtent, int32_t clockwise, int32_t counterClockwise);
/// Stretches an outer end that stops short of the MBR to within u = 1.5 % of
/// the MBR height of its top or bottom, except at the two corners that the
/// tilt flag says may lie inside the MBR.
void BccReachOuterEnds(BccBoundaryLines* lines, const BccSideProfiles& profiles, const BccMbr& mbr, int32_t clockwise,
                       int32_t counterClockwise);

/// The right-page rectangle (top of the book down to the fold) and the
/// left-page rectangle (fold down to the bottom of the book): the box of the
/// fold points and the straight pieces of each half, widened by 5 pixels and
/// kept inside the MBR. When either is narrower than tall, the narrower one
/// takes the columns of the wider one.
void BccComputePageRects(BccPageRect* leftPage, BccPageRect* rightPage, const BccFoldingPoints& folding,
                         const BccBoundaryLines& lines, const BccMbr& mbr);

/// Tests a quadrant (BCC_UR .. BCC_LL) before its curve is fitted: no jump of
/// more than 10 columns between adjacent rows next to the fold (only rows
/// inside the MBR are examined), and a straight piece at most 1 column in 8
/// rows from vertical. Returns 1 when it passes. A line with SlopeDen 0 fails.
int32_t BccCheckQuadrant(const BccFoldingPoints& folding, const BccBoundaryLines& lines,
                         const BccSideProfiles& profiles, const BccMbr& mbr, const BccPageRect& pageRect,
                         BccQuadrant quadrant);

/// A vertical edge at the side of the page rectangle and no curve: the
/// quadrant's curve point lies on the fold row, so its curve covers no row.
void BccSetFallbackQuadrant(BccOutlinePoints* points, BccOutlineCoefs* coefs, const BccFoldingPoints& folding,
                            const BccPageRect& pageRect, BccQuadrant quadrant, uint32_t f);

/// The straight piece of a quadrant (16.16 slope) or an outer line (whole
/// slope) through two end points moved 3 columns into the book, in
/// full-resolution pixels. For a quadrant also sets its line and curve points.
void BccComputeLineCoefs(BccOutlinePoints* points, BccOutlineCoefs* coefs, const BccBoundaryLines& lines,
                         BccQuadrant entry, uint32_t f);

/// Samples the side profile from the quadrant's curve point to the fold (at
/// most 20 samples), searches the parabola and stores its A, B, C.
void BccFitQuadrantCurve(BccOutlineCoefs* coefs, const BccOutlinePoints& points, const BccSideProfiles& profiles,
                         const BccFoldingPoints& folding, const BccMbr& mbr, BccQuadrant quadrant, uint32_t f);

/// The three-stage integer grid search for the parabola through samples lying
/// at full-resolution rows startRow + i * rowStep (i < count, count at most
/// 20). Side 0 searches A in 0..1022, side 1 in -1024..-1. endRow is not used.
///
/// Notes:
///  1. The error is the sum of squared column differences in signed 32 bits,
///     cut short once it exceeds the best so far; a wrapped (negative) sum is
///     refused; ties go to the candidate evaluated later.
///  2. Stage 1: C, B in steps of 128, A in steps of 8; stage 2: B, C in steps
///     of 16 within 64, one A; stage 3: every value within 8 (A within 4).
void BccSearchCurveCoefs(BccCurveCoefs* result, const int32_t* samples, uint32_t count, int32_t endRow,
                         int32_t startRow, int32_t rowStep, int side);

/// Shifts the quadrant's parabola sideways so that it meets the straight piece
/// at the curve point's row.
void BccAnchorCurve(BccOutlineCoefs* coefs, const BccOutlinePoints& points, BccQuadrant quadrant, uint32_t f);

/// Runs the quadrant checks, line fits and curve fits (UR, LR, UL, LL), then
/// the two outer lines. Returns 1 when at most one quadrant failed its check.
int32_t BccFitPageOutline(BccOutlinePoints* points, BccOutlineCoefs* coefs, const BccSideProfiles& profiles,
                          const BccFoldingPoints& folding, const BccBoundaryLines& lines, const BccMbr& mbr,
                          const BccPageRect& leftPage, const BccPageRect& rightPage, uint32_t f);

/// Smooths single-row spikes out of both shadow profiles over the MBR rows,
/// counts jumps of more than 10 levels between 20 % and 80 % of the MBR
/// height, and replaces a profile with two or more jumps by the other one, or
/// both by the paper level. Returns 1 when neither was replaced.
///
/// Notes:
///  1. Each profile holds height entries indexed by the absolute row; rows are
///     examined only where a row above and below exist in the profile.
///  2. The contents level and the folding points are not used.
int32_t BccCheckShadowProfilesTwoPage(BccShadowProfile* shadow, uint8_t contentsLevel, const BccMbr& mbr,
                                      const BccFoldingPoints& folding, uint32_t height);

/// Multiplies the MBR, both page rectangles, the outline points and the fold
/// points by f; the line-point rows become the right page's Top (UR, LR) and
/// the left page's Bottom (UL, LL).
void BccScaleToFullResolution(BccMbr* mbr, BccPageRect* rightPage, BccPageRect* leftPage, BccOutlinePoints* points,
                              BccFoldingPoints* folding, uint32_t f);

/// Writes every field of the page-settings record from the scaled results and
/// copies height bytes of each shadow profile into the record's buffers
/// (a null buffer is skipped). contentsLevel is not used: the level comes
/// from the shadow profile record.
void BccFillPageSetting(BccPageSetting* setting, int32_t analysisSuccess, const BccMbr& mbr,
                        const BccPageRect& rightPage, const BccPageRect& leftPage, const BccFoldingPoints& folding,
                        const BccOutlinePoints& points, const BccOutlineCoefs& coefs, const BccShadowProfile& shadow,
                        uint8_t contentsLevel, uint32_t height);

/// The record of an analysis that could not run (a working buffer could not
/// be had, or the MBR has no rows or no columns): BCC_BOUNDARY_ESTIMATION 0,
/// the MBR the whole image, the fold at the middle row, the right page above
/// and the left page below it, every quadrant a vertical edge at the MBR side,
/// and both shadow profiles flat at the paper level 255 (the shadow correction
/// then finds no shadow to lift). width and height are the reduced image's.
void BccFillFallbackPageSetting(BccPageSetting* setting, uint32_t width, uint32_t height, uint32_t f);
