// The outputs of the two-page edge-map pass for one image, each buffer sized
// and zero-filled as the driver sizes it, shared by the edge-map tests and the
// landmark runs that start from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis_two_page/landmarks.h"
#include "common/bcc_pixel.h"

struct EdgeMapBuffers {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bits;
  std::vector<uint32_t> blocks, rows, columns;
  std::vector<BccBrightSegment> segments;
  uint8_t contents = 0;  // left as it is when the pass writes no level

  /// Sizes the buffers for width x height and runs the pass over pixels (null
  /// allowed); returns what the pass returns.
  int32_t ComputeEdgeMap(const uint8_t* pixels, uint32_t w, uint32_t h, uint8_t channels) {
    width = w;
    height = h;
    bits.assign(size_t{h} * BccEdgeBitmapStride(w), 0);
    blocks.assign(BccBlockCount(h), 0);
    rows.assign(h, 0);
    columns.assign(w, 0);
    segments.assign(size_t{h} * kBccSegmentsPerRow, BccBrightSegment{0, 0, 0});
    return BccComputeEdgeMap(pixels, bits.data(), blocks.data(), rows.data(), columns.data(), &contents,
                             segments.data(), w, h, channels);
  }

  bool bit(uint32_t x, uint32_t y) const { return BccGetBit(bits.data(), x, y, BccEdgeBitmapStride(width)) != 0; }
};
