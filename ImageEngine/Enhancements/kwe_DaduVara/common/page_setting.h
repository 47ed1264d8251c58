// BccPageSetting: the result of the book analysis, read by the corrections and
// by the page cutting of the pipeline driver.
//
// The driver owns one record per run. It sets BCC_BOUNDARY_ESTIMATION (0),
// BCC_DIRECTION and the two profile buffers; the analysis of the orientation
// overwrites everything else. Coordinates are full-resolution pixels, compared
// as unsigned numbers; right and bottom bounds are exclusive.
//
// Outline of the two-page path, on each side going down the image: outer line
// at the book's top edge, straight piece of UR (LR), curve of UR (LR) down to
// the fold row, curve of UL (LL), straight piece of UL (LL), outer line at the
// bottom edge.
//   curve:  column(y) = C + ((((A * (y - B)) >> 2) * ((y - B) >> 1)) >> 17)
//   line:   column(y) = B + ((A * y + R) >> 16), R = +-32768 by the sign of A
//   outer:  column(y) = A * y + B
#pragma once

#include <cstdint>

#include "common/bcc_records.h"

struct BccPageSetting {
  int32_t BCC_BOUNDARY_ESTIMATION;  ///< 1: the outline below is valid
  uint8_t BCC_RESOLUTION;           ///< always 0
  int32_t BCC_DIRECTION;            ///< driver: 1 for OR = 0, else 0; analyses write 0

  uint32_t BCC_SC_MBR_PT_X;   ///< MBR left
  uint32_t BCC_SC_MBR_END_X;  ///< MBR right (exclusive)
  uint32_t BCC_SC_MBR_PT_Y;   ///< MBR top
  uint32_t BCC_SC_MBR_END_Y;  ///< MBR bottom (exclusive)

  BccPageRect BCC_LEFT_PAGE_RECT;   ///< lower part of the image: fold to bottom of the book
  BccPageRect BCC_RIGHT_PAGE_RECT;  ///< upper part: top of the book to the fold

  uint32_t BCC_SC_U_FOLDING_PT_Y;  ///< fold row at the image-left side
  uint32_t BCC_SC_L_FOLDING_PT_Y;  ///< fold row at the image-right side

  uint32_t BCC_SC_UR_LINE_PT_Y;
  uint32_t BCC_SC_UR_CURVE_PT_Y;
  uint32_t BCC_SC_UL_LINE_PT_Y;
  uint32_t BCC_SC_UL_CURVE_PT_Y;
  uint32_t BCC_SC_LR_LINE_PT_Y;
  uint32_t BCC_SC_LR_CURVE_PT_Y;
  uint32_t BCC_SC_LL_LINE_PT_Y;
  uint32_t BCC_SC_LL_CURVE_PT_Y;

  int32_t BCC_SC_UR_CURVE_COEF_A, BCC_SC_UR_CURVE_COEF_B, BCC_SC_UR_CURVE_COEF_C;
  int32_t BCC_SC_UR_LINE_COEF_A, BCC_SC_UR_LINE_COEF_B;
  int32_t BCC_SC_UL_CURVE_COEF_A, BCC_SC_UL_CURVE_COEF_B, BCC_SC_UL_CURVE_COEF_C;
  int32_t BCC_SC_UL_LINE_COEF_A, BCC_SC_UL_LINE_COEF_B;
  int32_t BCC_SC_LR_CURVE_COEF_A, BCC_SC_LR_CURVE_COEF_B, BCC_SC_LR_CURVE_COEF_C;
  int32_t BCC_SC_LR_LINE_COEF_A, BCC_SC_LR_LINE_COEF_B;
  int32_t BCC_SC_LL_CURVE_COEF_A, BCC_SC_LL_CURVE_COEF_B, BCC_SC_LL_CURVE_COEF_C;
  int32_t BCC_SC_LL_LINE_COEF_A, BCC_SC_LL_LINE_COEF_B;
  int32_t BCC_SC_RIGHT_LINE_COEF_A, BCC_SC_RIGHT_LINE_COEF_B;  ///< outer line, top edge of the book
  int32_t BCC_SC_LEFT_LINE_COEF_A, BCC_SC_LEFT_LINE_COEF_B;    ///< outer line, bottom edge

