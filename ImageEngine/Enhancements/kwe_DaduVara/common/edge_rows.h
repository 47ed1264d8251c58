// The row measurements both edge maps are made of, and the totals they share.
//
//   BccMeasureRows          rows [y0, y1) of the image, each smoothed and
//                           measured from its smoothed neighbours
//   BccMeasureRowGroup      one group of rows of an edge map's parallel pass
//   BccRowScratchBytes      the scratch one walk of BccMeasureRows needs
//   BccEdgeTotals           what one worker of an edge map adds up
//   BccAddUpWorkers         the workers' column counts, histograms, extents
//   BccContentsLevelOf      the ink level of a luminance histogram
//
// A row is smoothed from its neighbours (row 0 is taken as it is) and, for
// the pixels [1, width - 1), measured on the smoothed rows above, at and
// below it: the largest of its Prewitt gradients (of the three channels for
// colour), whether a vertical gradient is more than twice the horizontal one
// of its channel, and its luma (for grey, the smoothed byte itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bcc_records.h"

/// One row's measures, each indexed by pixel (valid in [1, width - 1)).
struct BccRowMeasures {
  const uint16_t* largest;  ///< the largest gradient
  const uint8_t* vertical;  ///< 1 when a vertical gradient is more than twice its horizontal one
  const uint8_t* luma;      ///< the smoothed luma
  const uint8_t* busy;      ///< 1 when the largest gradient is above kBccBusyGradient (0 outside [1, width - 1))
};

/// Above this gradient a pixel takes part in an edge map at all (it widens
/// the edge extent); the pixels at or below it are passed over.
constexpr uint16_t kBccBusyGradient = 25;

/// Bytes of scratch for BccMeasureRows over rows of width pixels of ch (1 or
/// 3) bytes.
size_t BccRowScratchBytes(uint32_t width, uint32_t ch);

/// Smoothed image row r into out: row 0 as it is, every other from its
/// neighbours (r + 1 must be a row of the image).
void BccSmoothImageRow(const uint8_t* pixels, uint32_t r, uint32_t width, uint32_t ch, uint8_t* out);

/// The measures of the smoothed row M between A (above) and B (below), kept in
/// scratch (past the three smoothed rows of BccRowScratchBytes).
BccRowMeasures BccMeasureRow(const uint8_t* A, const uint8_t* M, const uint8_t* B, uint32_t width, uint32_t ch,
                             uint8_t* scratch);

/// Calls row(y, measures) for y = y0 .. y1 - 1 (1 <= y0, y1 + 1 rows in the
/// image), each row smoothed once.
template <typename RowFn>
void BccMeasureRows(const uint8_t* pixels, uint32_t width, uint32_t ch, uint32_t y0, uint32_t y1, uint8_t* scratch,
                    RowFn&& row) {
  const size_t rowBytes = size_t{width} * ch;
  uint8_t* ring[3] = {scratch, scratch + rowBytes, scratch + 2 * rowBytes};
  uint8_t* measures = scratch + 3 * rowBytes;
  BccSmoothImageRow(pixels, y0 - 1, width, ch, ring[0]);
  BccSmoothImageRow(pixels, y0, width, ch, ring[1]);
  for (uint32_t y = y0; y < y1; ++y) {
    BccSmoothImageRow(pixels, y + 1, width, ch, ring[2]);
    row(y, BccMeasureRow(ring[0], ring[1], ring[2], width, ch, measures));
    uint8_t* oldest = ring[0];
    ring[0] = ring[1];
    ring[1] = ring[2];
    ring[2] = oldest;
  }
}

/// Rows measured as one item of an edge map's parallel pass: the rows 1 ..
/// height - 5 it analyses, in BccRowGroups(height) groups.
constexpr uint32_t kBccGroupRows = 16;

inline uint32_t BccRowGroups(uint32_t height) { return (height - 5 + kBccGroupRows - 1) / kBccGroupRows; }

/// BccMeasureRows over the rows of one group (height at least 6).
template <typename RowFn>
void BccMeasureRowGroup(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t ch, uint32_t group,
                        uint8_t* scratch, RowFn&& row) {
  const uint32_t y0 = 1 + group * kBccGroupRows;
  const uint32_t y1 = y0 + kBccGroupRows < height - 4 ? y0 + kBccGroupRows : height - 4;
  BccMeasureRows(pixels, width, ch, y0, y1, scratch, row);
}

/// Calls pixel(x) for every busy pixel x of the row, in increasing order,
/// passing over eight quiet pixels at a time.
template <typename PixelFn>
void BccForEachBusyPixel(const BccRowMeasures& m, uint32_t width, PixelFn&& pixel) {
  for (uint32_t base = 0; base + 1 < width; base += 8) {
    uint64_t word;
    std::memcpy(&word, m.busy + base, sizeof word);
    if (word == 0) continue;
    for (uint32_t x = base; x < base + 8; ++x) {
      if (m.busy[x] != 0) pixel(x);
    }
  }
}

/// What one worker of an edge map adds up over the rows it measures (besides
/// its column counts).
struct BccEdgeTotals {
  uint32_t histogram[256];
  BccEdgeExtent extent;
};

/// Adds the workers' column counts (width each, one after the other) to
/// columnCounts, their histograms to histogram and takes their extents into
/// extent (Top is the first row in scan order, so the smallest one found).
void BccAddUpWorkers(const uint32_t* columns, const BccEdgeTotals* totals, uint32_t workers, uint32_t width,
                     uint32_t* columnCounts, uint32_t* histogram, BccEdgeExtent& extent);

/// The contents level: the luminance below 50 that most strong pixels have,
/// the lowest such level on a tie, 0 when none has any.
inline uint8_t BccContentsLevelOf(const uint32_t* histogram) {
  uint8_t level = 0;
  uint32_t best = 0;
  for (uint32_t l = 0; l < 50; ++l) {
    if (histogram[l] > best) {
      best = histogram[l];
      level = static_cast<uint8_t>(l);
    }
  }
  return level;
}
