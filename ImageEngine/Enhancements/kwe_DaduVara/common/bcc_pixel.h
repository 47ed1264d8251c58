// Pixel helpers shared by the two-page and the orientation-0 analysis:
// luminance, row smoothing, the two 3 x 3 Prewitt gradients and bit access to
// the one-bit edge map.
#pragma once

#include <cstdint>

/// ((299 a + 587 b + 114 c) * 1048 + 524288) >> 20 in unsigned 32-bit arithmetic.
uint8_t BccLuma(uint8_t a, uint8_t b, uint8_t c);

/// Smooths the middle row with its four neighbours; first and last pixel copied.
void BccSmoothRow(const uint8_t* above, const uint8_t* middle, const uint8_t* below,
                  uint8_t* out, uint32_t width, uint8_t channels);

/// Horizontal Prewitt gradient at byte index i; s = 3 with colour, 1 without.
uint16_t BccGradientX(uint32_t i, const uint8_t* above, const uint8_t* middle,
                      const uint8_t* below, int colour);

/// Vertical Prewitt gradient at byte index i (the middle row is not used).
uint16_t BccGradientY(uint32_t i, const uint8_t* above, const uint8_t* middle,
                      const uint8_t* below, int colour);

/// Bit (x & 7) of byte y * stride + (x >> 3).
uint8_t BccGetBit(const uint8_t* bitmap, uint32_t x, uint32_t y, uint32_t stride);

/// Sets (value non-zero) or clears that bit.
void BccSetBit(uint8_t* bitmap, uint32_t x, uint32_t y, uint32_t stride, int value);