  uint8_t* BCC_SC_SHADOW_PRFL_1;  ///< driver-owned; side 0 (two-page) or MBR top (orientation 0)
  uint8_t* BCC_SC_SHADOW_PRFL_2;  ///< driver-owned; side 1 (two-page) or MBR bottom (orientation 0)
  uint8_t BCC_SC_BACKGROUND_LV;   ///< paper level
  uint8_t BCC_SC_CONTENTS_LV;     ///< ink level
  int32_t BCC_SC_SHADOW_PRFL_LENGTH;
  int32_t BCC_SC_MBR_LENGTH_BSHIFT;     ///< 2^20 / full-resolution MBR width (height for OR = 0)
  int32_t BCC_SC_BACKGROUND_LV_BSHIFT;  ///< 2^20 / BCC_SC_BACKGROUND_LV
};

/// Every field of BccPageSetting in record order, each under the kind of
/// value it holds, for code that walks the whole record (the host's JSON
/// writer, the fuzz target, the tests). A caller passes one macro per kind
/// (BCC_FIELD_SKIP for a kind it leaves out):
///   VALUE        a plain number: flags, the MBR, the levels and their reciprocals
///   RECT         a BccPageRect
///   FOLD_ROW     a fold row (uint32_t)
///   OUTLINE_ROW  a row where a line or curve piece of the outline ends (uint32_t)
///   COEF         a line or curve coefficient (int32_t)
///   PROFILE      a driver-owned profile buffer (BCC_SC_SHADOW_PRFL_LENGTH entries)
/// A new field is one line here (and its member above).
#define BCC_PAGE_SETTING_FIELDS(VALUE, RECT, FOLD_ROW, OUTLINE_ROW, COEF, PROFILE) \
  VALUE(BCC_BOUNDARY_ESTIMATION)                                                   \
  VALUE(BCC_RESOLUTION)                                                            \
  VALUE(BCC_DIRECTION)                                                             \
  VALUE(BCC_SC_MBR_PT_X)                                                           \
  VALUE(BCC_SC_MBR_END_X)                                                          \
  VALUE(BCC_SC_MBR_PT_Y)                                                           \
  VALUE(BCC_SC_MBR_END_Y)                                                          \
  RECT(BCC_LEFT_PAGE_RECT)                                                         \
  RECT(BCC_RIGHT_PAGE_RECT)                                                        \
  FOLD_ROW(BCC_SC_U_FOLDING_PT_Y)                                                  \
  FOLD_ROW(BCC_SC_L_FOLDING_PT_Y)                                                  \
  OUTLINE_ROW(BCC_SC_UR_LINE_PT_Y)                                                 \
  OUTLINE_ROW(BCC_SC_UR_CURVE_PT_Y)                                                \
  OUTLINE_ROW(BCC_SC_UL_LINE_PT_Y)                                                 \
  OUTLINE_ROW(BCC_SC_UL_CURVE_PT_Y)                                                \
  OUTLINE_ROW(BCC_SC_LR_LINE_PT_Y)                                                 \
  OUTLINE_ROW(BCC_SC_LR_CURVE_PT_Y)                                                \
  OUTLINE_ROW(BCC_SC_LL_LINE_PT_Y)                                                 \
  OUTLINE_ROW(BCC_SC_LL_CURVE_PT_Y)                                                \
  COEF(BCC_SC_UR_CURVE_COEF_A)                                                     \
  COEF(BCC_SC_UR_CURVE_COEF_B)                                                     \
  COEF(BCC_SC_UR_CURVE_COEF_C)                                                     \
  COEF(BCC_SC_UR_LINE_COEF_A)                                                      \
  COEF(BCC_SC_UR_LINE_COEF_B)                                                      \
  COEF(BCC_SC_UL_CURVE_COEF_A)                                                     \
  COEF(BCC_SC_UL_CURVE_COEF_B)                                                     \
  COEF(BCC_SC_UL_CURVE_COEF_C)                                                     \
  COEF(BCC_SC_UL_LINE_COEF_A)                                                      \
  COEF(BCC_SC_UL_LINE_COEF_B)                                                      \
  COEF(BCC_SC_LR_CURVE_COEF_A)                                                     \
  COEF(BCC_SC_LR_CURVE_COEF_B)                                                     \
  COEF(BCC_SC_LR_CURVE_COEF_C)                                                     \
  COEF(BCC_SC_LR_LINE_COEF_A)                                                      \
  COEF(BCC_SC_LR_LINE_COEF_B)                                                      \
  COEF(BCC_SC_LL_CURVE_COEF_A)                                                     \
  COEF(BCC_SC_LL_CURVE_COEF_B)                                                     \
  COEF(BCC_SC_LL_CURVE_COEF_C)                                                     \
  COEF(BCC_SC_LL_LINE_COEF_A)                                                      \
  COEF(BCC_SC_LL_LINE_COEF_B)                                                      \
  COEF(BCC_SC_RIGHT_LINE_COEF_A)                                                   \
  COEF(BCC_SC_RIGHT_LINE_COEF_B)                                                   \
  COEF(BCC_SC_LEFT_LINE_COEF_A)                                                    \
  COEF(BCC_SC_LEFT_LINE_COEF_B)                                                    \
  PROFILE(BCC_SC_SHADOW_PRFL_1)                                                    \
  PROFILE(BCC_SC_SHADOW_PRFL_2)                                                    \
  VALUE(BCC_SC_BACKGROUND_LV)                                                      \
  VALUE(BCC_SC_CONTENTS_LV)                                                        \
  VALUE(BCC_SC_SHADOW_PRFL_LENGTH)                                                 \
  VALUE(BCC_SC_MBR_LENGTH_BSHIFT)                                                  \
  VALUE(BCC_SC_BACKGROUND_LV_BSHIFT)

