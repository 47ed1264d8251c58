// The outline of the book, row by row: the pieces of the page outline and the
// outer edges evaluated at a row, and the span between the two sides.
#include "correction/outline.h"

#include "common/bcc_int.h"

using bcc::asr64;
using bcc::u32;

namespace {

/// a * b in 64-bit two's-complement arithmetic (wraps instead of overflowing,
/// which only a record with absurd coefficients can reach).
int64_t MulWrap64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

}  // namespace

uint32_t BccLinePieceColumn(int32_t a, int32_t b, uint32_t y) {
  // |A * y| < 2^63 for every 32-bit A and y, and the rounding term keeps it so.
  const int64_t rounding = a >= 0 ? 0x8000 : -0x8000;
  const int64_t step = int64_t{a} * int64_t{y} + rounding;
  return u32(int64_t{b} + asr64(step, 16));
}

uint32_t BccCurvePieceColumn(int32_t a, int32_t b, int32_t c, uint32_t y) {
  const int64_t d = int64_t{y} - int64_t{b};
  const int64_t u = asr64(MulWrap64(a, d), 2);
  const int64_t v = asr64(d, 1);
  return u32(int64_t{c} + asr64(MulWrap64(u, v), 17));
}

uint32_t BccOuterLineColumn(int32_t a, int32_t b, uint32_t y) { return u32(a) * y + u32(b); }

BccSpan BccOutlineSpan(const BccPageSetting* setting, uint32_t row) {
  const BccPageSetting& s = *setting;
  const uint32_t y = row;
  const uint32_t mbr_left = s.BCC_SC_MBR_PT_X;
  const uint32_t mbr_width = s.BCC_SC_MBR_END_X - s.BCC_SC_MBR_PT_X;
  const uint32_t mbr_top = s.BCC_SC_MBR_PT_Y;
  const uint32_t mbr_height = s.BCC_SC_MBR_END_Y - s.BCC_SC_MBR_PT_Y;
  const uint32_t mbr_end = mbr_left + mbr_width;

  if (y < mbr_top || y >= mbr_top + mbr_height) return {0, 0};
  if (s.BCC_BOUNDARY_ESTIMATION == 0) return {mbr_left, mbr_end};

  const uint32_t ur_line = s.BCC_SC_UR_LINE_PT_Y;
  const uint32_t ul_line = s.BCC_SC_UL_LINE_PT_Y;
  const uint32_t lr_line = s.BCC_SC_LR_LINE_PT_Y;
  const uint32_t ll_line = s.BCC_SC_LL_LINE_PT_Y;

  // Left side: the UR and UL pieces.
  uint32_t left;
  if (y < ur_line) {
    const bool crosses_top_edge = ur_line >= lr_line && y >= lr_line;
    left = crosses_top_edge ? BccOuterLineColumn(s.BCC_SC_RIGHT_LINE_COEF_A, s.BCC_SC_RIGHT_LINE_COEF_B, y) : mbr_end;
  } else if (y < s.BCC_SC_UR_CURVE_PT_Y) {
    left = BccLinePieceColumn(s.BCC_SC_UR_LINE_COEF_A, s.BCC_SC_UR_LINE_COEF_B, y);
  } else if (y < s.BCC_SC_U_FOLDING_PT_Y) {
    left = BccCurvePieceColumn(s.BCC_SC_UR_CURVE_COEF_A, s.BCC_SC_UR_CURVE_COEF_B, s.BCC_SC_UR_CURVE_COEF_C, y);
  } else if (y < s.BCC_SC_UL_CURVE_PT_Y) {
    left = BccCurvePieceColumn(s.BCC_SC_UL_CURVE_COEF_A, s.BCC_SC_UL_CURVE_COEF_B, s.BCC_SC_UL_CURVE_COEF_C, y);
  } else if (y < ul_line) {
    left = BccLinePieceColumn(s.BCC_SC_UL_LINE_COEF_A, s.BCC_SC_UL_LINE_COEF_B, y);
  } else {
    const bool crosses_bottom_edge = ul_line < ll_line && y < ll_line;
    left = crosses_bottom_edge ? BccOuterLineColumn(s.BCC_SC_LEFT_LINE_COEF_A, s.BCC_SC_LEFT_LINE_COEF_B, y) : mbr_end;
  }

  // Right side: the LR and LL pieces.
  uint32_t right;
  if (y < lr_line) {
    const bool crosses_top_edge = lr_line >= ur_line && y >= ur_line;
    right = crosses_top_edge ? BccOuterLineColumn(s.BCC_SC_RIGHT_LINE_COEF_A, s.BCC_SC_RIGHT_LINE_COEF_B, y) : mbr_left;
  } else if (y < s.BCC_SC_LR_CURVE_PT_Y) {
    right = BccLinePieceColumn(s.BCC_SC_LR_LINE_COEF_A, s.BCC_SC_LR_LINE_COEF_B, y);
  } else if (y < s.BCC_SC_L_FOLDING_PT_Y) {
    right = BccCurvePieceColumn(s.BCC_SC_LR_CURVE_COEF_A, s.BCC_SC_LR_CURVE_COEF_B, s.BCC_SC_LR_CURVE_COEF_C, y);
  } else if (y < s.BCC_SC_LL_CURVE_PT_Y) {
    right = BccCurvePieceColumn(s.BCC_SC_LL_CURVE_COEF_A, s.BCC_SC_LL_CURVE_COEF_B, s.BCC_SC_LL_CURVE_COEF_C, y);
  } else if (y < ll_line) {
    right = BccLinePieceColumn(s.BCC_SC_LL_LINE_COEF_A, s.BCC_SC_LL_LINE_COEF_B, y);
  } else {
    const bool crosses_bottom_edge = ll_line < ul_line && y < ul_line;
    right =
        crosses_bottom_edge ? BccOuterLineColumn(s.BCC_SC_LEFT_LINE_COEF_A, s.BCC_SC_LEFT_LINE_COEF_B, y) : mbr_left;
  }

  // Into the MBR; unlike the whole-MBR case the last MBR column stays outside.
  if (left < mbr_left) left = mbr_left;
  if (right >= mbr_end) right = mbr_end - 1;
  return {left, right};
}
