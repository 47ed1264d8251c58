// Orientation-0 analysis (the book stands upright, fold from top to bottom).
#pragma once

#include <cstdint>

#include "common/page_setting.h"

/// Intermediate records of one analysis, for diagnostics.
struct BccOrientation0Trace;

/// Analyses the reduced image and fills the page-settings record. Always returns 1.
int32_t BccAnalyzeOrientation0(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels,
                               BccPageSetting* setting, int32_t resolution, BccOrientation0Trace* trace = nullptr);