/// The macro argument of BCC_PAGE_SETTING_FIELDS for a kind that is left out.
#define BCC_FIELD_SKIP(name)

/// BccForEachPageSetting<Kind>(s, visit) calls visit(name, member) for every
/// field of one kind, in record order:
///   BccForEachPageSettingCoef(s, [](const char* name, int32_t& c) { ... });
/// Row walks both kinds of row (fold rows first).
#define BCC_VISIT_PAGE_SETTING_FIELD(name) visit(#name, s.name);
#define BCC_PAGE_SETTING_WALK(Function, RECT, FOLD_ROW, OUTLINE_ROW, COEF)                     \
  template <typename Setting, typename Visit>                                                  \
  void Function(Setting& s, Visit&& visit) {                                                   \
    BCC_PAGE_SETTING_FIELDS(BCC_FIELD_SKIP, RECT, FOLD_ROW, OUTLINE_ROW, COEF, BCC_FIELD_SKIP) \
  }
BCC_PAGE_SETTING_WALK(BccForEachPageSettingRect, BCC_VISIT_PAGE_SETTING_FIELD, BCC_FIELD_SKIP, BCC_FIELD_SKIP,
                      BCC_FIELD_SKIP)
BCC_PAGE_SETTING_WALK(BccForEachPageSettingRow, BCC_FIELD_SKIP, BCC_VISIT_PAGE_SETTING_FIELD,
                      BCC_VISIT_PAGE_SETTING_FIELD, BCC_FIELD_SKIP)
BCC_PAGE_SETTING_WALK(BccForEachPageSettingOutlineRow, BCC_FIELD_SKIP, BCC_FIELD_SKIP, BCC_VISIT_PAGE_SETTING_FIELD,
                      BCC_FIELD_SKIP)
BCC_PAGE_SETTING_WALK(BccForEachPageSettingCoef, BCC_FIELD_SKIP, BCC_FIELD_SKIP, BCC_FIELD_SKIP,
                      BCC_VISIT_PAGE_SETTING_FIELD)
#undef BCC_PAGE_SETTING_WALK
#undef BCC_VISIT_PAGE_SETTING_FIELD
