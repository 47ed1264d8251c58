// The steps of the orientation detector, one function each.
//
//   Reduction to about 150 dpi
//     BccResampleStep            step of the source per destination pixel, in 1/4096
//     BccResampledSize           size of the reduced copy
//     BccResample                bilinear reduction, integer arithmetic
//   Edge map
//     BccOrientationGrey         grey conversion with the 0.299 / 0.587 / 0.114 weights
//     BccMeanFilter3x3           3 x 3 mean (border copied)
//     BccEdgeFilter3x3           stroke edges, 0 or 200 (border 0)
//     BccIsolatedPointFilter3x3  clears lone and corner-only points (border 0)
//     BccOrientationEdgeMap      grey, mean, edge, isolated point, in that order
//   Vote
//     BccCountEdgePixels         edge pixels per row and per column of one block
//     BccCountLinePatterns       text-line patterns in one profile
//     BccVoteOrientation         one vote per 128 x 128 block
//
// Method. Text lines printed across a block give a row profile of edge pixels
// that alternates between runs of high counts (rows through the letters) and
// runs of low counts (the gaps between lines); the column profile of the same
// block is flat. Each block counts the line patterns in both profiles and votes
// for the direction with more of them. Floating point is used only for the
// step (single-precision ratio, double-precision quotient), the reduced size
// and the grey weights; everything else is integer arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orientation/orientation.h"

/// Resolution of the copy the detector works on (dots per inch).
constexpr int32_t kBccOrientationResolution = 150;
/// Side of a voting block (pixels of the reduced copy).
constexpr uint32_t kBccOrientationBlock = 128;
/// Value of an edge pixel in the edge map (all others are 0).
constexpr uint8_t kBccOrientationEdge = 200;
/// Results of the detector and the vote.
constexpr uint8_t kBccLinesAcross = 0;  ///< book upright, fold from top to bottom
constexpr uint8_t kBccLinesDown = 1;    ///< book turned by a quarter, fold across
constexpr uint8_t kBccUndecided = 3;

/// Step s of the reduction: 4096 / r truncated, where r = target / resolution
/// rounded to single precision and the quotient is taken in double precision.
/// 300 dpi gives 8192, 450 dpi 12287 (not 12288: the ratio is a float).
///
/// Notes:
///  1. Returns 0 when resolution or target is not positive: there is no step.
///  2. A quotient beyond the signed 32-bit range (resolutions near 2^31) is
///     held at INT32_MAX; the reduced size is then 0 for any real image.
int32_t BccResampleStep(int32_t resolution, int32_t target = kBccOrientationResolution);

/// Size (w2, h2) of the reduced copy: (4096 / s) * width in double precision,
/// truncated, but never more than width (an image at or below the target
/// resolution keeps its size); h2 likewise. 1000 px at 300 dpi gives 500.
///
/// Returns false, with w2 = h2 = 0, when the resolution gives no step.
/// w2 or h2 may be 0 for a tiny image at a high resolution.
///
/// Note: below the target the size is kept but the step is still below 4096,
/// so the copy holds the upper-left part of the image, magnified (at 100 dpi
/// the first two thirds of each side, 1.5 times larger). The detector reads
/// that part only.
bool BccResampledSize(uint32_t width, uint32_t height, int32_t resolution, uint32_t* w2, uint32_t* h2,
                      int32_t target = kBccOrientationResolution);

/// Fills dst (w2 * h2 * channels bytes, sizes from BccResampledSize) from src
/// (width * height * channels bytes) by bilinear interpolation in 1/4096:
/// destination pixel (j, i) samples the source at (s * j, s * i) / 4096; the two
/// source columns are interpolated down the rows first, each rounded half up,
/// then the two results across; at the last row (column) the next row (column)
/// is the same one. Returns false, having written nothing, when there is no
/// step or no pixel, or when its small column tables cannot be had.
bool BccResample(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint8_t channels,
                 int32_t resolution, int32_t target = kBccOrientationResolution);

/// Whether the detector handles this channel count: 3 (red, green, blue),
/// 4 (red, green, blue and a fourth byte that is ignored) or 1 (grey, used as
/// it is -- the weights sum to one, so this equals converting three equal
/// bytes).
bool BccOrientationChannelsSupported(uint8_t channels);

/// Grey of count pixels of channels bytes each: v = b0 * 0.299 + b1 * 0.587 +
/// b2 * 0.114 in double precision, in this order; 0 below 0, 255 above 255,
/// else v + 0.5 truncated. With one channel the byte is the grey.
/// Returns false, writing nothing, for an unsupported channel count.
bool BccOrientationGrey(const uint8_t* image, uint8_t* grey, size_t count, uint8_t channels);

/// 3 x 3 mean: interior pixels get the sum of their neighbourhood / 9
/// (truncated), border pixels (first or last row or column) are copied.
/// src and dst are w * h bytes and must not overlap.
void BccMeanFilter3x3(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h);

/// Stroke edges: response = corners - 3 * side neighbours + 8 * centre; 200
/// where the response is at least 16, else 0; border pixels are 0.
void BccEdgeFilter3x3(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h);

/// Isolated points: response = corners - 3 * side neighbours (centre not
/// counted); 0 where the response is 0, else the pixel unchanged; border 0.
/// On an edge map this clears a pixel with no neighbour set, and one with
/// exactly three corner neighbours and one side neighbour set.
void BccIsolatedPointFilter3x3(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h);

/// Edge map (w2 * h2 bytes, each 0 or 200) of the reduced copy: grey, mean,
/// edge, isolated point. edge also serves as one of the two buffers the passes
/// alternate between. Returns false, leaving edge untouched, for an unsupported
/// channel count or when the working buffer cannot be had.
bool BccOrientationEdgeMap(const uint8_t* reduced, uint8_t* edge, uint32_t w2, uint32_t h2, uint8_t channels = 3);

/// Clears both profiles (bh and bw entries) and counts, for each block pixel
/// equal to 200, one at its row and one at its column. The block has rows of bw
/// bytes. Returns false, touching nothing, when bw or bh exceeds 128 (a count
/// must fit a byte).
bool BccCountEdgePixels(const uint8_t* block, uint8_t* rowProfile, uint8_t* columnProfile, uint32_t bw, uint32_t bh);

/// Number of text-line patterns in a profile (a gap of low counts, a run of
/// high counts of at least 10, a closing gap, more than 10 positions from the
/// gap to the close), visiting positions 2 to length - 3. The count is doubled
/// when the profile value in the middle of the best pattern exceeds the mean of
/// the whole profile by more than 10. A profile shorter than 5 has none.
uint32_t BccCountLinePatterns(const uint8_t* profile, uint32_t length);

/// The block vote over an edge map of w2 * h2 bytes: 0 when more blocks show
/// lines across than lines down, 1 for the reverse, 3 on a tie (including no
/// vote at all). votes, when not null, receives the two counters.
uint8_t BccVoteOrientation(const uint8_t* edge, uint32_t w2, uint32_t h2, BccOrientationVotes* votes = nullptr);
