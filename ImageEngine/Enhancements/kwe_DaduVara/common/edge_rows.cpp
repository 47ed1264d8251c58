// Row measurements of the edge maps (edge_rows.h). The loops are functions of
// their own, each over one kind of element with the byte distance fixed, so
// that the compiler runs them many bytes at a time.
#include "common/edge_rows.h"

#include <cstring>

#include "common/bcc_pixel.h"
#include "common/row_loops.h"

namespace {

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define BCC_EDGE_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define BCC_EDGE_CLONES
#endif

/// The largest of the two gradients of each byte of the row (channel by
/// channel for colour, kS = 3) and whether the vertical one is more than twice
/// the horizontal one, for the bytes [kS, count - kS).
template <uint32_t kS>
BCC_EDGE_CLONES BCC_ROW_FUNCTION void ByteGradients(const uint8_t* __restrict A, const uint8_t* __restrict M,
                                                    const uint8_t* __restrict B, uint32_t count,
                                                    uint16_t* __restrict largest, uint8_t* __restrict vertical) {
  for (uint32_t j = kS; j + kS < count; ++j) {
    const int16_t gx0 =
        static_cast<int16_t>((A[j + kS] - A[j - kS]) + (M[j + kS] - M[j - kS]) + (B[j + kS] - B[j - kS]));
    const int16_t gy0 = static_cast<int16_t>((A[j - kS] + A[j] + A[j + kS]) - (B[j - kS] + B[j] + B[j + kS]));
    const int16_t gx = gx0 < 0 ? static_cast<int16_t>(-gx0) : gx0;
    const int16_t gy = gy0 < 0 ? static_cast<int16_t>(-gy0) : gy0;
    largest[j] = static_cast<uint16_t>(gx > gy ? gx : gy);
    vertical[j] = gy > 2 * gx ? 1 : 0;
  }
}

/// Per colour pixel of the row: the luma, the largest gradient of its three
/// channels and whether any channel is vertical-dominant (pixels [1, width - 1)).
BCC_EDGE_CLONES BCC_ROW_FUNCTION void PixelsOfColourRow(const uint8_t* __restrict M, const uint16_t* __restrict largest,
                                                        const uint8_t* __restrict vertical, uint32_t width,
                                                        uint8_t* __restrict luma, uint16_t* __restrict pixelLargest,
                                                        uint8_t* __restrict pixelVertical) {
  // Three loops of one kind of element each, with indices that cannot wrap.
  const size_t n = width;
  for (size_t x = 1; x + 1 < n; ++x) {
    const uint32_t sum = 299u * M[3 * x] + 587u * M[3 * x + 1] + 114u * M[3 * x + 2];
    luma[x] = static_cast<uint8_t>((sum * 1048u + 524288u) >> 20);  // BccLuma; no wrap below 2^32
  }
  for (size_t x = 1; x + 1 < n; ++x) {
    const uint16_t a = largest[3 * x], b = largest[3 * x + 1], c = largest[3 * x + 2];
    const uint16_t ab = a > b ? a : b;
    pixelLargest[x] = ab > c ? ab : c;
  }
  for (size_t x = 1; x + 1 < n; ++x) {
    pixelVertical[x] = static_cast<uint8_t>(vertical[3 * x] | vertical[3 * x + 1] | vertical[3 * x + 2]);
  }
}

/// The busy flags of pixels [1, width - 1); the flags from width - 1 up to
/// the end of the last eight are 0.
BCC_EDGE_CLONES BCC_ROW_FUNCTION void BusyPixels(const uint16_t* __restrict largest, uint32_t width,
                                                 uint8_t* __restrict busy) {
  const size_t n = width;
  busy[0] = 0;
  for (size_t x = 1; x + 1 < n; ++x) busy[x] = largest[x] > kBccBusyGradient ? 1 : 0;
  for (size_t x = n - 1; x < n + 8; ++x) busy[x] = 0;
}

/// The measures' place in the scratch: byte gradients (16-bit, aligned), then
/// the per-pixel gradients, flags and lumas.
struct MeasureLayout {
  uint16_t* largest;
  uint8_t* vertical;
  uint16_t* pixelLargest;
  uint8_t* pixelVertical;
  uint8_t* luma;
  uint8_t* busy;
};

MeasureLayout LayOut(uint8_t* scratch, uint32_t width, uint32_t ch) {
  const size_t rowBytes = size_t{width} * ch;
  const uintptr_t at = reinterpret_cast<uintptr_t>(scratch);
  MeasureLayout m;
  m.largest = reinterpret_cast<uint16_t*>(at + (8 - at % 8) % 8);
  m.vertical = reinterpret_cast<uint8_t*>(m.largest + rowBytes);
  m.pixelLargest = reinterpret_cast<uint16_t*>(m.vertical + rowBytes + (rowBytes & 1));
  m.pixelVertical = reinterpret_cast<uint8_t*>(m.pixelLargest + width);
  m.luma = m.pixelVertical + width;
  m.busy = m.luma + width;
  return m;
}

}  // namespace

size_t BccRowScratchBytes(uint32_t width, uint32_t ch) {
  const size_t rowBytes = size_t{width} * ch;
  return 3 * rowBytes + 8 + rowBytes * 3 + 1 + size_t{width} * 5 + 8;
}

void BccSmoothImageRow(const uint8_t* pixels, uint32_t r, uint32_t width, uint32_t ch, uint8_t* out) {
  const size_t rowBytes = size_t{width} * ch;
  const uint8_t* row = pixels + rowBytes * r;
  if (r == 0) {
    std::memcpy(out, row, rowBytes);
  } else {
    BccSmoothRow(row - rowBytes, row, row + rowBytes, out, width, static_cast<uint8_t>(ch));
  }
}

BccRowMeasures BccMeasureRow(const uint8_t* A, const uint8_t* M, const uint8_t* B, uint32_t width, uint32_t ch,
                             uint8_t* scratch) {
  const MeasureLayout m = LayOut(scratch, width, ch);
  if (ch == 3) {
    ByteGradients<3>(A, M, B, width * 3, m.largest, m.vertical);
    PixelsOfColourRow(M, m.largest, m.vertical, width, m.luma, m.pixelLargest, m.pixelVertical);
    BusyPixels(m.pixelLargest, width, m.busy);
    return BccRowMeasures{m.pixelLargest, m.pixelVertical, m.luma, m.busy};
  }
  ByteGradients<1>(A, M, B, width, m.largest, m.vertical);
  BusyPixels(m.largest, width, m.busy);
  return BccRowMeasures{m.largest, m.vertical, M, m.busy};
}

void BccAddUpWorkers(const uint32_t* columns, const BccEdgeTotals* totals, uint32_t workers, uint32_t width,
                     uint32_t* columnCounts, uint32_t* histogram, BccEdgeExtent& extent) {
  for (uint32_t w = 0; w < workers; ++w) {
    const uint32_t* counts = columns + size_t{width} * w;
    for (uint32_t x = 0; x < width; ++x) columnCounts[x] += counts[x];
    const BccEdgeTotals& t = totals[w];
    for (uint32_t L = 0; L < 256; ++L) histogram[L] += t.histogram[L];
    if (t.extent.Right > extent.Right) extent.Right = t.extent.Right;
    if (t.extent.Left < extent.Left) extent.Left = t.extent.Left;
    if (t.extent.Bottom > extent.Bottom) extent.Bottom = t.extent.Bottom;
    if (t.extent.TopFound && (!extent.TopFound || t.extent.Top < extent.Top)) {
      extent.Top = t.extent.Top;
      extent.TopFound = true;
    }
  }
}
