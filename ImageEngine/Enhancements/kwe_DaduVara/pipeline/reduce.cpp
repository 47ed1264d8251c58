// Reduction of the full-resolution image for the analyses.
//
// Each destination pixel is the plain mean (rounded down) of its factor x
// factor block; blocks on the last column and row that reach past the image
// average only the pixels inside it. The sums are exact integers, so they may
// be gathered in any order: per block row, the bytes of its rows are first
// added column by column (a 16-bit sum per byte, since at most 255 rows of
// 255 are added; a loop the compiler runs many bytes at a time), then the
// columns of each block. The block rows are independent and are shared out
// among the run's threads.
#include <cstring>

#include "common/bcc_parallel.h"
#include "common/row_loops.h"
#include "pipeline/pipeline.h"

namespace {

/// Bytes of column sums one pass over a block row keeps (on the stack).
constexpr uint32_t kColumnSumBytes = 8192;

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define BCC_REDUCE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BCC_REDUCE_CLONES
#endif

/// Adds `bytes` bytes of `rows` rows (`stride` apart) column by column. Up to
/// eight rows at a time are added in one sweep along the row (each sum kept
/// in a register across its rows); more rows take further sweeps.
template <uint32_t kRows>
BCC_REDUCE_CLONES BCC_ROW_FUNCTION void AddRows(const uint8_t* __restrict source, size_t stride, uint32_t bytes,
                                                bool first, uint16_t* __restrict sums) {
  const uint8_t* __restrict r[kRows];
  for (uint32_t i = 0; i < kRows; ++i) r[i] = source + stride * i;
  for (size_t j = 0; j < bytes; ++j) {
    uint16_t sum = first ? 0 : sums[j];
    for (uint32_t i = 0; i < kRows; ++i) sum = static_cast<uint16_t>(sum + r[i][j]);
    sums[j] = sum;
  }
}

void SumColumns(const uint8_t* source, size_t stride, uint32_t rows, uint32_t bytes, uint16_t* sums) {
  bool first = true;
  while (rows > 0) {
    const uint32_t n = rows < 8 ? rows : 8;
    switch (n) {
      case 1: AddRows<1>(source, stride, bytes, first, sums); break;
      case 2: AddRows<2>(source, stride, bytes, first, sums); break;
      case 3: AddRows<3>(source, stride, bytes, first, sums); break;
      case 4: AddRows<4>(source, stride, bytes, first, sums); break;
      case 5: AddRows<5>(source, stride, bytes, first, sums); break;
      case 6: AddRows<6>(source, stride, bytes, first, sums); break;
      case 7: AddRows<7>(source, stride, bytes, first, sums); break;
      default: AddRows<8>(source, stride, bytes, first, sums); break;
    }
    source += stride * n;
    rows -= n;
    first = false;
  }
}

/// floor(sum / n) for sum < 2^24 and 1 <= n < 2^16, as a multiply: with
/// m = floor(2^40 / n) + 1 the error of sum * m / 2^40 is below 2^-16 < 1 / n,
/// less than the distance of sum / n from the next integer.
struct Divider {
  uint64_t m;
  explicit Divider(uint32_t n) : m((uint64_t{1} << 40) / n + 1) {}
  uint8_t operator()(uint32_t sum) const { return static_cast<uint8_t>((sum * m) >> 40); }
};

/// Block sums of one piece of column sums, blocks [b0, b1) of kK columns each
/// (kK = 0: k columns, known only at run time); the last block of the image
/// may be narrower and is done by the caller.
template <uint32_t kK, uint32_t kPx, uint32_t kCh>
void SumBlocks(const uint16_t* sums, uint32_t blocks, uint32_t k, uint32_t px, uint32_t ch, const Divider& divide,
               uint8_t* out) {
  const uint32_t kk = kK != 0 ? kK : k;
  const uint32_t p = kPx != 0 ? kPx : px;
  const uint32_t c = kCh != 0 ? kCh : ch;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint16_t* q = sums + size_t{b} * kk * p;
    uint32_t s0 = 0, s1 = 0, s2 = 0;
    for (uint32_t x = 0; x < kk; ++x, q += p) {
      s0 += q[0];
      if (c == 3) {
        s1 += q[1];
        s2 += q[2];
      }
    }
    uint8_t* d = out + size_t{b} * p;
    d[0] = divide(s0);
    if (c == 3) {
      d[1] = divide(s1);
      d[2] = divide(s2);
    }
  }
}

