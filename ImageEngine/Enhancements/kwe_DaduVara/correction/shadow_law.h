// The luminance law of the shadow correction, shared by both orientations.
//
//   BccProfileLevel       paper brightness a shadow profile gives at a row/column
//   BccLocalPaperLevel    paper level g between the two profile levels
//   BccInkThreshold       ink threshold t of a paper level (about g * C / B)
//   BccShadowLaw          the corrected value of one luminance sample
//   BccShadowTable        the law for every (g, Y), built once per record
//   BccShadowInputsUsable whether a record can drive the correction at all
//   BccCopyForShadowStage the start of both whole-image stages
//
// Method: the paper level g expected at a pixel is interpolated between the
// levels of the two shadow profiles; samples darker than the ink threshold t
// (the ink level C scaled to the local paper) are kept, and the range from t
// up to g is stretched by (B - C) / (g - t), so that shadowed paper comes out
// at about the paper level B and never brighter than B.
#pragma once

#include <cstdint>
#include <memory>

#include "common/bcc_int.h"
#include "common/page_setting.h"

/// Level of a shadow profile at position `pos`, the profile holding one entry
/// per f positions: P[p] + floor((P[p+1] - P[p]) * (pos - p * f) / f) with
/// p = pos / f, or P[p] alone for the last entry.
///
/// Notes:
///  1. `length` must be at least 1 and `f` at least 1.
///  2. A position past the last entry (p >= length, which the analysis never
///     lets happen) takes the last entry instead of reading past the profile.
uint8_t BccProfileLevel(const uint8_t* profile, uint32_t length, uint32_t pos, uint32_t f);

/// Paper level from the first level s1 and the 32-bit product
/// (s2 - s1) * offset * length_bshift (wrapped to 32 bits): s1 + the product
/// shifted right arithmetically by 20, modulo 256, with 0 taken as 1.
inline uint8_t BccPaperLevelFromProduct(uint8_t s1, uint32_t product) {
  const uint8_t g = bcc::u8(int32_t{s1} + bcc::asr(bcc::s32(product), 20));
  return g == 0 ? uint8_t{1} : g;
}

/// Local paper level at `offset` positions from the MBR edge where s1 holds
/// toward the one where s2 holds; length_bshift is 2^20 / the MBR extent.
inline uint8_t BccLocalPaperLevel(uint8_t s1, uint8_t s2, uint32_t offset, int32_t length_bshift) {
  const uint32_t product = bcc::u32(int32_t{s2} - int32_t{s1}) * offset * bcc::u32(length_bshift);
  return BccPaperLevelFromProduct(s1, product);
}

/// Ink threshold: (g * C * background_bshift) >> 20, unsigned 32-bit, modulo 256.
inline uint8_t BccInkThreshold(uint8_t g, uint8_t contents, int32_t background_bshift) {
  return bcc::u8((uint32_t{g} * contents * bcc::u32(background_bshift)) >> 20);
}

/// The corrected value of a luminance sample y at paper level g and threshold t.
///
/// Notes:
///  1. y < t: y. Otherwise t + (y - t) * (B - C) / (g - t), truncating toward
///     zero. Every result is limited to at most B.
///  2. When g is not above t the stretch has no range (a record whose
///     reciprocal of B does not match B can give this): the sample keeps its
///     value, limited to B like every result, instead of a division by zero.
uint8_t BccShadowLaw(uint8_t y, uint8_t g, uint8_t t, uint8_t background, uint8_t contents);

/// The law for every paper level g (row) and sample y (column) of one record.
struct BccShadowTable {
  uint8_t Value[256][256];
};

/// Fills `table` from the paper level, the ink level and the reciprocal of the
/// paper level of `setting`. Entry g = 0 holds the law of g = 1.
void BccBuildShadowTable(const BccPageSetting* setting, BccShadowTable* table);

/// True when the record can drive the correction: both profiles present, at
/// least one entry, and the ink level below the paper level. The corrections
/// copy their source unchanged for any other record.
bool BccShadowInputsUsable(const BccPageSetting* setting);

/// The start of both whole-image shadow stages: false when there is nothing
/// to do (no buffers or an empty image; nothing is written), else the source
/// has been copied to the destination, which is then corrected in place.
bool BccCopyForShadowStage(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                           uint8_t channels);

/// Profiles per f positions: resolution / 75 as an unsigned division, at least 1.
uint32_t BccProfileStep(int32_t resolution);
