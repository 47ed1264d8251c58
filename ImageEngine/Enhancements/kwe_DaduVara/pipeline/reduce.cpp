// Reduction of the full-resolution image for the analyses.
//
// Each destination pixel is the plain mean (rounded down) of its factor x
// factor block; blocks on the last column and row that reach past the image
// average only the pixels inside it. The sums are exact integers, so they are
// gathered row by row (one pass over the source in memory order) rather than
// block by block; the result is the same.
#include <algorithm>
#include <vector>

#include "pipeline/pipeline.h"

void BccReduceImage(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                    uint8_t channels, uint8_t factor) {
  if (!source || !destination || width == 0 || height == 0 || factor == 0) return;
  const uint32_t k = factor;
  const uint32_t ch = channels > 1 ? 3u : 1u;  // bytes summed per pixel
  const uint32_t px = channels > 1 ? channels : 1u;  // bytes per pixel
  const uint32_t stride = width * px;
  const uint32_t rw = (width + k - 1) / k;
  const uint32_t rh = (height + k - 1) / k;
  const uint32_t dstride = rw * (channels > 1 ? channels : 1u);

  std::vector<uint32_t> sums(size_t{rw} * ch);
  std::vector<uint32_t> counts(rw);
  for (uint32_t by = 0; by < rh; ++by) {
    std::fill(sums.begin(), sums.end(), 0u);
    std::fill(counts.begin(), counts.end(), 0u);
    const uint32_t y0 = by * k;
    const uint32_t y1 = y0 + k < height ? y0 + k : height;
    for (uint32_t y = y0; y < y1; ++y) {
      const uint8_t* row = source + size_t{y} * stride;
      const uint8_t* p = row;
      for (uint32_t bx = 0, x = 0; bx < rw; ++bx) {
        uint32_t* s = &sums[size_t{bx} * ch];
        const uint32_t xend = x + k < width ? x + k : width;
        counts[bx] += xend - x;
        for (; x < xend; ++x, p += px) {
          s[0] += p[0];
          if (ch == 3) {
            s[1] += p[1];
            s[2] += p[2];
          }
        }
      }
    }
    uint8_t* out = destination + size_t{by} * dstride;
    for (uint32_t bx = 0; bx < rw; ++bx) {
      const uint32_t n = counts[bx];
      const uint32_t* s = &sums[size_t{bx} * ch];
      uint8_t* d = out + size_t{bx} * px;
      d[0] = static_cast<uint8_t>(s[0] / n);
      if (ch == 3) {
        d[1] = static_cast<uint8_t>(s[1] / n);
        d[2] = static_cast<uint8_t>(s[2] / n);
      }
    }
  }
}