/// The means of whole grey 4 x 4 blocks from their column sums: floor(sum / 16)
/// is sum >> 4 (what Divider(16) gives), in a loop the compiler runs many
/// blocks at a time.
BCC_REDUCE_CLONES BCC_ROW_FUNCTION void GreyBlocks4x4(const uint16_t* __restrict sums, uint32_t blocks,
                                                      uint8_t* __restrict out) {
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint16_t* __restrict q = sums + size_t{b} * 4;
    out[b] = static_cast<uint8_t>((uint32_t{q[0]} + q[1] + q[2] + q[3]) >> 4);
  }
}

struct Reduction {
  const uint8_t* source;
  uint8_t* destination;
  uint32_t width, height, k, ch, px, rw;
  size_t stride, dstride;

  /// Block row `by`, in pieces of whole blocks whose column sums fit the buffer.
  void BlockRow(uint32_t by) const {
    const uint32_t y0 = by * k;
    const uint32_t rows = y0 + k < height ? k : height - y0;
    const uint32_t blocksPerPiece = kColumnSumBytes / (k * px);
    uint16_t sums[kColumnSumBytes];
    uint8_t* out = destination + dstride * by;
    for (uint32_t b0 = 0; b0 < rw; b0 += blocksPerPiece) {
      const uint32_t b1 = b0 + blocksPerPiece < rw ? b0 + blocksPerPiece : rw;
      const uint32_t x0 = b0 * k;
      const uint32_t x1 = b1 * k < width ? b1 * k : width;
      SumColumns(source + stride * y0 + size_t{x0} * px, stride, rows, (x1 - x0) * px, sums);
      // Whole blocks at the usual factors and pixel sizes with their sizes
      // known to the compiler; the last, partial block of the image apart.
      const uint32_t whole = b1 * k <= width ? b1 - b0 : b1 - b0 - 1;
      const Divider divide(k * rows);
      uint8_t* o = out + size_t{b0} * px;
      if (px == 1 && k == 4 && rows == 4) {
        GreyBlocks4x4(sums, whole, o);
      } else if (px == 3 && k == 4) {
        SumBlocks<4, 3, 3>(sums, whole, k, px, ch, divide, o);
      } else if (px == 3 && k == 2) {
        SumBlocks<2, 3, 3>(sums, whole, k, px, ch, divide, o);
      } else if (px == 3 && k == 8) {
        SumBlocks<8, 3, 3>(sums, whole, k, px, ch, divide, o);
      } else if (px == 3) {
        SumBlocks<0, 3, 3>(sums, whole, k, px, ch, divide, o);
      } else if (px == 1) {
        SumBlocks<0, 1, 1>(sums, whole, k, px, ch, divide, o);
      } else {
        SumBlocks<0, 0, 0>(sums, whole, k, px, ch, divide, o);
      }
      if (whole < b1 - b0) {
        const uint32_t bx = b1 - 1;
        const uint32_t xs = bx * k;
        SumBlocks<0, 0, 0>(sums + size_t{xs - x0} * px, 1, width - xs, px, ch, Divider((width - xs) * rows),
                           out + size_t{bx} * px);
      }
    }
  }
};

}  // namespace

void BccReduceImage(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, uint8_t channels,
                    uint8_t factor) {
  if (!source || !destination || width == 0 || height == 0 || factor == 0) return;
  Reduction r;
  r.source = source;
  r.destination = destination;
  r.width = width;
  r.height = height;
  r.k = factor;
  r.ch = channels > 1 ? 3u : 1u;        // bytes summed per pixel
  r.px = channels > 1 ? channels : 1u;  // bytes per pixel
  r.stride = size_t{width} * r.px;
  r.rw = (width + r.k - 1) / r.k;
  r.dstride = size_t{r.rw} * r.px;
  const uint32_t rh = (height + r.k - 1) / r.k;
  BccParallelFor(rh, [&r](uint32_t by, uint32_t) { r.BlockRow(by); });
}
