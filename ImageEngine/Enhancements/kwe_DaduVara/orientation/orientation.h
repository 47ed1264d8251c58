// Orientation detection from the direction of the text lines.
#pragma once

#include <cstdint>

/// The two vote counters of one detection.
struct BccOrientationVotes {
  uint32_t LinesAcross;  ///< votes for text lines running across the image
  uint32_t LinesDown;    ///< votes for text lines running down the image
};

/// Returns 0 (upright book), 1 (book turned by a quarter) or 3 (undecided).
/// When votes is not null it receives the two counters.
uint8_t BccDetectOrientation(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels,
                             int32_t resolution, BccOrientationVotes* votes = nullptr);
