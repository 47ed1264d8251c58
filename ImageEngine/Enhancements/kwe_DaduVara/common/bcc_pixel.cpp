// Pixel helpers shared by both analyses (all but the row smoothing are inline
// in bcc_pixel.h, so that the per-pixel loops of the edge maps inline them).
//
//   BccLuma        BT.601 luma of one colour pixel, in integers
//   BccSmoothRow   5-point smoothing of one row from its two neighbours
//   BccGradientX   horizontal 3 x 3 Prewitt gradient at one byte
//   BccGradientY   vertical 3 x 3 Prewitt gradient at one byte
//   BccGetBit      read one bit of the packed edge map
//   BccSetBit      write one bit of the packed edge map
//
// The gradient helpers work on one channel at a time: i is the byte index of
// that channel (x for grey, 3x + c for channel c of colour) and the neighbours
// lie s = 3 bytes apart with colour, 1 byte apart without. They read bytes
// i - s .. i + s, so the caller keeps i at least s and below row length - s.
#include "common/bcc_pixel.h"

#include <cstddef>

// The first and the last pixel of the row are copied from the middle row; the
// others are (above + left + 2 middle + right + below) / 6, per channel (at
// most 6 * 255, so 16 bits hold the sum, and the loop runs many bytes at once).
void BccSmoothRow(const uint8_t* above, const uint8_t* middle, const uint8_t* below, uint8_t* out, uint32_t width,
                  uint8_t channels) {
  if (width == 0) return;
  const uint32_t ch = channels >= 2 ? 3u : 1u;
  const size_t last = size_t{width - 1} * ch;
  for (uint32_t c = 0; c < ch; ++c) {
    out[c] = middle[c];
    out[last + c] = middle[last + c];
  }
  const uint8_t* __restrict a = above;
  const uint8_t* __restrict m = middle;
  const uint8_t* __restrict b = below;
  uint8_t* __restrict o = out;
  if (ch == 3) {
    for (size_t j = 3; j < last; ++j) {
      const auto sum = static_cast<uint16_t>(a[j] + m[j - 3] + 2 * m[j] + m[j + 3] + b[j]);
      o[j] = static_cast<uint8_t>(sum / 6);
    }
  } else {
    for (size_t j = 1; j < last; ++j) {
      const auto sum = static_cast<uint16_t>(a[j] + m[j - 1] + 2 * m[j] + m[j + 1] + b[j]);
      o[j] = static_cast<uint8_t>(sum / 6);
    }
  }
}
