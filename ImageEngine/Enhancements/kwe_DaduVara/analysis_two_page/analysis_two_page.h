// Two-page analysis (the book lies turned by a quarter, fold across the image).
#pragma once

#include <cstdint>

#include "common/page_setting.h"

/// Intermediate records of one analysis, for diagnostics (see two_page_trace.h).
struct BccTwoPageTrace;

/// Analyses the reduced image (about 75 dpi) and fills the page-settings record
/// in full-resolution pixels. Always returns 1. When trace is not null, the
/// intermediate records are copied into it; a null trace costs nothing.
/// Without messages the failure lines are not printed (for callers that
/// only read the record, such as the restoration).
int32_t BccAnalyzeTwoPage(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels,
                          BccPageSetting* setting, int32_t resolution, BccTwoPageTrace* trace = nullptr,
                          bool messages = true);
