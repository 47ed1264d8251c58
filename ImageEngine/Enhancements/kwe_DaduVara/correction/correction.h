// Page corrections on the full-resolution image. Each reads its source
// completely and writes every byte of its destination (same size).
#pragma once

#include <cstdint>

#include "pipeline/page_setting.h"

/// Shadow correction of the two-page path, on channel 0 (Y) of a YCbCr image.
void BccCorrectShadow(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                      uint8_t channels, const BccPageSetting* setting, int32_t resolution);

/// Shadow correction of the orientation-0 path, on channel 0 (Y) of a YCbCr image.
void BccCorrectShadowOrientation0(const uint8_t* source, uint8_t* destination, uint32_t width,
                                  uint32_t height, uint8_t channels, const BccPageSetting* setting,
                                  int32_t resolution);

/// Page-edge straightening of the two-page path, on the RGB image.
void BccStraightenPageEdges(const uint8_t* source, uint8_t* destination, uint32_t width,
                            uint32_t height, uint8_t channels, const BccPageSetting* setting,
                            int32_t resolution);
