// Scaling and record filling: the last steps of the two-page analysis.
//
//   BccScaleToFullResolution    reduced-image results times f
//   BccFillPageSetting          every field of the page-settings record
//   BccFillFallbackPageSetting  the record of an analysis that could not run
//
// The analysis finds its landmarks on the image reduced by f; the corrections
// and the page cutting work on the full-resolution image. The line and curve
// coefficients were computed in full-resolution pixels already and are copied
// as they are. The rows at which the straight pieces begin are not the
// lines' own ends but the page rectangles' outer rows, so the outer lines
// never govern a row.
#include <cstring>

#include "analysis_two_page/boundary.h"
#include "common/bcc_int.h"

using bcc::s32;
using bcc::u32;

namespace {

int32_t Times(int32_t v, uint32_t f) { return s32(int64_t{v} * f); }
uint32_t Times(uint32_t v, uint32_t f) { return u32(uint64_t{v} * f); }

void ScaleRect(BccPageRect* rect, uint32_t f) {
  rect->Left = Times(rect->Left, f);
  rect->Right = Times(rect->Right, f);
  rect->Top = Times(rect->Top, f);
  rect->Bottom = Times(rect->Bottom, f);
}

/// The paper level of the fallback record: the profiles are flat at it.
constexpr uint8_t kFallbackPaperLevel = 255;

}  // namespace

void BccScaleToFullResolution(BccMbr* mbr, BccPageRect* rightPage, BccPageRect* leftPage, BccOutlinePoints* points,
                              BccFoldingPoints* folding, uint32_t f) {
  mbr->Left = Times(mbr->Left, f);
  mbr->Right = Times(mbr->Right, f);
  mbr->Top = Times(mbr->Top, f);
  mbr->Bottom = Times(mbr->Bottom, f);
  ScaleRect(rightPage, f);
  ScaleRect(leftPage, f);
  for (int q = BCC_UR; q <= BCC_LL; ++q) {
    BccQuadrantPoints& p = points->Quadrant[q];
    p.Line.X = Times(p.Line.X, f);
    p.Curve.X = Times(p.Curve.X, f);
    p.Curve.Y = Times(p.Curve.Y, f);
    const bool upper = q == BCC_UR || q == BCC_LR;
    p.Line.Y = s32(upper ? rightPage->Top : leftPage->Bottom);
  }
  for (int side = 0; side < 2; ++side) {
    folding->X[side] = Times(folding->X[side], f);
    folding->Y[side] = Times(folding->Y[side], f);
  }
}

