// Edge map of the reduced copy: the fine structure of the print.
//
//   BccOrientationChannelsSupported  which pixel layouts the detector reads
//   BccOrientationGrey               grey conversion
//   BccMeanFilter3x3                 3 x 3 mean
//   BccEdgeFilter3x3                 stroke edges, 0 or 200
//   BccIsolatedPointFilter3x3        clears isolated points
//   BccOrientationEdgeMap            the four in order
//
// Method. The grey copy is smoothed with a 3 x 3 mean, so that paper grain and
// scanner noise do not count; a 3 x 3 kernel that weighs the centre against
// its side neighbours (corners 1, sides -3, centre 8) then marks the dark side
// of every stroke edge with 200; a last pass clears marks that stand alone or
// touch their neighbours only diagonally, which are dust rather than print.
// Each filter reads one buffer and writes another; the first and last row and
// column (the border) have no full neighbourhood and are copied (mean) or
// cleared (edge, isolated point).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/bcc_alloc.h"
#include "orientation/orientation_steps.h"
#include "common/row_loops.h"

namespace {

/// The interior columns 1 to end - 1 of one row, in chunks (see row_loops.h).
template <typename Rule>
BCC_ROW_FUNCTION void InteriorRow(const uint8_t* __restrict a, const uint8_t* __restrict m, const uint8_t* __restrict b,
                                  uint8_t* __restrict out, size_t end, Rule rule) {
  size_t x = 1;
  for (; x + kBccRowChunk <= end; x += kBccRowChunk) {
    for (size_t t = 0; t < kBccRowChunk; ++t) out[x + t] = rule(a + x + t - 1, m + x + t - 1, b + x + t - 1);
  }
  for (; x < end; ++x) out[x] = rule(a + x - 1, m + x - 1, b + x - 1);
}

/// Runs a 3 x 3 rule over a w x h image. rule(A, M, B) gets the rows above,
/// at and below the pixel, each pointing at the pixel's left neighbour (so
/// A[0], A[1], A[2] are the three above it), and returns the output pixel.
/// Border pixels (first and last row and column) get border(source pixel).
template <typename Rule, typename Border>
void Filter3x3(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, Rule rule, Border border) {
  if (!src || !dst || w == 0 || h == 0) return;
  const size_t stride = w;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* m = src + y * stride;
    uint8_t* out = dst + y * stride;
    if (y == 0 || y + 1 == h || w < 3) {
      for (uint32_t x = 0; x < w; ++x) out[x] = border(m[x]);
      continue;
    }
    out[0] = border(m[0]);
    InteriorRow(m - stride, m, m + stride, out, stride - 1, rule);
    out[w - 1] = border(m[w - 1]);
  }
}

/// The three products b * 0.299, b * 0.587 and b * 0.114 for every byte, each
/// the same double the multiplication gives; the sum is still formed per pixel
/// in the order red + green + blue.
struct GreyWeights {
  double red[256];
  double green[256];
  double blue[256];
};

const GreyWeights& Weights() {
  static const GreyWeights table = [] {
    GreyWeights t{};
    for (int b = 0; b < 256; ++b) {
      t.red[b] = static_cast<double>(b) * 0.299;
      t.green[b] = static_cast<double>(b) * 0.587;
      t.blue[b] = static_cast<double>(b) * 0.114;
    }
    return t;
  }();
  return table;
}

}  // namespace

bool BccOrientationChannelsSupported(uint8_t channels) { return channels == 1 || channels == 3 || channels == 4; }

bool BccOrientationGrey(const uint8_t* image, uint8_t* grey, size_t count, uint8_t channels) {
  if (!BccOrientationChannelsSupported(channels)) return false;
  if (count == 0) return true;
  if (!image || !grey) return false;
  if (channels == 1) {
    std::memcpy(grey, image, count);
    return true;
  }
  const GreyWeights& t = Weights();
  const size_t ch = channels;
  for (size_t p = 0; p < count; ++p) {
    const uint8_t* b = image + p * ch;
    const double v = t.red[b[0]] + t.green[b[1]] + t.blue[b[2]];
    grey[p] = v < 0.0 ? uint8_t{0} : v > 255.0 ? uint8_t{255} : static_cast<uint8_t>(v + 0.5);
  }
  return true;
}

void BccMeanFilter3x3(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h) {
  Filter3x3(
      src, dst, w, h,
      [](const uint8_t* a, const uint8_t* m, const uint8_t* b) {
        const uint32_t sum = uint32_t{a[0]} + a[1] + a[2] + m[0] + m[1] + m[2] + b[0] + b[1] + b[2];
        return static_cast<uint8_t>(sum / 9);
      },
      [](uint8_t v) { return v; });
}

void BccEdgeFilter3x3(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h) {
  Filter3x3(
      src, dst, w, h,
      [](const uint8_t* a, const uint8_t* m, const uint8_t* b) {
        const int32_t corners = int32_t{a[0]} + a[2] + b[0] + b[2];
        const int32_t sides = int32_t{a[1]} + b[1] + m[0] + m[2];
        const int32_t response = corners - 3 * sides + 8 * int32_t{m[1]};
        return response >= 16 ? kBccOrientationEdge : uint8_t{0};
      },
      [](uint8_t) { return uint8_t{0}; });
}

void BccIsolatedPointFilter3x3(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h) {
  Filter3x3(
      src, dst, w, h,
      [](const uint8_t* a, const uint8_t* m, const uint8_t* b) {
        const int32_t corners = int32_t{a[0]} + a[2] + b[0] + b[2];
        const int32_t sides = int32_t{a[1]} + b[1] + m[0] + m[2];
        const uint8_t centre = m[1];
        return corners - 3 * sides == 0 ? uint8_t{0} : centre;
      },
      [](uint8_t) { return uint8_t{0}; });
}

bool BccOrientationEdgeMap(const uint8_t* reduced, uint8_t* edge, uint32_t w2, uint32_t h2, uint8_t channels) {
  if (!BccOrientationChannelsSupported(channels)) return false;
  const uint64_t count = static_cast<uint64_t>(w2) * h2;
  if (count == 0) return true;
  if (!reduced || !edge || count > SIZE_MAX) return false;
  const size_t n = static_cast<size_t>(count);
  // One working buffer: the passes alternate between it and the edge map.
  auto work = BccTake<uint8_t>(n);
  if (!work) return false;
  BccOrientationGrey(reduced, work.get(), n, channels);
  BccMeanFilter3x3(work.get(), edge, w2, h2);
  BccEdgeFilter3x3(edge, work.get(), w2, h2);
  BccIsolatedPointFilter3x3(work.get(), edge, w2, h2);
  return true;
}
