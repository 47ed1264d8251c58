// Reduction of the scan to about 150 dpi for the orientation detector.
//
//   BccResampleStep    step of the source per destination pixel, in 1/4096
//   BccResampledSize   size of the reduced copy
//   BccResample        bilinear reduction
//
// Method. The ratio r = 150 / resolution is taken in single precision and the
// step s = 4096 / r in double precision, truncated; the same step serves rows
// and columns. Destination pixel (j, i) samples the source at (s j, s i) in
// 1/4096 of a pixel; the integer part picks the upper-left of four
// neighbours, the fraction weighs them. The interpolation is integer
// arithmetic: down the two columns first (each rounded half up), then across.
#include <cstddef>
#include <cstdint>
#include "common/bcc_alloc.h"
#include "common/bcc_int.h"
#include "orientation/orientation_steps.h"
#include "common/row_loops.h"

using bcc::clamp;

namespace {

/// One side of the reduced copy: (4096 / s) * length, truncated, at most length.
uint32_t ReducedLength(double scale, uint32_t length) {
  const double v = scale * static_cast<double>(length);
  if (v > static_cast<double>(length)) return length;
  return static_cast<uint32_t>(v);
}

/// Whole source pixel and fraction (in 1/4096) of a destination position.
struct Sample {
  uint32_t p0;    ///< source row or column (never past the last)
  uint32_t p1;    ///< the next one, or p0 again at the last
  uint32_t frac;  ///< weight of p1, 0 to 4095
};

Sample SampleAt(int32_t step, uint32_t index, uint32_t length) {
  const uint64_t pos = static_cast<uint64_t>(step) * index;
  Sample s{};
  // The size rule keeps pos >> 12 inside the source; the bound is a guard only.
  const uint64_t whole = pos >> 12;
  s.p0 = whole < length ? static_cast<uint32_t>(whole) : length - 1;
  s.p1 = s.p0 + 1 < length ? s.p0 + 1 : s.p0;
  s.frac = static_cast<uint32_t>(pos & 4095u);
  return s;
}

/// The rows y0 and y1 interpolated down by fy, each byte rounded half up, in
/// chunks (see row_loops.h). y0 and y1 may be the same row.
BCC_ROW_FUNCTION void DownRow(const uint8_t* __restrict row0, const uint8_t* __restrict row1, uint8_t* __restrict down,
                              size_t span, uint32_t fy) {
  const uint32_t gy = 4096u - fy;
  size_t k = 0;
  for (; k + kBccRowChunk <= span; k += kBccRowChunk) {
    for (size_t t = 0; t < kBccRowChunk; ++t) {
      down[k + t] = static_cast<uint8_t>((row0[k + t] * gy + row1[k + t] * fy + 2048u) >> 12);
    }
  }
  for (; k < span; ++k) down[k] = static_cast<uint8_t>((row0[k] * gy + row1[k] * fy + 2048u) >> 12);
}

/// One destination row from the row interpolated down (v): across between
/// columns x0 and x1 by fx. CH is the channel count, or 0 for any (then ch).
template <size_t CH>
void AcrossRow(const uint8_t* v, uint8_t* out, const size_t* left, const size_t* right, const uint32_t* fraction,
               uint32_t w2, size_t ch, bool wholeSteps) {
  const size_t n = CH != 0 ? CH : ch;
  if (wholeSteps) {
    // Every fx is 0: (a * 4096 + 2048) >> 12 is a itself.
    for (uint32_t i = 0; i < w2; ++i) {
      const uint8_t* a = v + left[i];
      for (size_t c = 0; c < n; ++c) out[c] = a[c];
      out += n;
    }
    return;
  }
  for (uint32_t i = 0; i < w2; ++i) {
    const uint32_t fx = fraction[i];
    const uint8_t* a = v + left[i];
    const uint8_t* b = v + right[i];
    for (size_t c = 0; c < n; ++c) {
      const uint32_t value = (a[c] * (4096u - fx) + b[c] * fx + 2048u) >> 12;
      out[c] = static_cast<uint8_t>(clamp<uint32_t>(value, 0u, 255u));
    }
    out += n;
  }
}

}  // namespace

int32_t BccResampleStep(int32_t resolution, int32_t target) {
  if (resolution <= 0 || target <= 0) return 0;
  const float r = static_cast<float>(static_cast<double>(target) / static_cast<double>(resolution));
  const double step = 4096.0 / static_cast<double>(r);
  if (step >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(step);  // positive: truncation toward zero
}

bool BccResampledSize(uint32_t width, uint32_t height, int32_t resolution, uint32_t* w2, uint32_t* h2, int32_t target) {
  uint32_t rw = 0;
  uint32_t rh = 0;
  const int32_t step = BccResampleStep(resolution, target);
  if (step > 0) {
    const double scale = 4096.0 / static_cast<double>(step);
    rw = ReducedLength(scale, width);
    rh = ReducedLength(scale, height);
  }
  if (w2) *w2 = rw;
  if (h2) *h2 = rh;
  return step > 0;
}

bool BccResample(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint8_t channels,
                 int32_t resolution, int32_t target) {
  uint32_t w2 = 0;
  uint32_t h2 = 0;
  if (!BccResampledSize(width, height, resolution, &w2, &h2, target)) return false;
  if (!src || !dst || channels == 0 || w2 == 0 || h2 == 0) return false;
  const int32_t step = BccResampleStep(resolution, target);
  const size_t ch = channels;
  const size_t srcStride = static_cast<size_t>(width) * ch;

  // Per destination column: byte offsets of x0 and x1 in a source row, and fx.
  auto left = BccTake<size_t>(w2);
  auto right = BccTake<size_t>(w2);
  auto fraction = BccTake<uint32_t>(w2);
  if (!left || !right || !fraction) return false;
  for (uint32_t i = 0; i < w2; ++i) {
    const Sample x = SampleAt(step, i, width);
    left[i] = x.p0 * ch;
    right[i] = x.p1 * ch;
    fraction[i] = x.frac;
  }
  // The two source rows interpolated down, over the columns the row needs
  // (the rightmost x1 is the last column's).
  const size_t span = right[w2 - 1] + ch;
  const bool wholeSteps = step % 4096 == 0;  // 150, 300, 600 dpi: no fractions at all
  auto down = BccTake<uint8_t>(span);
  if (!down) return false;

  for (uint32_t j = 0; j < h2; ++j) {
    const Sample y = SampleAt(step, j, height);
    const uint8_t* row0 = src + static_cast<size_t>(y.p0) * srcStride;
    const uint8_t* row1 = src + static_cast<size_t>(y.p1) * srcStride;
    const uint32_t fy = y.frac;
    const uint8_t* v = row0;  // with fy = 0 the interpolation gives row y0 itself
    if (fy != 0) {
      DownRow(row0, row1, down.get(), span, fy);
      v = down.get();
    }
    uint8_t* out = dst + static_cast<size_t>(j) * w2 * ch;
    switch (ch) {
      case 1: AcrossRow<1>(v, out, left.get(), right.get(), fraction.get(), w2, ch, wholeSteps); break;
      case 3: AcrossRow<3>(v, out, left.get(), right.get(), fraction.get(), w2, ch, wholeSteps); break;
      case 4: AcrossRow<4>(v, out, left.get(), right.get(), fraction.get(), w2, ch, wholeSteps); break;
      default: AcrossRow<0>(v, out, left.get(), right.get(), fraction.get(), w2, ch, wholeSteps); break;
    }
  }
  return true;
}
