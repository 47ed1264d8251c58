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
#include <new>
#include <vector>

#include "orientation/orientation_steps.h"

namespace {

/// The 3 x 3 neighbourhood sums of pixel x in the middle row.
struct Neighbourhood {
  int32_t corners;
  int32_t sides;
  int32_t centre;
};

inline Neighbourhood At(const uint8_t* above, const uint8_t* middle, const uint8_t* below,
                        uint32_t x) {
  Neighbourhood n{};
  n.corners = above[x - 1] + above[x + 1] + below[x - 1] + below[x + 1];
  n.sides = above[x] + below[x] + middle[x - 1] + middle[x + 1];
  n.centre = middle[x];
  return n;
}

/// Runs an interior rule over a w x h image; border pixels get border(src pixel).
template <typename Interior, typename Border>
void Filter3x3(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, Interior interior,
               Border border) {
  if (!src || !dst || w == 0 || h == 0) return;
  const size_t stride = w;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* middle = src + y * stride;
    uint8_t* out = dst + y * stride;
    if (y == 0 || y + 1 == h || w < 3) {
      for (uint32_t x = 0; x < w; ++x) out[x] = border(middle[x]);
      continue;
    }
    const uint8_t* above = middle - stride;
    const uint8_t* below = middle + stride;
    out[0] = border(middle[0]);
    for (uint32_t x = 1; x + 1 < w; ++x) out[x] = interior(At(above, middle, below, x));
    out[w - 1] = border(middle[w - 1]);
  }
}

}  // namespace

bool BccOrientationChannelsSupported(uint8_t channels) {
  return channels == 1 || channels == 3 || channels == 4;
}

bool BccOrientationGrey(const uint8_t* image, uint8_t* grey, size_t count, uint8_t channels) {
  if (!BccOrientationChannelsSupported(channels)) return false;
  if (count == 0) return true;
  if (!image || !grey) return false;
  if (channels == 1) {
    std::memcpy(grey, image, count);
    return true;
  }
  const size_t ch = channels;
  for (size_t p = 0; p < count; ++p) {
    const uint8_t* b = image + p * ch;
    const double v = static_cast<double>(b[0]) * 0.299 + static_cast<double>(b[1]) * 0.587 +
                     static_cast<double>(b[2]) * 0.114;
    grey[p] = v < 0.0 ? uint8_t{0} : v > 255.0 ? uint8_t{255} : static_cast<uint8_t>(v + 0.5);
  }
  return true;
}

void BccMeanFilter3x3(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h) {
  Filter3x3(
      src, dst, w, h,
      [](const Neighbourhood& n) {
        return static_cast<uint8_t>((n.corners + n.sides + n.centre) / 9);
      },
      [](uint8_t v) { return v; });
}

void BccEdgeFilter3x3(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h) {
  Filter3x3(
      src, dst, w, h,
      [](const Neighbourhood& n) {
        const int32_t response = n.corners - 3 * n.sides + 8 * n.centre;
        return response >= 16 ? kBccOrientationEdge : uint8_t{0};
      },
      [](uint8_t) { return uint8_t{0}; });
}

void BccIsolatedPointFilter3x3(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h) {
  Filter3x3(
      src, dst, w, h,
      [](const Neighbourhood& n) {
        const int32_t response = n.corners - 3 * n.sides;
        return response == 0 ? uint8_t{0} : static_cast<uint8_t>(n.centre);
      },
      [](uint8_t) { return uint8_t{0}; });
}

bool BccOrientationEdgeMap(const uint8_t* reduced, uint8_t* edge, uint32_t w2, uint32_t h2,
                           uint8_t channels) {
  if (!BccOrientationChannelsSupported(channels)) return false;
  const uint64_t count = static_cast<uint64_t>(w2) * h2;
  if (count == 0) return true;
  if (!reduced || !edge || count > SIZE_MAX) return false;
  const size_t n = static_cast<size_t>(count);
  try {
    std::vector<uint8_t> a(n);
    std::vector<uint8_t> b(n);
    BccOrientationGrey(reduced, a.data(), n, channels);
    BccMeanFilter3x3(a.data(), b.data(), w2, h2);
    BccEdgeFilter3x3(b.data(), a.data(), w2, h2);
    BccIsolatedPointFilter3x3(a.data(), edge, w2, h2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
