// Pixel helpers shared by the two-page and the orientation-0 analysis:
// luminance, row smoothing, the two 3 x 3 Prewitt gradients and bit access to
// the one-bit edge map.
#pragma once

#include <cstddef>
#include <cstdint>

/// ((299 a + 587 b + 114 c) * 1048 + 524288) >> 20 in unsigned 32-bit arithmetic.
inline uint8_t BccLuma(uint8_t a, uint8_t b, uint8_t c) {
  const uint32_t sum = 299u * a + 587u * b + 114u * c;
  return static_cast<uint8_t>((static_cast<uint32_t>(uint64_t{sum} * 1048u) + 524288u) >> 20);
}

/// Smooths the middle row with its four neighbours; first and last pixel copied.
void BccSmoothRow(const uint8_t* above, const uint8_t* middle, const uint8_t* below, uint8_t* out, uint32_t width,
                  uint8_t channels);

/// Horizontal Prewitt gradient at byte index i; s = 3 with colour, 1 without.
inline uint16_t BccGradientX(uint32_t i, const uint8_t* above, const uint8_t* middle, const uint8_t* below,
                             int colour) {
  const uint32_t s = colour != 0 ? 3u : 1u;
  const int32_t g = (int32_t{above[i + s]} - above[i - s]) + (int32_t{middle[i + s]} - middle[i - s]) +
                    (int32_t{below[i + s]} - below[i - s]);
  return static_cast<uint16_t>(g < 0 ? -g : g);
}

/// Vertical Prewitt gradient at byte index i (the middle row is not used).
inline uint16_t BccGradientY(uint32_t i, const uint8_t* above, const uint8_t* /*middle*/, const uint8_t* below,
                             int colour) {
  const uint32_t s = colour != 0 ? 3u : 1u;
  const int32_t g =
      (int32_t{above[i - s]} + above[i] + above[i + s]) - (int32_t{below[i - s]} + below[i] + below[i + s]);
  return static_cast<uint16_t>(g < 0 ? -g : g);
}

/// Bit (x & 7) of byte y * stride + (x >> 3).
inline uint8_t BccGetBit(const uint8_t* bitmap, uint32_t x, uint32_t y, uint32_t stride) {
  return static_cast<uint8_t>((bitmap[size_t{y} * stride + (x >> 3)] >> (x & 7u)) & 1u);
}

/// Sets (value non-zero) or clears that bit.
inline void BccSetBit(uint8_t* bitmap, uint32_t x, uint32_t y, uint32_t stride, int value) {
  uint8_t& byte = bitmap[size_t{y} * stride + (x >> 3)];
  const auto mask = static_cast<uint8_t>(1u << (x & 7u));
  byte = value != 0 ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}
