// Orientation detection from the direction of the text lines.
#pragma once

#include <cstdint>

/// The two vote counters of one detection. Each 128 x 128 block of the 150 dpi
/// edge map that shows text-line patterns casts one vote.
struct BccOrientationVotes {
  /// Blocks whose row profile shows more line patterns than their column
  /// profile: text lines running across the image (book upright, result 0).
  uint32_t LinesAcross;
  /// Blocks with patterns whose column profile shows at least as many as their
  /// row profile (a tie counts here): text lines running down (result 1).
  uint32_t LinesDown;
};

/// Returns 0 (lines across: the book stands upright, its fold from top to
/// bottom), 1 (lines down: the book lies turned by a quarter, its fold across)
/// or 3 (undecided: the votes tie, including no vote at all).
/// When votes is not null it receives the two counters.
///
/// pixels holds width * height * channels bytes, rows without gaps. Three
/// channels are red, green, blue; one channel is grey; with four the fourth
/// byte is ignored. Other channel counts, an empty image, a resolution that is
/// not positive, an image too small to reduce, and a failed allocation give 3.
uint8_t BccDetectOrientation(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels,
                             int32_t resolution, BccOrientationVotes* votes = nullptr);