void BccFillPageSetting(BccPageSetting* setting, int32_t analysisSuccess, const BccMbr& mbr,
                        const BccPageRect& rightPage, const BccPageRect& leftPage, const BccFoldingPoints& folding,
                        const BccOutlinePoints& points, const BccOutlineCoefs& coefs, const BccShadowProfile& shadow,
                        uint8_t /*contentsLevel*/, uint32_t height) {
  if (setting == nullptr) return;
  BccPageSetting& s = *setting;
  s.BCC_BOUNDARY_ESTIMATION = analysisSuccess;
  s.BCC_RESOLUTION = 0;
  s.BCC_DIRECTION = 0;
  s.BCC_SC_MBR_PT_X = u32(mbr.Left);
  s.BCC_SC_MBR_END_X = u32(mbr.Right);
  s.BCC_SC_MBR_PT_Y = u32(mbr.Top);
  s.BCC_SC_MBR_END_Y = u32(mbr.Bottom);
  s.BCC_LEFT_PAGE_RECT = leftPage;
  s.BCC_RIGHT_PAGE_RECT = rightPage;
  s.BCC_SC_U_FOLDING_PT_Y = u32(folding.Y[0]);
  s.BCC_SC_L_FOLDING_PT_Y = u32(folding.Y[1]);

  const BccQuadrantPoints* q = points.Quadrant;
  s.BCC_SC_UR_LINE_PT_Y = u32(q[BCC_UR].Line.Y);
  s.BCC_SC_UR_CURVE_PT_Y = u32(q[BCC_UR].Curve.Y);
  s.BCC_SC_UL_LINE_PT_Y = u32(q[BCC_UL].Line.Y);
  s.BCC_SC_UL_CURVE_PT_Y = u32(q[BCC_UL].Curve.Y);
  s.BCC_SC_LR_LINE_PT_Y = u32(q[BCC_LR].Line.Y);
  s.BCC_SC_LR_CURVE_PT_Y = u32(q[BCC_LR].Curve.Y);
  s.BCC_SC_LL_LINE_PT_Y = u32(q[BCC_LL].Line.Y);
  s.BCC_SC_LL_CURVE_PT_Y = u32(q[BCC_LL].Curve.Y);

  const BccOutlineCoef* e = coefs.Entry;
  s.BCC_SC_UR_CURVE_COEF_A = e[BCC_UR].CurveA;
  s.BCC_SC_UR_CURVE_COEF_B = e[BCC_UR].CurveB;
  s.BCC_SC_UR_CURVE_COEF_C = e[BCC_UR].CurveC;
  s.BCC_SC_UR_LINE_COEF_A = e[BCC_UR].LineA;
  s.BCC_SC_UR_LINE_COEF_B = e[BCC_UR].LineB;
  s.BCC_SC_UL_CURVE_COEF_A = e[BCC_UL].CurveA;
  s.BCC_SC_UL_CURVE_COEF_B = e[BCC_UL].CurveB;
  s.BCC_SC_UL_CURVE_COEF_C = e[BCC_UL].CurveC;
  s.BCC_SC_UL_LINE_COEF_A = e[BCC_UL].LineA;
  s.BCC_SC_UL_LINE_COEF_B = e[BCC_UL].LineB;
  s.BCC_SC_LR_CURVE_COEF_A = e[BCC_LR].CurveA;
  s.BCC_SC_LR_CURVE_COEF_B = e[BCC_LR].CurveB;
  s.BCC_SC_LR_CURVE_COEF_C = e[BCC_LR].CurveC;
  s.BCC_SC_LR_LINE_COEF_A = e[BCC_LR].LineA;
  s.BCC_SC_LR_LINE_COEF_B = e[BCC_LR].LineB;
  s.BCC_SC_LL_CURVE_COEF_A = e[BCC_LL].CurveA;
  s.BCC_SC_LL_CURVE_COEF_B = e[BCC_LL].CurveB;
  s.BCC_SC_LL_CURVE_COEF_C = e[BCC_LL].CurveC;
  s.BCC_SC_LL_LINE_COEF_A = e[BCC_LL].LineA;
  s.BCC_SC_LL_LINE_COEF_B = e[BCC_LL].LineB;
  s.BCC_SC_RIGHT_LINE_COEF_A = e[BCC_TOP_EDGE].LineA;
  s.BCC_SC_RIGHT_LINE_COEF_B = e[BCC_TOP_EDGE].LineB;
  s.BCC_SC_LEFT_LINE_COEF_A = e[BCC_BOTTOM_EDGE].LineA;
  s.BCC_SC_LEFT_LINE_COEF_B = e[BCC_BOTTOM_EDGE].LineB;

  s.BCC_SC_BACKGROUND_LV = shadow.BackgroundLv;
  s.BCC_SC_CONTENTS_LV = shadow.ContentsLv;
  s.BCC_SC_SHADOW_PRFL_LENGTH = shadow.ProfileLength;
  s.BCC_SC_MBR_LENGTH_BSHIFT = shadow.MbrLengthBshift;
  s.BCC_SC_BACKGROUND_LV_BSHIFT = shadow.BackgroundLvBshift;
  if (height > 0) {
    if (s.BCC_SC_SHADOW_PRFL_1 != nullptr && shadow.Profile[0] != nullptr) {
      std::memcpy(s.BCC_SC_SHADOW_PRFL_1, shadow.Profile[0], height);
    }
    if (s.BCC_SC_SHADOW_PRFL_2 != nullptr && shadow.Profile[1] != nullptr) {
      std::memcpy(s.BCC_SC_SHADOW_PRFL_2, shadow.Profile[1], height);
    }
  }
}

void BccFillFallbackPageSetting(BccPageSetting* setting, uint32_t width, uint32_t height, uint32_t f) {
  if (setting == nullptr) return;
  // The reduced-image results of an analysis that found nothing: the whole
  // image as the book, the fold across its middle row, vertical edges at the
  // image sides, and flat profiles.
  BccMbr mbr{0, s32(width), 0, s32(height)};
  const int32_t fold = s32(height / 2);
  BccFoldingPoints folding{};
  folding.X[0] = 0;
  folding.X[1] = s32(width);
  folding.Y[0] = fold;
  folding.Y[1] = fold;
  BccPageRect right{0, width, 0, u32(fold)};
  BccPageRect left{0, width, u32(fold), height};
  BccOutlinePoints points{};
  BccOutlineCoefs coefs{};
  BccSetFallbackQuadrant(&points, &coefs, folding, right, BCC_UR, f);
  BccSetFallbackQuadrant(&points, &coefs, folding, right, BCC_LR, f);
  BccSetFallbackQuadrant(&points, &coefs, folding, left, BCC_UL, f);
  BccSetFallbackQuadrant(&points, &coefs, folding, left, BCC_LL, f);

  const uint32_t mbrWidth = Times(width, f);
  BccShadowProfile shadow{};
  shadow.BackgroundLv = kFallbackPaperLevel;
  shadow.ContentsLv = 0;
  shadow.ProfileLength = s32(height);
  shadow.MbrLengthBshift = mbrWidth == 0 ? 0 : s32(1048576u / mbrWidth);
  shadow.BackgroundLvBshift = s32(1048576 / kFallbackPaperLevel);

  BccScaleToFullResolution(&mbr, &right, &left, &points, &folding, f);
  uint8_t* buffers[2] = {setting->BCC_SC_SHADOW_PRFL_1, setting->BCC_SC_SHADOW_PRFL_2};
  shadow.Profile[0] = nullptr;
  shadow.Profile[1] = nullptr;
  BccFillPageSetting(setting, 0, mbr, right, left, folding, points, coefs, shadow, 0, height);
  for (uint8_t* buffer : buffers) {
    if (buffer != nullptr && height > 0) std::memset(buffer, kFallbackPaperLevel, height);
  }
}
