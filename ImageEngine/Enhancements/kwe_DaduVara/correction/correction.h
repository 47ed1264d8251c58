// Page corrections on the full-resolution image. Each reads its source
// completely and writes every byte of its destination (same size).
#pragma once

#include <cstdint>
#include <memory>

#include "common/page_setting.h"

struct BccShadowTable;

/// Shadow correction of the two-page path, on channel 0 (Y) of a YCbCr image.
void BccCorrectShadow(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, uint8_t channels,
                      const BccPageSetting* setting, int32_t resolution);

/// Shadow correction of the orientation-0 path, on channel 0 (Y) of a YCbCr image.
void BccCorrectShadowOrientation0(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                                  uint8_t channels, const BccPageSetting* setting, int32_t resolution);

/// Page-edge straightening of the two-page path, on the RGB image.
void BccStraightenPageEdges(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                            uint8_t channels, const BccPageSetting* setting, int32_t resolution);

/// The shadow correction of one record made ready once (the law table and, on
/// the upright path, the levels of each column), then run over any rows in any
/// order, in place on YCbCr rows: the bands of a fused pass, on several threads
/// at once. The result of a row is that of the whole-image function.
class BccShadowRows {
 public:
  BccShadowRows();
  ~BccShadowRows();
  BccShadowRows(const BccShadowRows&) = delete;
  BccShadowRows& operator=(const BccShadowRows&) = delete;

  /// Makes the correction of `setting` ready (upright: the orientation-0 law).
  /// False when rows pass unchanged: a record the law cannot run on, or no
  /// memory for the table.
  bool Prepare(const BccPageSetting* setting, uint32_t width, uint8_t channels, int32_t resolution, bool upright);

  /// Corrects `count` rows starting with image row y0 in place; `rows` points
  /// at row y0 (width * channels bytes a row). Only after Prepare gave true.
  void Correct(uint8_t* rows, uint32_t y0, uint32_t count) const;

 private:
  void CorrectTwoPageRow(uint8_t* row, uint32_t y) const;
  void CorrectUprightRow(uint8_t* row, uint32_t y) const;

  const BccPageSetting* setting_ = nullptr;
  uint32_t width_ = 0;
  uint8_t channels_ = 0;
  uint32_t step_ = 1;  ///< BccProfileStep of the resolution
  bool upright_ = false;
  std::unique_ptr<BccShadowTable> table_;
  // Upright path: the MBR columns of the image, the first level and the rise
  // of each.
  uint32_t columns_ = 0;
  std::unique_ptr<uint8_t[]> first_;
  std::unique_ptr<uint32_t[]> rise_;
};

/// Page-edge straightening of `count` rows starting with image row y0:
/// `source` and `destination` point at row y0 of their images (which must not
/// overlap). A row reads its own source row only. `setting` must not be null.
void BccStraightenRows(const uint8_t* source, uint8_t* destination, uint32_t width, uint8_t channels,
                       const BccPageSetting* setting, uint32_t y0, uint32_t count);
