// Pixel helpers shared by both analyses.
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

#include "common/bcc_int.h"

using bcc::u32;

uint8_t BccLuma(uint8_t a, uint8_t b, uint8_t c) {
  const uint32_t sum = 299u * a + 587u * b + 114u * c;
  return bcc::u8((u32(uint64_t{sum} * 1048u) + 524288u) >> 20);
}

// The first and the last pixel of the row are copied from the middle row; the
// others are (above + left + 2 middle + right + below) / 6, per channel. The
// pixel counter is 32 bits wide, so every width that fits the row ends.
void BccSmoothRow(const uint8_t* above, const uint8_t* middle, const uint8_t* below,
                  uint8_t* out, uint32_t width, uint8_t channels) {
  const uint32_t ch = channels >= 2 ? 3u : 1u;
  for (uint32_t i = 0; i < width; ++i) {
    for (uint32_t c = 0; c < ch; ++c) {
      const uint32_t j = i * ch + c;
      if (i == 0 || i == width - 1) {
        out[j] = middle[j];
        continue;
      }
      const uint32_t sum = uint32_t{above[j]} + middle[j - ch] + 2u * middle[j] + middle[j + ch] +
                           below[j];
      out[j] = bcc::u8(sum / 6u);
    }
  }
}

uint16_t BccGradientX(uint32_t i, const uint8_t* above, const uint8_t* middle,
                      const uint8_t* below, int colour) {
  const uint32_t s = colour != 0 ? 3u : 1u;
  const int32_t g = (int32_t{above[i + s]} - above[i - s]) + (int32_t{middle[i + s]} - middle[i - s]) +
                    (int32_t{below[i + s]} - below[i - s]);
  return bcc::u16(g < 0 ? -g : g);
}

uint16_t BccGradientY(uint32_t i, const uint8_t* above, const uint8_t* /*middle*/,
                      const uint8_t* below, int colour) {
  const uint32_t s = colour != 0 ? 3u : 1u;
  const int32_t g = (int32_t{above[i - s]} + above[i] + above[i + s]) -
                    (int32_t{below[i - s]} + below[i] + below[i + s]);
  return bcc::u16(g < 0 ? -g : g);
}

uint8_t BccGetBit(const uint8_t* bitmap, uint32_t x, uint32_t y, uint32_t stride) {
  return static_cast<uint8_t>((bitmap[std::size_t{y} * stride + (x >> 3)] >> (x & 7u)) & 1u);
}

void BccSetBit(uint8_t* bitmap, uint32_t x, uint32_t y, uint32_t stride, int value) {
  uint8_t& byte = bitmap[std::size_t{y} * stride + (x >> 3)];
  const uint8_t mask = static_cast<uint8_t>(1u << (x & 7u));
  byte = value != 0 ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}
