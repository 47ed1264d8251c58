// Small records and images for the tests of the page corrections.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "common/page_setting.h"

namespace correction_test {

/// An interleaved 8-bit image.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 0;
  std::vector<uint8_t> pixels;

  Image() = default;
  Image(uint32_t w, uint32_t h, uint8_t c, uint8_t fill = 0)
      : width(w), height(h), channels(c), pixels(size_t{w} * h * c, fill) {}
  uint8_t& At(uint32_t x, uint32_t y, uint32_t channel = 0) {
    return pixels[(size_t{y} * width + x) * channels + channel];
  }
  uint8_t At(uint32_t x, uint32_t y, uint32_t channel = 0) const {
    return pixels[(size_t{y} * width + x) * channels + channel];
  }
};

inline Image RandomImage(uint32_t w, uint32_t h, uint8_t c, std::mt19937& rng) {
  Image im(w, h, c);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& v : im.pixels) v = static_cast<uint8_t>(byte(rng));
  return im;
}

/// A record with the MBR [left, right) x [top, bottom), the outline off, and
/// the paper and ink levels with their matching reciprocals.
inline BccPageSetting MbrRecord(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom, uint8_t background = 220,
                                uint8_t contents = 20) {
  BccPageSetting s{};
  s.BCC_SC_MBR_PT_X = left;
  s.BCC_SC_MBR_END_X = right;
  s.BCC_SC_MBR_PT_Y = top;
  s.BCC_SC_MBR_END_Y = bottom;
  s.BCC_SC_BACKGROUND_LV = background;
  s.BCC_SC_CONTENTS_LV = contents;
  s.BCC_SC_BACKGROUND_LV_BSHIFT = (1 << 20) / background;
  s.BCC_SC_MBR_LENGTH_BSHIFT = right > left ? static_cast<int32_t>((1u << 20) / (right - left)) : 0;
  return s;
}

/// Sets the outline of `s` to vertical straight pieces and flat curves:
/// the left side at column left_line away from the fold and left_curve near
/// it, the right side likewise; the straight pieces run from row `line_top`
/// to `line_bottom`, the curves from `curve_top` to the fold row `fold`
/// and on to `curve_bottom` (the same rows on both sides).
inline void VerticalOutline(BccPageSetting& s, int32_t left_line, int32_t left_curve, int32_t right_line,
                            int32_t right_curve, uint32_t line_top, uint32_t curve_top, uint32_t fold,
                            uint32_t curve_bottom, uint32_t line_bottom) {
  s.BCC_BOUNDARY_ESTIMATION = 1;
  s.BCC_SC_U_FOLDING_PT_Y = s.BCC_SC_L_FOLDING_PT_Y = fold;
  s.BCC_SC_UR_LINE_PT_Y = s.BCC_SC_LR_LINE_PT_Y = line_top;
  s.BCC_SC_UR_CURVE_PT_Y = s.BCC_SC_LR_CURVE_PT_Y = curve_top;
  s.BCC_SC_UL_CURVE_PT_Y = s.BCC_SC_LL_CURVE_PT_Y = curve_bottom;
  s.BCC_SC_UL_LINE_PT_Y = s.BCC_SC_LL_LINE_PT_Y = line_bottom;
  s.BCC_SC_UR_LINE_COEF_A = s.BCC_SC_UL_LINE_COEF_A = 0;
  s.BCC_SC_UR_LINE_COEF_B = s.BCC_SC_UL_LINE_COEF_B = left_line;
  s.BCC_SC_LR_LINE_COEF_A = s.BCC_SC_LL_LINE_COEF_A = 0;
  s.BCC_SC_LR_LINE_COEF_B = s.BCC_SC_LL_LINE_COEF_B = right_line;
  s.BCC_SC_UR_CURVE_COEF_A = s.BCC_SC_UL_CURVE_COEF_A = 0;
  s.BCC_SC_UR_CURVE_COEF_B = s.BCC_SC_UL_CURVE_COEF_B = static_cast<int32_t>(fold);
  s.BCC_SC_UR_CURVE_COEF_C = s.BCC_SC_UL_CURVE_COEF_C = left_curve;
  s.BCC_SC_LR_CURVE_COEF_A = s.BCC_SC_LL_CURVE_COEF_A = 0;
  s.BCC_SC_LR_CURVE_COEF_B = s.BCC_SC_LL_CURVE_COEF_B = static_cast<int32_t>(fold);
  s.BCC_SC_LR_CURVE_COEF_C = s.BCC_SC_LL_CURVE_COEF_C = right_curve;
}

}  // namespace correction_test
