// The pipeline driver and its pixel operations.
#pragma once

#include <cstddef>
#include <cstdint>

/// Runs the book correction on one full-resolution image and cuts the result
/// into one or two page buffers (from PlatformGlobalAlloc; the caller owns them).
///
/// Page A is the left page of a split and is written only when splitting (its
/// size is always written, 0 without a split); page B is the single page or
/// the right page of a split. Prints the six stage timing lines.
///
/// Returns true when the pages were produced. Returns false, with every out
/// parameter null/0 and nothing leaked, when the input is refused (see
/// BccCheckPipelineInput) or a buffer could not be allocated.
bool BccRunPipeline(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, uint8_t** pageA,
                    uint32_t* widthA, uint32_t* heightA, uint8_t** pageB, uint32_t* widthB, uint32_t* heightB,
                    uint8_t OR, uint8_t SC, uint8_t PC, uint8_t ON, uint8_t PS, int32_t resolution);

struct BccPageSetting;

/// Prepares the record the way the driver does before the analysis: every
/// field 0, BCC_DIRECTION 1 for OR = 0 (else 0), the MBR the whole image
/// (full-resolution pixels), and the two profile buffers attached (each rh
/// bytes on the two-page path, rw bytes for OR = 0; the caller owns them).
/// Whatever the analysis leaves untouched keeps these fallback values.
void BccPreparePageSetting(BccPageSetting* setting, uint32_t width, uint32_t height, uint8_t OR, uint8_t* profile1,
                           uint8_t* profile2);

/// The crop and split decisions: crop when PS or PC is exactly 1, else when ON
/// is non-zero; split only on the two-page path (OR != 0) with PS non-zero.
void BccCropAndSplit(uint8_t OR, uint8_t PC, uint8_t ON, uint8_t PS, bool* crop, bool* split);

/// Cuts the page(s) from the corrected image: with split the right-page
/// rectangle is page B and the left-page rectangle page A; else with crop the
/// MBR is page B; else the whole image. A page is the full rectangle size, its
/// part outside the image stays 0; a rectangle without area (right <= left or
/// bottom <= top) gives an empty page (null, size 0). Returns false, with all
/// outputs null/0, when a page cannot be allocated.
bool BccCutPages(const uint8_t* image, uint32_t width, uint32_t height, uint8_t channels, const BccPageSetting* setting,
                 bool crop, bool split, uint8_t** pageA, uint32_t* widthA, uint32_t* heightA, uint8_t** pageB,
                 uint32_t* widthB, uint32_t* heightB);

/// Why an input cannot be corrected.
enum BccInputCheck {
  BCC_INPUT_OK = 0,
  BCC_INPUT_EMPTY,           ///< width or height 0, or no pixels
  BCC_INPUT_TOO_LARGE,       ///< the pixel byte count does not fit 31 bits
  BCC_INPUT_BAD_CHANNELS,    ///< channels other than 1 or 3
  BCC_INPUT_BAD_RESOLUTION,  ///< below 75 dpi, or a reduction factor above 255
  BCC_INPUT_TOO_SMALL,       ///< the reduced image is below the analysis minimum
};

/// Smallest reduced (about 75 dpi) width and height the analyses accept.
constexpr uint32_t kBccMinReducedSize = 64;
/// Resolution limits: the reduction factor resolution / 75 must lie in 1..255.
constexpr int32_t kBccMinResolution = 75;
constexpr int32_t kBccMaxResolution = 75 * 256 - 1;

/// Checks an input before any work. Returns BCC_INPUT_OK when it can be run.
BccInputCheck BccCheckPipelineInput(uint32_t width, uint32_t height, uint8_t channels, int32_t resolution);

/// A short English description of a check result, for messages.
const char* BccInputCheckText(BccInputCheck check);

/// Mean of each factor x factor block (rounded down); blocks at the right and
/// bottom edges average only the pixels inside the image.
void BccReduceImage(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, uint8_t channels,
                    uint8_t factor);

/// JFIF full-range RGB -> YCbCr in double precision, truncating.
void BccRgbToYcc(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr);
/// YCbCr -> RGB in double precision, truncating and clamping to 0..255.
void BccYccToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* r, uint8_t* g, uint8_t* b);

/// The two conversions over a whole image of pixelCount pixels, pixel by pixel
/// in memory order (bit-identical to the per-pixel functions). With one channel
/// the bytes are copied unchanged; beyond three channels the extra bytes are
/// copied unchanged.
void BccRgbToYccImage(const uint8_t* source, uint8_t* destination, size_t pixelCount, uint8_t channels);
void BccYccToRgbImage(const uint8_t* source, uint8_t* destination, size_t pixelCount, uint8_t channels);
